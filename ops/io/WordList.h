// The in-memory word list: the file's bytes in one buffer and one 16-byte
// record per line, so a list of millions of lines costs two allocations.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/CodePage.h"
#include "io/LineScanner.h"
#include "io/Utf8.h"
#include "sys/PageMemory.h"
#include "sys/Progress.h"

namespace tarvik {

// One line of the list. `prefix` holds the order ranks of the first eight
// bytes, big-endian and zero-padded, so most comparisons are one integer
// compare. `packed` holds the offset (40 bits) and the length (24 bits, with
// kLongLine meaning "longer: find the terminating CR in the buffer").
struct LineRecord {
  uint64_t prefix;
  uint64_t packed;
};
static_assert(sizeof(LineRecord) == 16);

// A line of at most eight bytes, each below 0x80, is its own rank prefix
// (such bytes rank as themselves, and no other byte ranks below 0x80): its
// record holds the whole text.
inline bool TextInPrefix(const LineRecord& r) {
  return (r.packed & 0xFFFFFF) <= 8 && (r.prefix & 0x8080808080808080ull) == 0;
}

// About what the program itself takes beside its lists (its own pages, the
// heap): text a list gives back pays for it first.
constexpr size_t kProgramBytes = size_t{7} << 20;

// The buffers of a list that a run loads after another (Mass Sort's
// buckets): the next list reuses their pages, which need not be faulted in
// and cleared by the system again.
struct ListBuffers {
  PageArray<char> text;
  PageArray<LineRecord> records;
};

// A sort's first split, on the top 16 bits of the prefixes: the records of
// part p lie at [start[p], start[p + 1]), the parts in digit order;
// single[p] when all of its records share those 16 bits.
struct FirstSplit {
  std::vector<size_t> start;
  std::vector<uint8_t> single;
};

// Digits of a split on 16 bits.
constexpr size_t kSplitDigits = size_t{1} << 16;

// Plans a split of n records into parts of about n / parts records, in
// digit order, where count_of(d) is the number whose digit is d: a digit
// that alone reaches the target gets a part of its own, so there are at
// most 2 x parts + 1. Fills part_of[d] for every digit, start[0, parts]
// and single[0, parts); returns the parts, and the digits seen in
// `distinct`.
template <typename CountOf>
size_t PlanSplit(size_t n, size_t parts_wanted, CountOf count_of, uint16_t* part_of, size_t* start, uint8_t* single,
                 size_t& distinct) {
  const size_t target = std::max<size_t>(1, (n + parts_wanted - 1) / parts_wanted);
  size_t parts = 0, in_part = 0, digits_in_part = 0, placed = 0;
  distinct = 0;
  start[0] = 0;
  for (size_t d = 0; d < kSplitDigits; ++d) {
    const size_t count = count_of(d);
    if (count == 0) {
      part_of[d] = static_cast<uint16_t>(parts);
      continue;
    }
    ++distinct;
    if (count >= target && in_part > 0) {
      single[parts] = digits_in_part == 1;
      start[++parts] = placed;
      in_part = digits_in_part = 0;
    }
    part_of[d] = static_cast<uint16_t>(parts);
    in_part += count;
    placed += count;
    ++digits_in_part;
    if (in_part >= target) {
      single[parts] = digits_in_part == 1;
      start[++parts] = placed;
      in_part = digits_in_part = 0;
    }
  }
  if (in_part > 0) {
    single[parts] = digits_in_part == 1;
    start[++parts] = placed;
  }
  return parts;
}

class WordList {
 public:
  static constexpr uint64_t kLongLine = 0xFFFFFF;

  // Sizes and indices are unsigned, as the storage's are. The one signed
  // value is the last index, QuickSort's classic upper bound: -1 when empty.
  // Number of elements (0 only when never filled).
  size_t Size() const { return count_; }
  int64_t LastIndex() const { return static_cast<int64_t>(count_) - 1; }

  std::string_view Element(size_t i) const { return TextOf(records_[i]); }
  std::string_view TextOf(const LineRecord& r) const;
  // The lines' bytes: a record's text starts at its offset.
  const char* Text() const { return text_.get(); }
  // Bytes of text, every line with its one CR.
  size_t TextSize() const { return text_size_; }

  std::span<LineRecord> Records() { return {records_.get(), count_}; }
  std::span<const LineRecord> Records() const { return {records_.get(), count_}; }
  // Drops every element from index n on (0 < n <= Size()).
  void Truncate(size_t n) {
    count_ = n;
    split_count_ = 0;
  }

  // One element holding the empty text.
  void Clear();
  // The same, handing the buffers to `spare`.
  void ClearInto(ListBuffers& spare);

  // Replaces the content with the lines of `from`, a UTF-8 list, each
  // lowered by Unicode's mapping (LowerUtf8), in the same order.
  void AssignLoweredUtf8(const WordList& from);

