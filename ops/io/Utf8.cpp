#include "io/Utf8.h"

#include <utf8proc.h>

#include <cstring>

namespace tarvik {

Encoding DetectEncoding(const char* p, size_t n, bool cut) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  bool high = false;
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    high = true;
    utf8proc_int32_t c;
    const utf8proc_ssize_t length = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &c);
    if (length < 0) {
      // A character cut by the end of the block is no fault of the list.
      const size_t need = b[i] >= 0xF0 ? 4 : b[i] >= 0xE0 ? 3 : 2;
      if (cut && n - i < need && b[i] >= 0xC2 && b[i] <= 0xF4) {
        bool continued = true;
        for (size_t k = i + 1; k < n; ++k) continued &= (b[k] & 0xC0) == 0x80;
        if (continued) break;
      }
      return Encoding::kCp1252;
    }
    i += static_cast<size_t>(length);
  }
  return high ? Encoding::kUtf8 : Encoding::kCp1252;
}

namespace {

// The lowercase code point of every code point below 0x800 (the one- and
// two-byte characters: Latin, Greek, Cyrillic, ...), from utf8proc once,
// so that most letters cost a table look-up.
struct SmallLower {
  uint16_t of[0x800];
  SmallLower() {
    for (utf8proc_int32_t c = 0; c < 0x800; ++c) {
      const utf8proc_int32_t lower = utf8proc_tolower(c);
      of[c] = static_cast<uint16_t>(lower < 0x10000 ? lower : c);
    }
  }
};

const SmallLower& Small() {
  static const SmallLower table;
  return table;
}

// Writes code point c (below 0x10000) as UTF-8; returns its bytes.
inline size_t Encode(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 3;
}

// Eight ASCII bytes lowered at once: each capital gets 0x20 added.
inline uint64_t LowerAscii8(uint64_t w) {
  const uint64_t ge_a = w + 0x3F3F3F3F3F3F3F3Full;  // high bit: byte >= 'A'
  const uint64_t gt_z = w + 0x2525252525252525ull;  // high bit: byte > 'Z'
  return w | (((ge_a ^ gt_z) & 0x8080808080808080ull) >> 2);
}

// Lowers (kWrite) or measures the text; the bytes written or needed.
template <bool kWrite>
size_t Lower(const uint8_t* b, size_t n, uint8_t* out) {
  const SmallLower& small = Small();
  size_t size = 0, i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t w;
      memcpy(&w, b + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        if constexpr (kWrite) {
          w = LowerAscii8(w);
          memcpy(out + size, &w, 8);
        }
        size += 8;
        i += 8;
        continue;
      }
    }
    const uint8_t c = b[i];
    if (c < 0x80) {
      if constexpr (kWrite) out[size] = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
      ++size;
      ++i;
      continue;
    }
    if (c >= 0xC2 && c < 0xE0 && i + 1 < n && (b[i + 1] & 0xC0) == 0x80) {
      // Two bytes: the table's.
      const uint32_t lower = small.of[((c & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu)];
      uint8_t encoded[3];
      const size_t m = Encode(lower, kWrite ? out + size : encoded);
      size += m;
      i += 2;
      continue;
    }
    utf8proc_int32_t code;
    const utf8proc_ssize_t length = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &code);
    if (length < 0) {
      if constexpr (kWrite) out[size] = c;  // no valid UTF-8: the byte stays
      ++size;
      ++i;
      continue;
    }
    uint8_t encoded[4];
    size += static_cast<size_t>(utf8proc_encode_char(utf8proc_tolower(code), kWrite ? out + size : encoded));
    i += static_cast<size_t>(length);
  }
  return size;
}

}  // namespace

size_t LowerUtf8(const char* src, size_t n, char* dst) {
  return Lower<true>(reinterpret_cast<const uint8_t*>(src), n, reinterpret_cast<uint8_t*>(dst));
}

size_t LowerUtf8Size(const char* src, size_t n) {
  return Lower<false>(reinterpret_cast<const uint8_t*>(src), n, nullptr);
}

size_t WithoutCutCharacter(const char* p, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  // A character is at most four bytes: its first byte is among the last three.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const uint8_t c = b[n - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    return need > back && c <= 0xF4 ? n - back : n;
  }
  return n;
}

}  // namespace tarvik
