// lexsplit, its own source with its read size chosen by the input: for any
// bytes and any read size, the copy is what a byte-at-a-time pass gives (each
// white-space or punctuation byte of the "C" locale written as CR LF, every
// other byte as it is), it prints its two progress lines and ends with 0.
//
// Input: two bytes choose the read size (1 to 1024; odd sizes leave the
// two-byte steps a byte over) and a mode, the rest is the file. The mode can
// map the file onto a few letters and separators.
#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFiles.h"

static size_t fuzz_buffer_size = 1;
#define LEXSPLIT_BUFFER_SIZE fuzz_buffer_size
#define main lexsplit_main
#include "lexsplit.cpp"
#undef main

namespace {


// The rules, one byte at a time, from the byte ranges rather than <cctype>.
bool Separator(unsigned char c) {
  bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20;
  bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
  return space || punct;
}

std::string Expected(const std::string& input) {
  std::string out;
  for (char c : input) {
    if (Separator(static_cast<unsigned char>(c)))
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kBytes[16] = {'a', 'b', 'Z', '0', '\r', '\n', ' ', ',',
                                    '\'', '\0', '\x7f', '\x80', '\xff', '~', '\t', 0x1A};
  const std::string input = ToolInput(data, size, std::string_view(kBytes, sizeof kBytes), fuzz_buffer_size);
  MemoryFile in(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  MemoryFile out(reinterpret_cast<const uint8_t*>("OLD\n"), 4);  // replaced, not added to
  // Past the read size the buffers are off limits, so a reach beyond what
  // was read is caught even where the storage is there.
  ASAN_POISON_MEMORY_REGION(in_buf + fuzz_buffer_size, sizeof in_buf - fuzz_buffer_size);
  const size_t piece_size = kReadsPerPiece * 2 * fuzz_buffer_size;
  for (auto& piece : out_buf) ASAN_POISON_MEMORY_REGION(piece + piece_size, sizeof piece - piece_size);
  ToolRun run = RunTool(lexsplit_main, {"lexsplit", in.Path(), out.Path()});
  ASAN_UNPOISON_MEMORY_REGION(in_buf, sizeof in_buf);
  ASAN_UNPOISON_MEMORY_REGION(out_buf, sizeof out_buf);

  FUZZ_CHECK(run.status == 0);
  FUZZ_CHECK(run.printed == "Converting " + in.Path() + "...\nDone!\n");
  FUZZ_CHECK(ReadPath(out.Path()) == Expected(input));
  FUZZ_CHECK(ReadPath(in.Path()) == input);
  return 0;
}
