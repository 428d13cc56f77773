// eolfix, its own source with its read size chosen by the input: for any
// bytes and any read size, the copy is what a byte-at-a-time pass gives (the
// input up to its first Ctrl-Z, every CR dropped, every LF written as CR LF),
// it prints its two progress lines and ends with 0.
//
// Input: two bytes choose the read size (1 to 1024) and a mode, the rest is
// the file. The mode can map the file onto a few bytes that matter here, so
// that line ends, lone CRs and Ctrl-Z meet the ends of the reads often.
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
#define EOLFIX_BUFFER_SIZE fuzz_buffer_size
#define main eolfix_main
#include "eolfix.cpp"
#undef main

namespace {


// The rules, one byte at a time.
std::string Expected(const std::string& input) {
  std::string out;
  for (char c : input) {
    if (c == 0x1A) break;
    if (c == '\r') continue;
    if (c == '\n')
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kBytes[16] = {'a', 'b', 'c', '\r', '\n', '\r', '\n', '\0',
                                    'A', '\r', '\n', '\r', '\n', 'z', '\xff', 0x1A};
  const std::string input = ToolInput(data, size, std::string_view(kBytes, sizeof kBytes), fuzz_buffer_size);
  MemoryFile in(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  MemoryFile out(reinterpret_cast<const uint8_t*>("OLD\n"), 4);  // replaced, not added to
  // Past the read size the buffers are off limits, so a reach beyond what
  // was read is caught even where the storage is there.
  ASAN_POISON_MEMORY_REGION(in_buf + fuzz_buffer_size, sizeof in_buf - fuzz_buffer_size);
  const size_t piece_size = kReadsPerPiece * 2 * fuzz_buffer_size;
  for (auto& piece : out_buf) ASAN_POISON_MEMORY_REGION(piece + piece_size, sizeof piece - piece_size);
  ToolRun run = RunTool(eolfix_main, {"eolfix", in.Path(), out.Path()});
  ASAN_UNPOISON_MEMORY_REGION(in_buf, sizeof in_buf);
  ASAN_UNPOISON_MEMORY_REGION(out_buf, sizeof out_buf);

  FUZZ_CHECK(run.status == 0);
  FUZZ_CHECK(run.printed == "Converting " + in.Path() + "...\nDone!\n");
  FUZZ_CHECK(ReadPath(out.Path()) == Expected(input));
  FUZZ_CHECK(ReadPath(in.Path()) == input);
  return 0;
}
