#include "sort/PrefixSort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "io/CodePage.h"
#include "sort/QuickSortCore.h"
#include "sort/RadixSplit.h"
#include "sys/PageMemory.h"
#include "sys/Parallel.h"

namespace tarvik {
namespace {

constexpr size_t kDigits = kSplitDigits;             // a split looks at 16 bits at a time
constexpr size_t kBucketAhead = 8;                   // records a bucket of the byte-wise sort fetches ahead
constexpr size_t kFetchAhead = 32;                   // records a part's scan fetches the texts of ahead, at least
constexpr size_t kFetchBlock = 128;                  // records it looks at for ties in one go
constexpr size_t kSplitAhead = 16;                   // records a part of the one-thread split fetches ahead
constexpr size_t kSmallSort = 128;                   // ranges the byte-wise sort leaves to comparisons
constexpr size_t kCopySmall = 64;                    // ranges the sort through a scratch leaves to an insertion sort
constexpr size_t kInsertionMost = 64;                // ranges comparisons sort by insertion (few move far after a byte)
constexpr size_t kWideMinimum = size_t{1} << 14;     // ranges the scratch sort splits on 16 bits at first
constexpr size_t kNarrowMost = 0xFFFF;               // ranges whose wide counters fit 16 bits
constexpr size_t kScratchMinimum = size_t{1} << 20;  // lists with fewer records get no scratch
constexpr size_t kScratchMost = size_t{1} << 19;     // records of one thread's scratch at most (8 MB)
constexpr size_t kScratchTotal = size_t{1} << 20;    // records of all threads' scratch at most (16 MB)
constexpr size_t kScratchAutoMost = kNarrowMost;     // records of one thread's scratch chosen from the list's size
constexpr size_t kFewDigits = 256;                   // at most this many digits present: a split takes more bits
constexpr unsigned kWideBits = 12;                   // the digit of such a split

// Records [lo, hi) agree on every word before `level` and on the first
// `bits` bits of word `level`, which their prefixes hold; when level > 0
// they also share `word0`, their real prefix, which is put back at the end.
// `by_length`: their texts end before any difference, so only the lengths
// are left to order.
struct Range {
  size_t lo, hi;
  uint32_t level, bits;
  uint64_t word0;
  bool by_length;
};

class Sorter {
 public:
  Sorter(WordList& list, LineRecord* v, size_t n, StageProgress& progress, const PrefixSortTuning& tuning)
      : list_(list), text_(list.Text()), v_(v), n_(n), progress_(progress) {
    threads_ = tuning.threads ? tuning.threads : ThreadPool::Instance().Threads();
    if (threads_ < 1) threads_ = 1;
    words_ = tuning.words < 1 ? 1 : static_cast<size_t>(tuning.words);
    big_minimum_ = std::max(tuning.parallel_minimum, n / (2 * threads_));
    if (big_minimum_ < 2) big_minimum_ = 2;
    size_t parts = std::clamp<size_t>(tuning.parts, 1, 16384);
    // One thread splits once into parts that fit L2 with their scratch.
    if (threads_ == 1 && tuning.parts == PrefixSortTuning{}.parts) parts = std::clamp<size_t>(n_ / 4096, parts, 16384);
    // A split closes a part once it holds `target` records, and gives a
    // heavier digit a part of its own: at most 2 x parts + 1 parts.
    most_parts_ = 2 * parts + 2;
    parts_ = parts;
    if (n_ >= tuning.parallel_minimum) {
      // A histogram is 256 KB: one for each 256 Ki records at most, so a
      // small list (a letter bucket) does not pay for every thread's.
      counters_ = std::clamp<size_t>(n_ >> 18, 1, threads_);
      part_of_ = MakePageArray<uint16_t>(kDigits);
      rank_of_ = MakePageArray<uint8_t>(kDigits);
      start_ = MakePageArray<size_t>(most_parts_ + 1);
      single_ = MakePageArray<uint8_t>(most_parts_);
      split_ = MakePageArray<size_t>(SplitScratch::Words(most_parts_, threads_));
      scratch_ = SplitScratch::In(split_.get(), most_parts_, threads_);
      // Big ranges waiting are disjoint and each holds more than n / (2 x
      // threads) records.
      big_ = MakePageArray<Range>(2 * threads_ + 4);
      tasks_ = MakePageArray<Range>(most_parts_);
    }
    // A scratch for each thread, in all no more than a byte a line and
    // kScratchTotal: small lists such as a letter bucket keep the in-place
    // sort and their peak. Each thread's 256 KB of counters for 16-bit
    // digits are touched only for ranges of kWideMinimum records, which
    // only lists of 256 Ki records a thread reach.
    spare_records_ = tuning.scratch;
    if (spare_records_ == PrefixSortTuning::kScratchAuto) {
      spare_records_ = AutoScratch(n_, threads_);
      // A list that gave back text for the scratch gets no more than that,
      // less what the program itself takes: its peak stays the load's.
      if (list.TextsInPrefixDropped()) {
        const size_t each = list.RoomGivenBack() / threads_ / sizeof(LineRecord);
        spare_records_ =
            std::min(spare_records_, each > WideRecords(spare_records_) ? each - WideRecords(spare_records_) : 0);
      }
    }
    wide_records_ = WideRecords(spare_records_);
    if (spare_records_ > kSmallSort) {
      // Each thread's records, then its counters for SortByCopyWide.
      spare_ = MakePageArray<LineRecord>(threads_ * (spare_records_ + wide_records_));
    } else {
      spare_records_ = 0;
    }
    if (n_ >= tuning.parallel_minimum) {
      // The splits' histograms lie in the threads' scratch, idle while
      // a split runs, where each holds one of kDigits counters; else in
      // pages of their own.
      const size_t room = (spare_records_ + wide_records_) * sizeof(LineRecord);
      if (spare_ && room >= kDigits * sizeof(uint32_t)) {
        histogram_stride_ = room / sizeof(uint32_t);
        histograms_ = reinterpret_cast<uint32_t*>(spare_.get());
        counters_ = threads_;
      } else {
        own_histograms_ = MakePageArray<uint32_t>(counters_ * kDigits);
        histogram_stride_ = kDigits;
        histograms_ = own_histograms_.get();
      }
    }
  }

