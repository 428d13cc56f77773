// rowtally, its own source with its read size chosen by the input: for any
// bytes and any read size, the count it prints is the number of LF bytes, as
// a byte-at-a-time pass counts them, and it ends with 0.
//
// Input: two bytes choose the read size (1 to 1024, so that the blocks it
// counts in end inside a read as well as at its end) and a mode, the rest is
// the file. The mode can map the file onto mostly LFs, so that long runs of
// them fill whole blocks.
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
#define ROWTALLY_BUFFER_SIZE fuzz_buffer_size
#define main rowtally_main
#include "rowtally.cpp"
#undef main

namespace {


// The rules, one byte at a time.
int64_t Expected(const std::string& input) {
  int64_t lines = 0;
  for (char c : input)
    if (c == '\n') ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kBytes[8] = {'\n', '\n', '\n', '\n', '\n', '\r', 0x1A, 'a'};
  const std::string input = ToolInput(data, size, std::string_view(kBytes, sizeof kBytes), fuzz_buffer_size);
  MemoryFile in(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  // Past the read size the buffer is off limits, so a reach beyond what was
  // read is caught even where the storage is there.
  ASAN_POISON_MEMORY_REGION(buf + fuzz_buffer_size, sizeof buf - fuzz_buffer_size);
  ToolRun run = RunTool(rowtally_main, {"rowtally", in.Path()});
  ASAN_UNPOISON_MEMORY_REGION(buf, sizeof buf);

  FUZZ_CHECK(run.status == 0);
  FUZZ_CHECK(run.printed ==
        "Counting words in " + in.Path() + "...\nThe file has " + std::to_string(Expected(input)) + " lines\n");
  return 0;
}
