#include "sort/ExternalSort.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "io/CodePage.h"
#include "io/LineScanner.h"
#include "io/ListFiles.h"
#include "io/RunFile.h"
#include "sort/QuickSort.h"
#include "sys/Errors.h"
#include "sys/PageMemory.h"
#include "sys/Parallel.h"

namespace tarvik {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr size_t kPage = 4096;
// What a line costs in a WordList besides its text.
constexpr uint64_t kRecordBytes = sizeof(LineRecord);
// The smallest chunk, and the smallest window on a run being merged, worth
// the work.
constexpr uint64_t kMinimumChunk = 64 * kKiB;
constexpr size_t kMinimumWindow = 64 * kKiB;
constexpr size_t kMaximumWindow = 8 * kMiB;

[[noreturn]] void RaiseOutOfMemory() { throw TarvikError(kErrOutOfMemory, "Out of memory"); }

uint64_t Clamp(uint64_t v, uint64_t low, uint64_t high) { return v < low ? low : (v > high ? high : v); }
size_t PageRound(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

// How a budget is spent. An eighth stays free for what the plan does not
// count: the program itself, the allocator, thread stacks, page tables.
struct MemoryPlan {
  uint64_t usable;
  size_t piece;      // bytes read at a time; a chunk carries at most this over
  size_t out_block;  // the block a run or the merged output is written from
  uint64_t chunk;    // a chunk's text and records
  uint64_t merge;    // the windows on the runs being merged
};

MemoryPlan PlanOf(uint64_t budget) {
  MemoryPlan plan;
  plan.usable = budget - budget / 8;
  plan.piece = Clamp(plan.usable / 64, 64 * kKiB, 64 * kMiB);
  plan.out_block = Clamp(plan.usable / 32, 64 * kKiB, 8 * kMiB);
  // The reader's own buffer while chunks are read, the safe write's while
  // the result is written: a mebibyte each.
  const uint64_t buffer = OutputFile::kBufferSize;
  const uint64_t chunk_fixed = plan.piece + plan.out_block + buffer;
  plan.chunk = plan.usable > chunk_fixed ? plan.usable - chunk_fixed : 0;
  const uint64_t merge_fixed = plan.out_block + buffer;
  plan.merge = plan.usable > merge_fixed ? plan.usable - merge_fixed : 0;
  return plan;
}

// True when `size` bytes fit in `limit` with their records whatever their
// lines: at worst every byte ends a line.
// Pieces from this size on are read on every thread.
constexpr size_t kParallelPiece = 8 << 20;

bool SurelyFits(uint64_t size, uint64_t limit) {
  return size <= limit / (1 + kRecordBytes) && (size + 1) * (1 + kRecordBytes) <= limit;
}

// Lines ended in [p, p + n), counted on several threads when there are many.
uint64_t CountLineEnds(const char* p, size_t n, LineEnd eol) {
  constexpr size_t kParallelBytes = 16 << 20;
  if (n < kParallelBytes) return CountCarriageReturns(p, n, eol);
  const size_t parts = ThreadCount();
  std::vector<uint64_t> counts(parts);
  ParallelFor(parts, [&](size_t k) {
    const size_t from = n * k / parts, to = n * (k + 1) / parts;
    counts[k] = CountCarriageReturns(p + from, to - from, eol);
  });
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  return total;
}

// The lines in [base, base + size), `line_ends` of them ended: an
// unterminated last line counts as one more.
uint64_t LinesIn(const char* base, size_t size, uint64_t line_ends, LineEnd eol) {
  return LinesOfRest(line_ends, size, size >= 2 ? base[size - 2] : 0, size >= 1 ? base[size - 1] : 0, eol);
}

// Pages for a chunk's text, touched only as bytes arrive, grown in place
// and trimmed to what the chunk keeps.
class TextPages {
 public:
  explicit TextPages(size_t capacity) : capacity_(PageRound(capacity)) {
    data_ = static_cast<char*>(MapPages(capacity_));
  }
  ~TextPages() {
    if (data_) UnmapPages(data_, capacity_);
  }
  TextPages(const TextPages&) = delete;
  TextPages& operator=(const TextPages&) = delete;

  char* Data() const { return data_; }
  size_t Capacity() const { return capacity_; }
  void Grow(size_t capacity) {
    capacity = PageRound(capacity);
    void* moved = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
  }
  // The first `keep` bytes as an array of their own; the pages past them go back.
  PageArray<char> Release(size_t keep) {
    keep = PageRound(keep < 1 ? 1 : keep);
    if (keep < capacity_) UnmapPages(data_ + keep, capacity_ - keep);
    PageArray<char> text(data_, PageDeleter<char>{keep});
    data_ = nullptr;
    return text;
  }

 private:
  size_t capacity_;
  char* data_;
};

// A place where a line starts, and the lines before it.
struct LineStart {
  size_t at;
  uint64_t lines;
};

}  // namespace

namespace {

// The last line start in [from, size) whose line end is known to be whole
// (a CR with its next byte read), with the lines before it; `lines` counts
// the line ends in [0, size). `before` when the piece has none.
LineStart LastWholeLineStart(const char* base, size_t from, size_t size, uint64_t lines, LineStart before,
                             LineEnd eol) {
  const char* const end = base + size;
  const char* cr = FindLastCarriageReturn(base + from, end, eol);
  if (cr != end && !TerminatorKnown(cr, end, false, eol)) {
    // Whether an LF follows is not known yet: the CR before it is the last whole one.
    --lines;
    const char* const earlier = FindLastCarriageReturn(base + from, cr, eol);
    cr = earlier == cr ? end : earlier;
  }
  if (cr == end) return before;
  return {static_cast<size_t>(AfterTerminator(cr, end, eol) - base), lines};
}

}  // namespace

void ChunkReader::Next(WordList& list, uint64_t limit, StageProgress& progress,
                       const std::function<void()>& after_each_line) {
  auto fits = [limit](uint64_t bytes, uint64_t lines) { return bytes + 1 + kRecordBytes * lines <= limit; };
  // Room for the rest of the file as far as its size tells, within the
  // limit; the pages cost nothing until bytes arrive in them.
  const uint64_t hint = file_.SizeHint(), read = file_.Position();
  const uint64_t expected = carry_.size() + (hint > read ? hint - read : 0) + 1 + kPage;
  TextPages text(static_cast<size_t>(std::min<uint64_t>(limit, std::max<uint64_t>(expected, piece_))));
  size_t size = carry_.size();
  memcpy(text.Data(), carry_.data(), size);
  std::string().swap(carry_);

  // Invariant: [0, size) holds `lines` line ends, and every line before
  // `whole` fits with its record. Bytes after the last terminator are a
  // line still open, which will need a record too.
  const LineEnd eol = file_.LineEnds();
  uint64_t lines = CountLineEnds(text.Data(), size, eol);
  LineStart whole{0, 0};
  size_t from = 0;
  bool at_end = false;
  while (fits(size, LinesIn(text.Data(), size, lines, eol))) {
    whole = LastWholeLineStart(text.Data(), from, size, lines, whole, eol);
    if (size + 1 >= text.Capacity()) {
      if (text.Capacity() >= limit) break;
      text.Grow(static_cast<size_t>(std::min<uint64_t>(limit, text.Capacity() * uint64_t{2})));
    }
    const size_t room = text.Capacity() - 1 - size;
    // A large piece comes in on every thread, each clearing its own fresh
    // pages as it reads.
    const size_t want = room < piece_ ? room : piece_;
    const size_t got = want >= kParallelPiece ? file_.ReadIntoInParallel(text.Data() + size, want)
                                              : file_.ReadInto(text.Data() + size, want);
    progress.Step("read");
    if (got == 0) {
      at_end = true;
      break;
    }
    lines += CountLineEnds(text.Data() + size, got, eol);
    progress.Step("line ends counted");
    from = size;
    size += got;
    progress.Reach(file_.Position());
  }

  const char* base = text.Data();
  size_t cut = size;
  uint64_t kept = LinesIn(base, size, lines, eol);
  if (!at_end || !fits(size, kept)) {
    // Walk on from the last known whole line while the lines still fit.
    cut = whole.at;
    kept = whole.lines;
    for (size_t at = whole.at; at < size;) {
      const char* const cr = FindCarriageReturn(base + at, base + size, eol);
      size_t end;
      if (cr != base + size) {
        if (!TerminatorKnown(cr, base + size, at_end, eol)) break;  // its LF may still come
        end = static_cast<size_t>(AfterTerminator(cr, base + size, eol) - base);
      } else {
        if (!at_end) break;
        end = size;  // the last line, without a line end
      }
      if (!fits(end, kept + 1)) break;
      cut = end;
      ++kept;
      at = end;
    }
    if (cut == 0) RaiseOutOfMemory();  // a line longer than memory allows
  }
  carry_.assign(base + cut, size - cut);
  progress.Step("cut at a line end");
  // The tables of a first split built with the records are the chunk's
  // too: a chunk that leaves no room for them (one cut at the limit) has
  // its records built in the file's order.
  if (!fits(cut + list.SplitBytes(), kept)) list.SplitWhenBuilt(0);
  list.SetEncoding(file_.TextEncoding());
  // A chunk that is not the whole list is written out as a run, texts and all.
  if (!AtEnd()) list.DropTextsInPrefixWhenBuilt(nullptr);
  list.Adopt(text.Release(cut + 1), cut, after_each_line, eol, progress);
}

void LoadWordListWithin(WordList& list, InputFile& file, uint64_t budget, StageProgress& progress,
                        const std::function<void()>& after_each_line) {
  const MemoryPlan plan = PlanOf(budget);
  const uint64_t size = file.SizeHint();
  if (size > 0 && SurelyFits(size, plan.chunk)) {
    LoadWordList(list, file, progress, after_each_line);
    return;
  }
  // The text and one record at least: known before a byte is read.
  if (size + 1 + kRecordBytes > plan.chunk) RaiseOutOfMemory();
  ChunkReader reader(file, plan.piece);
  reader.Next(list, plan.chunk, progress, after_each_line);
  if (!reader.AtEnd()) {
    list.Clear();
    RaiseOutOfMemory();
  }
}

// ---- Runs ----

namespace {

// Where the runs go: beside the output when it is a file (or is yet to be
// one), else beside the list, else (both pipes or devices, as standard
// input and output are) in the temporary folder.
std::string FolderOfRuns(const std::string& output, const std::string& list) {
  auto a_file = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
  };
  if (a_file(output)) return FolderOfTarget(output);
  if (a_file(list)) return FolderOfTarget(list);
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Lines gathered into one block, handed to a sink (anything with
// Write(data, n)) whenever the block is full.
class LineBlock {
 public:
  LineBlock(size_t capacity, LineEnd eol, Encoding encoding = Encoding::kCp1252)
      : data_(MakePageArray<char>(capacity)),
        capacity_(capacity),
        terminator_(Terminator(eol)),
        utf8_(encoding == Encoding::kUtf8) {}

  // The line and its terminator (CR LF, or LF), lowered when asked.
  template <typename Sink>
  void Add(const char* line, size_t n, bool lower, Sink& sink) {
    const size_t t = terminator_.size();
    if (lower && utf8_) return AddLoweredUtf8(line, n, sink);
    if (used_ + n + t > capacity_) {
      Flush(sink);
      if (n + t > capacity_) {
        AddLong(line, n, lower, sink);
        return;
      }
    }
    char* p = data_.get() + used_;
    if (lower) {
      LowerCaseBytes(line, p, n);
    } else {
      memcpy(p, line, n);
    }
    p[n] = terminator_[0];
    if (t == 2) p[n + 1] = terminator_[1];
    used_ += n + t;
  }

  template <typename Sink>
  void Flush(Sink& sink) {
    if (used_ > 0) sink.Write(data_.get(), used_);
    used_ = 0;
  }

 private:
  // A line longer than the block, in block-sized pieces.
  template <typename Sink>
  void AddLong(const char* line, size_t n, bool lower, Sink& sink) {
    while (n > 0) {
      const size_t take = n < capacity_ ? n : capacity_;
      if (lower) {
        LowerCaseBytes(line, data_.get(), take);
      } else {
        memcpy(data_.get(), line, take);
      }
      sink.Write(data_.get(), take);
      line += take;
      n -= take;
    }
    sink.Write(terminator_.data(), terminator_.size());
  }

  // A UTF-8 line lowered: its length may change.
  template <typename Sink>
  void AddLoweredUtf8(const char* line, size_t n, Sink& sink) {
    const size_t room = LowerUtf8Room(n) + terminator_.size();
    if (used_ + room > capacity_) {
      Flush(sink);
      if (room > capacity_) {
        std::vector<char> lowered(room);
        sink.Write(lowered.data(), LowerUtf8(line, n, lowered.data()));
        sink.Write(terminator_.data(), terminator_.size());
        return;
      }
    }
    char* p = data_.get() + used_;
    const size_t m = LowerUtf8(line, n, p);
    memcpy(p + m, terminator_.data(), terminator_.size());
    used_ += m + terminator_.size();
  }

  PageArray<char> data_;
  size_t capacity_;
  std::string_view terminator_;
  bool utf8_;
  size_t used_ = 0;
};

// Writes the list's lines in their order, each followed by CR LF.
void WriteRun(const WordList& list, RunFile& run, LineBlock& block) {
  auto records = list.Records();
  // The lines lie in file order, the records in sorted order: fetch the
  // text a few lines ahead.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i + kAhead < records.size()) __builtin_prefetch(list.TextOf(records[i + kAhead]).data());
    const std::string_view line = list.TextOf(records[i]);
    block.Add(line.data(), line.size(), false, run);
  }
  block.Flush(run);
}

// The order ranks of a text's first eight bytes, big-endian, zero-padded:
// comparing two of these compares the texts' first eight characters.
uint64_t RankPrefix(const char* text, size_t length, const uint8_t* ranks) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < length ? ranks[static_cast<uint8_t>(text[i])] : 0u);
  return prefix;
}