  // The records of each thread's scratch, for n records on `threads`:
  // in all no more than a byte a line and kScratchTotal.
  static size_t AutoScratch(size_t n, size_t threads) {
    return n < kScratchMinimum
               ? 0
               : std::min({kScratchMost, n / (16 * threads), kScratchTotal / threads, kScratchAutoMost});
  }

  // The records that SortByCopyWide's counters take beside a scratch of
  // `records`: 16 bits each where they fit.
  static size_t WideRecords(size_t records) {
    return kDigits * (records <= kNarrowMost ? sizeof(uint16_t) : sizeof(uint32_t)) / sizeof(LineRecord);
  }

  // `first`: the split the records already stand in, when they were
  // built in it (WordList::SplitWhenBuilt); its parts are sorted at once.
  void Sort(const FirstSplit& first) {
    if (n_ < 2 || histograms_ == nullptr) {
      SortPart({0, n_, 0, 0, 0, false}, Scratch(0));
      progress_.Advance(n_);
      return;
    }
    size_t waiting = 0;
    const size_t first_parts = first.single.size();
    if (first_parts > 0 && first_parts <= most_parts_ && first.start.size() == first_parts + 1 &&
        first.start[first_parts] == n_) {
      const size_t tasks =
          Place({0, n_, 0, 0, 0, false}, first.start.data(), first.single.data(), first_parts, 16, waiting);
      SortParts(tasks);
      progress_.Step("parts sorted");
    } else {
      big_[waiting++] = {0, n_, 0, 0, 0, false};
    }
    while (waiting > 0) {
      Range r = big_[--waiting];
      if (r.bits == 64) {
        NextWord(r);
        progress_.Step("next word loaded");
        if (r.by_length) {
          tasks_[0] = r;
          SortParts(1);
          progress_.Step("parts sorted");
        } else {
          big_[waiting++] = r;
        }
        continue;
      }
      size_t parts = Split(r, waiting);
      progress_.Step("radix split");
      SortParts(parts);
      progress_.Step("parts sorted");
    }
  }

 private:
  size_t Length(const LineRecord& r) const {
    const uint64_t stored = r.packed & WordList::kLongLine;
    return stored != WordList::kLongLine ? stored : list_.TextOf(r).size();
  }

