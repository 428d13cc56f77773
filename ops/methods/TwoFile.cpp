// Logical NOT and Kill Duplicates.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "io/CodePage.h"
#include "io/LineCopy.h"
#include "io/LineFile.h"
#include "io/WordList.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sort/LowercaseSet.h"
#include "sys/Errors.h"
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {

namespace {

// The second file is looked up a buffer of whole lines at a time, split at
// line starts into one piece per thread; each piece gathers its kept lines,
// CR LF ended, in a block of its own, and the blocks are written in file
// order. A piece is at least this many bytes, so a small file takes fewer
// threads.
constexpr size_t kMinPieceBytes = 64 << 10;
// The second file's buffer: large, so that reading it is a small share.
constexpr size_t kSecondBuffer = 8 << 20;

// One piece of a buffer: the lines of it that the set does not hold.
struct KeptBlock {
  std::string bytes;    // reused from buffer to buffer
  std::string scratch;  // a UTF-8 batch lowered, reused too
  size_t lines = 0;

  // Looks up every line of [begin, end), which holds whole lines and may be
  // read InputFile::kReadAhead bytes past its end.
  // With `utf8`, each line is lowered by Unicode's mapping to be looked
  // up, and written so when lowercase.
  void Gather(const LowercaseSet& set, const char* begin, const char* end, bool lowercase, LineEnd eol,
              bool utf8 = false) {
    bytes.clear();
    lines = 0;
    CarriageReturns line_ends(begin, end, eol);
    std::string_view batch[LowercaseSet::kBatch], looked_up[LowercaseSet::kBatch];
    bool found[LowercaseSet::kBatch];
    for (const char* line = begin; line != end;) {
      size_t n = 0;
      for (; n < LowercaseSet::kBatch && line != end; ++n) {
        const char* cr = line_ends.Next();
        batch[n] = std::string_view(line, static_cast<size_t>(cr - line));
        line = cr == end ? end : AfterTerminator(cr, end, eol);
      }
      if (utf8) {
        // The lowered lines side by side, readable past their ends as lookups want.
        size_t room = 16;
        for (size_t i = 0; i < n; ++i) room += LowerUtf8Room(batch[i].size());
        if (scratch.size() < room) scratch.resize(room);
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
          const size_t m = LowerUtf8(batch[i].data(), batch[i].size(), scratch.data() + at);
          looked_up[i] = std::string_view(scratch.data() + at, m);
          at += m;
        }
        set.ContainsEach(looked_up, n, found);
      } else {
        set.ContainsEach(batch, n, found);
      }
      for (size_t i = 0; i < n; ++i) {
        if (found[i]) continue;
        if (utf8 && lowercase) {
          Append(looked_up[i], false, eol);
        } else {
          Append(batch[i], lowercase, eol);
        }
        ++lines;
      }
    }
  }

  void Append(std::string_view line, bool lowercase, LineEnd eol) {
    const std::string_view terminator = Terminator(eol);
    const size_t at = bytes.size();
    bytes.resize(at + line.size() + terminator.size());
    char* out = bytes.data() + at;
    if (lowercase) {
      for (size_t i = 0; i < line.size(); ++i) out[i] = static_cast<char>(kLowerByte[static_cast<uint8_t>(line[i])]);
    } else if (!line.empty()) {
      memcpy(out, line.data(), line.size());
    }
    memcpy(out + line.size(), terminator.data(), terminator.size());
  }
};

}  // namespace

