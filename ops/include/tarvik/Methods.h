// The one table of methods. The window's method list, help box and layout,
// the checks before a run, the command line's names and --help, and the
// engine's dispatch all read it, so adding a method is one entry here (in
// run/MethodTable.cpp) and one operation source.
#pragma once
#include <span>
#include <string_view>

namespace tarvik {

// The methods' codes, as the window's list carries them.
enum MethodCode : int {
  kUnixToDos = 0,
  kSort = 1,
  kRandomize = 2,
  kCountWords = 3,
  kLogicalNot = 4,
  kSeparate = 5,
  kJoin = 6,
  kMassSort = 7,
  kKillDuplicates = 8,
  // The command line's own.
  kDedupe = 9,
  kRemove = 10,
  kCommon = 11,
  kFrequency = 12,
};

// What a method does with the main file (the first box, FILE).
enum class MainFileUse {
  kRead,     // it must exist
  kWritten,  // it is made from the letter buckets and need not exist (Join)
  kUnused,   // the command line may leave it out; the window still asks for one (Mass Sort)
};

// What a method does with the second file (the second box, SECOND).
enum class SecondFileUse {
  kNone,     // no second box
  kRead,     // must exist and be another file than the main one (Logical NOT)
  kWritten,  // the file written; need not exist, cannot be the main one (Kill Duplicates)
};

// How a method of the command line's own takes several lists: FILE is the
// first, the run request's more_files the rest.
enum class ListsUse {
  kNone,           // FILE and SECOND as above
  kLists,          // LIST...: all read alike (Dedupe, Frequency)
  kListAndOthers,  // LIST OTHER...: the lines of LIST, by what the others hold (Remove, Common)
};

// Which front ends offer a method.
enum Fronts : unsigned {
  kWindow = 1,
  kCommandLine = 2,
  kEveryFront = kWindow | kCommandLine,
};

struct RunContext;

struct MethodSpec {
  const char* text;  // the method list's text, "Count Words"
  MethodCode code;
  const char* verb;        // the command line's name, "count-words"
  const char* aliases[2];  // other command-line names, or null
  const char* help;        // the help box's text
  const char* summary;     // tarvik-cli --help's line
  const char* example;     // tarvik-cli --help's example
  MainFileUse main_file;
  SecondFileUse second_file;
  bool kill_duplicates_option;   // "Kill duplicates" applies (its check box is enabled)
  bool makes_bucket_folder;      // the front end creates the bucket folder first (Separate)
  bool prints_count;             // the command line prints the words counted
  unsigned fronts;               // Fronts
  void (*run)(RunContext& run);  // the whole step sequence, in its operation source
  ListsUse lists = ListsUse::kNone;
  bool top_option = false;     // the command line's --top applies
  bool prints_result = false;  // the command line writes the result to standard output unless -o names a file

  bool TwoFiles() const { return second_file != SecondFileUse::kNone; }
};

// Every method, in the method list's (alphabetical) order.
std::span<const MethodSpec> Methods();
// The method of a code, or null for a code no method has.
const MethodSpec* FindMethod(int code);

}  // namespace tarvik
