#include "io/LowercaseSet.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "io/CodePage.h"
#include "io/LineFile.h"
#include "sys/Errors.h"
#include "sys/Parallel.h"

namespace tarvik {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes lowercased: ASCII capitals by arithmetic on the whole word
// (no carry crosses a byte below 0x80), anything else byte by byte.
inline uint64_t LowerWord(uint64_t w) {
  if ((w & kHighBits) == 0) {
    const uint64_t from_a = w + 0x3F3F3F3F3F3F3F3Full;  // high bit set where the byte >= 'A'
    const uint64_t past_z = w + 0x2525252525252525ull;  // high bit set where the byte > 'Z'
    return w | ((from_a & ~past_z & kHighBits) >> 2);   // + 0x20 on the capitals
  }
  uint64_t lowered = 0;
  for (int shift = 0; shift < 64; shift += 8) lowered |= uint64_t{kLowerByte[(w >> shift) & 0xFF]} << shift;
  return lowered;
}

// The bytes [p, p + n), n < 8, zero-padded, in the order of an 8-byte load.
// kOverread: the 8 bytes from p may be read.
template <bool kOverread>
inline uint64_t LoadTail(const char* p, size_t n) {
  if (n == 0) return 0;
  uint64_t w = 0;
  if constexpr (kOverread) {
    memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) return w & (~uint64_t{0} >> (64 - 8 * n));
    return w & (~uint64_t{0} << (64 - 8 * n));
  } else {
    memcpy(&w, p, n);
    return w;
  }
}

inline uint64_t Load(const char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// The high and low halves of the product, folded: the mixing step.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kMixA = 0xA0761D6478BD642Full;
constexpr uint64_t kMixB = 0xE7037ED1A0B428DBull;
constexpr uint64_t kMixC = 0x8EBC6AF09C88C6E3ull;

// The hash of a text's lowercase form, 16 bytes a step.
template <bool kOverread>
uint64_t LowerHash(std::string_view text, uint64_t seed) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = seed ^ (n * kMixC);
  for (; n >= 16; p += 16, n -= 16) h = Mix(LowerWord(Load(p)) ^ kMixA, LowerWord(Load(p + 8)) ^ h ^ kMixB);
  if (n > 0) {
    const uint64_t a = n >= 8 ? Load(p) : LoadTail<kOverread>(p, n);
    const uint64_t b = n > 8 ? LoadTail<kOverread>(p + 8, n - 8) : 0;
    h = Mix(LowerWord(a) ^ kMixA, LowerWord(b) ^ h ^ kMixB);
  }
  return Mix(h ^ kMixC, kMixA);
}

// Whether a word (its view readable 8 bytes past its end) and a line of the
// list are the same once lowercased.
bool SameLowered(std::string_view word, std::string_view line) {
  const size_t n = word.size();
  if (n != line.size()) return false;
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (Load(word.data() + i) != Load(line.data() + i) &&
        LowerWord(Load(word.data() + i)) != LowerWord(Load(line.data() + i)))
      return false;
  if (i == n) return true;
  const uint64_t a = LoadTail<true>(word.data() + i, n - i), b = LoadTail<false>(line.data() + i, n - i);
  return a == b || LowerWord(a) == LowerWord(b);
}

