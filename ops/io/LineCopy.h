// Copying the lines of one file into another while dropping some: Kill
// Duplicates drops repeats, Join drops empty lines. Every line goes out
// followed by CR LF, as WriteLine writes it (LF when the file's lines end
// by the LF rule).
#pragma once
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
#include "io/Utf8.h"
#include "sys/Progress.h"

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

// Kept lines gathered, each followed by CR LF (lowercased when kLower, by
// the rule of the list's encoding: LowerText), into one block that goes to
// the output once it holds more than the output's own buffer, so the
// output hands it to the system as it is.
// Every line is copied in and counts only when kept, so keeping costs no
// branch: on a list of short lines, a branch that guesses wrong for one
// line in five cost more than the copies.
template <bool kLower, LineEnd kEol>
class KeptBlock {
 public:
  KeptBlock(OutputFile& out, Encoding encoding, StageProgress& steps)
      : out_(out), steps_(steps), bytes_(MakePageArray<char>(kBlock + kRoom)), encoding_(encoding) {}

  // Adds the n bytes at `line` and CR LF when `keep`. At least
  // InputFile::kReadAhead bytes from `line` may be read whatever n is.
  void Put(const char* line, size_t n, bool keep) {
    // Invariant: used_ <= kBlock, so kRoom bytes are free at the end.
    char* const dst = bytes_.get() + used_;
    size_t m = n;  // the bytes the line takes in the block
    if (n <= kShort) {
      static_assert(InputFile::kReadAhead >= 16 && kShort + 2 <= 16 && LowerUtf8Room(kShort) + 2 <= kRoom);
      if constexpr (kLower) {
        m = LowerText(encoding_, line, n, dst);
      } else {
        memcpy(dst, line, 16);  // one register: the bytes past n are overwritten or unused
      }
    } else if ((kLower ? LowerTextRoom(encoding_, n) : n) + 2 <= kRoom) {
      m = Copy(line, dst, n);
    } else {
      if (keep) PutLong(line, n);
      return;
    }
    memcpy(dst + m, kTerminator.data(), 2);  // an LF terminator's second byte is overwritten or unused
    used_ += keep ? m + kTerminator.size() : 0;
    if (used_ > kBlock) Flush();
  }

  // Hands what the block holds to the output.
  void Flush() {
    steps_.Step("lines kept");
    out_.Write(bytes_.get(), used_);
    steps_.Step("written");
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = OutputFile::kBufferSize;
  static constexpr size_t kRoom = 4096;  // for one line past kBlock
  static constexpr size_t kShort = 14;
  static constexpr std::string_view kTerminator = Terminator(kEol);

  size_t Copy(const char* from, char* to, size_t n) const {
    if constexpr (kLower) return LowerText(encoding_, from, n, to);
    memcpy(to, from, n);
    return n;
  }

  // A line longer than the room goes to the output by itself.
  void PutLong(const char* line, size_t n) {
    Flush();
    if constexpr (kLower) {
      out_.WriteLower(line, n, encoding_);
    } else {
      out_.Write(line, n);
    }
    out_.Write(kTerminator.data(), kTerminator.size());
  }

  OutputFile& out_;
  StageProgress& steps_;
  PageArray<char> bytes_;
  Encoding encoding_;
  size_t used_ = 0;
};

// Adds the lines of `lines` (whole lines, as InputFile::ReadLines gives
// them) that keep(line, before) accepts to `block`; `before` is the line
// before the first. Returns the last line, a view into `lines`.
template <bool kLower, LineEnd kEol, typename Keep>
std::string_view CopyKeptLinesOf(std::string_view lines, std::string_view before, KeptBlock<kLower, kEol>& block,
                                 Keep& keep) {
  const char* const end = lines.data() + lines.size();
  CarriageReturns line_ends(lines.data(), end, kEol);
  for (const char* line = lines.data(); line != end;) {
    const char* const cr = line_ends.Next();
    const std::string_view current(line, static_cast<size_t>(cr - line));
    block.Put(line, current.size(), keep(current, before));
    before = current;
    line = cr == end ? end : AfterTerminator(cr, end, kEol);
  }
  return before;
}

template <bool kLower, LineEnd kEol, typename Keep, typename Reached>
void CopyKeptLinesBy(InputFile& in, OutputFile& out, Keep& keep, Reached& reached, StageProgress& steps) {
  HeldLine before;  // starts as the empty text
  KeptBlock<kLower, kEol> block(out, in.TextEncoding(), steps);
  for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
    steps.Step("read");
    // The reader reuses its buffer for the next piece: the last line moves out.
    before.Hold(CopyKeptLinesOf<kLower, kEol>(lines, before.View(), block, keep));
    reached(in.Position());
    steps.Step("lines kept");
  }
  steps.Step("read");
  block.Flush();
}

}  // namespace line_copy_detail

// Copies the lines of `in` that keep(line, before) accepts to `out`, each
// followed by CR LF, lowercased when kLower (by the list's encoding);
// `before` is the line before it in the file, the empty text for the first. Both views may be read
// InputFile::kReadAhead bytes past their ends. After each piece of the
// file read, reached(in.Position()) reports how far it has come; `steps`
// hears each read, each stretch of lines looked at and each write.
template <bool kLower, typename Keep, typename Reached>
void CopyKeptLines(InputFile& in, OutputFile& out, Keep keep, Reached reached,
                   StageProgress& steps = StageProgress::None()) {
  if (in.LineEnds() == LineEnd::kLf) {
    line_copy_detail::CopyKeptLinesBy<kLower, LineEnd::kLf>(in, out, keep, reached, steps);
  } else {
    line_copy_detail::CopyKeptLinesBy<kLower, LineEnd::kCr>(in, out, keep, reached, steps);
  }
}

}  // namespace tarvik
