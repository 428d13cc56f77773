// The lowercase forms of a word list's lines as a hash set, for lookups
// that ignore case and do not depend on the list's order. The set keeps no
// text of its own: its slots point at the list's records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/WordList.h"
#include "sys/PageMemory.h"

namespace tarvik {

class LowercaseSet {
 public:
  // Lookups run this many at a time, so that their cache misses overlap.
  static constexpr size_t kBatch = 16;

  // Bytes the set takes for a list of `lines` lines.
  static uint64_t BytesFor(size_t lines);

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
  uint64_t SlotOf(uint64_t hash) const { return hash & mask_; }
  uint64_t TagOf(uint64_t hash) const { return ((hash >> 32) | (hash << 32)) >> index_bits_; }
  // Looks for the word from slot `from` on, which lies on its run of slots
  // at or before its place.
  bool Probe(std::string_view word, uint64_t hash, uint64_t from) const;
  void Insert(size_t index, uint64_t hash);

  const WordList& list_;
  // 0 = empty, else (tag << index_bits_) | (record index + 1). Linear
  // probing; the table is at most two thirds full, and a text that is already
  // in the set is not inserted again, so runs of slots stay short.
  PageArray<uint64_t> slots_;
  uint64_t mask_ = 0;
  unsigned index_bits_ = 0;
  uint64_t seed_ = 0;
  bool holds_empty_only_ = false;  // the list had no elements
};

}  // namespace tarvik