// Rewrites the first file with the lines of the second file whose
// lowercase form is not that of any line of the first, whatever the first
// file's order. The first file is replaced only after the second was read
// to its end, so one file named twice loses nothing.
void RunLogicalNot(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Reading file into memory...");
  run.CheckRewritable();
  // Out of memory is an error to report, never a reason to be killed.
  const uint64_t budget = RunMemoryBudget(run.options.memory);
  uint64_t list_bytes = 0;
  Compression compression = Compression::kNone;
  {
    InputFile first(run.FileToPrepare, run.Reading());
    compression = run.ResultCompression(first.Compressed());
    list_bytes = first.SizeHint();
    // Read on all threads; the pumps, one for each line read, follow.
    run.Tracked(first.SizeHint(), [&](StageProgress& p) { LoadWordListWithin(run.word_list, first, budget, p); });
    if (first.Position() > 0)
      for (size_t i = 0; i < run.word_list.Size(); ++i) services.PumpEvents();
  }

  run.Stage("Processing...");
  InputFile second(run.SecondFile, run.Reading(), kSecondBuffer);
  // The lines written are the second file's, ended by its rule.
  const LineEnd eol = second.LineEnds();
  OutputFile out(run.ResultPath(), compression);
  const WordList& list = run.word_list;
  list_bytes += sizeof(LineRecord) * uint64_t{list.Size()};
  if (list_bytes + LowercaseSet::BytesFor(list.Size()) > budget) throw TarvikError(kErrOutOfMemory, "Out of memory");
  // A UTF-8 list folds by Unicode's mapping: the set holds its lines
  // lowered so, and each line of the second file is lowered so to be looked up.
  const bool utf8 = list.TextEncoding() == Encoding::kUtf8;
  WordList lowered;
  if (utf8) {
    if (2 * list_bytes + LowercaseSet::BytesFor(list.Size()) > budget)
      throw TarvikError(kErrOutOfMemory, "Out of memory");
    lowered.AssignLoweredUtf8(list);
  }
  const LowercaseSet set(utf8 ? lowered : list, utf8);
  StageProgress processing(&services, second.SizeHint());
  const bool lowercase = run.options.lowercase;
  std::vector<KeptBlock> blocks(ThreadCount());
  for (std::string_view lines = second.ReadLines(); !lines.empty(); lines = second.ReadLines()) {
    const char* const begin = lines.data();
    const char* const end = begin + lines.size();
    const size_t count = std::clamp<size_t>(lines.size() / kMinPieceBytes, 1, blocks.size());
    ParallelFor(count, [&](size_t k) {
      blocks[k].Gather(set, LineStartNear(begin, begin + lines.size() * k / count, end, eol),
                       LineStartNear(begin, begin + lines.size() * (k + 1) / count, end, eol), lowercase, eol, utf8);
    });
    // The kept lines in file order, a pump after each; the pumps stay on
    // this thread.
    for (size_t k = 0; k < count; ++k) {
      out.Write(blocks[k].bytes);
      for (size_t i = 0; i < blocks[k].lines; ++i) services.PumpEvents();
    }
    processing.Reach(second.Position());
  }
  out.Commit();
  processing.Finish();
  // The list keeps the first file's lines: Logical NOT does not reset it.
  services.ShowStatus("Done!");
}

namespace {

// Equality of two texts whose views may be read InputFile::kReadAhead
// bytes past their ends; the short ones, most words, by one compare of 16
// bytes and no branch on where they differ.
bool SameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
#ifdef __SSE2__
  static_assert(InputFile::kReadAhead >= 16);
  if (n <= 16 && b.size() <= 16 && n > 0 && b.size() > 0) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & ((1u << n) - 1);
    return (n == b.size()) & (differ == 0);
  }
#endif
  if (n != b.size()) return false;
  if (n == 0) return true;  // an empty view may have no data pointer
  return memcmp(a.data(), b.data(), n) == 0;
}

bool SameLowered(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kLowerByte[static_cast<uint8_t>(a[i])] != kLowerByte[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

// Kill Duplicates keeps a line when it differs from the line written last
// (both lowercased first with kLower), which starts as the empty text. The
// line written last is always the line before in the file, since a line
// that is dropped equals it: so each line is compared with the one before.
template <bool kLower>
void CopyWithoutRepeats(InputFile& in, OutputFile& out, StageProgress& progress) {
  CopyKeptLines<kLower>(
      in, out,
      [](std::string_view line, std::string_view before) {
        return kLower ? !SameLowered(line, before) : !SameText(line, before);
      },
      [&progress](uint64_t position) { progress.Reach(position); }, progress);
}

// The same for a UTF-8 list with kLower: a line and its lowercase form
// may differ in length, so each line is lowered into a buffer of its own
// and compared with the one written last.
void CopyWithoutRepeatsUtf8Lowered(InputFile& in, OutputFile& out, StageProgress& progress) {
  const std::string_view terminator = Terminator(in.LineEnds());
  std::vector<char> lowered, before;  // before: the line written last, lowered (starts empty)
  while (!in.AtEndOfFile()) {
    const std::string_view line = in.ReadLine();
    lowered.resize(LowerUtf8Room(line.size()));
    lowered.resize(LowerUtf8(line.data(), line.size(), lowered.data()));
    if (lowered != before) {
      out.Write(lowered.data(), lowered.size());
      out.Write(terminator);
      before.swap(lowered);
    }
    progress.Reach(in.Position());
  }
}

}  // namespace

// Copies the first file to the second without lines equal to the line
// written last (lowercased first when asked). The previous line starts
// empty, so leading empty lines are never written.
void RunKillDuplicates(RunContext& run) {
  RunObserver& services = run.observer;
  run.Stage("Killing duplicates...");
  InputFile in(run.FileToPrepare, run.Reading(), kCopyLinesBuffer);
  OutputFile out(run.SecondFile, run.CompressionOfNew(run.SecondFile));
  run.Tracked(in.SizeHint(), [&](StageProgress& p) {
    if (run.options.lowercase && in.TextEncoding() == Encoding::kUtf8) {
      CopyWithoutRepeatsUtf8Lowered(in, out, p);
    } else if (run.options.lowercase) {
      CopyWithoutRepeats<true>(in, out, p);
    } else {
      CopyWithoutRepeats<false>(in, out, p);
    }
    out.Commit();
    p.Step("synced and renamed");
  });
  services.ShowStatus("Done!");
}

}  // namespace tarvik
