// Copying the lines of one file into another while dropping some: Kill
// Duplicates drops repeats, Join drops empty lines. Every line goes out
// followed by CR LF, as WriteLine writes it (LF when the file's lines end
// by the LF rule). The lines of each buffer read are looked at in pieces on
// every thread, and written on a thread of their own while the next buffer
// is read.
#pragma once
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/BackgroundWriter.h"
#include "io/CodePage.h"
#include "io/LineFile.h"
#include "io/LineScanner.h"
#include "io/Utf8.h"
#include "sys/PageMemory.h"
#include "sys/Parallel.h"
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

// The line that ends just before `at`, a line start after `floor`, in
// bytes of whole lines that start at `floor`.
template <LineEnd kEol>
std::string_view LineBefore(const char* floor, const char* at) {
  const char* end = at - 1;  // the end byte of its terminator, or the LF after that CR
  if (kEol == LineEnd::kCr && *end == '\n' && end > floor && end[-1] == '\r') --end;
  const char* const cr = FindLastCarriageReturn(floor, end, kEol);
  const char* const start = cr == end ? floor : AfterTerminator(cr, end, kEol);
  return {start, static_cast<size_t>(end - start)};
}

// One piece of a buffer of whole lines and the lines of it that are kept,
// each followed by CR LF (lowercased when kLower, by the rule of the list's
// encoding: LowerText). They take at most twice the piece's bytes (a line
// of n bytes with a one-byte end gives n + 2), four times lowered as UTF-8
// (LowerUtf8Room), and 64 more for the register copies past the last.
struct KeptPiece {
  PageArray<char> bytes;
  size_t capacity = 0;
  size_t size = 0;
  std::string_view last;  // the piece's last line, or the line before it when it has none

  void MakeRoom(size_t piece_bytes, bool utf8_lower) {
    const size_t need = (utf8_lower ? 4 : 2) * piece_bytes + 64;
    if (need <= capacity) return;
    bytes = MakePageArray<char>(need);
    capacity = need;
  }
};

// Gathers the lines of [begin, end) that keep(line, before) accepts into
// `piece`; `before` is the line before the first. Every line is copied in
// and counts only when kept, so keeping costs no branch: on a list of short
// lines, a branch that guesses wrong for one line in five cost more than the
// copies. At least InputFile::kReadAhead bytes past `end` may be read.
template <bool kLower, LineEnd kEol, typename Keep>
void GatherKept(const char* begin, const char* end, std::string_view before, KeptPiece& piece, Keep& keep,
                Encoding encoding) {
  constexpr std::string_view kTerminator = Terminator(kEol);
  constexpr size_t kShort = 14;
  static_assert(InputFile::kReadAhead >= 16 && kShort + 2 <= 16);
  piece.MakeRoom(static_cast<size_t>(end - begin), kLower && encoding == Encoding::kUtf8);
  char* const out = piece.bytes.get();
  char* dst = out;
  CarriageReturns line_ends(begin, end, kEol);
  for (const char* line = begin; line != end;) {
    // Invariant: dst <= out + 2 * (line - begin) (4 * when lowered as
    // UTF-8), so the copies below stay within the piece's room.
    const char* const cr = line_ends.Next();
    const size_t n = static_cast<size_t>(cr - line);
    const std::string_view current(line, n);
    const bool kept = keep(current, before);
    size_t m = n;  // the bytes the line takes in the piece
    if constexpr (kLower) {
      m = LowerText(encoding, line, n, dst);
    } else if (n <= kShort) {
      memcpy(dst, line, 16);  // one register: the bytes past n are overwritten or unused
    } else {
      memcpy(dst, line, n);
    }
    memcpy(dst + m, kTerminator.data(), 2);  // an LF terminator's second byte is overwritten or unused
    // A mask, not a branch: the compiler made `kept ? n : 0` one, mispredicted
    // as often as lines repeat.
    dst += (m + kTerminator.size()) & (size_t{0} - static_cast<size_t>(kept));
    before = current;
    line = cr == end ? end : AfterTerminator(cr, end, kEol);
  }
  piece.size = static_cast<size_t>(dst - out);
  piece.last = before;
}

