// rowtally: tell how many lines a file has, that is how many LF bytes it
// holds. Every byte counts as it is: CR and Ctrl-Z mean nothing here.
//
// The count is printed on standard output, so a failed write there (a full
// disk, a file-size limit, a pipe whose reader has gone: SIGXFSZ and SIGPIPE
// are ignored) is a failure: "Cannot write standard output." on standard
// error and status 1.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef ROWTALLY_BUFFER_SIZE
#define ROWTALLY_BUFFER_SIZE kChunk
#endif

unsigned char buf[kChunk];

// Sixteen bytes side by side, compared and added lane by lane.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// The LF bytes among the `n` at `p`. Sixteen one-byte counters go through
// up to 255 vectors at a time (a lane adds at most one a vector, so none
// overflows), then are added up; the bytes past the last whole vector one
// at a time.
int64_t CountLineFeeds(const unsigned char* p, size_t n) {
  const Bytes16 lf = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
  int64_t lines = 0;
  size_t i = 0;
  while (n - i >= 16) {
    size_t vectors = (n - i) / 16;
    if (vectors > 255) vectors = 255;
    Bytes16 counts = {};
    for (size_t k = 0; k < vectors; k++, i += 16) {
      Bytes16 v;
      memcpy(&v, p + i, 16);
      counts -= reinterpret_cast<Bytes16>(v == lf);  // a match is all ones: minus -1
    }
    for (int lane = 0; lane < 16; lane++) lines += counts[lane];
  }
  for (; i < n; i++) lines += p[i] == '\n';
  return lines;
}

// Ends the run with `status`, or with 1 if the messages or the count were lost.
int Finish(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Cannot write standard output.\n", stderr);
    return 1;
  }
  return status;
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
  if (argc != 2) {
    printf("Usage:\n\trowtally <filename>\n");
    return Finish(1);
  }
  const char* name = argv[1];

  FILE* f = fopen(name, "rb");
  struct stat st;
  // A directory may open for reading, but it is no file to count.
  if (f == nullptr || fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    printf("Cannot open %s.\n", name);
    return Finish(1);
  }
  printf("Counting words in %s...\n", name);

  // 64 bits: a list of more than 2^31 lines is no longer out of reach.
  int64_t lines = 0;
  const size_t chunk = ROWTALLY_BUFFER_SIZE;
  size_t n;
  do {
    n = fread(buf, 1, chunk, f);
    lines += CountLineFeeds(buf, n);
  } while (n == chunk);
  if (ferror(f)) {
    printf("Cannot read %s.\n", name);
    return Finish(1);
  }
  printf("The file has %" PRId64 " lines\n", lines);
  fclose(f);
  return Finish(0);
}
