// Copying the lines of one file into another while dropping some: Kill
// Duplicates drops repeats, Join drops empty lines. Every line goes out
// followed by CR LF, as WriteLine writes it.
#pragma once
#include <algorithm>
#include <string_view>
#include <vector>

#include "LineFile.h"
#include "LineScanner.h"

namespace tarvik {

namespace line_copy_detail {

// A copy of one line that outlives the reader's buffer, followed by
// InputFile::kReadAhead readable bytes like the reader's own views.
class HeldLine {
 public:
  void Hold(std::string_view line) {
    bytes_.assign(line.size() + InputFile::kReadAhead, '\0');
    std::copy(line.begin(), line.end(), bytes_.begin());
    size_ = line.size();
  }
  std::string_view View() const { return {bytes_.data(), size_}; }

 private:
  std::vector<char> bytes_;
  size_t size_ = 0;
};

// Writes [from, to) to `out`, lowercased when kLower.
template <bool kLower>
void WriteBytes(OutputFile& out, const char* from, const char* to) {
  if constexpr (kLower) {
    out.WriteLower(from, static_cast<size_t>(to - from));
  } else {
    out.Write(from, static_cast<size_t>(to - from));
  }
}

// Copies the lines of `lines` (whole lines, as InputFile::ReadLines gives
// them) that keep(line, before) accepts; `before` is the line before the
// first. Returns the last line, a view into `lines`. A run of kept lines
// that already end in CR LF goes out as one piece.
template <bool kLower, typename Keep>
std::string_view CopyKeptLinesOf(std::string_view lines, std::string_view before, OutputFile& out, Keep& keep) {
  const char* const end = lines.data() + lines.size();
  CarriageReturns line_ends(lines.data(), end);
  // Invariant: [run, line) holds kept lines not yet written, each ending
  // in CR LF.
  const char* run = lines.data();
  for (const char* line = run; line != end;) {
    const char* const cr = line_ends.Next();
    const char* const next = cr == end ? end : AfterTerminator(cr, end);
    const std::string_view current(line, static_cast<size_t>(cr - line));
    if (!keep(current, before)) {
      WriteBytes<kLower>(out, run, line);
      run = next;
    } else if (next - cr != 2) {
      // A CR alone ends the line, or the file does: the copy gets CR LF.
      WriteBytes<kLower>(out, run, cr);
      out.Write("\r\n", 2);
      run = next;
    }
    before = current;
    line = next;
  }
  WriteBytes<kLower>(out, run, end);
  return before;
}

}  // namespace line_copy_detail

// Copies the lines of `in` that keep(line, before) accepts to `out`, each
// followed by CR LF, lowercased when kLower; `before` is the line before it
// in the file, the empty text for the first. Both views may be read
// InputFile::kReadAhead bytes past their ends. After each piece of the
// file read, reached(in.Position()) reports how far it has come.
template <bool kLower, typename Keep, typename Reached>
void CopyKeptLines(InputFile& in, OutputFile& out, Keep keep, Reached reached) {
  line_copy_detail::HeldLine before;  // starts as the empty text
  for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
    // The reader reuses its buffer for the next piece: the last line moves out.
    before.Hold(line_copy_detail::CopyKeptLinesOf<kLower>(lines, before.View(), out, keep));
    reached(in.Position());
  }
}

}  // namespace tarvik
