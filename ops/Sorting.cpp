#include "ExternalSort.h"
#include "MemoryBudget.h"
#include "Operations.h"
#include "Parallel.h"
#include "QuickSortCore.h"

namespace tarvik {

void QuickSort(WordList& vData, int64_t Low, int64_t Hi, StageProgress& progress) {
  if (Low >= Hi) return;
  auto less = [&vData](const LineRecord& a, const LineRecord& b) { return LineLess(vData, a, b); };
  HoareSorter<LineRecord, decltype(less)> sorter(vData.Records().data(), less, static_cast<int>(ThreadCount()),
                                                 progress);
  sorter.Sort(Low, Hi, QuickSortDepthLimit(Hi - Low + 1));
}

void RemoveDuplicates(WordList& list, StageProgress& progress) {
  // Of each run of equal neighbours the last copy is kept and moved down to
  // the write index k; lines before the first repeat stay where they are.
  auto v = list.Records();
  int64_t last = static_cast<int64_t>(v.size()) - 1;
  int64_t k = -1;
  constexpr int64_t kReportEvery = 1 << 16;
  for (int64_t x = 0; x < last; ++x) {
    if ((x & (kReportEvery - 1)) == kReportEvery - 1) progress.Advance(kReportEvery);
    if (LineEqual(list, v[x], v[x + 1])) {
      if (k == -1) k = x;
    } else if (k >= 0) {
      v[k++] = v[x];
    }
  }
  if (k >= 0) {
    v[k] = v[last];
    list.Truncate(k + 1);
  }
}

void RunSort(RunContext& run) {
  run.Stage("Reading file into memory...");
  WordList& list = run.wordList;
  // A list larger than the memory budget is sorted in runs on disk, under
  // the same stages: the runs are made while sorting, merged while saving.
  ExternalSort large(run.FileToPrepare, RunMemoryBudget(run.services));
  run.Tracked(large.FileSize(), [&](StageProgress& p) { large.Load(list, p); });
  run.Stage("Sorting...");
  if (large.Active()) {
    run.Tracked(large.FileSize(),
                [&](StageProgress& p) { large.MakeRuns(list, run.services.KillDuplicatesTicked(), p); });
  } else {
    run.Tracked(list.Size(), [&](StageProgress& p) { QuickSort(list, 0, list.LastIndex(), p); });
  }
  run.Stage("Killing duplicates...");
  if (run.services.KillDuplicatesTicked() && !large.Active())
    run.Tracked(list.Size(), [&](StageProgress& p) { RemoveDuplicates(list, p); });
  run.Stage("Saving file...");
  if (large.Active()) {
    run.Tracked(large.RunBytes(), [&](StageProgress& p) {
      large.Merge(run.services.KillDuplicatesTicked(), run.services.LowercaseTicked(), p);
    });
  } else {
    run.Tracked(list.Size(), [&](StageProgress& p) {
      SaveWordList(list, run.FileToPrepare, run.services.LowercaseTicked(), p);
    });
  }
  run.Stage("Clearing memory...");
  ClearWordList(run.wordList);
  run.services.ShowStatus("Done!");
}

}  // namespace tarvik