// A run being merged: a window on its bytes, read in large steps, and the
// line at its head.
struct RunCursor {
  RunFile* run = nullptr;
  LineEnd eol = LineEnd::kCr;                // the rule the run's lines were written by
  const uint8_t* ranks = kOrderRank.data();  // the order of their bytes
  PageArray<char> window;
  size_t capacity = 0;
  size_t begin = 0, end = 0;  // the window's unread bytes
  uint64_t next_read = 0;     // the run's offset of the next byte to read
  const char* line = nullptr;
  size_t length = 0;
  uint64_t prefix = 0;
  bool done = false;
};

// Reads more of the run into the window, keeping its unread bytes; false
// when the run has no more.
bool Refill(RunCursor& c) {
  const size_t left = c.end - c.begin;
  if (c.next_read >= c.run->Size()) {
    if (left > 0) RaiseSystemError(EIO);  // a run cut short
    return false;
  }
  if (left == c.capacity) {
    // One line fills the window: make it larger.
    auto larger = MakePageArray<char>(c.capacity * 2);
    memcpy(larger.get(), c.window.get() + c.begin, left);
    c.window = std::move(larger);
    c.capacity *= 2;
  } else if (left > 0) {
    memmove(c.window.get(), c.window.get() + c.begin, left);
  }
  c.begin = 0;
  c.end = left;
  const size_t got = c.run->ReadAt(c.window.get() + left, c.capacity - left, c.next_read);
  if (got == 0) RaiseSystemError(EIO);
  c.next_read += got;
  c.end += got;
  c.run->Release(c.next_read);
  return true;
}

