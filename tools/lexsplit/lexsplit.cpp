// lexsplit: turn running text into a list of one word per line. Every
// punctuation or white-space byte of the input becomes a CR LF line end;
// all other bytes are copied as they are, letter case included.
//
// Every failure ends it with a one-line message and status 1. A write into a
// pipe whose reader has gone, or past a file-size limit, is a failed write
// like any other ("Cannot write NAME."): SIGPIPE and SIGXFSZ are ignored. The
// messages go to standard output (to standard error when the output file is
// standard output); when that fails, "Cannot write standard output." goes
// to standard error.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef LEXSPLIT_BUFFER_SIZE
#define LEXSPLIT_BUFFER_SIZE kChunk
#endif

// Reads split one after the other into a piece of the output, which is
// written at once: few pieces, so the writing thread seldom has to wait for
// its turn.
constexpr size_t kReadsPerPiece = 16;

unsigned char in_buf[kChunk];
// Each input byte gives at most two. Two pieces: one is written while the
// next is filled.
unsigned char out_buf[2][kReadsPerPiece * 2 * kChunk];

// What each byte becomes (up to two bytes) and how many bytes that is.
unsigned char becomes[256][2];
unsigned char length[256];

// The same for each pair of bytes (up to four). Going two bytes at a time
// through one look-up, with no branch, keeps the copy fast: words are
// short, and a branch at the end of each would be mispredicted.
unsigned char pair_becomes[256 * 256][4];
unsigned char pair_length[256 * 256];

// Where the messages go: standard output, unless the output file is
// standard output itself (/dev/stdout, /proc/self/fd/1, or the file that
// descriptor 1 is open on), where they would land in the data; then
// standard error.
FILE* messages = stdout;

// Whether `name` is the file that standard output is open on.
bool IsStandardOutput(const char* name) {
  struct stat name_st, out_st;
  return stat(name, &name_st) == 0 && fstat(STDOUT_FILENO, &out_st) == 0 && name_st.st_dev == out_st.st_dev &&
         name_st.st_ino == out_st.st_ino;
}

// Ends the run with `status`, or with 1 if the messages were lost.
int Finish(int status) {
  if (fflush(messages) != 0 || ferror(messages)) {
    if (messages == stdout) fputs("Cannot write standard output.\n", stderr);
    return 1;
  }
  return status;
}

// Opens `name` for reading and fills `st`; nullptr when it cannot be read.
// A directory may open for reading, but it is no file to split.
FILE* OpenInput(const char* name, struct stat* st) {
  FILE* f = fopen(name, "rb");
  if (f == nullptr) return nullptr;
  if (fstat(fileno(f), st) != 0 || S_ISDIR(st->st_mode)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// Whether `name` is the file `st` describes. Opening the output empties it,
// so this is asked before that.
bool IsSameFile(const char* name, const struct stat& st) {
  struct stat name_st;
  return stat(name, &name_st) == 0 && name_st.st_dev == st.st_dev && name_st.st_ino == st.st_ino;
}

#if defined(__SSE2__)
// The punctuation and white-space bytes of the "C" locale lie in five
// ranges: TAB to CR, then space to '/', ':' to '@', '[' to '`' and '{' to '~'.
constexpr unsigned char kSeparatorRanges[5][2] = {{0x09, 0x0D}, {0x20, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}};

// Whether the ranges are the tables' separators, byte for byte; BuildTables
// asks once, and only then are the ranges used.
bool ranges_agree = false;

bool RangesAgree() {
  for (int c = 0; c < 256; c++) {
    bool in_range = false;
    for (const auto& r : kSeparatorRanges) in_range = in_range || (c >= r[0] && c <= r[1]);
    if (in_range != (length[c] == 2)) return false;
  }
  return true;
}
#endif

// Fills both tables. A punctuation or white-space byte becomes CR LF, any
// other stays itself. The classes are those of the "C" locale, which every
// program starts in and this one never leaves; bytes from 0x80 on belong to
// neither.
void BuildTables() {
  for (int c = 0; c < 256; c++) {
    if (ispunct(c) || isspace(c)) {
      becomes[c][0] = '\r';
      becomes[c][1] = '\n';
      length[c] = 2;
    } else {
      becomes[c][0] = static_cast<unsigned char>(c);
      becomes[c][1] = 0;
      length[c] = 1;
    }
  }
  // A pair is looked up by its two bytes taken as one 16-bit number, in
  // the machine's own byte order.
  for (int first = 0; first < 256; first++) {
    for (int second = 0; second < 256; second++) {
      unsigned char bytes[2] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
      uint16_t pair;
      memcpy(&pair, bytes, 2);
      memcpy(pair_becomes[pair], becomes[first], 2);
      memcpy(pair_becomes[pair] + length[first], becomes[second], 2);
      pair_length[pair] = static_cast<unsigned char>(length[first] + length[second]);
    }
  }
#if defined(__SSE2__)
  ranges_agree = RangesAgree();
#endif
}

#if defined(__SSE2__)
// The separators among the 64 bytes at `p`, one bit each, the first lowest.
// A byte is in [lo, hi] when, moved by 0x80 - lo, it is below
// -128 + (hi - lo + 1) as a signed byte.
uint64_t SeparatorBits(const unsigned char* p) {
  uint64_t bits = 0;
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i is = _mm_setzero_si128();
    for (const auto& r : kSeparatorRanges) {
      const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - r[0])));
      is = _mm_or_si128(is, _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (r[1] - r[0] + 1)))));
    }
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is))) << (16 * k);
  }
  return bits;
}
#endif

