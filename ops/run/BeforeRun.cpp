// Begin's checks before a run, by what the method does with each file.
#include "tarvik/FileChecks.h"
#include "tarvik/Methods.h"

namespace tarvik {

const char* RefusalBeforeRun(int code, const std::string& FileToPrepare, const std::string& SecondFile) {
  const MethodSpec* method = FindMethod(code);
  if (!method) return "Please select a valid method!";
  switch (method->second_file) {
    case SecondFileUse::kRead: {
      // Both lookups are always made.
      const bool second_exists = FileExistsForRun(SecondFile);
      const bool main_exists = FileExistsForRun(FileToPrepare);
      if (!second_exists || !main_exists) return "Please make sure both files exist!";
      // The run reads the second file while it rewrites the main one, so
      // one file named twice would lose its words.
      if (SameExistingFile(FileToPrepare, SecondFile)) return "The source and destination files cannot be the same!";
      return nullptr;
    }
    case SecondFileUse::kWritten:
      // The second name is the file to be written; it need not exist.
      if (!FileExistsForRun(FileToPrepare) || SecondFile.empty()) return "Please select valid files!";
      if (FileToPrepare == SecondFile || SameExistingFile(FileToPrepare, SecondFile))
        return "The source and destination files cannot be the same!";
      return nullptr;
    case SecondFileUse::kNone:
      // Join writes the main file from the letter buckets; it need not
      // exist. Mass Sort does not read it, but the window asks for one.
      if (method->main_file != MainFileUse::kWritten && !FileExistsForRun(FileToPrepare))
        return "Please select a valid file!";
      return nullptr;
  }
  return nullptr;
}

}  // namespace tarvik
