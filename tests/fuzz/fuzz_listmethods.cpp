// The list methods in memory against the same methods beyond memory (a
// budget of 64 bytes, so every list goes through runs partitioned by hash):
// the same bytes, whatever the lists hold, their line ends and encodings
// included, with each list's line ends judged by itself or named (LF, CR).
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "tarvik/Runner.h"
#include "tarvik/Services.h"

namespace {

// An observer that shows nothing.
class Quiet : public tarvik::RunObserver {
 public:
  void ShowStatus(const std::string&) override {}
  void PumpEvents() override {}
};

// The folder the results (and the runs beside them) go to, made once, in
// memory where the machine has a tmpfs (the results are synced), and
// removed when the fuzzer ends.
std::string folder;
void RemoveFolder() {
  for (const char* name : {"/out0", "/out1"}) unlink((folder + name).c_str());
  rmdir(folder.c_str());
}
const std::string& Folder() {
  if (folder.empty()) {
    std::string name = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-listmethods-XXXXXX" : "/tmp/fuzz-listmethods-XXXXXX";
    if (!mkdtemp(name.data())) abort();
    folder = name;
    atexit(RemoveFolder);
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the method and its options; a 0xFF byte splits
  // the rest into the list and the other list.
  if (size == 0) return 0;
  static const int kMethods[] = {tarvik::kDedupe, tarvik::kRemove, tarvik::kCommon, tarvik::kFrequency};
  size_t split = 1;
  while (split < size && data[split] != 0xFF) ++split;
  const MemoryFile list(data + 1, split - 1), other(data + split + (split < size), size - split - (split < size));
  tarvik::RunRequest request;
  request.method = kMethods[data[0] & 3];
  request.FileToPrepare = list.Path();
  request.more_files = {other.Path()};
  request.options.lowercase = data[0] & 4;
  // Each list by what it holds: valid UTF-8 with a byte from 0x80 on folds
  // and orders as UTF-8, any other as Windows-1252.
  request.options.encoding = tarvik::EncodingMode::kAuto;
  request.options.kill_duplicates = data[0] & 8;
  request.options.top = data[0] >> 4;
  // The input's length picks the line rule: one rule per input keeps the fuzzer's pace.
  static const tarvik::LineEndMode kLineEnds[] = {tarvik::LineEndMode::kDefault, tarvik::LineEndMode::kLf,
                                                  tarvik::LineEndMode::kCr};
  request.options.line_ends = kLineEnds[size % 3];
  std::string results[2];
  for (int beyond = 0; beyond < 2; ++beyond) {
    request.options.output = Folder() + "/out" + std::to_string(beyond);
    request.options.memory = beyond ? 64 : 0;
    Quiet observer;
    FUZZ_CHECK(tarvik::Run(request, observer).outcome == tarvik::RunOutcome::kDone);
    const int fd = open(request.options.output.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    results[beyond] = ReadAll(fd);
    close(fd);
  }
  FUZZ_CHECK(results[0] == results[1]);
  return 0;
}