  // The rule the lines were read by, which Save writes them by.
  LineEnd LineEnds() const { return eol_; }
  // How the bytes are characters: it orders the lines (Windows-1252's
  // Unicode values, or a UTF-8 list's bytes) and says how to lower them.
  // Set before the lines come in: Load takes the file's, Adopt keeps it.
  Encoding TextEncoding() const { return encoding_; }
  void SetEncoding(Encoding encoding) { encoding_ = encoding; }
  // The order rank of each byte under the encoding.
  const uint8_t* Ranks() const { return encoding_ == Encoding::kUtf8 ? kByteRank.data() : kOrderRank.data(); }

  // Replaces the content with the lines of the first `size` bytes of
  // `text`, which has room for one byte more; as Load does with the bytes
  // it read (no bytes leave the list reset), its lines ended by the rule
  // `eol`. `steps` hears when the lines are counted and when their records
  // are built. The records go into `spare`'s when those have room.
  void Adopt(PageArray<char> text, size_t size, const std::function<void()>& after_each_line = {},
             LineEnd eol = LineEnd::kCr, StageProgress& steps = StageProgress::None(), ListBuffers* spare = nullptr);

  // Asks the next Adopt, when it builds a large list's records on every
  // thread, to put them straight into the parts of a sort's first split
  // (of about `parts` parts), instead of in the file's order: the sort then
  // skips that split. Only for a list that is sorted next; 0 withdraws it.
  void SplitWhenBuilt(size_t parts) { split_parts_ = parts; }
  // Asks the same Adopt, for a list that is sorted and written once and
  // then cleared, to give back about `bytes` of its text: the lines at the
  // front of each piece keep only the texts that their records do not hold
  // (TextInPrefix), closed up, and the pages they leave go back to the
  // system. The text of a record that holds it may then be nowhere: the
  // sort and the unlowered save read it from the record. A request without
  // the split's has no effect; 0 withdraws it.
  void DropTextsInPrefixWhenBuilt(size_t bytes) {
    freed_for_ = bytes == 0 ? std::function<size_t(size_t)>{} : [bytes](size_t) { return bytes; };
  }
  // The same, with the bytes to give back as `bytes_for(lines)` of the
  // lines counted; empty withdraws it.
  void DropTextsInPrefixWhenBuilt(std::function<size_t(size_t lines)> bytes_for) { freed_for_ = std::move(bytes_for); }
  // Whether the last Adopt did so, and the bytes of text it gave back.
  bool TextsInPrefixDropped() const { return in_prefix_dropped_; }
  size_t TextGivenBack() const { return text_given_back_; }
  // What of that is left for the sort's scratch and the save's maps, once
  // the program's own pages (kProgramBytes) are paid for.
  size_t RoomGivenBack() const { return text_given_back_ > kProgramBytes ? text_given_back_ - kProgramBytes : 0; }
  // What the split asked for takes beyond the text and its records while
  // it is built (tables as many as the threads, not as the lines); 0 when
  // none is asked. A caller bound by a budget counts it in or withdraws
  // the request.
  size_t SplitBytes() const;
  // The first split the records were built in, when they still stand as
  // built (no change of the list since); empty otherwise. Taken once.
  FirstSplit TakeFirstSplit();

 private:
  PageArray<char> text_;  // the lines' bytes; every line is followed by its end byte (a CR, or an LF)
  size_t text_size_ = 0;
  PageArray<LineRecord> records_;
  size_t count_ = 0;
  LineEnd eol_ = LineEnd::kCr;
  Encoding encoding_ = Encoding::kCp1252;
  size_t split_parts_ = 0;                   // SplitWhenBuilt's request, for the next Adopt
  std::function<size_t(size_t)> freed_for_;  // DropTextsInPrefixWhenBuilt's request, for the next Adopt
  bool in_prefix_dropped_ = false;           // the texts of TextInPrefix records are not in text_
  size_t text_given_back_ = 0;               // the bytes of text_'s pages that went back then
  FirstSplit split_;                         // the records' first split, while it holds
  size_t split_count_ = 0;                   // the records it was made for
};

// The order ranks of the bytes [from, from + 8) of a text, big-endian, with
// zeros past its end: LineRecord::prefix is the word from 0.
uint64_t RankWord(const char* text, size_t length, size_t from, const uint8_t* ranks = kOrderRank.data());

// Order of two records of one list (the ordinal order on Unicode values).
// The rank prefixes decide most comparisons; the rest go to the text.
bool LineLessSlow(const WordList& list, const LineRecord& a, const LineRecord& b);
inline bool LineLess(const WordList& list, const LineRecord& a, const LineRecord& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return LineLessSlow(list, a, b);
}
bool LineEqual(const WordList& list, const LineRecord& a, const LineRecord& b);

// Makes the list one element holding the empty text.
void ClearWordList(WordList& list);
// The same, keeping its buffers in `spare` for the next list loaded.
void ClearWordList(WordList& list, ListBuffers& spare);

}  // namespace tarvik