// Splits the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote.
size_t Split(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
#if defined(__SSE2__)
  if (ranges_agree) {
    // Words are short: the separators of 64 bytes are found at once, and
    // the word before each goes out in one 16-byte copy (past it, bytes
    // that the next copy overwrites). Invariant: [0, from) is split into
    // [out, o), and [from, i) holds no separator. A 16-byte copy reads and
    // writes within the buffers, as from + 16 <= n and o <= out + 2 * from.
    size_t from = 0;
    for (; i + 64 <= n; i += 64) {
      for (uint64_t bits = SeparatorBits(in + i); bits != 0; bits &= bits - 1) {
        const size_t end = i + static_cast<size_t>(__builtin_ctzll(bits));
        const size_t len = end - from;
        if (len <= 16 && from + 16 <= n) {
          memcpy(o, in + from, 16);
        } else {
          memcpy(o, in + from, len);
        }
        o += len;
        memcpy(o, "\r\n", 2);
        o += 2;
        from = end + 1;
      }
    }
    i = from;
  }
#endif
  // Pairs, then an odd last byte.
  for (; i + 2 <= n; i += 2) {
    uint16_t pair;
    memcpy(&pair, in + i, 2);
    memcpy(o, pair_becomes[pair], 4);
    o += pair_length[pair];
  }
  if (i < n) {
    memcpy(o, becomes[in[i]], 2);
    o += length[in[i]];
  }
  return static_cast<size_t>(o - out);
}

// Writes pieces to the output on a thread of its own, one piece at a time,
// so that the system copies one piece into the file while the next is read
// and split. When no thread can be started it writes each piece as it
// comes.
class PieceWriter {
 public:
  explicit PieceWriter(FILE* out) : out_(out) {
    // Unbuffered, the pieces go to the system as they are, and the thread
    // needs no buffer of its own; buffered, they would still be written
    // whole, so a stream that refuses changes nothing but speed.
    if (setvbuf(out_, nullptr, _IONBF, 0) != 0) {
      // Kept buffered.
    }
    // A small stack: the thread only calls fwrite. No thread (a process or
    // memory limit): the pieces go out in turn.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, kStackBytes) == 0)
      started_ = pthread_create(&thread_, &attr, &PieceWriter::Start, this) == 0;
    pthread_attr_destroy(&attr);
  }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() { Finish(); }

