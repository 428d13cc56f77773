// uniqfold: fold the ASCII capitals of a sorted list to lowercase and drop
// every line that, folded, equals the line before it.
//
// A line is the bytes up to and including its LF (the last one may lack
// it); its line end is part of it. Lines are compared whole, whatever their
// length and whatever bytes they hold, NUL included.
//
// Memory is one read buffer and one copy of the line before. A line longer
// than the buffer is compared with the line before piece by piece as it
// streams, and is kept (as the next line before) only once it differs, in
// place of the line before from where they part. When even that copy does
// not fit, it ends with "Out of memory.".
//
// Every failure ends it with a one-line message and status 1. A write into a
// pipe whose reader has gone, or past a file-size limit, is a failed write
// like any other ("Cannot write NAME."): SIGPIPE and SIGXFSZ are ignored. The
// messages go to standard output; when that fails, "Cannot write standard
// output." goes to standard error.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere and most lines are longer than the buffer;
// the storage keeps its size. Any size from 1 to kChunk works.
#ifndef UNIQFOLD_BUFFER_SIZE
#define UNIQFOLD_BUFFER_SIZE kChunk
#endif

char buf[kChunk];

// The line before, once it is no longer in the read buffer.
struct Kept {
  char* bytes = nullptr;
  size_t size = 0;
  ~Kept() { free(bytes); }
  // Room for `need` bytes, keeping what is there. It grows by an eighth at
  // least, so a long line kept piece by piece is moved only a few dozen
  // times. On Linux realloc moves a large block by remapping its pages, so
  // there is never a second copy.
  bool Reserve(size_t need) {
    if (need <= size)
      return true;
    size_t grown = size + size / 8;
    size_t to = need > grown ? need : grown;
    char* p = static_cast<char*>(realloc(bytes, to));
    if (p == nullptr)
      return false;
    bytes = p;
    size = to;
    return true;
  }
};

// Ends the run with `status`, or with 1 if the messages were lost.
int Finish(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Cannot write standard output.\n", stderr);
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (argc != 3) {
    printf("Usage:\n\tuniqfold <input filename> <output filename>\n");
    return Finish(1);
  }
  const char* in_name = argv[1];
  const char* out_name = argv[2];

  FILE* in = fopen(in_name, "rb");
  struct stat in_st;
  // A directory may open for reading, but it is no file to copy.
  if (in == nullptr || fstat(fileno(in), &in_st) != 0 || S_ISDIR(in_st.st_mode)) {
    printf("Cannot open %s.\n", in_name);
    return Finish(1);
  }
  // Opening the output empties it, so refuse before that if it is the input.
  struct stat out_st;
  if (stat(out_name, &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    printf("Input and output are the same file.\n");
    return Finish(1);
  }
  // Write-only: a tool that could read its own output would keep a pipe or
  // FIFO open after its reader has gone, and block forever once it is full.
  FILE* out = fopen(out_name, "wb");
  if (out == nullptr) {
    printf("Cannot open %s.\n", out_name);
    return Finish(1);
  }
  printf("Killing duplicates from %s...\n", in_name);

  // The buffer holds an unfinished line at its front, then newly read bytes.
  const size_t chunk = UNIQFOLD_BUFFER_SIZE;
  size_t held = 0;
  // Each line is compared with the line before it in the input: when that
  // one was dropped, it equals the last line written. It stays in the buffer
  // until the buffer is refilled, then in `kept`.
  const char* prev = nullptr;
  size_t prev_len = 0;
  bool prev_in_buf = false;
  Kept kept;
  // A line that fills the buffer goes by in pieces. `long_len` bytes of it
  // have gone by; while `long_same`, they equal the start of the line
  // before and nothing of the line has been written or kept.
  bool long_line = false;
  size_t long_len = 0;
  bool long_same = false;

  for (;;) {
    size_t room = chunk - held;  // none when a long line has just filled it
    size_t n = fread(buf + held, 1, room, in);
    bool last = n < room;  // end of the input, or a read error
    // Every byte is stored back, changed or not, so the compiler can fold
    // many at a time.
    for (char *p = buf + held, *e = p + n; p < e; p++) {
      char c = *p;
      if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
      *p = c;
    }
    held += n;

    // The lines kept are gathered at the front of the buffer, a run at a
    // time, and written at once. Gathering only moves bytes towards the
    // front, below the line being looked at, so the line before it is still
    // in place.
    char* p = buf;
    char* end = p + held;
    char* gathered = p;
    char* run = p;

    if (long_line) {
      // The next piece of the long line, up to its LF if that is here. The
      // line before is in `kept`.
      char* lf = static_cast<char*>(memchr(p, '\n', held));
      size_t len = (lf != nullptr ? lf + 1 : end) - p;
      bool ends = lf != nullptr || last;
      if (long_same && (long_len + len > prev_len || (len > 0 && memcmp(p, prev + long_len, len) != 0) ||
                        (ends && long_len + len < prev_len))) {
        // It differs. What went by is the start of the line before: write
        // it from there, and keep the line over the rest of that one.
        long_same = false;
        if (long_len > 0 && fwrite(prev, 1, long_len, out) != long_len) {
          printf("Cannot write %s.\n", out_name);
          return Finish(1);
        }
        prev_len = long_len;
      }
      if (long_same) {
        run = p + len;  // dropped, so far
      } else {
        if (!kept.Reserve(prev_len + len)) {
          printf("Out of memory.\n");
          return Finish(1);
        }
        memcpy(kept.bytes + prev_len, p, len);
        prev = kept.bytes;
        prev_len += len;
      }
      long_len += len;
      long_line = !ends;
      p += len;
    }

    // Walk the whole lines; at the end of the input, what is left is a last
    // line without LF.
    while (p < end) {
      // A repeat is as long as the line before, which ends in LF (only the
      // last line may lack one, and no line follows it): so only a line
      // that differs needs a search for its end.
      size_t len;
      if (prev != nullptr && static_cast<size_t>(end - p) >= prev_len && p[prev_len - 1] == '\n' &&
          memcmp(p, prev, prev_len) == 0) {
        len = prev_len;
        memmove(gathered, run, p - run);
        gathered += p - run;
        run = p + len;
      } else {
        char* lf = static_cast<char*>(memchr(p, '\n', end - p));
        if (lf == nullptr && !last) {
          if (p == buf) {  // it fills the buffer: take it in pieces
            long_line = true;
            long_len = 0;
            long_same = true;
          }
          break;
        }
        len = (lf != nullptr ? lf + 1 : end) - p;
      }
      prev = p;
      prev_len = len;
      prev_in_buf = true;
      p += len;
    }
    if (prev_in_buf) {
      if (!kept.Reserve(prev_len)) {
        printf("Out of memory.\n");
        return Finish(1);
      }
      memcpy(kept.bytes, prev, prev_len);
      prev = kept.bytes;
      prev_in_buf = false;
    }
    memmove(gathered, run, p - run);
    gathered += p - run;
    size_t out_len = gathered - buf;
    if (fwrite(buf, 1, out_len, out) != out_len) {
      printf("Cannot write %s.\n", out_name);
      return Finish(1);
    }
    if (last)
      break;
    held = end - p;
    memmove(buf, p, held);
  }
  if (ferror(in)) {
    printf("Cannot read %s.\n", in_name);
    return Finish(1);
  }
  if (fclose(out) != 0) {
    printf("Cannot write %s.\n", out_name);
    return Finish(1);
  }
  fclose(in);
  printf("Done!\n");
  return Finish(0);
}
