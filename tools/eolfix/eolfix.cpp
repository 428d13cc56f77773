// eolfix: copy a text file, giving every line of the copy a CR LF end.
//
// The input loses every CR and ends at its first Ctrl-Z (0x1A); every LF is
// written as CR LF. Both files are opened as raw bytes and the translation
// is done here, so the result is the same on every platform.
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
#ifndef EOLFIX_BUFFER_SIZE
#define EOLFIX_BUFFER_SIZE kChunk
#endif

// Reads translated one after the other into a piece of the output, which
// is written at once: few pieces, so the writing thread seldom has to wait
// for its turn.
constexpr size_t kReadsPerPiece = 16;

unsigned char in_buf[kChunk];
// Each input byte gives at most two. Two pieces: one is written while the
// next is filled.
unsigned char out_buf[2][kReadsPerPiece * 2 * kChunk];

// What each byte becomes: its bytes and how many of them count.
unsigned char becomes[256][2];
unsigned char length[256];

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
// A directory may open for reading, but it is no file to copy.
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

// Fills the table: CR becomes nothing, LF becomes CR LF, every other byte
// stays itself.
void BuildTable() {
  for (int c = 0; c < 256; c++) {
    becomes[c][0] = static_cast<unsigned char>(c);
    length[c] = 1;
  }
  length[0x0D] = 0;         // CR
  becomes[0x0A][0] = '\r';  // LF becomes CR LF
  becomes[0x0A][1] = '\n';
  length[0x0A] = 2;
}

#if defined(__SSE2__)
// The CR and LF bytes among the 64 at `p`, one bit each, the first lowest.
uint64_t LineEndBits(const unsigned char* p) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  uint64_t bits = 0;
  for (int k = 0; k < 4; k++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * k);
  }
  return bits;
}
#endif

// Translates the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote.
size_t Translate(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
#if defined(__SSE2__)
  // Lines are short and CR or LF bytes few: the line ends of 64 bytes are
  // found at once, and the bytes before each go out in one 16-byte copy
  // (past them it writes bytes that the next copy overwrites). Invariant:
  // [0, from) is translated into [out, o), and [from, i) holds no CR or LF.
  // A 16-byte copy reads and writes within the buffers, as from + 16 <= n
  // and o <= out + 2 * from.
  size_t from = 0;
  for (; i + 64 <= n; i += 64) {
    for (uint64_t bits = LineEndBits(in + i); bits != 0; bits &= bits - 1) {
      const size_t end = i + static_cast<size_t>(__builtin_ctzll(bits));
      const size_t len = end - from;
      if (len <= 16 && from + 16 <= n) {
        memcpy(o, in + from, 16);
      } else {
        memcpy(o, in + from, len);
      }
      o += len;
      memcpy(o, "\r\n", 2);
      o += in[end] == '\n' ? 2 : 0;  // LF gives CR LF, CR nothing
      from = end + 1;
    }
  }
  i = from;
#endif
  // Byte by byte: two bytes are stored for every byte and the pointer moves
  // past as many as it gives, with no branch to mispredict.
  for (; i < n; i++) {
    unsigned char c = in[i];
    memcpy(o, becomes[c], 2);
    o += length[c];
  }
  return static_cast<size_t>(o - out);
}

// Writes pieces to the output on a thread of its own, one piece at a time,
// so that the system copies one piece into the file while the next is read
// and translated. When no thread can be started it writes each piece as it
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

// Writes `in` translated to `out`, up to the first Ctrl-Z, the end of the
// input or a failed read (which the caller finds with ferror). False when a
// write failed.
bool CopyTranslated(FILE* in, FILE* out) {
  const size_t chunk = EOLFIX_BUFFER_SIZE;
  PieceWriter writer(out);
  int piece = 0;
  size_t len = 0, reads = 0;  // in out_buf[piece]
  // The first pieces are short, so the writing starts early; they double
  // up to kReadsPerPiece reads.
  size_t reads_per_piece = 1;
  for (;;) {
    size_t n = fread(in_buf, 1, chunk, in);
    bool last = n < chunk;
    const unsigned char* eof = static_cast<const unsigned char*>(memchr(in_buf, 0x1A, n));
    if (eof != nullptr) {
      n = static_cast<size_t>(eof - in_buf);
      last = true;
    }
    len += Translate(in_buf, n, out_buf[piece] + len);
    if (++reads == reads_per_piece || last) {
      if (!writer.Put(out_buf[piece], len)) return false;
      piece ^= 1;
      len = reads = 0;
      if (reads_per_piece < kReadsPerPiece) reads_per_piece *= 2;
    }
    if (last) return writer.Finish();
  }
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
    printf("Usage:\n\teolfix <input filename> <output filename>\n");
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

  BuildTable();
  if (!CopyTranslated(in, out)) {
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
