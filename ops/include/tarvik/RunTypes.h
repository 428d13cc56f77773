// What a run is asked to do and what it says it did: plain values that
// the front ends fill in and the operations read, with no code of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik {

class WordList;

// Which line rule a run asks for: the classic one (CR ends a line, LF
// after CR belongs to it), the LF rule, or the one that each list's first
// block shows. kDefault asks for none: each method reads as it always has,
// the window's methods by the classic rule, the list methods (Dedupe,
// Remove, Common, Frequency) each list by its first block.
enum class LineEndMode : uint8_t { kDefault, kCr, kLf, kAuto };
// How a run asks the lists' bytes to be read as characters: Windows-1252
// (the window's), UTF-8, or what each list's first block shows.
enum class EncodingMode : uint8_t { kCp1252, kUtf8, kAuto };

// The options of a run; the window's check boxes, tarvik-cli's flags.
struct RunOptions {
  bool lowercase = false;        // "Convert to lowercase"
  bool kill_duplicates = false;  // "Kill duplicates"
  std::string bucket_folder;     // the folder that holds the 28 letter buckets
  uint64_t memory = 0;           // bytes the run may use; 0 leaves it to the machine's limits
  // How the lists are read and where the result goes, beyond the window's
  // classic rewrite in place (the defaults are the window's).
  // The line rule of every list the run reads; a result is written by the
  // rule of the list its lines come from.
  LineEndMode line_ends = LineEndMode::kDefault;
  // gzip and zstd lists read as the lists they hold, and results written
  // compressed: in place as the list was, to a new file as its name says
  // (.gz, .zst).
  bool compressed_lists = false;
  // UTF-8 lists sort by their bytes and lower by Unicode's mapping.
  EncodingMode encoding = EncodingMode::kCp1252;
  // Where the result goes instead of rewriting FileToPrepare (Sort,
  // Randomize, Unix to Dos, Dos to Unix, Logical NOT, the list methods);
  // empty: in place (Frequency: standard output).
  std::string output{};
  // The command line's list methods: the result to standard output; and
  // how many lines Frequency writes at most (0: all).
  bool standard_output = false;
  uint64_t top = 0;
};

struct RunRequest {
  int method = -1;  // a MethodCode
  std::string FileToPrepare;
  std::string SecondFile;
  RunOptions options;
  // The list the run works in, which holds its lines afterwards (the
  // window keeps one for its whole life); null: one of the run's own.
  WordList* word_list = nullptr;
  // The lists after FileToPrepare: read with it as one list (Sort and
  // Randomize, several_inputs), or the list methods' further lists (ListsUse).
  std::vector<std::string> more_files;
};

enum class RunOutcome {
  kDone,
  kMissingFile,  // a file to be read does not exist (error 53)
  kFailed,       // any other error: error_number and error_text say which
  kStopped,      // PumpEvents threw RunAborted; the files were cleaned up
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kDone;
  int error_number = 0;
  std::string error_text;   // the error's description
  std::string failed_file;  // the file a failure is about, when the engine knows it
  uint64_t words = 0;       // Count Words: the words counted
};

}  // namespace tarvik
