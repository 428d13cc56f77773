// Compressed lists: gzip and zstd streams, told apart by their first bytes,
// read as the plain bytes they hold and written from plain bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik {

enum class Compression : uint8_t { kNone, kGzip, kZstd };

// The compression that a stream starting with [p, p + n) uses, by its magic
// bytes (n >= 4 tells every kind apart; fewer bytes are kNone).
Compression CompressionOfMagic(const char* p, size_t n);

// The compression a new file's name asks for: ".gz" or ".zst" at its end.
Compression CompressionOfName(std::string_view path);

// Plain bytes out of a compressed stream read from a descriptor. A stream
// that ends before its last frame is complete, or that holds bytes no
// decoder takes, raises an error: nothing cut short passes for a whole list.
// Concatenated members (gzip) and frames (zstd) read as one stream.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Makes a decoder for `kind` (not kNone) reading `fd` after `pending`,
  // compressed bytes already read from it.
  static std::unique_ptr<Decoder> Make(Compression kind, int fd, std::string_view pending);
  // Up to n plain bytes into dst; 0 only at the stream's proper end.
  virtual size_t Read(char* dst, size_t n) = 0;
};

// Compressed bytes from plain ones, handed to a sink as they come.
class Encoder {
 public:
  using Sink = void (*)(void* context, const char* data, size_t n);
  virtual ~Encoder() = default;
  static std::unique_ptr<Encoder> Make(Compression kind, Sink sink, void* context);
  virtual void Put(const char* data, size_t n) = 0;
  // Ends the stream (its trailer goes to the sink).
  virtual void Finish() = 0;
};

}  // namespace tarvik
