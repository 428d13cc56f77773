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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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
// is written at once: a megabyte of input a piece, so that handing pieces
// to the writing thread costs nothing beside the writing, and the pieces
// stay a few megabytes of memory (larger ones measured no faster).
constexpr size_t kReadsPerPiece = 4;

// Pieces filled in turn: one is written while the next wait their turn
// and another is filled, so that neither thread waits for the other to
// wake up (with two, each handover made one wait for the other, a tenth of
// the run on a busy machine).
constexpr size_t kPieces = 4;

unsigned char in_buf[kChunk];
// Each input byte gives at most two.
unsigned char out_buf[kPieces][kReadsPerPiece * 2 * kChunk];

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

#if defined(__x86_64__) || defined(__i386__)
// The fast copy, for processors with SSSE3's byte shuffle, eight bytes at
// a time: one shuffle drops the CRs (the table for the eight's CR bits
// moves the other bytes to the front), and one more widens the LFs of what
// is left (the table for their bits copies each other byte to its place
// and leaves two zero bytes for each LF, where CR LF is added). Sixteen
// bytes are stored each time; the ones past the output are overwritten by
// the next.
alignas(16) unsigned char squeeze[256][16];    // the bytes without a bit, then zeros (0x80)
unsigned char squeeze_length[256];             // 8 - the number of bits
alignas(16) unsigned char spread[256][16];     // byte j of the eight, or 0x80 for a zero
alignas(16) unsigned char line_ends[256][16];  // CR LF where the LFs were
unsigned char spread_length[256];              // 8 + the number of bits
bool shuffles_built = false;

void BuildShuffles() {
  if (!__builtin_cpu_supports("ssse3")) return;
  for (int bits = 0; bits < 256; bits++) {
    int k = 0;
    for (int j = 0; j < 8; j++) {
      if (bits & 1 << j) {
        spread[bits][k] = spread[bits][k + 1] = 0x80;
        line_ends[bits][k] = '\r';
        line_ends[bits][k + 1] = '\n';
        k += 2;
      } else {
        spread[bits][k++] = static_cast<unsigned char>(j);
      }
    }
    for (; k < 16; k++) spread[bits][k] = 0x80;
    spread_length[bits] = static_cast<unsigned char>(8 + __builtin_popcount(static_cast<unsigned>(bits)));
    k = 0;
    for (int j = 0; j < 8; j++)
      if (!(bits & 1 << j)) squeeze[bits][k++] = static_cast<unsigned char>(j);
    squeeze_length[bits] = static_cast<unsigned char>(k);
    for (; k < 16; k++) squeeze[bits][k] = 0x80;
  }
  shuffles_built = true;
}

// The first eight bytes of `v`, with LFs at `lfs` and no CR, to `o`.
// Returns the end of the output.
__attribute__((target("ssse3"))) inline unsigned char* SpreadEight(__m128i v, unsigned lfs, unsigned char* o) {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(spread[lfs]));
  const __m128i ends = _mm_load_si128(reinterpret_cast<const __m128i*>(line_ends[lfs]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_shuffle_epi8(v, order), ends));
  return o + spread_length[lfs];
}

// The first eight bytes of `v`, with CRs at `crs`, to `o`: the CRs dropped
// first. The zeros that follow what is kept are no LF. Returns the end of
// the output.
__attribute__((target("ssse3"))) inline unsigned char* TranslateEight(__m128i v, unsigned crs, unsigned char* o) {
  const __m128i kept = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(squeeze[crs])));
  const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(kept, _mm_set1_epi8('\n'))));
  return SpreadEight(kept, lfs, o) - (8 - squeeze_length[crs]);
}

// Translates the whole 16-byte blocks of the `n` bytes at `in` into `o` and
// returns the end of the output. Each block's stores stay within the 2n
// bytes of room: after i bytes at most 2i are written, and a half's store
// of sixteen ends by 2(i + 16).
__attribute__((target("ssse3"))) unsigned char* TranslateBlocks(const unsigned char* in, size_t n, unsigned char* o) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (size_t i = 0; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (crs == 0) {  // an LF file: no CR to drop
      const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
      o = SpreadEight(v, lfs & 0xFF, o);
      o = SpreadEight(_mm_srli_si128(v, 8), lfs >> 8, o);
    } else {
      o = TranslateEight(v, crs & 0xFF, o);
      o = TranslateEight(_mm_srli_si128(v, 8), crs >> 8, o);
    }
  }
  return o;
}
#endif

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
#if defined(__x86_64__) || defined(__i386__)
  BuildShuffles();
#endif
}

// Translates the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote.
size_t Translate(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (shuffles_built) {
    o = TranslateBlocks(in, n, o);
    i = n - n % 16;
  }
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

// Writes pieces to the output on a thread of its own, in the order they
// come, so that the system copies them into the file while the next are
// read and translated. Up to kPieces are handed over at once: the thread goes
// from one piece straight to the next one waiting, and only waits for
// this one when none is, so a wake-up that comes late on a busy machine
// costs it nothing as long as this one keeps ahead. When no thread can be
// started it writes each piece as it comes.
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

  // Hands over the `n` bytes at `p`, which stay untouched until kPieces - 1
  // more Puts or Finish return: the pieces are filled in turn, and Put
  // returns once the one to be filled next is written. False once a write
  // has failed: nothing more is written then.
  bool Put(const unsigned char* p, size_t n) {
    if (!started_) {
      if (!failed_ && fwrite(p, 1, n, out_) != n) failed_ = true;
      return !failed_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    waiting_[handed_ % kPieces] = {p, n};
    if (handed_++ == written_) ready_.notify_one();  // it had nothing to write
    idle_.wait(lock, [this] { return handed_ - written_ < kPieces || failed_; });
    return !failed_;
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

  struct Piece {
    const unsigned char* bytes;
    size_t size;
  };

  static void* Start(void* self) {
    static_cast<PieceWriter*>(self)->Run();
    return nullptr;
  }

  // After a failed write the pieces still handed over are passed by.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return written_ < handed_ || done_; });
      if (written_ == handed_) return;  // done, and every piece written
      const Piece piece = waiting_[written_ % kPieces];
      lock.unlock();
      const bool written = !failed_ && fwrite(piece.bytes, 1, piece.size, out_) == piece.size;
      lock.lock();
      if (!written) failed_ = true;
      written_++;
      idle_.notify_one();
    }
  }

  FILE* const out_;
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  // Under mutex_: pieces [written_, handed_) are waiting (the first of them
  // being written), in waiting_ by their number modulo kPieces.
  Piece waiting_[kPieces] = {};
  size_t handed_ = 0, written_ = 0;
  bool failed_ = false;  // under mutex_ while the thread runs
  bool done_ = false;
};

// Writes `in` translated to `out`, up to the first Ctrl-Z, the end of the
// input or a failed read (which the caller finds with ferror). False when a
// write failed.
bool CopyTranslated(FILE* in, FILE* out) {
  const size_t chunk = EOLFIX_BUFFER_SIZE;
  PieceWriter writer(out);
  size_t piece = 0;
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
      piece = (piece + 1) % kPieces;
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
