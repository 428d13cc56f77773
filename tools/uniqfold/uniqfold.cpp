// uniqfold: fold the ASCII capitals of a sorted list to lowercase and drop
// every line that, folded, equals the line before it.
//
// A line is the bytes up to and including its LF (the last one may lack
// it); its line end is part of it. Lines are compared whole, whatever their
// length and whatever bytes they hold, NUL included.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    printf("Usage:\n\tuniqfold <input filename> <output filename>\n");
    return 1;
  }
  const char* in_name = argv[1];
  const char* out_name = argv[2];

  FILE* in = fopen(in_name, "rb");
  struct stat in_st;
  // A directory may open for reading, but it is no file to copy.
  if (in == nullptr || fstat(fileno(in), &in_st) != 0 || S_ISDIR(in_st.st_mode)) {
    printf("Cannot open %s.\n", in_name);
    return 1;
  }
  // Opening the output empties it, so refuse before that if it is the input.
  struct stat out_st;
  if (stat(out_name, &out_st) == 0 && out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
    printf("Input and output are the same file.\n");
    return 1;
  }
  FILE* out = fopen(out_name, "w+b");
  if (out == nullptr) {
    printf("Cannot open %s.\n", out_name);
    return 1;
  }
  printf("Killing duplicates from %s...\n", in_name);

  // The buffer holds an unfinished line at its front, then newly read
  // bytes; it grows only when one line fills it.
  std::vector<char> buf(256 * 1024);
  size_t held = 0;
  // The last line written: in the buffer while it is there, copied out
  // before the buffer is refilled.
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
    // line without LF. Lines to keep that follow each other are written
    // together.
    char* p = buf.data();
    char* end = p + held;
    char* keep = p;
    while (p < end) {
      char* lf = static_cast<char*>(memchr(p, '\n', end - p));
      if (lf == nullptr && !last)
        break;
      char* next = lf != nullptr ? lf + 1 : end;
      size_t len = next - p;
      if (prev != nullptr && len == prev_len && memcmp(p, prev, len) == 0) {
        if (fwrite(keep, 1, p - keep, out) != static_cast<size_t>(p - keep)) {
          printf("Cannot write %s.\n", out_name);
          return 1;
        }
        keep = next;
      } else {
        prev = p;
        prev_len = len;
        prev_in_buf = true;
      }
      p = next;
    }
    if (fwrite(keep, 1, p - keep, out) != static_cast<size_t>(p - keep)) {
      printf("Cannot write %s.\n", out_name);
      return 1;
    }
    if (last)
      break;

    if (prev_in_buf) {
      prev_copy.assign(prev, prev_len);
      prev = prev_copy.data();
      prev_in_buf = false;
    }
    held = end - p;
    memmove(buf.data(), p, held);
  }
  if (ferror(in)) {
    printf("Cannot read %s.\n", in_name);
    return 1;
  }
  if (fclose(out) != 0) {
    printf("Cannot write %s.\n", out_name);
    return 1;
  }
  fclose(in);
  printf("Done!\n");
  return 0;
}
