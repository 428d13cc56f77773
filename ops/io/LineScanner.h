// The engine's line rules and the searches that apply them. The classic
// rule (LineEnd::kCr): a line ends at a CR; an LF right after that CR
// belongs to the terminator and goes with it; any other LF is an ordinary
// byte of the line. The LF rule (LineEnd::kLf), which a front end may ask
// for: a line ends at an LF and a CR is an ordinary byte. Either way the
// last line of a file may lack a terminator. Every reader of lines
// (InputFile, the word list's parse, the line copies) finds its line ends
// here; the searches below look for the rule's end byte (CR or LF), named
// after the classic one.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tarvik/RunTypes.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarvik {

// Which rule a list's lines follow.
enum class LineEnd : uint8_t { kCr, kLf };

// The byte that ends a line under the rule.
constexpr char EndByte(LineEnd eol) { return eol == LineEnd::kLf ? '\n' : '\r'; }

// What ends every line written under the rule: CR LF, or LF.
constexpr std::string_view Terminator(LineEnd eol) { return eol == LineEnd::kLf ? "\n" : "\r\n"; }

// How much of a list's start the automatic choice looks at.
constexpr size_t kDetectBytes = 1 << 20;

// The rule for a list that starts with [p, p + n): LF when those bytes hold
// an LF and no CR, else the classic one.
LineEnd DetectLineEnd(const char* p, size_t n);

// The rule `mode` gives a list that starts with [p, p + n).
inline LineEnd ResolveLineEnd(LineEndMode mode, const char* p, size_t n) {
  if (mode == LineEndMode::kAuto) return DetectLineEnd(p, n);
  return mode == LineEndMode::kLf ? LineEnd::kLf : LineEnd::kCr;
}

// The first end byte in [p, end), or end.
const char* FindCarriageReturn(const char* p, const char* end, LineEnd eol = LineEnd::kCr);

// The last end byte in [p, end), or end.
const char* FindLastCarriageReturn(const char* p, const char* end, LineEnd eol = LineEnd::kCr);

// The number of end bytes in [p, p + n).
uint64_t CountCarriageReturns(const char* p, size_t n, LineEnd eol = LineEnd::kCr);

// The start of the line after the terminator that begins with the CR at
// `cr`, in bytes that end at `end` (cr < end). Whether an LF follows is
// only known once the byte after the CR is there or the bytes have ended:
// a reader in pieces asks no earlier (see TerminatorKnown). An LF ends
// its terminator by itself.
inline const char* AfterTerminator(const char* cr, const char* end, LineEnd eol = LineEnd::kCr) {
  const char* next = cr + 1;
  return eol == LineEnd::kCr && next != end && *next == '\n' ? next + 1 : next;
}

// Whether the terminator of the CR at `cr` is complete in what has been
// read so far ([..., end)): a CR that is the last byte read may yet be
// followed by its LF, unless the file has ended.
inline bool TerminatorKnown(const char* cr, const char* end, bool at_end_of_file, LineEnd eol = LineEnd::kCr) {
  return eol == LineEnd::kLf || cr + 1 != end || at_end_of_file;
}

// The end of the whole lines in [from, end), bytes read so far: just past
// the last terminator that is complete, or `from` when there is none.
inline const char* WholeLinesEnd(const char* from, const char* end, bool at_end_of_file, LineEnd eol = LineEnd::kCr) {
  const char* cr = FindLastCarriageReturn(from, end, eol);
  if (cr == end) return from;
  if (!TerminatorKnown(cr, end, at_end_of_file, eol)) {
    // Its LF may come with the next read: the whole lines end before it.
    const char* before = FindLastCarriageReturn(from, cr, eol);
    if (before == cr) return from;
    cr = before;
  }
  return AfterTerminator(cr, end, eol);
}

// A line start at or after `pos` in [begin, end), which holds whole
// lines: `begin` itself, else the start after the first terminator whose
// CR is at or after pos - 1 (or `end`). Splits whole lines into pieces.
inline const char* LineStartNear(const char* begin, const char* pos, const char* end, LineEnd eol = LineEnd::kCr) {
  if (pos == begin) return begin;
  if (pos >= end) return end;
  const char* cr = FindCarriageReturn(pos - 1, end, eol);
  return cr == end ? end : AfterTerminator(cr, end, eol);
}

// The number of lines in the rest of a file, from its CRs: each ends a
// line, and bytes after the last terminator are one more line. `last` and
// `before_last` are the rest's last two bytes (0 where it has fewer).
inline uint64_t LinesOfRest(uint64_t carriage_returns, uint64_t bytes, char before_last, char last,
                            LineEnd eol = LineEnd::kCr) {
  const bool ends_with_terminator =
      eol == LineEnd::kLf ? last == '\n' : last == '\r' || (last == '\n' && before_last == '\r');
  return carriage_returns + (bytes > 0 && !ends_with_terminator ? 1 : 0);
}

namespace scan_detail {

// Bit i set when p[i] is the end byte `e`, for the 64 bytes at p.
inline uint64_t CarriageReturnMask(const char* p, char e) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8(e);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))} << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t{p[i] == e} << i;
  return mask;
#endif
}

// The same for the n < 64 bytes at p; the bits from n on are clear.
inline uint64_t CarriageReturnMaskOfTail(const char* p, size_t n, char e) {
  char block[64] = {};
  if (n > 0) memcpy(block, p, n);
  return CarriageReturnMask(block, e) & (n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1);
}

}  // namespace scan_detail

// The end bytes (CRs, or LFs under the LF rule) of [begin, end), one after the other. They are found a block of
// 64 bytes at a time, as a bit mask, so a short line costs a bit scan; a
// long stretch without a CR goes to FindCarriageReturn.
class CarriageReturns {
 public:
  CarriageReturns() = default;
  CarriageReturns(const char* begin, const char* end, LineEnd eol = LineEnd::kCr)
      : block_(begin), end_(end), byte_(EndByte(eol)), eol_(eol) {
    mask_ = MaskAt(block_);
  }

  // The next CR, or the end when none is left.
  const char* Next() {
    // Invariant: the CRs not handed out are the bits of mask_ (those of the
    // block at block_) and every CR from block_ + 64 on.
    for (int empty = 0; mask_ == 0; ++empty) {
      if (end_ - block_ <= 64) return end_;
      block_ += 64;
      if (empty == kEmptyBlocksBeforeSearch) {
        block_ = FindCarriageReturn(block_, end_, eol_);
        if (block_ == end_) return end_;
      }
      mask_ = MaskAt(block_);
    }
    const char* cr = block_ + std::countr_zero(mask_);
    mask_ &= mask_ - 1;
    return cr;
  }

 private:
  // A line longer than this many blocks is left to the library's search,
  // which is faster over long distances.
  static constexpr int kEmptyBlocksBeforeSearch = 2;

  uint64_t MaskAt(const char* p) const {
    const size_t left = static_cast<size_t>(end_ - p);
    return left >= 64 ? scan_detail::CarriageReturnMask(p, byte_)
                      : scan_detail::CarriageReturnMaskOfTail(p, left, byte_);
  }

  const char* block_ = nullptr;
  const char* end_ = nullptr;
  uint64_t mask_ = 0;
  char byte_ = '\r';
  LineEnd eol_ = LineEnd::kCr;
};

}  // namespace tarvik
