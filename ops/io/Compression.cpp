/*
 * Turns gzip and zstd streams into plain bytes and back, with zlib and libzstd doing the coding. A
 * decoder pulls compressed pieces through RawInput and fills the caller's buffer until it is full
 * or the input at hand is used up. An encoder pushes: Put and Finish run the library over a fixed
 * output buffer and pass what it produced to the sink. Finish has to come last, because it writes
 * the end of the stream. Failures leave as TarvikError.
 */
#include "io/Compression.h"

#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sys/Errors.h"

namespace tarvik {
namespace {

// Compressed bytes are read and written in pieces of this size.
constexpr size_t kPiece = 256 << 10;

[[noreturn]] void RaiseCut() {
  throw TarvikError(kErrPastEnd, "Input past end of file: the compressed list is cut short");
}

[[noreturn]] void RaiseCorrupt(const char* why) {
  throw TarvikError(kErrBadFormat, std::string("Bad file format: the compressed list is damaged (") + why + ")");
}

// Returns 0 at the descriptor's end. A read interrupted by a signal is tried again; other errors
// are raised.
size_t ReadRaw(int fd, char* dst, size_t n) {
  for (;;) {
    const ssize_t got = read(fd, dst, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseSystemError(errno);
  }
}

// The compressed bytes of a stream, a piece at a time: first those read
// before the decoder was made, then the descriptor's.
class RawInput {
 public:
  // The buffer grows past kPiece when more than that is pending, so the copy below fits: 4 pending
  // bytes get 256 KiB, 300 KiB pending get 300 KiB.
  RawInput(int fd, std::string_view pending) : fd_(fd), data_(kPiece > pending.size() ? kPiece : pending.size()) {
    memcpy(data_.data(), pending.data(), pending.size());
    size_ = pending.size();
  }
  // Refills when everything was taken; false at the descriptor's end.
  bool Refill() {
    if (at_ < size_) return true;
    if (ended_) return false;
    at_ = 0;
    size_ = ReadRaw(fd_, data_.data(), data_.size());
    // The end is remembered, so a pipe or terminal that has reported it is not read again.
    if (size_ == 0) ended_ = true;
    return size_ > 0;
  }
  const char* Data() const { return data_.data() + at_; }
  size_t Left() const { return size_ - at_; }
  void Take(size_t n) { at_ += n; }

 private:
  int fd_;
  std::vector<char> data_;
  size_t size_ = 0, at_ = 0;
  bool ended_ = false;
};

class GzipDecoder final : public Decoder {
 public:
  GzipDecoder(int fd, std::string_view pending) : raw_(fd, pending) {
    memset(&z_, 0, sizeof z_);
    // 15 is zlib's largest window (32 KiB); adding 16 makes it expect a gzip header and trailer.
    if (inflateInit2(&z_, 15 + 16) != Z_OK) throw TarvikError(kErrOutOfMemory, "Out of memory");
  }
  ~GzipDecoder() override { inflateEnd(&z_); }

  size_t Read(char* dst, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (member_ended_) {
        // Another member may follow, as `cat a.gz b.gz` makes.
        if (!raw_.Refill()) return done;
        if (inflateReset(&z_) != Z_OK) RaiseCorrupt("reset");
        member_ended_ = false;
      }
      raw_.Refill();  // none left at the end of the stream: inflate may still hold output
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw_.Data()));
      // zlib counts in 32-bit uInt, so input is offered at most kPiece at a time and output room
      // at most 1 GiB; the loop comes back for the rest.
      z_.avail_in = static_cast<uInt>(raw_.Left() < kPiece ? raw_.Left() : kPiece);
      const uInt offered = z_.avail_in;
      const size_t want = n - done < (size_t{1} << 30) ? n - done : size_t{1} << 30;
      z_.next_out = reinterpret_cast<Bytef*>(dst + done);
      z_.avail_out = static_cast<uInt>(want);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // inflate lowers avail_in by what it consumed, so the difference is what RawInput may move
      // past.
      raw_.Take(offered - z_.avail_in);
      const size_t made = want - z_.avail_out;
      done += made;
      if (rc == Z_STREAM_END) {
        member_ended_ = true;
      } else if (rc == Z_MEM_ERROR) {
        throw TarvikError(kErrOutOfMemory, "Out of memory");
      } else if (rc == Z_BUF_ERROR && offered == 0 && made == 0) {
        // Z_BUF_ERROR alone means no progress was possible on this call. It proves a cut stream
        // when no input was left to offer and no held output came out.
        RaiseCut();  // the input has ended inside a member
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        RaiseCorrupt(z_.msg ? z_.msg : "gzip");
      }
      // A short count is therefore no sign of the end. Without the test for done > 0, a header
      // that yields no plain bytes yet would return 0 and pass for the end.
      if (done > 0 && raw_.Left() == 0) return done;  // hand out what there is before waiting for more
    }
    return done;
  }

 private:
  RawInput raw_;
  z_stream z_;
  bool member_ended_ = false;
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(int fd, std::string_view pending) : raw_(fd, pending), z_(ZSTD_createDStream()) {
    if (!z_) throw TarvikError(kErrOutOfMemory, "Out of memory");
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(z_); }

