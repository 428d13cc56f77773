// Copying the lines of one file into another while dropping some: Kill
// Duplicates drops repeats, Join drops empty lines. Every line goes out
// followed by CR LF, as WriteLine writes it.
#pragma once
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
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

// Kept lines gathered, each followed by CR LF (lowercased when kLower),
// into one block that goes to the output once it holds more than the
// output's own buffer, so the output hands it to the system as it is.
// Every line is copied in and counts only when kept, so keeping costs no
// branch: on a list of short lines, a branch that guesses wrong for one
// line in five cost more than the copies.
template <bool kLower>
class KeptBlock {
 public:
  KeptBlock(OutputFile& out, StageProgress& steps)
      : out_(out), steps_(steps), bytes_(MakePageArray<char>(kBlock + kRoom)) {}

  // Adds the n bytes at `line` and CR LF when `keep`. At least
  // InputFile::kReadAhead bytes from `line` may be read whatever n is.
  void Put(const char* line, size_t n, bool keep) {
    // Invariant: used_ <= kBlock, so kRoom bytes are free at the end.
    char* const dst = bytes_.get() + used_;
    if (n <= kShort) {
      static_assert(InputFile::kReadAhead >= 16 && kShort + 2 <= 16);
      if constexpr (kLower) {
        LowerCaseBytes(line, dst, n);
      } else {
        memcpy(dst, line, 16);  // one register: the bytes past n are overwritten or unused
      }
    } else if (n + 2 <= kRoom) {
      Copy(line, dst, n);
    } else {
      if (keep) PutLong(line, n);
      return;
    }
    memcpy(dst + n, "\r\n", 2);
    used_ += keep ? n + 2 : 0;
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

  static void Copy(const char* from, char* to, size_t n) {
    if constexpr (kLower) {
      LowerCaseBytes(from, to, n);
    } else {
      memcpy(to, from, n);
    }
  }

  // A line longer than the room goes to the output by itself.
  void PutLong(const char* line, size_t n) {
    Flush();
    if constexpr (kLower) {
      out_.WriteLower(line, n);
    } else {
      out_.Write(line, n);
    }
    out_.Write("\r\n", 2);
  }

  OutputFile& out_;
  StageProgress& steps_;
  PageArray<char> bytes_;
  size_t used_ = 0;
};

// Adds the lines of `lines` (whole lines, as InputFile::ReadLines gives
// them) that keep(line, before) accepts to `block`; `before` is the line
// before the first. Returns the last line, a view into `lines`.
template <bool kLower, typename Keep>
std::string_view CopyKeptLinesOf(std::string_view lines, std::string_view before, KeptBlock<kLower>& block,
                                 Keep& keep) {
  const char* const end = lines.data() + lines.size();
  CarriageReturns line_ends(lines.data(), end);
  for (const char* line = lines.data(); line != end;) {
    const char* const cr = line_ends.Next();
    const std::string_view current(line, static_cast<size_t>(cr - line));
    block.Put(line, current.size(), keep(current, before));
    before = current;
    line = cr == end ? end : AfterTerminator(cr, end);
  }
  return before;
}

}  // namespace line_copy_detail

// Copies the lines of `in` that keep(line, before) accepts to `out`, each
// followed by CR LF, lowercased when kLower; `before` is the line before it
// in the file, the empty text for the first. Both views may be read
// InputFile::kReadAhead bytes past their ends. After each piece of the
// file read, reached(in.Position()) reports how far it has come; `steps`
// hears each read, each stretch of lines looked at and each write.
template <bool kLower, typename Keep, typename Reached>
void CopyKeptLines(InputFile& in, OutputFile& out, Keep keep, Reached reached,
                   StageProgress& steps = StageProgress::None()) {
  line_copy_detail::HeldLine before;  // starts as the empty text
  line_copy_detail::KeptBlock<kLower> block(out, steps);
  for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
    steps.Step("read");
    // The reader reuses its buffer for the next piece: the last line moves out.
    before.Hold(line_copy_detail::CopyKeptLinesOf<kLower>(lines, before.View(), block, keep));
    reached(in.Position());
    steps.Step("lines kept");
  }
  steps.Step("read");
  block.Flush();
}

}  // namespace tarvik