// Moves the cursor to the run's next line; false when there is none.
bool Advance(RunCursor& c) {
  for (;;) {
    char* base = c.window.get();
    const char* const end = base + c.end;
    const char* cr = FindCarriageReturn(base + c.begin, end, c.eol);
    // A run's lines end in CR LF (or LF): a line is whole once its LF is in.
    if (cr != end && (c.eol == LineEnd::kLf || cr + 1 != end)) {
      c.line = base + c.begin;
      c.length = static_cast<size_t>(cr - c.line);
      c.begin = static_cast<size_t>(AfterTerminator(cr, end, c.eol) - base);
      c.prefix = RankPrefix(c.line, c.length, c.ranks);
      return true;
    }
    if (!Refill(c)) {
      c.done = true;
      return false;
    }
  }
}

// The order of two heads: the rank prefixes decide most; equal prefixes
// mean equal first eight characters.
inline bool HeadLess(const RunCursor& a, const RunCursor& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.length <= 8 || b.length <= 8) return a.length < b.length;
  const size_t n = std::min(a.length, b.length);
  for (size_t i = 8; i < n; ++i) {
    const uint8_t ra = a.ranks[static_cast<uint8_t>(a.line[i])], rb = a.ranks[static_cast<uint8_t>(b.line[i])];
    if (ra != rb) return ra < rb;
  }
  return a.length < b.length;
}