  // Word `level` of a record's text.
  uint64_t Word(const LineRecord& r, size_t level) const {
    const size_t from = 8 * level;
    uint64_t length = r.packed & WordList::kLongLine;
    if (length == WordList::kLongLine && from + 8 > length) length = list_.TextOf(r).size();
    return RankWord(text_ + (r.packed >> 24), static_cast<size_t>(length), from, list_.Ranks());
  }

  // ---- one part, on one thread ----

  // The scratch of task k of a ParallelFor (null when there is none).
  LineRecord* Scratch(size_t k) const { return spare_ ? spare_.get() + k * (spare_records_ + wide_records_) : nullptr; }

  // Sorts on the prefixes, byte by byte from the top: a range that fits the
  // scratch by copying it back and forth (a counting scatter has no chain of
  // dependent loads), a larger one in place (an American flag sort), small
  // ranges by comparisons.
  void SortByPrefix(LineRecord* v, size_t n, LineRecord* scratch, int shift = 56) const {
    if (n <= kSmallSort) {
      SortSmall(v, n);
      return;
    }
    if (n <= spare_records_) {
      if (n >= kWideMinimum && shift >= 8) {
        if (spare_records_ <= kNarrowMost) {
          SortByCopyWide(v, scratch, n, shift, reinterpret_cast<uint16_t*>(scratch + spare_records_));
        } else {
          SortByCopyWide(v, scratch, n, shift, reinterpret_cast<uint32_t*>(scratch + spare_records_));
        }
      } else {
        SortByCopy(v, scratch, n, shift, true);
      }
      return;
    }
    size_t count[256];
    for (;;) {
      std::fill(count, count + 256, size_t{0});
      for (size_t i = 0; i < n; ++i) ++count[(v[i].prefix >> shift) & 0xFF];
      if (count[(v[0].prefix >> shift) & 0xFF] != n) break;
      if (shift == 0) return;  // all prefixes equal
      shift -= 8;              // all share this byte
    }
    size_t head[256], end[256];
    for (size_t b = 0, at = 0; b < 256; ++b) {
      head[b] = at;
      at += count[b];
      end[b] = at;
    }
    // Invariant: [start of bucket b, head[b]) holds elements of bucket b.
    for (size_t b = 0; b < 256; ++b) {
      while (head[b] < end[b]) {
        LineRecord x = v[head[b]];
        size_t d = (x.prefix >> shift) & 0xFF;
        while (d != b) {
          // Each bucket fills front to back, one of 256 streams no
          // hardware prefetcher follows: fetch a little ahead of it.
          __builtin_prefetch(v + head[d] + kBucketAhead, 1);
          std::swap(x, v[head[d]++]);
          d = (x.prefix >> shift) & 0xFF;
        }
        v[head[b]++] = x;
      }
    }
    if (shift == 0) return;
    for (size_t b = 0, at = 0; b < 256; at += count[b], ++b)
      if (count[b] > 1) SortByPrefix(v + at, count[b], scratch, shift - 8);
  }

  // SortByCopy's first step for a large range: the bytes at `shift` and
  // below it as one 16-bit digit, so that a range of password-like texts
  // (few values of each byte) is split as far in one scatter as in two.
  // `counts` has room for 2^16 counters, each of which holds n; the result
  // ends in v.
  template <typename Count>
  static void SortByCopyWide(LineRecord* v, LineRecord* to, size_t n, int shift, Count* counts) {
    const int low = shift - 8;
    std::fill(counts, counts + kDigits, Count{0});
    uint64_t least = ~uint64_t{0}, most = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t p = v[i].prefix;
      ++counts[(p >> low) & 0xFFFF];
      least = std::min(least, p);
      most = std::max(most, p);
    }
    auto digit = [low](uint64_t p) { return static_cast<size_t>((p >> low) & 0xFFFF); };
    if (counts[digit(v[0].prefix)] == n) {  // one digit: the byte-wise sort skips what all share
      SortByCopy(v, to, n, shift, true);
      return;
    }
    // The digits in use lie between the least and the most prefix's when
    // those agree above the digit.
    size_t first = 0, last = kDigits - 1;
    if (low + 16 >= 64 || (least >> (low + 16)) == (most >> (low + 16))) {
      first = digit(least);
      last = digit(most);
    }
    for (size_t d = first, at = 0; d <= last; ++d) {
      const Count c = counts[d];
      counts[d] = static_cast<Count>(at);
      at += c;
    }
    for (size_t i = 0; i < n; ++i) to[counts[digit(v[i].prefix)]++] = v[i];
    // Now counts[d] is the end of digit d's records in `to`.
    if (low == 0) {
      std::copy(to, to + n, v);
      return;
    }
    for (size_t d = first, begin = 0; d <= last; ++d) {
      const size_t end = counts[d];
      if (end - begin > 1) {
        SortByCopy(to + begin, v + begin, end - begin, low - 8, false);
      } else if (end - begin == 1) {
        v[begin] = to[begin];
      }
      begin = end;
    }
  }

