// The operation runner: PrepareFile picks an operation by its method code,
// lets it report through the front end's services, and turns every failure
// into a message box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvik/Services.h"
#include "io/WordList.h"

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

// Runs one method on the files. Returns after the operation, or after the
// missing-file message; after any other failure it asks the services to end
// the program. An allocation failure is reported like any other (error 7,
// with a text made before the run); only std::bad_alloc before the run, when
// not even those texts can be had, and RunAborted leave it.
void PrepareFile(WordList& word_list, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int16_t MethodToApply);

}  // namespace tarvik