// The lines of [begin, end) that keep(line, before) accepts, written to
// `out` one by one; returns the last line. For buffers that hold a line
// much longer than the reader's usual buffer, which is not copied again.
template <bool kLower, LineEnd kEol, typename Keep>
std::string_view WriteKeptLines(const char* begin, const char* end, std::string_view before, OutputFile& out,
                                Keep& keep, Encoding encoding) {
  constexpr std::string_view kTerminator = Terminator(kEol);
  CarriageReturns line_ends(begin, end, kEol);
  for (const char* line = begin; line != end;) {
    const char* const cr = line_ends.Next();
    const std::string_view current(line, static_cast<size_t>(cr - line));
    if (keep(current, before)) {
      if constexpr (kLower) {
        out.WriteLower(current.data(), current.size(), encoding);
      } else {
        out.Write(current);
      }
      out.Write(kTerminator);
    }
    before = current;
    line = cr == end ? end : AfterTerminator(cr, end, kEol);
  }
  return before;
}

// The pieces of one buffer, and their kept bytes in order for the writer.
struct KeptRound {
  std::vector<KeptPiece> pieces;
  std::vector<std::string_view> stretches;
};

// The reader's buffer that suits the copy: few rounds, each worth waking
// the threads for, and a flat memory use (the buffer, and two rounds of
// kept lines on their way to the file).
constexpr size_t kCopyBuffer = 2 << 20;
// Each buffer of whole lines is split at line starts into one piece per
// thread, at least this many bytes each, so a small file takes fewer.
constexpr size_t kMinPieceBytes = 128 << 10;
// A buffer larger than this holds a line much longer than the reader's
// usual buffer.
constexpr size_t kLongBuffer = 8 << 20;
// Files smaller than this are written on the run's thread.
constexpr uint64_t kWriterThreadBytes = 4 << 20;

template <bool kLower, LineEnd kEol, typename Keep, typename Reached>
void CopyKeptLinesBy(InputFile& in, OutputFile& out, Keep& keep, Reached& reached, StageProgress& steps) {
  // Two rounds of pieces: one is written on the writer's thread while the
  // next buffer is read and its lines gathered into the other.
  KeptRound rounds[2];
  int r = 0;
  HeldLine before;  // the line before the buffer; starts as the empty text
  const size_t threads = ThreadCount();
  std::vector<const char*> starts(threads + 1);
  const Encoding encoding = in.TextEncoding();
  BackgroundWriter writer(out, in.SizeHint() >= kWriterThreadBytes);
  for (std::string_view lines = in.ReadLines(); !lines.empty(); lines = in.ReadLines()) {
    steps.Step("read");
    KeptRound& round = rounds[r];
    r ^= 1;
    const char* const begin = lines.data();
    const char* const end = begin + lines.size();
    if (lines.size() > kLongBuffer) {
      // A line much longer than the usual buffer: written from where it is
      // read, once the writer is done.
      writer.Wait();
      before.Hold(WriteKeptLines<kLower, kEol>(begin, end, before.View(), out, keep, encoding));
      steps.Step("written");
      reached(in.Position());
      continue;
    }
    const size_t count = std::clamp<size_t>(lines.size() / kMinPieceBytes, 1, threads);
    if (round.pieces.size() < count) round.pieces.resize(count);
    starts[0] = begin;
    starts[count] = end;
    for (size_t k = 1; k < count; ++k) starts[k] = LineStartNear(begin, begin + lines.size() * k / count, end, kEol);
    const std::string_view first_before = before.View();
    // Each piece after the first compares its first line with the line
    // before it, the last line of the pieces before.
    auto gather = [&](size_t k) {
      const std::string_view line_before = starts[k] == begin ? first_before : LineBefore<kEol>(begin, starts[k]);
      GatherKept<kLower, kEol>(starts[k], starts[k + 1], line_before, round.pieces[k], keep, encoding);
    };
    if (count == 1) {
      gather(0);
    } else {
      ParallelFor(count, gather);
    }
    round.stretches.clear();
    for (size_t k = 0; k < count; ++k)
      if (round.pieces[k].size > 0) round.stretches.emplace_back(round.pieces[k].bytes.get(), round.pieces[k].size);
    // The reader reuses its buffer for the next piece: the last line moves out.
    before.Hold(round.pieces[count - 1].last);
    steps.Step("lines kept");
    writer.Put(round.stretches);
    steps.Step("written");
    reached(in.Position());
  }
  steps.Step("read");
  writer.Finish();
  steps.Step("written");
}

}  // namespace line_copy_detail

// The buffer to read `in` with for CopyKeptLines.
constexpr size_t kCopyLinesBuffer = line_copy_detail::kCopyBuffer;

// Copies the lines of `in` that keep(line, before) accepts to `out`, each
// followed by CR LF, lowercased when kLower (by the list's encoding);
// `before` is the line before it
// in the file, the empty text for the first. Both views may be read
// InputFile::kReadAhead bytes past their ends; keep is called on several
// threads at once. After each piece of the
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
