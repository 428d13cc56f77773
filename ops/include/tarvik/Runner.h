// The operation runner: PrepareFile picks an operation by its method code,
// lets it report through the front end's services, and turns every failure
// into a message box.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "io/WordList.h"
#include "tarvik/Methods.h"
#include "tarvik/Services.h"

namespace tarvik {

// Runs one method on the files. Returns after the operation, or after the
// missing-file message; after any other failure it asks the services to end
// the program.
void PrepareFile(WordList& word_list, RunnerServices& services, const std::string& FileToPrepare,
                 const std::string& SecondFile, int MethodToApply);

}  // namespace tarvik