  // The same order through a second array: the n records at `from` are
  // scattered by byte `shift` into `to`, and each bucket of more than one
  // record is sorted on from `to` back into `from`'s place. `home` says
  // whether `from` is where the sorted records must end (else `to` is).
  static void SortByCopy(LineRecord* from, LineRecord* to, size_t n, int shift, bool home) {
    if (n <= kCopySmall) {
      InsertionSort(from, n);
      if (!home) std::copy(from, from + n, to);
      return;
    }
    // The two halves are counted and scattered side by side: a run of
    // records with one byte then waits on one bucket's counter half as long.
    const size_t half = n / 2;
    uint32_t first[256], second[256];
    for (;;) {
      std::fill(first, first + 256, 0u);
      std::fill(second, second + 256, 0u);
      for (size_t i = 0; i < half; ++i) {
        ++first[(from[i].prefix >> shift) & 0xFF];
        ++second[(from[half + i].prefix >> shift) & 0xFF];
      }
      if (n & 1) ++second[(from[n - 1].prefix >> shift) & 0xFF];
      const size_t d = (from[0].prefix >> shift) & 0xFF;
      if (first[d] + second[d] != n) break;
      if (shift == 0) {  // all prefixes equal
        if (!home) std::copy(from, from + n, to);
        return;
      }
      shift -= 8;  // all share this byte
    }
    // Bucket b holds the first half's records of b, then the second's.
    size_t head[256], middle[256];
    uint32_t count[256];
    for (size_t b = 0, at = 0; b < 256; ++b) {
      head[b] = at;
      middle[b] = at + first[b];
      count[b] = first[b] + second[b];
      at += count[b];
    }
    for (size_t i = 0; i < half; ++i) {
      const LineRecord x = from[i], y = from[half + i];
      to[head[(x.prefix >> shift) & 0xFF]++] = x;
      to[middle[(y.prefix >> shift) & 0xFF]++] = y;
    }
    if (n & 1) to[middle[(from[n - 1].prefix >> shift) & 0xFF]++] = from[n - 1];
    // Now `to` holds the buckets in order.
    if (shift == 0) {
      if (home) std::copy(to, to + n, from);
      return;
    }
    for (size_t b = 0, at = 0; b < 256; at += count[b], ++b) {
      if (count[b] > 1) {
        SortByCopy(to + at, from + at, count[b], shift - 8, !home);
      } else if (count[b] == 1 && home) {
        from[at] = to[at];
      }
    }
  }

  static void InsertionSort(LineRecord* v, size_t n) {
    for (size_t i = 1; i < n; ++i) {
      LineRecord x = v[i];
      size_t j = i;
      for (; j > 0 && x.prefix < v[j - 1].prefix; --j) v[j] = v[j - 1];
      v[j] = x;
    }
  }

  static void SortSmall(LineRecord* v, size_t n) {
    if (n < 2) return;
    if (n <= kInsertionMost) {
      InsertionSort(v, n);
      return;
    }
    std::sort(v, v + n, [](const LineRecord& a, const LineRecord& b) { return a.prefix < b.prefix; });
  }

  // Records that agree on every word: the shorter text is a beginning of
  // the longer, so it comes first; equal lengths are equal texts.
  void SortByLength(size_t lo, size_t hi) {
    const size_t first = Length(v_[lo]);
    bool all_equal = true;
    for (size_t i = lo + 1; i < hi && all_equal; ++i) all_equal = Length(v_[i]) == first;
    if (all_equal) return;
    auto shorter = [this](const LineRecord& a, const LineRecord& b) { return Length(a) < Length(b); };
    HoareSorter<LineRecord, decltype(shorter)>(v_, shorter, 1)
        .Sort(static_cast<int64_t>(lo), static_cast<int64_t>(hi) - 1,
              QuickSortDepthLimit(static_cast<int64_t>(hi - lo)));
  }

