// uniqfold: fold the ASCII capitals of a sorted list to lowercase and drop
// every line that, folded, equals the line before it.
//
// A line is the bytes up to and including its LF (the last one may lack
// it); its line end is part of it. Lines are compared whole, whatever their
// length and whatever bytes they hold, NUL included.
//
// Every failure ends it with a one-line message and status 1. A write into a
// pipe whose reader has gone, or past a file-size limit, is a failed write
// like any other ("Cannot write NAME."): SIGPIPE and SIGXFSZ are ignored. The
// messages go to standard output; when that fails, "Cannot write standard
// output." goes to standard error.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A fuzz build starts with a small buffer, chosen at run time, so that the
// ends of the reads fall everywhere; it grows as it must. Any size from 1.
#ifndef UNIQFOLD_BUFFER_SIZE
#define UNIQFOLD_BUFFER_SIZE (256 * 1024)
#endif

namespace {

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

  // The buffer holds an unfinished line at its front, then newly read
  // bytes; it grows only when one line fills it.
  std::vector<char> buf(UNIQFOLD_BUFFER_SIZE);
  size_t held = 0;
  // Each line is compared with the line before it in the input: when that
  // one was dropped, it equals the last line written. It stays in the buffer
  // until the buffer is refilled, then in a copy.
  const char* prev = nullptr;
  size_t prev_len = 0;
  bool prev_in_buf = false;
  std::string prev_copy;

  for (;;) {
    if (held == buf.size())
      buf.resize(2 * buf.size());
    size_t room = buf.size() - held;
    size_t n = fread(buf.data() + held, 1, room, in);
    bool last = n < room;  // end of the input, or a read error
    // Every byte is stored back, changed or not, so the compiler can fold
    // many at a time.
    for (char *p = buf.data() + held, *e = p + n; p < e; p++) {
      char c = *p;
      if (c >= 'A' && c <= 'Z')
        c += 'a' - 'A';
      *p = c;
    }
    held += n;

    // Walk the whole lines; at the end of the input, what is left is a last
    // line without LF. The lines kept are gathered at the front of the
    // buffer, a run at a time, and written at once. Gathering only moves
    // bytes towards the front, below the line being looked at, so the line
    // before it is still in place.
    char* p = buf.data();
    char* end = p + held;
    char* gathered = p;
    char* run = p;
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
        if (lf == nullptr && !last)
          break;
        len = (lf != nullptr ? lf + 1 : end) - p;
      }
      prev = p;
      prev_len = len;
      prev_in_buf = true;
      p += len;
    }
    if (prev_in_buf) {
      prev_copy.assign(prev, prev_len);
      prev = prev_copy.data();
      prev_in_buf = false;
    }
    memmove(gathered, run, p - run);
    gathered += p - run;
    size_t kept = gathered - buf.data();
    if (fwrite(buf.data(), 1, kept, out) != kept) {
      printf("Cannot write %s.\n", out_name);
      return Finish(1);
    }
    if (last)
      break;
    held = end - p;
    memmove(buf.data(), p, held);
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
