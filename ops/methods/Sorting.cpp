// Sort: the method that loads, sorts and saves a list, or hands a list
// larger than the memory budget to the external sort.
#include "io/ListFiles.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sort/QuickSort.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {

void RunSort(RunContext& run) {
  run.Stage("Reading file into memory...");
  CheckListRewritable(run.FileToPrepare);
  WordList& list = run.word_list;
  // A list larger than the memory budget is sorted in runs on disk, under
  // the same stages: the runs are made while sorting, merged while saving.
  ExternalSort large(run.FileToPrepare, RunMemoryBudget(run.options.memory),
                     FilesTakeBudget(run.options.memory, run.FileToPrepare));
  run.Tracked(large.FileSize(), [&](StageProgress& p) { large.Load(list, p); });
  run.Stage("Sorting...");
  if (large.Active()) {
    run.Tracked(large.FileSize(), [&](StageProgress& p) { large.MakeRuns(list, run.options.kill_duplicates, p); });
  } else {
    run.Tracked(list.Size(), [&](StageProgress& p) { QuickSort(list, 0, list.LastIndex(), p); });
  }
  run.Stage("Killing duplicates...");
  if (run.options.kill_duplicates && !large.Active())
    run.Tracked(list.Size(), [&](StageProgress& p) { RemoveDuplicates(list, p); });
  run.Stage("Saving file...");
  if (large.Active()) {
    run.Tracked(large.RunBytes(),
                [&](StageProgress& p) { large.Merge(run.options.kill_duplicates, run.options.lowercase, p); });
  } else {
    run.Tracked(list.Size(),
                [&](StageProgress& p) { SaveWordList(list, run.FileToPrepare, run.options.lowercase, p); });
  }
  run.Stage("Clearing memory...");
  ClearWordList(run.word_list);
  run.observer.ShowStatus("Done!");
}

}  // namespace tarvik
