// UTF-8 lists: telling one from its first block, and Unicode's simple
// lowercase mapping (utf8proc's). A UTF-8 list is ordered by its bytes,
// which is the order of its code points.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/CodePage.h"
#include "tarvik/RunTypes.h"

namespace tarvik {

enum class Encoding : uint8_t { kCp1252, kUtf8 };

// UTF-8 when [p, p + n) is valid UTF-8 and holds a byte from 0x80 on, else
// Windows-1252. `cut` says the bytes may end inside a character (a first
// block of a longer list): a sequence cut short at the end is no fault.
Encoding DetectEncoding(const char* p, size_t n, bool cut);

// Room LowerUtf8 may need for n bytes: no lowercase form takes more than
// half as many bytes again as its capital.
constexpr size_t LowerUtf8Room(size_t n) { return n + n / 2 + 4; }

// Lowers the UTF-8 text [src, src + n) into dst (LowerUtf8Room(n) bytes, not
// overlapping src), character by character by the simple lowercase mapping;
// bytes that are no valid UTF-8 are copied as they are. Returns the bytes
// written.
size_t LowerUtf8(const char* src, size_t n, char* dst);

// The bytes LowerUtf8 writes for [src, src + n).
size_t LowerUtf8Size(const char* src, size_t n);

// The one lowering of every method under "Convert to lowercase": a
// Windows-1252 list byte for byte by the code page's table (dst may be
// src), a UTF-8 list by LowerUtf8 (dst must not overlap src). Returns the
// bytes written, at most LowerTextRoom(encoding, n).
inline size_t LowerText(Encoding encoding, const char* src, size_t n, char* dst) {
  if (encoding == Encoding::kUtf8) return LowerUtf8(src, n, dst);
  LowerCaseBytes(src, dst, n);
  return n;
}
constexpr size_t LowerTextRoom(Encoding encoding, size_t n) {
  return encoding == Encoding::kUtf8 ? LowerUtf8Room(n) : n;
}

// The bytes of [p, p + n) before a UTF-8 character that the end cuts
// short (n when none is), so that a text read in pieces is lowered a whole
// character at a time.
size_t WithoutCutCharacter(const char* p, size_t n);

}  // namespace tarvik
