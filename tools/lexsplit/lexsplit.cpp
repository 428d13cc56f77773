// lexsplit: turn running text into a list of one word per line. Every
// punctuation or white-space byte of the input becomes a CR LF line end;
// all other bytes are copied as they are, letter case included.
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

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kChunk = 256 * 1024;

// A fuzz build reads in smaller pieces, chosen at run time, so that the ends
// of the reads fall everywhere; the buffers keep their size. Any size from 1
// to kChunk works.
#ifndef LEXSPLIT_BUFFER_SIZE
#define LEXSPLIT_BUFFER_SIZE kChunk
#endif

unsigned char in_buf[kChunk];
unsigned char out_buf[2 * kChunk];  // each input byte gives at most two

// What each byte becomes (up to two bytes) and how many bytes that is.
unsigned char becomes[256][2];
unsigned char length[256];

// The same for each pair of bytes (up to four). Going two bytes at a time
// through one look-up, with no branch, keeps the copy fast: words are
// short, and a branch at the end of each would be mispredicted.
unsigned char pair_becomes[256 * 256][4];
unsigned char pair_length[256 * 256];

// Ends the run with `status`, or with 1 if the messages were lost.
int Finish(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("Cannot write standard output.\n", stderr);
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
}

// Splits the `n` bytes of `in` into `out`, which has room for 2n, and
// returns how many bytes it wrote: pairs first, then an odd last byte.
size_t Split(const unsigned char* in, size_t n, unsigned char* out) {
  unsigned char* o = out;
  size_t i = 0;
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

// Writes `in` split to `out`, up to the end of the input or a failed read
// (which the caller finds with ferror). False when a write failed.
bool CopySplit(FILE* in, FILE* out) {
  const size_t chunk = LEXSPLIT_BUFFER_SIZE;
  size_t n;
  do {
    n = fread(in_buf, 1, chunk, in);
    size_t len = Split(in_buf, n, out_buf);
    if (fwrite(out_buf, 1, len, out) != len) return false;
  } while (n == chunk);
  return true;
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
    printf("Usage:\n\tlexsplit <input filename> <output filename>\n");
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

  BuildTables();
  if (!CopySplit(in, out)) {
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