  // Records whose texts agree on their first `from` bytes and still tie
  // after `words_` prefixes: QuickSort's sort, comparing from there on.
  void SortRest(size_t lo, size_t hi, size_t from) {
    auto less = [this, from](const LineRecord& a, const LineRecord& b) {
      const std::string_view ta = list_.TextOf(a), tb = list_.TextOf(b);
      const size_t n = std::min(ta.size(), tb.size());
      size_t i = from;
      while (i < n && ta[i] == tb[i]) ++i;
      if (i < n) return list_.Ranks()[static_cast<uint8_t>(ta[i])] < list_.Ranks()[static_cast<uint8_t>(tb[i])];
      return ta.size() < tb.size();
    };
    HoareSorter<LineRecord, decltype(less)>(v_, less, 1)
        .Sort(static_cast<int64_t>(lo), static_cast<int64_t>(hi) - 1,
              QuickSortDepthLimit(static_cast<int64_t>(hi - lo)));
  }

  void Restore(size_t lo, size_t hi, uint64_t word) {
    for (size_t i = lo; i < hi; ++i) v_[i].prefix = word;
  }

  // Sorts one part completely. A frame is a range sorted on its prefixes
  // whose runs of equal prefixes are taken in turn: a run whose texts go on
  // loads their next word and becomes a frame of its own; when a frame is
  // done its records get back the prefix of the frame below.
  void SortPart(const Range& part, LineRecord* scratch) {
    if (part.hi - part.lo < 2) {
      if (part.level > 0) Restore(part.lo, part.hi, part.word0);
      return;
    }
    if (part.by_length) {
      SortByLength(part.lo, part.hi);
      Restore(part.lo, part.hi, part.word0);
      return;
    }
    struct Frame {
      size_t lo, hi, next, ahead;
      size_t level;
      uint64_t restore;
      bool restores;
    };
    Frame frames[64];
    const size_t most_frames = std::min<size_t>(words_, 64);
    size_t depth = 0;
    // The part's records share their first `bits` bits: the byte-wise sort
    // starts at the first byte they may not share.
    if (part.bits < 64) SortByPrefix(v_ + part.lo, part.hi - part.lo, scratch, 56 - static_cast<int>(part.bits & ~7u));
    frames[depth++] = {part.lo, part.hi, part.lo, part.lo + 1, part.level, part.word0, part.level > 0};
    while (depth > 0) {
      Frame& f = frames[depth - 1];
      size_t a = f.next;
      if (a + 1 >= f.hi) {
        if (f.restores) Restore(f.lo, f.hi, f.restore);
        --depth;
        continue;
      }
      const size_t word_end = 8 * (f.level + 1);
      // A tie loads the next word of each text, which lies anywhere in the
      // buffer: fetch it for the tied records a block ahead of the scan.
      if (f.ahead < a + kFetchAhead) {
        for (const size_t until = std::min(f.hi, a + kFetchBlock); f.ahead < until; ++f.ahead) {
          const LineRecord& x = v_[f.ahead];
          if (x.prefix == v_[f.ahead - 1].prefix && (x.packed & WordList::kLongLine) > word_end) {
            __builtin_prefetch(text_ + (x.packed >> 24) + word_end);
            __builtin_prefetch(text_ + (v_[f.ahead - 1].packed >> 24) + word_end);
          }
        }
      }
      // Skip the records that tie with none, up to the end of what was
      // fetched ([f.next, f.ahead) is scanned, f.ahead > f.next).
      const size_t scanned = f.ahead - 1;
      while (a < scanned && v_[a].prefix != v_[a + 1].prefix) ++a;
      if (a == scanned) {
        f.next = a;  // the scan goes on from here with the next block fetched
        continue;
      }
      const uint64_t word = v_[a].prefix;
      size_t b = a + 2;
      while (b < f.hi && v_[b].prefix == word) ++b;
      f.next = b;
      // [a, b) agree on words 0 to f.level.
      uint64_t longest = 0;
      for (size_t i = a; i < b; ++i) longest = std::max<uint64_t>(longest, v_[i].packed & WordList::kLongLine);
      if (longest <= word_end) {
        SortByLength(a, b);
        continue;
      }
      if (depth == most_frames) {
        SortRest(a, b, word_end);
        continue;
      }
      const size_t level = f.level + 1;
      for (size_t i = a; i < b; ++i) v_[i].prefix = Word(v_[i], level);
      SortByPrefix(v_ + a, b - a, scratch);
      frames[depth++] = {a, b, a, a + 1, level, word, true};
    }
  }

