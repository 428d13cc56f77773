#include "sort/LowercaseSet.h"

#include <algorithm>
#include <chrono>

#include "sys/Parallel.h"

namespace tarvik {

namespace {

// Records per piece of the parallel build.
constexpr size_t kBuildPiece = size_t{1} << 16;

}  // namespace

LowercaseSet::LowercaseSet(const WordList& list) : list_(list), set_(RoomFor(list.Size())) {
  const size_t count = list.Size();
  holds_empty_only_ = count == 0;
  // Any seed gives the same set; one per set keeps a crafted list from
  // piling its lines into one run of slots.
  seed_ = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
  const size_t pieces = (count + kBuildPiece - 1) / kBuildPiece;
  ParallelFor(pieces, [&](size_t k) {
    // A batch's slots are fetched together, so their cache misses overlap.
    const size_t end = std::min(count, (k + 1) * kBuildPiece);
    uint64_t hashes[kBatch];
    for (size_t first = k * kBuildPiece; first < end; first += kBatch) {
      const size_t n = std::min(kBatch, end - first);
      for (size_t i = 0; i < n; ++i) {
        hashes[i] = HashLine<LowercaseFold>(Line(first + i), seed_);
        set_.Prefetch(hashes[i]);
      }
      for (size_t i = 0; i < n; ++i) {
        const std::string_view text = Line(first + i);
        set_.InsertFirst(first + i, hashes[i], [&](uint64_t ref) { return LowercaseFold::Same(Line(ref), text); });
      }
    }
  });
}

bool LowercaseSet::Probe(std::string_view word, uint64_t hash, uint64_t from) const {
  if (holds_empty_only_) return word.empty();
  return set_.FindFrom(hash, from, [&](uint64_t ref) { return LowercaseFold::Same(word, Line(ref)); }) !=
         LineHashSet::kNone;
}

bool LowercaseSet::Contains(std::string_view word) const {
  const uint64_t hash = HashLine<LowercaseFold, true>(word, seed_);
  return Probe(word, hash, set_.HomeOf(hash));
}

void LowercaseSet::ContainsEach(const std::string_view* words, size_t n, bool* found) const {
  // In stages over the whole batch, each fetching what the next one reads:
  // the slots, then the record of a slot whose tag matches, then its text.
  uint64_t hashes[kBatch];
  uint64_t candidate[kBatch];  // the slot to compare first, or kNone when the word is absent
  for (size_t i = 0; i < n; ++i) {
    hashes[i] = HashLine<LowercaseFold, true>(words[i], seed_);
    set_.Prefetch(hashes[i]);
  }
  if (holds_empty_only_) {
    for (size_t i = 0; i < n; ++i) found[i] = words[i].empty();
    return;
  }
  const LineRecord* const records = list_.Records().data();
  for (size_t i = 0; i < n; ++i) {
    candidate[i] = set_.FirstTagMatch(hashes[i]);
    if (candidate[i] != LineHashSet::kNone) __builtin_prefetch(&records[set_.RefAt(candidate[i])]);
  }
  for (size_t i = 0; i < n; ++i)
    if (candidate[i] != LineHashSet::kNone)
      __builtin_prefetch(list_.Text() + (records[set_.RefAt(candidate[i])].packed >> 24));
  for (size_t i = 0; i < n; ++i)
    found[i] = candidate[i] != LineHashSet::kNone && Probe(words[i], hashes[i], candidate[i]);
}

}  // namespace tarvik
