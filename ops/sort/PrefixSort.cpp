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

constexpr size_t kDigits = kSplitDigits;  // a split looks at 16 bits at a time
constexpr size_t kBucketAhead = 8;        // records a bucket of the byte-wise sort fetches ahead
constexpr size_t kFetchAhead = 32;        // records a part's scan fetches the texts of ahead
constexpr size_t kFewDigits = 256;        // at most this many digits present: a split takes more bits
constexpr unsigned kWideBits = 12;        // the digit of such a split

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
    const size_t parts = std::clamp<size_t>(tuning.parts, 1, 16384);
    // A split closes a part once it holds `target` records, and gives a
    // heavier digit a part of its own: at most 2 x parts + 1 parts.
    most_parts_ = 2 * parts + 2;
    parts_ = parts;
    if (n_ >= tuning.parallel_minimum && threads_ > 1) {
      // A histogram is 256 KB: one for each 256 Ki records at most, so a
      // small list (a letter bucket) does not pay for every thread's.
      counters_ = std::clamp<size_t>(n_ >> 18, 1, threads_);
      histograms_ = MakePageArray<uint32_t>(counters_ * kDigits);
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
  }

  // `first`: the split the records already stand in, when they were
  // built in it (WordList::SplitWhenBuilt); its parts are sorted at once.
  void Sort(const FirstSplit& first) {
    if (n_ < 2 || !histograms_) {
      SortPart({0, n_, 0, 0, 0, false});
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

  // Sorts on the prefixes: byte by byte from the top (an American flag
  // sort, in place), small ranges by comparisons.
  static void SortByPrefix(LineRecord* v, size_t n, int shift = 56) {
    if (n <= 128) {
      SortSmall(v, n);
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
      if (count[b] > 1) SortByPrefix(v + at, count[b], shift - 8);
  }

  static void SortSmall(LineRecord* v, size_t n) {
    if (n < 2) return;
    if (n <= 16) {
      for (size_t i = 1; i < n; ++i) {
        LineRecord x = v[i];
        size_t j = i;
        for (; j > 0 && x.prefix < v[j - 1].prefix; --j) v[j] = v[j - 1];
        v[j] = x;
      }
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
  void SortPart(const Range& part) {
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
    if (part.bits < 64) SortByPrefix(v_ + part.lo, part.hi - part.lo, 56 - static_cast<int>(part.bits & ~7u));
    frames[depth++] = {part.lo, part.hi, part.lo, part.lo, part.level, part.word0, part.level > 0};
    while (depth > 0) {
      Frame& f = frames[depth - 1];
      const size_t a = f.next;
      if (a >= f.hi) {
        if (f.restores) Restore(f.lo, f.hi, f.restore);
        --depth;
        continue;
      }
      const size_t word_end = 8 * (f.level + 1);
      // A tie loads the next word of each text, which lies anywhere in the
      // buffer: fetch it for the tied records a little ahead of the scan.
      if (f.ahead < a + 1) f.ahead = a + 1;
      for (const size_t until = std::min(f.hi, a + kFetchAhead); f.ahead < until; ++f.ahead) {
        const LineRecord& x = v_[f.ahead];
        if (x.prefix == v_[f.ahead - 1].prefix && (x.packed & WordList::kLongLine) > word_end) {
          __builtin_prefetch(text_ + (x.packed >> 24) + word_end);
          __builtin_prefetch(text_ + (v_[f.ahead - 1].packed >> 24) + word_end);
        }
      }
      const uint64_t word = v_[a].prefix;
      size_t b = a + 1;
      while (b < f.hi && v_[b].prefix == word) ++b;
      f.next = b;
      if (b - a < 2) continue;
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
      SortByPrefix(v_ + a, b - a);
      frames[depth++] = {a, b, a, a, level, word, true};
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
      Count(v, length, digit);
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
      CountSmall(v, length, digits, wide);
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
    const size_t marks = std::min<size_t>(threads_, counters_ * kDigits * sizeof(uint32_t) / (kWords * 8));
    uint64_t* seen = reinterpret_cast<uint64_t*>(histograms_.get());
    ParallelFor(marks, [&](size_t t) {
      uint64_t* own = seen + t * kWords;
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
      for (size_t t = 0; t < marks; ++t) any |= seen[t * kWords + w];
      for (; any != 0; any &= any - 1) {
        if (distinct == kFewDigits) return 0;
        rank_of_[w * 64 + static_cast<size_t>(std::countr_zero(any))] = static_cast<uint8_t>(distinct++);
      }
    }
    return distinct;
  }

  // The histogram of digit(x) over v[0, length), summed into histograms_[0, kDigits).
  template <typename Digit>
  void Count(const LineRecord* v, size_t length, Digit digit) {
    ParallelFor(counters_, [&](size_t t) {
      uint32_t* counts = histograms_.get() + t * kDigits;
      std::fill(counts, counts + kDigits, 0u);
      const size_t lo = length * t / counters_, hi = length * (t + 1) / counters_;
      for (size_t i = lo; i < hi; ++i) ++counts[digit(v[i])];
    });
    for (size_t t = 1; t < counters_; ++t)
      for (size_t d = 0; d < kDigits; ++d) histograms_[d] += histograms_[t * kDigits + d];
  }

  // The same for digits below `digits` (at most 1 << kWideBits), whose
  // histograms are small enough for every thread to keep one.
  template <typename Digit>
  void CountSmall(const LineRecord* v, size_t length, size_t digits, Digit digit) {
    const size_t counters = std::min<size_t>(threads_, counters_ * kDigits / digits);
    ParallelFor(counters, [&](size_t t) {
      uint32_t* counts = histograms_.get() + t * digits;
      std::fill(counts, counts + digits, 0u);
      const size_t lo = length * t / counters, hi = length * (t + 1) / counters;
      for (size_t i = lo; i < hi; ++i) ++counts[digit(v[i])];
    });
    for (size_t t = 1; t < counters; ++t)
      for (size_t d = 0; d < digits; ++d) histograms_[d] += histograms_[t * digits + d];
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
    SplitInPlace(
        v_ + r.lo, start_.get(), parts, [&](const LineRecord& x) { return part_of_[digit(x)]; }, scratch_);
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

  // Sorts tasks_[0, count) on all threads, the largest first.
  void SortParts(size_t count) {
    if (count == 0) return;
    std::sort(tasks_.get(), tasks_.get() + count,
              [](const Range& a, const Range& b) { return a.hi - a.lo > b.hi - b.lo; });
    std::atomic<size_t> next{0};
    ParallelFor(std::min(threads_, count), [&](size_t) {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        SortPart(tasks_[i]);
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
  PageArray<uint32_t> histograms_;
  PageArray<uint16_t> part_of_;
  PageArray<uint8_t> rank_of_;  // a digit's rank among those present, when few are
  PageArray<size_t> start_;
  PageArray<uint8_t> single_;
  PageArray<size_t> split_;
  SplitScratch scratch_;
  PageArray<Range> big_;
  PageArray<Range> tasks_;
};

}  // namespace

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
