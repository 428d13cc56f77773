// eolfix: copy a text file, giving every line of the copy a CR LF end.
//
// The input loses every CR and ends at its first Ctrl-Z (0x1A); every LF is
// written as CR LF. Both files are opened as raw bytes and the translation
// is done here, so the result is the same on every platform.
//
// Every failure ends it with a one-line message and status 1. A write into a
// pipe whose reader has gone, or past a file-size limit, is a failed write
// like any other ("Cannot write NAME."): SIGPIPE and SIGXFSZ are ignored. The
// messages go to standard output; when that fails, "Cannot write standard
// output." goes to standard error.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef EOLFIX_BUFFER_SIZE
#define EOLFIX_BUFFER_SIZE kChunk
#endif

unsigned char in_buf[kChunk];
unsigned char out_buf[2 * kChunk];  // each input byte gives at most two

// What each byte becomes: its bytes and how many of them count.
unsigned char becomes[256][2];
unsigned char length[256];

// Ends the run with `status`, or with 1 if the messages were lost.
int Finish(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Cannot write standard output.\n", stderr);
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

// Translates the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote. Two bytes are stored for every byte and
// the pointer moves past as many as it gives: no branch per byte, which
// would be mispredicted at the end of every line.
size_t Translate(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = in[i];
    memcpy(o, becomes[c], 2);
    o += length[c];
  }
  return static_cast<size_t>(o - out);
}

// Writes `in` translated to `out`, up to the first Ctrl-Z, the end of the
// input or a failed read (which the caller finds with ferror). False when a
// write failed.
bool CopyTranslated(FILE* in, FILE* out) {
  const size_t chunk = EOLFIX_BUFFER_SIZE;
  for (;;) {
    size_t n = fread(in_buf, 1, chunk, in);
    bool last = n < chunk;
    const unsigned char* eof = static_cast<const unsigned char*>(memchr(in_buf, 0x1A, n));
    if (eof != nullptr) {
      n = static_cast<size_t>(eof - in_buf);
      last = true;
    }
    size_t len = Translate(in_buf, n, out_buf);
    if (fwrite(out_buf, 1, len, out) != len) return false;
    if (last) return true;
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
  if (argc != 3) {
    printf("Usage:\n\teolfix <input filename> <output filename>\n");
    return Finish(1);
  }
  const char* in_name = argv[1];
  const char* out_name = argv[2];

  struct stat in_st;
  FILE* in = OpenInput(in_name, &in_st);
  if (in == nullptr) {
    printf("Cannot open %s.\n", in_name);
    return Finish(1);
  }
  if (IsSameFile(out_name, in_st)) {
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
  printf("Converting %s...\n", in_name);

  BuildTable();
  if (!CopyTranslated(in, out)) {
    printf("Cannot write %s.\n", out_name);
    return Finish(1);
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
