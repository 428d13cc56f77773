// The lowercase forms of a word list's lines as a hash set, for lookups
// that ignore case and do not depend on the list's order: the engine's
// hash set of lines (LineHashSet) with the lowercase fold, whose slots
// point at the list's records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/WordList.h"
#include "sort/LineHashSet.h"

namespace tarvik {

class LowercaseSet {
 public:
  // Lookups run this many at a time, so that their cache misses overlap.
  static constexpr size_t kBatch = 16;

  // Bytes the set takes for a list of `lines` lines. Its table has room
  // for a third more lines than the list holds, so that the lookups of
  // words it lacks, most of a Logical NOT's, end after a slot or two.
  static uint64_t RoomFor(size_t lines) { return uint64_t{lines} + uint64_t{lines} / 3; }
  static uint64_t BytesFor(size_t lines) { return LineHashSet::BytesFor(RoomFor(lines)); }

  // The set of `list`'s lines, built on the pool's threads. The list must
  // stay as it is while the set lives. A list with no elements acts as the
  // reset list: it holds the empty text.
  explicit LowercaseSet(const WordList& list);

  // Whether some line of the list equals `word` once both are lowercased.
  // The word's view may be read InputFile::kReadAhead bytes past its end.
  bool Contains(std::string_view word) const;

  // found[i] = Contains(words[i]) for i < n <= kBatch, with the lookups
  // interleaved.
  void ContainsEach(const std::string_view* words, size_t n, bool* found) const;

 private:
  std::string_view Line(uint64_t ref) const { return list_.TextOf(list_.Records()[static_cast<size_t>(ref)]); }
  // The lookup of `word` from slot `from` on (see LineHashSet::FindFrom).
  bool Probe(std::string_view word, uint64_t hash, uint64_t from) const;

  const WordList& list_;
  LineHashSet set_;  // references: record indices
  uint64_t seed_ = 0;
  bool holds_empty_only_ = false;  // the list had no elements
};

}  // namespace tarvik
