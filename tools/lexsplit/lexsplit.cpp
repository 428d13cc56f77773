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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef LEXSPLIT_BUFFER_SIZE
#define LEXSPLIT_BUFFER_SIZE kChunk
#endif

// Reads split one after the other into a piece of the output, which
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

#if defined(__x86_64__) || defined(__i386__)
// The fast split, for processors with SSSE3's byte shuffle. A byte is a
// separator when the class of its high half and the class of its low half
// share a bit; each class is a set of bits, one for every distinct set of
// low halves that some high half takes (the "C" locale has six). Eight
// bytes at a time then become their output in one shuffle: the table for
// the eight's separator bits copies each other byte to its place and leaves
// two zero bytes for each separator, where CR LF is added.
alignas(16) unsigned char high_class[16], low_class[16];
alignas(16) unsigned char spread[256][16];     // byte j of the eight, or 0x80 for a zero
alignas(16) unsigned char line_ends[256][16];  // CR LF where the separators were
unsigned char spread_length[256];              // 8 + the number of separators
bool shuffles_built = false;

// Fills the classes from `length` and the shuffles, when the processor has
// SSSE3 and the separators are such classes (more than eight distinct sets
// of low halves do not fit a byte): else the pairs do the work.
void BuildShuffles() {
  if (!__builtin_cpu_supports("ssse3")) return;
  uint16_t sets[8];
  int distinct = 0;
  for (int high = 0; high < 16; high++) {
    uint16_t lows = 0;
    for (int low = 0; low < 16; low++)
      if (length[high * 16 + low] == 2) lows = static_cast<uint16_t>(lows | 1u << low);
    if (lows == 0) continue;
    int bit = 0;
    while (bit < distinct && sets[bit] != lows) bit++;
    if (bit == distinct) {
      if (distinct == 8) return;
      sets[distinct++] = lows;
    }
    high_class[high] = static_cast<unsigned char>(1u << bit);
    for (int low = 0; low < 16; low++)
      if (lows & 1u << low) low_class[low] = static_cast<unsigned char>(low_class[low] | 1u << bit);
  }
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
  }
  shuffles_built = true;
}

// One half of a block: the eight bytes at the start of `v`, whose
// separators are `bits`, go to `o` (sixteen bytes are stored, the ones past
// the output are overwritten by the next). Returns the end of the output.
__attribute__((target("ssse3"))) inline unsigned char* SpreadEight(__m128i v, unsigned bits, unsigned char* o) {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(spread[bits]));
  const __m128i ends = _mm_load_si128(reinterpret_cast<const __m128i*>(line_ends[bits]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_shuffle_epi8(v, order), ends));
  return o + spread_length[bits];
}

// Splits the whole 16-byte blocks of the `n` bytes at `in` into `o` and
// returns the end of the output. Each block's stores stay within the 2n
// bytes of room: after i bytes at most 2i are written, and a half's store
// of sixteen ends by 2(i + 16).
__attribute__((target("ssse3"))) unsigned char* SplitBlocks(const unsigned char* in, size_t n, unsigned char* o) {
  const __m128i high_classes = _mm_load_si128(reinterpret_cast<const __m128i*>(high_class));
  const __m128i low_classes = _mm_load_si128(reinterpret_cast<const __m128i*>(low_class));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (size_t i = 0; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i low = _mm_and_si128(v, nibble);
    const __m128i shared = _mm_and_si128(_mm_shuffle_epi8(high_classes, high), _mm_shuffle_epi8(low_classes, low));
    const unsigned words = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(shared, _mm_setzero_si128())));
    const unsigned separators = ~words & 0xFFFF;
    o = SpreadEight(v, separators & 0xFF, o);
    o = SpreadEight(_mm_srli_si128(v, 8), separators >> 8, o);
  }
  return o;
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
#if defined(__x86_64__) || defined(__i386__)
  BuildShuffles();
  if (shuffles_built) return;  // the pairs are not needed: building them took a third of a short run
#endif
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
}

// Splits the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote.
size_t Split(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (shuffles_built) {
    o = SplitBlocks(in, n, o);
    for (i = n - n % 16; i < n; i++) {  // the last bytes, one at a time
      memcpy(o, becomes[in[i]], 2);
      o += length[in[i]];
    }
    return static_cast<size_t>(o - out);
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

// Writes pieces to the output on a thread of its own, in the order they
// come, so that the system copies them into the file while the next are
// read and split. Up to kPieces are handed over at once: the thread goes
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

// Writes `in` split to `out`, up to the end of the input or a failed read
// (which the caller finds with ferror). False when a write failed.
bool CopySplit(FILE* in, FILE* out) {
  const size_t chunk = LEXSPLIT_BUFFER_SIZE;
  PieceWriter writer(out);
  size_t piece = 0;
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
      piece = (piece + 1) % kPieces;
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