  // ---- ranges split on all threads ----

  // Loads word r.level + 1 into the prefixes of r's records.
  void NextWord(Range& r) {
    const uint64_t word0 = r.level == 0 ? v_[r.lo].prefix : r.word0;
    const size_t level = r.level + 1, length = r.hi - r.lo;
    std::atomic<uint64_t> longest{0};
    ParallelFor(threads_, [&](size_t t) {
      const size_t lo = r.lo + length * t / threads_, hi = r.lo + length * (t + 1) / threads_;
      uint64_t most = 0;
      for (size_t i = lo; i < hi; ++i) {
        most = std::max<uint64_t>(most, v_[i].packed & WordList::kLongLine);
        v_[i].prefix = Word(v_[i], level);
      }
      uint64_t seen = longest.load(std::memory_order_relaxed);
      while (most > seen && !longest.compare_exchange_weak(seen, most, std::memory_order_relaxed)) {
      }
    });
    r.by_length = longest.load(std::memory_order_relaxed) <= 8 * level;
    r.level = static_cast<uint32_t>(level);
    r.bits = 0;
    r.word0 = word0;
  }

  // Splits r on the next 16 bits of its prefixes (fewer at the end of a
  // word) into parts of about equal size. Parts that share those bits and
  // are still big go back on the waiting list; the others become tasks.
  // Returns the number of tasks.
  size_t Split(const Range& r, size_t& waiting) {
    const unsigned bits = r.bits;
    const unsigned take = std::min(16u, 64 - bits);
    auto digit = [bits](const LineRecord& x) { return static_cast<size_t>((x.prefix << bits) >> 48); };
    const size_t length = r.hi - r.lo;
    LineRecord* v = v_ + r.lo;
    // Few digits present (the lines of a letter bucket share their first
    // letter up to its case): the digit becomes the rank of these 16 bits
    // among those present, followed by the next bits, so that one split
    // does the work of two or three.
    const size_t few = bits < 48 && FewDigits(v, length, digit) ? Present(v, length, digit) : 0;
    size_t distinct = few;
    if (few == 0) {
      Count(v, length, kDigits, digit);
      for (size_t d = 0; d < kDigits; ++d) distinct += histograms_[d] != 0;
    }
    if (distinct == 1) {
      // All share these bits too: nothing to move.
      Range same = r;
      same.bits += take;
      if (length >= big_minimum_) {
        big_[waiting++] = same;
        return 0;
      }
      tasks_[0] = same;
      return 1;
    }
    if (few > 1) {
      const unsigned rank_bits = static_cast<unsigned>(std::bit_width(few - 1));
      const unsigned more = std::min(kWideBits - rank_bits, 48 - bits);
      const uint8_t* rank_of = rank_of_.get();
      auto wide = [bits, more, rank_of](const LineRecord& x) {
        const size_t top = static_cast<size_t>((x.prefix << bits) >> 48);
        return (size_t{rank_of[top]} << more) | static_cast<size_t>((x.prefix << (bits + 16)) >> (64 - more));
      };
      const size_t digits = few << more;
      Count(v, length, digits, wide);
      return SplitOn(r, waiting, digits, 16 + more, wide);
    }
    return SplitOn(r, waiting, kDigits, take, digit);
  }

  // Whether a sample of r's records shows few digits.
  template <typename Digit>
  bool FewDigits(const LineRecord* v, size_t length, Digit digit) const {
    constexpr size_t kSample = 512;
    uint64_t seen[kDigits / 64] = {};
    size_t distinct = 0;
    for (size_t i = 0; i < kSample; ++i) {
      const size_t d = digit(v[length / kSample * i + (length % kSample) * i / kSample]);
      distinct += (seen[d / 64] >> (d % 64) & 1) == 0;
      seen[d / 64] |= uint64_t{1} << (d % 64);
    }
    return distinct <= kFewDigits / 2;
  }

