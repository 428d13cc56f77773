// uniqfold: fold the ASCII capitals of a sorted list to lowercase and drop
// every line that, folded, equals the line before it.
//
// A line is the bytes up to and including its LF (the last one may lack
// it); its line end is part of it. Lines are compared whole, whatever their
// length and whatever bytes they hold, NUL included.
//
// Memory is one read buffer, two pieces of output and one copy of the line
// before. A line longer than the buffer is compared with the line before
// piece by piece as it streams, and is kept (as the next line before) only
// once it differs, in place of the line before from where they part. When even that copy does
// not fit, it ends with "Out of memory.".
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
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere and most lines are longer than the buffer;
// the storage keeps its size. Any size from 1 to kChunk works.
#ifndef UNIQFOLD_BUFFER_SIZE
#define UNIQFOLD_BUFFER_SIZE kChunk
#endif

char buf[kChunk];

// The lines kept go into a piece of the output, which is written once it
// holds the lines of this many reads: few pieces, so the writing thread
// seldom has to wait for its turn. The pieces are filled in turn: one is
// written while the next wait their turn and another is filled, so that
// neither thread waits for the other to wake up (with two, each handover
// made one wait for the other). Each has room for one read more.
constexpr size_t kReadsPerPiece = 8;
constexpr size_t kPieces = 4;
char out_buf[kPieces][(kReadsPerPiece + 1) * kChunk];

// The line before, once it is no longer in the read buffer.
struct Kept {
  char* bytes = nullptr;
  size_t size = 0;
  Kept() = default;
  Kept(const Kept&) = delete;  // one owner of `bytes`
  Kept& operator=(const Kept&) = delete;
  ~Kept() { free(bytes); }
  // Room for `need` bytes, keeping what is there. It grows by an eighth at
  // least, so a long line kept piece by piece is moved only a few dozen
  // times. On Linux realloc moves a large block by remapping its pages, so
  // there is never a second copy.
  bool Reserve(size_t need) {
    if (need <= size) return true;
    size_t grown = size + size / 8;
    size_t to = need > grown ? need : grown;
    char* p = static_cast<char*>(realloc(bytes, to));
    if (p == nullptr) return false;
    bytes = p;
    size = to;
    return true;
  }
};

// Each line is compared with the line before it in the input: when that one
// was dropped, it equals the last line written. It stays in the buffer until
// the buffer is refilled, then in `kept`. Only the first line has none.
struct LineBefore {
  const char* bytes = nullptr;
  size_t size = 0;
  bool in_buf = false;
  Kept kept;
};

// A line that fills the buffer goes by in pieces. `gone` bytes of it have
// gone by; while `same`, they equal the start of the line before and
// nothing of the line has been written or kept.
struct LongLine {
  bool open = false;
  size_t gone = 0;
  bool same = false;
};

// Writes pieces to the output on a thread of its own, in the order they
// come, so that the system copies them into the file while the next are
// read and walked. Up to kPieces are handed over at once: the thread goes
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
  bool Put(const char* p, size_t n) {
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
    const char* bytes;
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

// The output: bytes added go into the piece being filled, which goes to the
// writer once it is full. The first pieces are short, so the writing starts
// early; they double up to kReadsPerPiece reads' worth. After a failed
// write nothing more is added.
struct Output {
  PieceWriter& writer;
  const size_t most;  // kReadsPerPiece reads' worth
  size_t full;
  size_t piece = 0;
  size_t used = 0;
  bool failed = false;

  void Add(const char* p, size_t n) {
    while (n > 0 && !failed) {
      size_t room = sizeof out_buf[0] - used;
      size_t take = n < room ? n : room;
      memcpy(out_buf[piece] + used, p, take);
      used += take;
      p += take;
      n -= take;
      if (used >= full) Flush();
    }
  }
  // Hands the piece to the writer and starts the next. False when a write
  // has failed.
  bool Flush() {
    // The next piece is the one after the last handed over: an empty one
    // keeps its place, so the pieces go to the writer strictly in turn.
    if (used == 0) return !failed;
    if (!failed) failed = !writer.Put(out_buf[piece], used);
    piece = (piece + 1) % kPieces;
    used = 0;
    if (full < most) full = 2 * full < most ? 2 * full : most;
    return !failed;
  }
};

// The lines kept go to the output a run at a time: the run since `run` is
// kept but not added yet. The buffer itself is never changed, so the line
// before is still in place.
struct Gathered {
  Output& output;
  char* run = buf;
  // Adds the run, which ends at `p`, to the output.
  void EndRun(char* p) { output.Add(run, static_cast<size_t>(p - run)); }
  // Drops the line [p, next): the run ends before it, the next starts after.
  void Drop(char* p, char* next) {
    EndRun(p);
    run = next;
  }
};

enum class Outcome { kDone, kCannotWrite, kOutOfMemory };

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

// Folds the ASCII capitals of the `n` bytes at `p` to lowercase, sixteen at
// a time where it can: 'A' to 'Z', moved down to the lowest signed bytes,
// are the bytes below -128 + 26, and get the 0x20 bit.
void FoldCase(char* p, size_t n) {
  char* e = p + n;
#if defined(__SSE2__)
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i lower = _mm_set1_epi8(0x20);
  for (; e - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i capital = _mm_cmplt_epi8(_mm_add_epi8(v, shift), letters);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(v, _mm_and_si128(capital, lower)));
  }
#endif
  for (; p < e; p++) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    *p = c;
  }
}