// A tournament over the runs' heads. Leaf i is node k + i, node n plays
// the winners of its children 2n and 2n + 1 and keeps the loser; the winner
// of it all has the smallest head. A finished run loses every match.
class LoserTree {
 public:
  explicit LoserTree(const std::vector<RunCursor>& runs) : runs_(runs), k_(runs.size()), loser_(runs.size()) {
    winner_ = k_ == 1 ? 0 : Play(1);
  }

  size_t Winner() const { return winner_; }

  // The winner's head moved on: plays its way up again.
  void Replay() {
    size_t w = winner_;
    for (size_t n = (w + k_) / 2; n >= 1; n /= 2)
      if (Less(loser_[n], w)) std::swap(loser_[n], w);
    winner_ = w;
  }

 private:
  bool Less(size_t a, size_t b) const {
    const RunCursor& x = runs_[a];
    const RunCursor& y = runs_[b];
    if (x.done || y.done) return !x.done;
    return HeadLess(x, y);
  }

  size_t Play(size_t n) {
    if (n >= k_) return n - k_;
    size_t a = Play(2 * n), b = Play(2 * n + 1);
    if (Less(b, a)) std::swap(a, b);
    loser_[n] = b;
    return a;
  }

  const std::vector<RunCursor>& runs_;
  size_t k_;
  std::vector<size_t> loser_;
  size_t winner_;
};