  // Hands over the `n` bytes at `p`, which stay untouched until the next
  // Put or Finish returns. False once a write has failed: nothing more is
  // written then.
  bool Put(const unsigned char* p, size_t n) {
    if (!started_) {
      if (!failed_ && fwrite(p, 1, n, out_) != n) failed_ = true;
      return !failed_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return piece_ == nullptr; });
    if (failed_) return false;
    piece_ = p;
    size_ = n;
    ready_.notify_one();
    return true;
  }

  // Waits until every piece is written and ends the thread. False when a
  // write failed.
  bool Finish() {
    if (started_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      ready_.notify_one();
      if (pthread_join(thread_, nullptr) != 0) failed_ = true;
      started_ = false;
    }
    return !failed_;
  }

 private:
  static constexpr size_t kStackBytes = 256 << 10;

  static void* Start(void* self) {
    static_cast<PieceWriter*>(self)->Run();
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return piece_ != nullptr || done_; });
      if (piece_ == nullptr) return;  // done, and every piece written
      const unsigned char* p = piece_;
      const size_t n = size_;
      lock.unlock();
      const bool written = !failed_ && fwrite(p, 1, n, out_) == n;
      lock.lock();
      if (!written) failed_ = true;
      piece_ = nullptr;
      idle_.notify_one();
    }
  }

  FILE* const out_;
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  const unsigned char* piece_ = nullptr;  // under mutex_: the piece being written
  size_t size_ = 0;
  bool failed_ = false;  // under mutex_ while the thread runs
  bool done_ = false;
};

// Writes `in` split to `out`, up to the end of the input or a failed read
// (which the caller finds with ferror). False when a write failed.
bool CopySplit(FILE* in, FILE* out) {
  const size_t chunk = LEXSPLIT_BUFFER_SIZE;
  PieceWriter writer(out);
  int piece = 0;
  size_t len = 0, reads = 0;  // in out_buf[piece]
  // The first pieces are short, so the writing starts early; they double
  // up to kReadsPerPiece reads.
  size_t reads_per_piece = 1;
  size_t n;
  do {
    n = fread(in_buf, 1, chunk, in);
    len += Split(in_buf, n, out_buf[piece] + len);
    if (++reads == reads_per_piece || n < chunk) {
      if (!writer.Put(out_buf[piece], len)) return false;
      piece ^= 1;
      len = reads = 0;
      if (reads_per_piece < kReadsPerPiece) reads_per_piece *= 2;
    }
  } while (n == chunk);
  return writer.Finish();
}

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the tool opens takes one of their numbers and gets its messages.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!OpenStandardDescriptors()) return 1;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  messages = stdout;
  if (argc != 3) {
    printf("Usage:\n\tlexsplit <input filename> <output filename>\n");
    return Finish(1);
  }
  const char* in_name = argv[1];
  const char* out_name = argv[2];
  if (IsStandardOutput(out_name)) messages = stderr;

  struct stat in_st;
  FILE* in = OpenInput(in_name, &in_st);
  if (in == nullptr) {
    fprintf(messages, "Cannot open %s.\n", in_name);
    return Finish(1);
  }
  if (IsSameFile(out_name, in_st)) {
    fprintf(messages, "Input and output are the same file.\n");
    return Finish(1);
  }
  // Write-only: a tool that could read its own output would keep a pipe or
  // FIFO open after its reader has gone, and block forever once it is full.
  FILE* out = fopen(out_name, "wb");
  if (out == nullptr) {
    fprintf(messages, "Cannot open %s.\n", out_name);
    return Finish(1);
  }
  fprintf(messages, "Converting %s...\n", in_name);

  BuildTables();
  if (!CopySplit(in, out)) {
    fprintf(messages, "Cannot write %s.\n", out_name);
    return Finish(1);
  }
  if (ferror(in)) {
    fprintf(messages, "Cannot read %s.\n", in_name);
    return Finish(1);
  }
  if (fclose(out) != 0) {
    fprintf(messages, "Cannot write %s.\n", out_name);
    return Finish(1);
  }
  fclose(in);
  fprintf(messages, "Done!\n");
  return Finish(0);
}