// Takes the next piece of the long line from `*p`, which is the front of
// the buffer: up to and including its LF if that is before `end`, else up to
// `end`. The line before is in `kept`. From where the two part, the long
// line replaces the line before in `kept`, and the start they share is
// written. `*p` moves past the piece.
Outcome TakeLongPiece(char** p, char* end, bool last, LineBefore& before, LongLine& line, Gathered& gathered) {
  char* piece = *p;
  char* lf = static_cast<char*>(memchr(piece, '\n', static_cast<size_t>(end - piece)));
  size_t len = static_cast<size_t>((lf != nullptr ? lf + 1 : end) - piece);
  bool ends = lf != nullptr || last;
  if (line.same && (line.gone + len > before.size || (len > 0 && memcmp(piece, before.bytes + line.gone, len) != 0) ||
                    (ends && line.gone + len < before.size))) {
    // It differs. What went by is the start of the line before: write it
    // from there, and keep the line over the rest of that one.
    line.same = false;
    gathered.output.Add(before.bytes, line.gone);
    if (gathered.output.failed) return Outcome::kCannotWrite;
    before.size = line.gone;
  }
  if (line.same) {
    gathered.Drop(piece, piece + len);  // so far
  } else {
    if (!before.kept.Reserve(before.size + len)) return Outcome::kOutOfMemory;
    memcpy(before.kept.bytes + before.size, piece, len);
    before.bytes = before.kept.bytes;
    before.size += len;
  }
  line.gone += len;
  line.open = !ends;
  *p = piece + len;
  return Outcome::kDone;
}

#if defined(__SSE2__)
// The LF bytes among the 64 at `p`, one bit each, the first lowest; `count`
// is set to how many there are.
uint64_t LineFeedBits(const char* p, unsigned& count) {
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t bits = 0;
  __m128i ones = _mm_setzero_si128();  // per byte, how many of the four are LF
  for (int k = 0; k < 4; k++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i is = _mm_cmpeq_epi8(v, lf);
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is))) << (16 * k);
    ones = _mm_sub_epi8(ones, is);
  }
  const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
  count = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  return bits;
}

// The line ends of a span of the buffer are listed first, then its lines
// are walked from the list: neither loop has a branch that goes one way or
// the other by the lengths of the lines, which a walk block by block would
// have at the end of every block.
constexpr size_t kSpanBlocks = 64;
uint32_t span_ends[kSpanBlocks * 64 + 16];  // offsets of the LFs from the span's start

// Lists the LFs of the 64 bytes at `span + base`, `count` of them, at
// `ends`. Eight are stored whatever the count, so most blocks take no
// branch; the bit that is set below ends each store beyond the last LF at
// a defined place, and those stores are overwritten or past the count.
inline uint32_t* ListLineFeeds(uint64_t bits, unsigned count, uint32_t base, uint32_t* ends) {
  for (int k = 0; k < 8; k++) {
    ends[k] = base + static_cast<uint32_t>(__builtin_ctzll(bits | uint64_t{1} << 63));
    bits &= bits - 1;
  }
  for (unsigned k = 8; k < count; k++) {
    ends[k] = base + static_cast<uint32_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
  }
  return ends + count;
}

// WalkLines for the lines that end in whole 64-byte blocks from `p`, when
// the line before lies just before `p`. A line of up to 16 bytes is
// compared with the line before in one step and goes to the output in one
// 16-byte move (past it, bytes that the next move overwrites), counted only
// when kept: no branch on whether it is, which would be mispredicted as
// often as lines repeat. Returns the start of the first line not walked.
char* WalkLinesInBlocks(char* p, char* end, const char*& prev, size_t& prev_len, Gathered& gathered) {
  Output& output = gathered.output;
  if (gathered.run != p) gathered.EndRun(p);  // from here on every line goes to the output by itself
  gathered.run = p;
  if (end - p < 64 + 16) return p;
  // Locals, not the output's fields: a store through a char pointer may
  // change any memory, so fields would be loaded again after every line.
  char* to = out_buf[output.piece] + output.used;
  char* full = out_buf[output.piece] + output.full;
  // The line before ends where the next begins, and its first 16 bytes
  // stay in a register. Every line listed ends in a block that 16 bytes
  // follow, so a 16-byte load from its start stays within what was read.
  const char* before = prev;
  __m128i before_head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before));
  char* span = p;
  while (end - span >= 64 + 16) {
    uint32_t* listed = span_ends;
    char* block = span;
    for (size_t k = 0; k < kSpanBlocks && end - block >= 64 + 16; k++, block += 64) {
      unsigned count;
      const uint64_t bits = LineFeedBits(block, count);
      listed = ListLineFeeds(bits, count, static_cast<uint32_t>(block - span), listed);
    }
    for (const uint32_t* at = span_ends; at < listed; at++) {
      char* const next = span + *at + 1;
      const size_t len = static_cast<size_t>(next - p);
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      size_t differs;
      // Room: to < full before each line, and a piece holds a read more.
      if (len <= 16) {
        // Both lines end at their first LF, so within this line's length
        // a line before of another length differs too: at this line's LF,
        // or at its own.
        const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, before_head)));
        differs = (~equal & ((1u << len) - 1)) != 0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
      } else {
        differs = static_cast<size_t>(p - before) != len || memcmp(p, before, len) != 0;
        memcpy(to, p, len);
      }
      to += len & (0 - differs);  // arithmetic, not a branch: repeats come unpredictably
      if (to >= full) {
        output.used = static_cast<size_t>(to - out_buf[output.piece]);
        output.Flush();
        to = out_buf[output.piece] + output.used;
        full = out_buf[output.piece] + output.full;
      }
      before = p;
      before_head = head;
      p = next;
    }
    span = block;
  }
  output.used = static_cast<size_t>(to - out_buf[output.piece]);
  prev_len = static_cast<size_t>(p - before);
  prev = before;
  gathered.run = p;
  return p;
}
#endif