// Merges the runs, calling emit(line, length) for each line in order; a
// line equal to the one before it is dropped when asked. The runs' windows
// share `memory`. Progress counts the runs' bytes.
template <typename Emit>
void MergeRuns(const std::vector<RunFile*>& runs, LineEnd eol, const uint8_t* ranks, uint64_t memory,
               bool kill_duplicates, StageProgress& progress, Emit emit) {
  if (runs.empty()) return;
  const size_t window = PageRound(static_cast<size_t>(Clamp(memory / runs.size(), kMinimumWindow, kMaximumWindow)));
  std::vector<RunCursor> cursors(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    cursors[i].run = runs[i];
    cursors[i].eol = eol;
    cursors[i].ranks = ranks;
    cursors[i].window = MakePageArray<char>(window);
    cursors[i].capacity = window;
    Advance(cursors[i]);
  }
  LoserTree tree(cursors);
  std::string previous;  // the last line emitted, when repeats are dropped
  uint64_t previous_prefix = 0;
  bool have_previous = false;
  uint64_t merged = 0;  // bytes not yet reported
  constexpr uint64_t kReportBytes = 1 << 20;
  for (;;) {
    RunCursor& head = cursors[tree.Winner()];
    if (head.done) break;
    const bool repeat = kill_duplicates && have_previous && head.prefix == previous_prefix &&
                        head.length == previous.size() && memcmp(head.line, previous.data(), head.length) == 0;
    if (!repeat) {
      emit(head.line, head.length);
      if (kill_duplicates) {
        previous.assign(head.line, head.length);
        previous_prefix = head.prefix;
        have_previous = true;
      }
    }
    merged += head.length + Terminator(eol).size();
    if (merged >= kReportBytes) {
      progress.Advance(merged);
      merged = 0;
    }
    Advance(head);
    tree.Replay();
  }
  progress.Advance(merged);
}

// How many runs one merge takes.
size_t FanIn(const MemoryPlan& plan) {
  const uint64_t n = plan.merge / kMinimumWindow;
  return n < 2 ? 2 : static_cast<size_t>(n);
}

}  // namespace

// ---- ExternalSort ----

namespace {
// Room left after `bytes` come off `budget`.
uint64_t Less(uint64_t budget, uint64_t bytes) { return budget > bytes ? budget - bytes : 0; }
}  // namespace

ExternalSort::ExternalSort(const std::string& path, uint64_t budget, bool files_take_budget, ReadMode mode,
                           const std::string& output)
    : ExternalSort(std::vector<std::string>{path}, budget, files_take_budget, mode, output) {}

ExternalSort::ExternalSort(const std::vector<std::string>& paths, uint64_t budget, bool files_take_budget,
                           ReadMode mode, const std::string& output)
    : path_(paths.at(0)),
      output_(output.empty() ? paths.at(0) : output),
      budget_(budget),
      files_take_budget_(files_take_budget),
      file_(std::make_unique<InputFile>(paths, mode)),
      size_(file_->SizeHint()) {
  eol_ = file_->LineEnds();
  encoding_ = file_->TextEncoding();
  output_compression_ = !mode.decompress ? Compression::kNone
                        : output.empty() ? file_->Compressed()
                                         : CompressionOfName(output);
  // The sorted file is as large as the list.
  if (files_take_budget_) budget_ = Less(budget_, size_);
}

ExternalSort::~ExternalSort() = default;

bool ExternalSort::SurelyInMemory() const { return size_ > 0 && SurelyFits(size_, PlanOf(budget_).chunk); }

