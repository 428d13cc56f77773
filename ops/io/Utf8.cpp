#include "io/Utf8.h"

#include <utf8proc.h>

#include <cstring>

namespace tarvik {

Encoding DetectEncoding(const char* p, size_t n, bool cut) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  bool high = false;
  size_t i = 0;
  while (i < n) {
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

size_t LowerUtf8(const char* src, size_t n, char* dst) {
  const auto* b = reinterpret_cast<const uint8_t*>(src);
  auto* out = reinterpret_cast<uint8_t*>(dst);
  size_t i = 0;
  while (i < n) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      *out++ = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
      ++i;
      continue;
    }
    utf8proc_int32_t code;
    const utf8proc_ssize_t length = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &code);
    if (length < 0) {
      *out++ = c;  // no valid UTF-8: the byte stays
      ++i;
      continue;
    }
    out += utf8proc_encode_char(utf8proc_tolower(code), out);
    i += static_cast<size_t>(length);
  }
  return static_cast<size_t>(out - reinterpret_cast<uint8_t*>(dst));
}

}  // namespace tarvik