// Walks the whole lines from `p` to `end`, dropping each that equals the
// line before it, and returns where it stopped: at `end`, or at the start of
// a line whose LF has not been read yet. At the end of the input, what is
// left is a last line without LF. A line that fills the buffer opens `line`.
char* WalkLines(char* p, char* end, bool last, LineBefore& before, LongLine& line, Gathered& gathered) {
  const char* prev = before.bytes;
  size_t prev_len = before.size;
  bool prev_in_buf = before.in_buf;
  while (p < end) {
    size_t len;
#if defined(__SSE2__)
    if (prev_in_buf) p = WalkLinesInBlocks(p, end, prev, prev_len, gathered);
    if (p == end) break;
#endif
    // A repeat is as long as the line before, which ends in LF (only the
    // last line may lack one, and no line follows it): so only a line that
    // differs needs a search for its end.
    if (prev != nullptr && static_cast<size_t>(end - p) >= prev_len && p[prev_len - 1] == '\n' &&
        memcmp(p, prev, prev_len) == 0) {
      len = prev_len;
      gathered.Drop(p, p + len);
    } else {
      char* lf = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr && !last) {
        if (p == buf)  // it fills the buffer: take it in pieces
          line = {true, 0, true};
        break;
      }
      len = static_cast<size_t>((lf != nullptr ? lf + 1 : end) - p);
    }
    prev = p;
    prev_len = len;
    prev_in_buf = true;
    p += len;
  }
  before.bytes = prev;
  before.size = prev_len;
  before.in_buf = prev_in_buf;
  return p;
}

// Copies the line before into `kept` if it is still in the buffer, which is
// about to be overwritten. False when there is no memory for it.
bool KeepLineBefore(LineBefore& before) {
  if (!before.in_buf) return true;
  if (!before.kept.Reserve(before.size)) return false;
  memcpy(before.kept.bytes, before.bytes, before.size);
  before.bytes = before.kept.bytes;
  before.in_buf = false;
  return true;
}

// Writes `in` folded, without repeats, to `out`, up to the end of the input
// or a failed read (which the caller finds with ferror). The buffer holds an
// unfinished line at its front, then newly read bytes.
Outcome CopyDroppingRepeats(FILE* in, FILE* out) {
  const size_t chunk = UNIQFOLD_BUFFER_SIZE;
  size_t held = 0;
  LineBefore before;
  LongLine line;
  PieceWriter writer(out);
  Output output{writer, kReadsPerPiece * chunk, chunk};
  for (;;) {
    size_t room = chunk - held;  // none when a long line has just filled it
    size_t n = fread(buf + held, 1, room, in);
    bool last = n < room;  // end of the input, or a read error
    FoldCase(buf + held, n);
    held += n;

    char* p = buf;
    char* end = p + held;
    Gathered gathered{output};
    if (line.open) {
      Outcome taken = TakeLongPiece(&p, end, last, before, line, gathered);
      if (taken != Outcome::kDone) return taken;
    }
    p = WalkLines(p, end, last, before, line, gathered);
    if (!KeepLineBefore(before)) return Outcome::kOutOfMemory;
    gathered.EndRun(p);
    if (output.failed) return Outcome::kCannotWrite;
    if (last) return output.Flush() && writer.Finish() ? Outcome::kDone : Outcome::kCannotWrite;
    held = static_cast<size_t>(end - p);
    memmove(buf, p, held);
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
    printf("Usage:\n\tuniqfold <input filename> <output filename>\n");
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
  fprintf(messages, "Killing duplicates from %s...\n", in_name);

  switch (CopyDroppingRepeats(in, out)) {
    case Outcome::kCannotWrite: fprintf(messages, "Cannot write %s.\n", out_name); return Finish(1);
    case Outcome::kOutOfMemory: fprintf(messages, "Out of memory.\n"); return Finish(1);
    case Outcome::kDone: break;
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