void ExternalSort::Load(WordList& list, StageProgress& progress, ListBuffers* spare) {
  if (SurelyInMemory()) {
    // Sure to fit at a record a byte, but the tables of a first split come
    // on top: where those might not fit too, the records go in file order.
    const uint64_t chunk = PlanOf(budget_).chunk, tables = list.SplitBytes();
    if (tables > 0 && (tables >= chunk || !SurelyFits(size_, chunk - tables))) list.SplitWhenBuilt(0);
    LoadWordList(list, *file_, progress, {}, spare);
    file_.reset();
    return;
  }
  // The chunks take the budget: nothing is kept aside.
  if (spare) *spare = ListBuffers{};
  // The runs hold the whole list again.
  if (files_take_budget_) budget_ = Less(budget_, size_);
  const MemoryPlan plan = PlanOf(budget_);
  if (plan.chunk < kMinimumChunk) RaiseOutOfMemory();
  auto reader = std::make_unique<ChunkReader>(*file_, plan.piece);
  reader->Next(list, plan.chunk, progress);
  if (reader->AtEnd()) {
    // All of it fits after all.
    file_.reset();
    return;
  }
  reader_ = std::move(reader);
  active_ = true;
}

void ExternalSort::MakeRuns(WordList& list, bool kill_duplicates, StageProgress& progress) {
  const MemoryPlan plan = PlanOf(budget_);
  folder_ = FolderOfRuns(output_, path_);
  // The runs hold the whole file again.
  CheckRoom(folder_, size_);
  // Runs open at once, a pass's merged run among them: what the descriptor
  // limit leaves, less a few for the new file and its folder.
  constexpr size_t kSpareDescriptors = 2;
  const size_t free = FreeDescriptors();
  if (free < kSpareDescriptors + 3) RaiseSystemError(EMFILE);
  const size_t most_open = free - kSpareDescriptors;
  const size_t fan_in = std::min(FanIn(plan), most_open - 1);
  LineBlock block(plan.out_block, eol_);
  // Merges the `take` smallest runs into one.
  auto merge_smallest = [&](size_t take) {
    std::stable_sort(runs_.begin(), runs_.end(), [](const auto& a, const auto& b) { return a->Size() < b->Size(); });
    std::vector<RunFile*> inputs;
    for (size_t i = 0; i < take; ++i) inputs.push_back(runs_[i].get());
    auto merged = std::make_unique<RunFile>(folder_);
    MergeRuns(inputs, eol_, Ranks(), plan.merge, kill_duplicates, StageProgress::None(),
              [&](const char* line, size_t n) { block.Add(line, n, false, *merged); });
    block.Flush(*merged);
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(take));
    runs_.push_back(std::move(merged));
  };
  for (;;) {
    QuickSort(list, 0, list.LastIndex());
    if (kill_duplicates) RemoveDuplicates(list);
    runs_.push_back(std::make_unique<RunFile>(folder_));
    WriteRun(list, *runs_.back(), block);
    progress.Reach(reader_->Consumed());
    list.Clear();
    if (reader_->AtEnd()) break;
    // As many runs open as the limit allows, the merged one of a pass to
    // come included: the smaller half of them become one.
    if (runs_.size() + 1 >= most_open) merge_smallest(std::min(fan_in, runs_.size() / 2 + 1));
    reader_->Next(list, plan.chunk, progress);
  }
  reader_.reset();
  file_.reset();

  // More runs than one merge takes: merge the smallest together, just
  // enough of them that the rest can be merged at once.
  while (runs_.size() > fan_in) merge_smallest(std::min(fan_in, runs_.size() - fan_in + 1));
}

uint64_t ExternalSort::RunBytes() const {
  uint64_t bytes = 0;
  for (const auto& run : runs_) bytes += run->Size();
  return bytes;
}

void ExternalSort::Merge(bool kill_duplicates, bool lowercase, StageProgress& progress) {
  const MemoryPlan plan = PlanOf(budget_);
  OutputFile out(output_, output_compression_);
  LineBlock block(plan.out_block, eol_, encoding_);
  std::vector<RunFile*> inputs;
  for (const auto& run : runs_) inputs.push_back(run.get());
  MergeRuns(inputs, eol_, Ranks(), plan.merge, kill_duplicates, progress,
            [&](const char* line, size_t n) { block.Add(line, n, lowercase, out); });
  block.Flush(out);
  out.Commit();
  runs_.clear();
}

}  // namespace tarvik
