// The command line's methods on whole lists, which need no sorted input:
// Dedupe (the first of each line, in order), Remove and Common (the lines
// of a list that are, or are not, in others) and Frequency (how often each
// line occurs). They run in memory when the lists fit the budget and in
// runs on disk, partitioned by hash, when they do not, with the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tarvik/Services.h"

namespace tarvik {

enum class ListMethod { kDedupe, kRemove, kCommon, kFrequency };

struct ListRequest {
  // Dedupe and Frequency: every list, read one after another. Remove and
  // Common: the one list whose lines are kept or dropped.
  std::vector<std::string> lists;
  // Remove and Common: the lists looked in.
  std::vector<std::string> others;
  // Where the result goes; empty: in place of the one list (Frequency:
  // standard output).
  std::string output;
  bool standard_output = false;  // the result goes to standard output
  bool lowercase = false;        // compare and write the lines lowercased
  bool first_only = false;       // Remove and Common: only the first of each line kept
  uint64_t top = 0;              // Frequency: at most this many lines; 0: all
};

// Runs the method through the runner's trap: failures reach the services
// as PrepareFile's do (a missing file as its message, any other as the
// unrecoverable error and EndProgram). Nothing is written unless every
// list could be opened.
void PrepareLists(ListMethod method, const ListRequest& request, RunnerServices& services);

}  // namespace tarvik
