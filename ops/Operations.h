// The operations behind PrepareFile, one function each, and the list
// algorithms they share. Each is the whole step sequence of its method.
#pragma once
#include <cstdint>
#include <string>

#include "Runner.h"
#include "WordList.h"

namespace tarvik {

struct RunContext {
  WordList& wordList;
  RunnerServices& services;
  const std::string& FileToPrepare;
  const std::string& SecondFile;

  // ShowStatus followed by PumpEvents, the most common pair of steps.
  void Stage(const std::string& text) {
    services.ShowStatus(text);
    services.PumpEvents();
  }
};

// Sorting.cpp
void QuickSort(WordList& vData, int64_t Low, int64_t Hi);
void RemoveDuplicates(WordList& list);
void RunSort(RunContext& run);

// WholeFile.cpp
void RandomizeList(WordList& vData);
void RunUnixToDos(RunContext& run);
void RunRandomize(RunContext& run);
void RunCountWords(RunContext& run);

// TwoFile.cpp
int64_t FindWord(const WordList& list, std::string_view word);
void RunLogicalNot(RunContext& run);
void RunKillDuplicates(RunContext& run);

// Buckets.cpp
std::string BucketPath(const std::string& program_dir, int bucket);
int BucketOfLine(std::string_view line);
void RunSeparate(RunContext& run);
void RunMassSort(RunContext& run);
void RunJoin(RunContext& run);

}  // namespace tarvik
