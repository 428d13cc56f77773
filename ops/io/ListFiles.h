// A word list to and from a line file: the primitives by which the
// operations load a list and save it.
#pragma once
#include <functional>
#include <string>

#include "io/LineFile.h"
#include "io/WordList.h"
#include "sys/Progress.h"

namespace tarvik {

// Replaces the list's content with every line left in `file`; an empty rest
// leaves the list reset. `progress` counts the bytes read; `after_each_line`,
// when set, runs once per line read. The list takes `spare`'s buffers where
// they have room.
void LoadWordList(WordList& list, InputFile& file, StageProgress& progress = StageProgress::None(),
                  const std::function<void()>& after_each_line = {}, ListBuffers* spare = nullptr);

// Reads every byte left in `file` into `text` (on every thread for a large
// file), which then has room for at least one byte more; returns how many.
// A `text` given with room enough is read into as it is. `progress` counts
// the bytes read.
size_t ReadWholeText(InputFile& file, PageArray<char>& text, StageProgress& progress = StageProgress::None());

// Writes every element followed by CR LF (LF under the LF rule), lowercased
// when asked (by Unicode's mapping for a UTF-8 list), to `out`;
// `progress` counts the lines written.
void WriteWordList(OutputFile& out, const WordList& list, bool lowercase,
                   StageProgress& progress = StageProgress::None());

// Whether WriteWordListWithoutRepeats can write this list to `out`: a large
// list, to a file written at offsets, not lowered as UTF-8.
bool WritesWithoutRepeats(const OutputFile& out, const WordList& list, bool lowercase);
// WriteWordList for a sorted list, each line once: a line equal to the one
// before it is left out as the blocks are sized and written, so the repeats
// need no pass of their own. The file is cut to the bytes kept. Only where
// WritesWithoutRepeats holds.
void WriteWordListWithoutRepeats(OutputFile& out, const WordList& list, bool lowercase,
                                 StageProgress& progress = StageProgress::None());

// Replaces the file at `path` with the list (WriteWordList, then the safe
// replace), compressed as asked.
void SaveWordList(const WordList& list, const std::string& path, bool lowercase,
                  StageProgress& progress = StageProgress::None(), Compression compression = Compression::kNone);

}  // namespace tarvik