// The same for two lines of the list.
bool SameLoweredLines(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (kLowerByte[static_cast<uint8_t>(a[i])] != kLowerByte[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

// Records per piece of the parallel build.
constexpr size_t kBuildPiece = size_t{1} << 16;

}  // namespace

// Between a third and two thirds of the slots are taken.
uint64_t LowercaseSet::BytesFor(size_t lines) {
  return 8 * std::bit_ceil(std::max<uint64_t>(uint64_t{lines} + uint64_t{lines} / 2, 16));
}

LowercaseSet::LowercaseSet(const WordList& list) : list_(list) {
  const size_t count = list.Size();
  holds_empty_only_ = count == 0;
  // Any seed gives the same set; one per set keeps a crafted list from
  // piling its lines into one run of slots.
  seed_ = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * kMixB;
  const uint64_t slots = BytesFor(count) / 8;
  mask_ = slots - 1;
  index_bits_ = static_cast<unsigned>(std::bit_width(uint64_t{count}));
  if (index_bits_ > 40) throw TarvikError(kErrOutOfMemory, "Out of memory");
  slots_ = MakePageArray<uint64_t>(static_cast<size_t>(slots));  // zero: every slot empty
  const size_t pieces = (count + kBuildPiece - 1) / kBuildPiece;
  ParallelFor(pieces, [&](size_t k) {
    // A batch's slots are fetched together, so their cache misses overlap.
    const size_t end = std::min(count, (k + 1) * kBuildPiece);
    uint64_t hashes[kBatch];
    for (size_t first = k * kBuildPiece; first < end; first += kBatch) {
      const size_t n = std::min(kBatch, end - first);
      for (size_t i = 0; i < n; ++i) {
        hashes[i] = LowerHash<false>(list.Element(first + i), seed_);
        __builtin_prefetch(&slots_[SlotOf(hashes[i])], 1);
      }
      for (size_t i = 0; i < n; ++i) Insert(first + i, hashes[i]);
    }
  });
}

// Threads insert side by side: a slot is claimed by compare-and-swap, and
// an occupied slot is read atomically. Two threads that insert one text at
// the same time may both keep it; a lookup finds either.
void LowercaseSet::Insert(size_t index, uint64_t hash) {
  const uint64_t tag = TagOf(hash);
  const uint64_t entry = (tag << index_bits_) | (index + 1);
  const std::string_view text = list_.Element(index);
  uint64_t* const slots = slots_.get();
  for (uint64_t s = SlotOf(hash);; s = (s + 1) & mask_) {
    uint64_t seen = __atomic_load_n(&slots[s], __ATOMIC_ACQUIRE);
    if (seen == 0) {
      if (__atomic_compare_exchange_n(&slots[s], &seen, entry, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
      // Taken meanwhile: `seen` now holds the entry that won.
    }
    if ((seen >> index_bits_) == tag &&
        SameLoweredLines(list_.Element(static_cast<size_t>((seen & ((uint64_t{1} << index_bits_) - 1)) - 1)), text))
      return;
  }
}

bool LowercaseSet::Probe(std::string_view word, uint64_t hash, uint64_t from) const {
  if (holds_empty_only_) return word.empty();
  const uint64_t tag = TagOf(hash);
  const uint64_t index_mask = (uint64_t{1} << index_bits_) - 1;
  const uint64_t* const slots = slots_.get();
  for (uint64_t s = from;; s = (s + 1) & mask_) {
    const uint64_t seen = slots[s];
    if (seen == 0) return false;
    if ((seen >> index_bits_) == tag && SameLowered(word, list_.Element(static_cast<size_t>((seen & index_mask) - 1))))
      return true;
  }
}

bool LowercaseSet::Contains(std::string_view word) const {
  const uint64_t hash = LowerHash<true>(word, seed_);
  return Probe(word, hash, SlotOf(hash));
}

void LowercaseSet::ContainsEach(const std::string_view* words, size_t n, bool* found) const {
  // In stages over the whole batch, each fetching what the next one reads:
  // the slots, then the record of a slot whose tag matches, then its text.
  uint64_t hashes[kBatch];
  uint64_t candidate[kBatch];  // the slot to compare first, or ~0 when the word is absent
  for (size_t i = 0; i < n; ++i) {
    hashes[i] = LowerHash<true>(words[i], seed_);
    __builtin_prefetch(&slots_[SlotOf(hashes[i])]);
  }
  if (holds_empty_only_) {
    for (size_t i = 0; i < n; ++i) found[i] = words[i].empty();
    return;
  }
  const uint64_t index_mask = (uint64_t{1} << index_bits_) - 1;
  const LineRecord* const records = list_.Records().data();
  for (size_t i = 0; i < n; ++i) {
    const uint64_t tag = TagOf(hashes[i]);
    candidate[i] = ~uint64_t{0};
    for (uint64_t s = SlotOf(hashes[i]);; s = (s + 1) & mask_) {
      const uint64_t seen = slots_[s];
      if (seen == 0) break;
      if ((seen >> index_bits_) != tag) continue;
      candidate[i] = s;
      __builtin_prefetch(&records[(seen & index_mask) - 1]);
      break;
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (candidate[i] != ~uint64_t{0})
      __builtin_prefetch(list_.Text() + (records[(slots_[candidate[i]] & index_mask) - 1].packed >> 24));
  for (size_t i = 0; i < n; ++i) found[i] = candidate[i] != ~uint64_t{0} && Probe(words[i], hashes[i], candidate[i]);
}

}  // namespace tarvik