  // The digits present in v[0, length), marked on every thread: when at
  // most kFewDigits are, rank_of_ holds their ranks and the count is
  // returned, else 0.
  template <typename Digit>
  size_t Present(const LineRecord* v, size_t length, Digit digit) {
    constexpr size_t kWords = kDigits / 64;
    // Each marking thread's bits in the histograms' room: packed when they
    // have pages of their own, else one in each.
    const bool packed = own_histograms_ != nullptr;
    const size_t marks =
        packed ? std::min<size_t>(threads_, counters_ * kDigits * sizeof(uint32_t) / (kWords * 8)) : counters_;
    const size_t stride = packed ? kWords : histogram_stride_ * sizeof(uint32_t) / sizeof(uint64_t);
    uint64_t* seen = reinterpret_cast<uint64_t*>(histograms_);
    ParallelFor(marks, [&](size_t t) {
      uint64_t* own = seen + t * stride;
      std::fill(own, own + kWords, uint64_t{0});
      const size_t lo = length * t / marks, hi = length * (t + 1) / marks;
      for (size_t i = lo; i < hi; ++i) {
        const size_t d = digit(v[i]);
        own[d / 64] |= uint64_t{1} << (d % 64);
      }
    });
    size_t distinct = 0;
    for (size_t w = 0; w < kWords; ++w) {
      uint64_t any = 0;
      for (size_t t = 0; t < marks; ++t) any |= seen[t * stride + w];
      for (; any != 0; any &= any - 1) {
        if (distinct == kFewDigits) return 0;
        rank_of_[w * 64 + static_cast<size_t>(std::countr_zero(any))] = static_cast<uint8_t>(distinct++);
      }
    }
    return distinct;
  }

  // The histogram of digit(x), one of `digits` (kDigits, or at most
  // 1 << kWideBits), over v[0, length), summed into histograms_[0, digits).
  // Each counting thread keeps a histogram of its own in histograms_: the
  // smaller they are, the more threads count, up to one each.
  template <typename Digit>
  void Count(const LineRecord* v, size_t length, size_t digits, Digit digit) {
    // Packed when they share pages of their own: the smaller, the more.
    const bool packed = own_histograms_ != nullptr;
    const size_t counters = packed ? std::min<size_t>(threads_, counters_ * kDigits / digits) : counters_;
    const size_t stride = packed ? digits : histogram_stride_;
    ParallelFor(counters, [&](size_t t) {
      uint32_t* counts = histograms_ + t * stride;
      std::fill(counts, counts + digits, 0u);
      const size_t lo = length * t / counters, hi = length * (t + 1) / counters;
      for (size_t i = lo; i < hi; ++i) ++counts[digit(v[i])];
    });
    for (size_t t = 1; t < counters; ++t)
      for (size_t d = 0; d < digits; ++d) histograms_[d] += histograms_[t * stride + d];
  }

  // Moves r's records into parts by digit(x), one of `digits`, which the
  // histogram counts; a part of one digit shares `digit_bits` more bits.
  // Returns the number of tasks (Place).
  template <typename Digit>
  size_t SplitOn(const Range& r, size_t& waiting, size_t digits, unsigned digit_bits, Digit digit) {
    size_t distinct = 0;
    const size_t parts = PlanSplit(
        r.hi - r.lo, parts_, [&](size_t d) { return d < digits ? size_t{histograms_[d]} : size_t{0}; }, part_of_.get(),
        start_.get(), single_.get(), distinct);
    auto part_of = [&](const LineRecord& x) { return part_of_[digit(x)]; };
    if (threads_ == 1) {
      SplitOnOneThread(v_ + r.lo, parts, part_of);
    } else {
      SplitInPlace(v_ + r.lo, start_.get(), parts, part_of, scratch_);
    }
    return Place(r, start_.get(), single_.get(), parts, digit_bits, waiting);
  }

