// The list methods in memory against the same methods beyond memory (a
// budget of 64 bytes, so every list goes through runs partitioned by hash):
// the same bytes, whatever the lists hold, their line ends included.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "tarvik/ListMethods.h"
#include "tarvik/Services.h"

namespace {

// Services that show nothing; a failure is a crash the fuzzer keeps.
class Quiet : public tarvik::RunnerServices {
 public:
  explicit Quiet(uint64_t budget) : budget_(budget) {}
  void ShowStatus(const std::string&) override {}
  void PumpEvents() override {}
  bool LowercaseTicked() override { return false; }
  bool KillDuplicatesTicked() override { return false; }
  void ShowCriticalMessage(const std::string&, const std::string&) override { abort(); }
  void EndProgram() override { abort(); }
  std::string BucketFolder() override { return "."; }
  uint64_t MemoryBudget() override { return budget_; }

 private:
  uint64_t budget_;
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
  const tarvik::ListMethod method = static_cast<tarvik::ListMethod>(data[0] & 3);
  size_t split = 1;
  while (split < size && data[split] != 0xFF) ++split;
  const MemoryFile list(data + 1, split - 1), other(data + split + (split < size), size - split - (split < size));
  tarvik::ListRequest request;
  request.lists = {list.Path()};
  if (method == tarvik::ListMethod::kRemove || method == tarvik::ListMethod::kCommon) {
    request.others = {other.Path()};
  } else {
    request.lists.push_back(other.Path());
  }
  request.lowercase = data[0] & 4;
  request.first_only = data[0] & 8;
  request.top = data[0] >> 4;
  std::string results[2];
  for (int beyond = 0; beyond < 2; ++beyond) {
    request.output = Folder() + "/out" + std::to_string(beyond);
    Quiet services(beyond ? 64 : 0);
    tarvik::PrepareLists(method, request, services);
    const int fd = open(request.output.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    results[beyond] = ReadAll(fd);
    close(fd);
  }
  FUZZ_CHECK(results[0] == results[1]);
  return 0;
}
