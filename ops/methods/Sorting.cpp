// Sort: the method that loads, sorts and saves a list, or hands a list
// larger than the memory budget to the external sort.
#include <atomic>
#include <memory>
#include <new>

#include "io/LineScanner.h"
#include "io/ListFiles.h"
#include "io/ReservedOutput.h"
#include "methods/Operations.h"
#include "sort/ExternalSort.h"
#include "sort/PrefixSort.h"
#include "sort/QuickSort.h"
#include "sys/Parallel.h"
#include "tarvik/MemoryBudget.h"

namespace tarvik {
namespace {

// Lists from this size on have the room of their new file reserved while
// they sort.
constexpr size_t kReserveAheadBytes = 16 << 20;
// A large list's load gives back as much text as its sort's scratch and
// the program itself take beside the text and the records (the save's maps
// take less), so that neither the load nor the sort goes above the text and
// the records. The texts moved to free it cost time (they go back to memory
// while the records are scattered): lists below kDropTextsFromBytes keep
// their text.
constexpr uint64_t kDropTextsFromBytes = uint64_t{32} << 20;

// The bytes the list's lines take with their terminators, as the save
// writes them unlowered or lowered byte by byte.
uint64_t SavedSize(const WordList& list) {
  const auto records = list.Records();
  const size_t n = records.size(), threads = ThreadCount();
  const uint64_t terminator = Terminator(list.LineEnds()).size();
  std::atomic<uint64_t> total{0};
  ParallelFor(threads, [&](size_t t) {
    uint64_t bytes = 0;
    for (size_t i = n * t / threads, end = n * (t + 1) / threads; i < end; ++i) {
      uint64_t length = records[i].packed & WordList::kLongLine;
      if (length == WordList::kLongLine) length = list.TextOf(records[i]).size();
      bytes += length + terminator;
    }
    total.fetch_add(bytes, std::memory_order_relaxed);
  });
  return total.load(std::memory_order_relaxed);
}

}  // namespace

void RunSort(RunContext& run) {
  run.Stage("Reading file into memory...");
  run.CheckRewritable();
  WordList& list = run.word_list;
  // A list larger than the memory budget is sorted in runs on disk, under
  // the same stages: the runs are made while sorting, merged while saving.
  ExternalSort large(run.Inputs(), RunMemoryBudget(run.options.memory),
                     FilesTakeBudget(run.options.memory, run.ResultPath()), run.Reading(), run.options.output);
  // A list sure to sort in memory has its new file's room reserved while
  // it loads and sorts, as much as the file holds: the saved bytes, unless
  // some lines end otherwise than the save ends them. A lowered list's size
  // is known once it is read.
  std::unique_ptr<ReservedOutput> reserved;
  const bool reserve_at_load = !run.options.lowercase && large.SurelyInMemory();
  if (reserve_at_load && large.FileSize() >= kReserveAheadBytes)
    reserved = std::make_unique<ReservedOutput>(large.Output(), large.OutputCompression(), large.FileSize(),
                                                ReservedOutput::Priority::kIdleUntilHurried);
  // A list sorted in memory is built straight into the sort's first split.
  // The request and the split hold for this run's load and sort only
  // (a front end keeps its list for the next run), however they end.
  // Unlowered, the sort and the save read a line of eight bytes below 0x80
  // from its record alone: a large list's load gives back as much of the
  // text as the sort's scratch and the save's maps add to the text and the
  // records, so that neither goes above the load's peak; and the list is
  // not left to anyone with texts missing.
  struct SplitForThisRun {
    WordList& list;
    ~SplitForThisRun() {
      list.SplitWhenBuilt(0);
      list.DropTextsInPrefixWhenBuilt(nullptr);
      list.TakeFirstSplit();
      if (list.TextsInPrefixDropped()) {
        try {
          ClearWordList(list);
        } catch (const std::bad_alloc&) {
          // Left as it is: every run loads its list before it reads one.
        }
      }
    }
  } split_for_this_run{list};
  list.SplitWhenBuilt(PrefixSortTuning{}.parts);
  if (!run.options.lowercase && large.FileSize() >= kDropTextsFromBytes)
    list.DropTextsInPrefixWhenBuilt([](size_t lines) { return PrefixSortScratchBytes(lines); });
  run.Tracked(large.FileSize(), [&](StageProgress& p) { large.Load(list, p); });
  run.Stage("Sorting...");
  if (large.Active()) {
    reserved.reset();
    run.Tracked(large.FileSize(), [&](StageProgress& p) { large.MakeRuns(list, run.options.kill_duplicates, p); });
  } else {
    // UTF-8 lowered: its lowered size is counted at the save.
    if (!reserve_at_load && !(run.options.lowercase && list.TextEncoding() == Encoding::kUtf8) &&
        list.TextSize() >= kReserveAheadBytes) {
      const uint64_t bytes = SavedSize(list);
      if (bytes >= kReserveAheadBytes)
        reserved = std::make_unique<ReservedOutput>(large.Output(), large.OutputCompression(), bytes,
                                                    ReservedOutput::Priority::kOwn);
    }
    if (reserved) reserved->Hurry();
    run.Tracked(list.Size(), [&](StageProgress& p) { QuickSort(list, 0, list.LastIndex(), p); });
    list.TakeFirstSplit();  // a list too short for the prefix sort left it
  }
  run.Stage("Killing duplicates...");
  // A large list's repeats are left out as it is written into its reserved
  // file, in the pass that sizes the blocks; other lists lose them here.
  OutputFile* const out = reserved ? reserved->Take() : nullptr;
  const bool kill_at_save =
      run.options.kill_duplicates && out && WritesWithoutRepeats(*out, list, run.options.lowercase);
  if (kill_at_save)
    run.Tracked(list.Size(), [](StageProgress&) {});  // the stage's work is done by the save
  else if (run.options.kill_duplicates && !large.Active())
    run.Tracked(list.Size(), [&](StageProgress& p) { RemoveDuplicates(list, p); });
  run.Stage("Saving file...");
  if (large.Active()) {
    run.Tracked(large.RunBytes(),
                [&](StageProgress& p) { large.Merge(run.options.kill_duplicates, run.options.lowercase, p); });
  } else {
    run.Tracked(list.Size(), [&](StageProgress& p) {
      if (!out) {
        SaveWordList(list, large.Output(), run.options.lowercase, p, large.OutputCompression());
        return;
      }
      if (kill_at_save) {
        WriteWordListWithoutRepeats(*out, list, run.options.lowercase, p);
        out->Commit();
        p.Step("synced and renamed");
        return;
      }
      // Lines killed: the file is cut to what is left, as every way of
      // writing expects.
      if (run.options.kill_duplicates) out->Reserve(SavedSize(list));
      p.Step("file opened");
      WriteWordList(*out, list, run.options.lowercase, p);
      out->Commit();
      p.Step("synced and renamed");
    });
  }
  run.Stage("Clearing memory...");
  ClearWordList(run.word_list);
  run.observer.ShowStatus("Done!");
}

}  // namespace tarvik
