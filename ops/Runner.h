// The operation runner: PrepareFile picks an operation by its method code,
// lets it report through the window's services, and turns every failure
// into a message box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "WordList.h"

namespace tarvik {

enum MethodCode : int16_t {
  kUnixToDos = 0,
  kSort = 1,
  kRandomize = 2,
  kCountWords = 3,
  kLogicalNot = 4,
  kSeparate = 5,
  kJoin = 6,
  kMassSort = 7,
  kKillDuplicates = 8,
};

struct MethodEntry {
  const char* text;  // the method list's text
  int16_t code;
};
// The nine methods in the method list's (alphabetical) order.
extern const MethodEntry kMethodList[9];
// The list text of a code, or an empty view for codes outside 0 to 8.
std::string_view MethodText(int code);

// What the runner needs from the window. The window implements it; tests
// and the headless driver fake it.
class RunnerServices {
 public:
  virtual ~RunnerServices() = default;
  virtual void ShowStatus(const std::string& text) = 0;
  // Lets the window handle pending events. May throw RunAborted when the
  // user ends the program.
  virtual void PumpEvents() = 0;
  virtual bool LowercaseTicked() = 0;       // "Convert to lowercase"
  virtual bool KillDuplicatesTicked() = 0;  // "Kill duplicates"
  // A modal box with the critical icon and one OK button. An empty title
  // stands for the application title.
  virtual void ShowCriticalMessage(const std::string& text, const std::string& title) = 0;
  // Ends the program at once (after the "Unrecoverable error" report). A fake
  // may return; the runner then returns too.
  virtual void EndProgram() = 0;
  // The folder that holds the program, home of the letter buckets.
  virtual std::string ProgramDirectory() = 0;
};

// Runs one method on the files. Returns after the operation, or after the
// missing-file message; after any other failure it asks the services to end
// the program.
void PrepareFile(WordList& wordList, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int16_t MethodToApply);

// The program's random generator: uniform doubles in [0, 1).
void SeedRandomGenerator(uint64_t seed);
void SeedRandomGeneratorFromClock();
double NextRandom();

}  // namespace tarvik
