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

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef ROWTALLY_BUFFER_SIZE
#define ROWTALLY_BUFFER_SIZE kChunk
#endif

unsigned char buf[kChunk];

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
    // Blocks of 255 bytes fit a one-byte counter, which lets the compiler
    // compare and add many bytes at a time.
    for (size_t i = 0; i < n; i += 255) {
      size_t end = i + 255 < n ? i + 255 : n;
      unsigned char block = 0;
      for (size_t j = i; j < end; j++) block = static_cast<unsigned char>(block + (buf[j] == '\n'));
      lines += block;
    }
  } while (n == chunk);
  if (ferror(f)) {
    printf("Cannot read %s.\n", name);
    return Finish(1);
  }
  printf("The file has %" PRId64 " lines\n", lines);
  fclose(f);
  return Finish(0);
}
