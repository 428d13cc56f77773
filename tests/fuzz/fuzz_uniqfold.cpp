// uniqfold, its own source with its buffer size chosen by the input: for
// any bytes and any buffer size, the copy is what a byte-at-a-time pass
// gives (ASCII capitals folded, each line that equals the line before it
// dropped, a line being the bytes up to and including its LF, compared whole),
// it prints its two progress lines and ends with 0.
//
// Input: two bytes choose the buffer size (1 to 1024; lines longer than it
// go by in pieces, compared with the line before as they come) and a mode,
// the rest is the file. The mode can map the file onto a few bytes, so that
// repeats, runs of them and lines that differ only in case or in their line
// end are common.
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
#define UNIQFOLD_BUFFER_SIZE fuzz_buffer_size
#define main uniqfold_main
#include "uniqfold.cpp"
#undef main

namespace {


// The rules, one byte at a time.
std::string Expected(const std::string& input) {
  std::string out, line, before;
  auto end_line = [&] {
    if (line != before) out += line;
    before = line;
    line.clear();
  };
  for (char c : input) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    line += c;
    if (c == '\n') end_line();
  }
  if (!line.empty()) end_line();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char kBytes[16] = {'a', 'A', 'b', 'B', '\n', '\n', '\n', '\n',
                                    '\n', '\r', '\0', '\xc1', '\xe1', 'a', 'a', '\n'};
  const std::string input = ToolInput(data, size, std::string_view(kBytes, sizeof kBytes), fuzz_buffer_size);
  MemoryFile in(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  MemoryFile out(reinterpret_cast<const uint8_t*>("OLD\n"), 4);  // replaced, not added to
  // Past the buffer size the storage is off limits, so a reach beyond the
  // buffer is caught even where the storage is there.
  ASAN_POISON_MEMORY_REGION(buf + fuzz_buffer_size, sizeof buf - fuzz_buffer_size);
  ToolRun run = RunTool(uniqfold_main, {"uniqfold", in.Path(), out.Path()});
  ASAN_UNPOISON_MEMORY_REGION(buf, sizeof buf);

  FUZZ_CHECK(run.status == 0);
  FUZZ_CHECK(run.printed == "Killing duplicates from " + in.Path() + "...\nDone!\n");
  FUZZ_CHECK(ReadPath(out.Path()) == Expected(input));
  FUZZ_CHECK(ReadPath(in.Path()) == input);
  return 0;
}