  size_t Read(char* dst, size_t n) override {
    ZSTD_outBuffer out = {dst, n, 0};
    while (out.pos < n) {
      const bool more = raw_.Refill();
      // With the input used up inside a frame, the decoder is still called with nothing, since it
      // may hold plain bytes that did not fit into dst before.
      if (!more && frame_ended_) return out.pos;
      ZSTD_inBuffer in = {raw_.Data(), raw_.Left(), 0};
      const size_t before = out.pos;
      const size_t rc = ZSTD_decompressStream(z_, &out, &in);
      raw_.Take(in.pos);
      if (ZSTD_isError(rc)) RaiseCorrupt(ZSTD_getErrorName(rc));
      // The library returns 0 when a frame is fully decoded and handed out; other values mean that
      // more is expected.
      frame_ended_ = rc == 0;
      if (!more && !frame_ended_ && out.pos == before) RaiseCut();  // the input has ended inside a frame
      if (out.pos > 0 && raw_.Left() == 0) return out.pos;
    }
    return out.pos;
  }

 private:
  RawInput raw_;
  ZSTD_DStream* z_;
  bool frame_ended_ = true;  // an empty stream is an empty list
};

class GzipEncoder final : public Encoder {
 public:
  GzipEncoder(Sink sink, void* context) : sink_(sink), context_(context), out_(kPiece) {
    memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw TarvikError(kErrOutOfMemory, "Out of memory");
  }
  ~GzipEncoder() override { deflateEnd(&z_); }
  void Put(const char* data, size_t n) override {
    while (n > 0) {
      // avail_in is a 32-bit count, so large pieces go in slices: 2.5 GiB are passed as 1, 1 and
      // 0.5 GiB.
      const size_t take = n < (size_t{1} << 30) ? n : size_t{1} << 30;
      Run(data, take, Z_NO_FLUSH);
      data += take;
      n -= take;
    }
  }
  void Finish() override { Run(nullptr, 0, Z_FINISH); }

 private:
  // Runs deflate until this call's work is done, emptying out_ into the sink on each round.
  void Run(const char* data, size_t n, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data());
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw TarvikError(kErrOutOfMemory, "Out of memory");
      const size_t made = out_.size() - z_.avail_out;
      if (made > 0) sink_(context_, out_.data(), made);
      // A full output buffer may mean that deflate holds more, so a plain Put ends when the input
      // is taken and room is left over. If the output filled the buffer exactly, the extra round
      // makes nothing and returns Z_BUF_ERROR, which is harmless here. Finish goes on until the
      // trailer is out.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return;
    }
  }

  Sink sink_;
  void* context_;
  std::vector<char> out_;
  z_stream z_;
};

class ZstdEncoder final : public Encoder {
 public:
  ZstdEncoder(Sink sink, void* context) : sink_(sink), context_(context), out_(ZSTD_CStreamOutSize()) {
    z_ = ZSTD_createCCtx();
    if (!z_) throw TarvikError(kErrOutOfMemory, "Out of memory");
    ZSTD_CCtx_setParameter(z_, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
  }
  ~ZstdEncoder() override { ZSTD_freeCCtx(z_); }
  void Put(const char* data, size_t n) override { Run(data, n, ZSTD_e_continue); }
  void Finish() override { Run(nullptr, 0, ZSTD_e_end); }

 private:
  void Run(const char* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in = {data, n, 0};
    for (;;) {
      ZSTD_outBuffer out = {out_.data(), out_.size(), 0};
      const size_t left = ZSTD_compressStream2(z_, &out, &in, mode);
      if (ZSTD_isError(left))
        throw TarvikError(kErrOutOfMemory, std::string("Out of memory (") + ZSTD_getErrorName(left) + ")");
      // The sink gets a pointer into out_, which the next round overwrites, so it has to use or
      // copy the bytes before it returns.
      if (out.pos > 0) sink_(context_, out_.data(), out.pos);
      // When ending, `left` counts the bytes the library still has to flush, and 0 means the frame
      // is complete. In a Put it is enough that the input was taken; bytes held back come out with
      // a later Put or Finish.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
    }
  }

  Sink sink_;
  void* context_;
  std::vector<char> out_;
  ZSTD_CCtx* z_;
};

}  // namespace

// The length is tested before the bytes are looked at. Two bytes settle gzip, while zstd needs
// four.
Compression CompressionOfMagic(const char* p, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return Compression::kGzip;
  if (n >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD) return Compression::kZstd;
  return Compression::kNone;
}

Compression CompressionOfName(std::string_view path) {
  auto ends = [&](std::string_view tail) {
    // The name must be longer than the ending, so a file called just ".gz" gives kNone. Case
    // counts: "list.GZ" gives kNone too.
    return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".gz")) return Compression::kGzip;
  if (ends(".zst")) return Compression::kZstd;
  return Compression::kNone;
}

std::unique_ptr<Decoder> Decoder::Make(Compression kind, int fd, std::string_view pending) {
  // Every kind other than kGzip gets the zstd decoder, so the caller has to rule out kNone first.
  if (kind == Compression::kGzip) return std::make_unique<GzipDecoder>(fd, pending);
  return std::make_unique<ZstdDecoder>(fd, pending);
}

std::unique_ptr<Encoder> Encoder::Make(Compression kind, Sink sink, void* context) {
  if (kind == Compression::kGzip) return std::make_unique<GzipEncoder>(sink, context);
  return std::make_unique<ZstdEncoder>(sink, context);
}

}  // namespace tarvik