  // The parts of r once split, [start[p], start[p + 1]) from r.lo, a part
  // of one digit sharing `digit_bits` more bits: those that share them and
  // are still big go back on the waiting list, the others become tasks.
  // Returns the number of tasks.
  size_t Place(const Range& r, const size_t* start, const uint8_t* single, size_t parts, unsigned digit_bits,
               size_t& waiting) {
    size_t tasks = 0;
    for (size_t p = 0; p < parts; ++p) {
      Range part = r;
      part.lo = r.lo + start[p];
      part.hi = r.lo + start[p + 1];
      if (single[p]) part.bits += digit_bits;
      if (single[p] && part.hi - part.lo >= big_minimum_) {
        big_[waiting++] = part;
      } else {
        tasks_[tasks++] = part;
      }
    }
    return tasks;
  }

  // SplitInPlace's work on one thread: the parts of v are start_[p] to
  // start_[p + 1]. Invariant: [start_[p], head[p]) holds records of part p,
  // for good. Each step puts the record at `at`, in what is left of its
  // part, at the head of its own part and takes the record that was there
  // in its place, to be looked at in a later sweep: every step places one
  // record, and each sweep at least half of those left. Steps do not wait
  // for each other, as the cycles of a cycle-leader permutation would.
  template <typename PartOf>
  void SplitOnOneThread(LineRecord* v, size_t parts, PartOf part_of) {
    size_t* head = scratch_.head;
    const size_t* end = start_.get() + 1;
    std::copy(start_.get(), start_.get() + parts, head);
    for (bool left = true; left;) {
      left = false;
      for (size_t p = 0; p < parts; ++p) {
        for (size_t at = head[p], stop = end[p]; at < stop; ++at) {
          const size_t k = part_of(v[at]);
          // The parts fill front to back, far more streams than the
          // hardware prefetcher follows: fetch a little ahead of each.
          __builtin_prefetch(v + head[k] + kSplitAhead, 1);
          std::swap(v[at], v[head[k]++]);
        }
        left |= head[p] < end[p];
      }
    }
  }

  // Sorts tasks_[0, count) on all threads, the largest first.
  void SortParts(size_t count) {
    if (count == 0) return;
    std::sort(tasks_.get(), tasks_.get() + count,
              [](const Range& a, const Range& b) { return a.hi - a.lo > b.hi - b.lo; });
    std::atomic<size_t> next{0};
    ParallelFor(std::min(threads_, count), [&](size_t k) {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        SortPart(tasks_[i], Scratch(k));
        progress_.Advance(tasks_[i].hi - tasks_[i].lo);
      }
    });
  }

  const WordList& list_;
  const char* text_;
  LineRecord* v_;
  size_t n_;
  StageProgress& progress_;
  size_t threads_ = 1, counters_ = 1, words_ = 64, big_minimum_ = 2, parts_ = 256, most_parts_ = 0;
  uint32_t* histograms_ = nullptr;  // counters_ histograms, histogram_stride_ apart
  size_t histogram_stride_ = 0;
  PageArray<uint32_t> own_histograms_;  // their pages, when not in the scratch
  PageArray<uint16_t> part_of_;
  PageArray<uint8_t> rank_of_;  // a digit's rank among those present, when few are
  PageArray<size_t> start_;
  PageArray<uint8_t> single_;
  PageArray<size_t> split_;
  SplitScratch scratch_;
  PageArray<Range> big_;
  PageArray<Range> tasks_;
  size_t spare_records_ = 0;
  size_t wide_records_ = 0;      // records SortByCopyWide's counters take after each thread's
  PageArray<LineRecord> spare_;  // threads_ x spare_records_
};

}  // namespace

size_t PrefixSortScratchBytes(size_t records) {
  const size_t threads = std::max<size_t>(1, ThreadPool::Instance().Threads());
  const size_t each = Sorter::AutoScratch(records, threads);
  return (each > kSmallSort ? threads * (each + Sorter::WideRecords(each)) * sizeof(LineRecord) : 0) + kProgramBytes;
}

void PrefixSort(WordList& list, int64_t Low, int64_t Hi, StageProgress& progress, const PrefixSortTuning& tuning) {
  if (Low >= Hi) {
    if (Low == Hi) progress.Advance(1);
    return;
  }
  // The records' first split holds for the whole list only.
  const bool whole = Low == 0 && static_cast<size_t>(Hi) + 1 == list.Size();
  const FirstSplit first = whole ? list.TakeFirstSplit() : FirstSplit{};
  Sorter sorter(list, list.Records().data() + Low, static_cast<size_t>(Hi - Low + 1), progress, tuning);
  sorter.Sort(first);
}

}  // namespace tarvik
