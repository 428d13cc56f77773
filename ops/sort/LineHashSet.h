// The engine's one hash set of lines. The lines live elsewhere (a list's
// buffer, a word list's records); a slot holds a 40-bit reference to one
// and 24 bits of its hash, so the set costs 8 bytes a slot and compares a
// text only when those bits agree. Threads insert and look up side by side.
// How a text is folded before it is hashed and compared (exact bytes, or
// lowercase) is the fold's business (ExactFold, LowercaseFold below); how a
// reference becomes a text is the caller's, through a `same` predicate.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "io/CodePage.h"
#include "sys/Errors.h"
#include "sys/PageMemory.h"

namespace tarvik {

namespace hash_detail {

inline uint64_t Load(const char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// The n < 8 bytes at p, zero-padded, as an 8-byte load would give them.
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

// The high and low halves of the product, folded: the mixing step.
inline uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

constexpr uint64_t kMixA = 0xA0761D6478BD642Full;
constexpr uint64_t kMixB = 0xE7037ED1A0B428DBull;
constexpr uint64_t kMixC = 0x8EBC6AF09C88C6E3ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace hash_detail

// Texts as they are.
struct ExactFold {
  static uint64_t Word(uint64_t w) { return w; }
  static bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size()) == 0;
  }
};

// Texts lowercased by the code page's table.
struct LowercaseFold {
  // Eight bytes lowercased: ASCII capitals by arithmetic on the whole word
  // (no carry crosses a byte below 0x80), anything else byte by byte.
  static uint64_t Word(uint64_t w) {
    using hash_detail::kHighBits;
    if ((w & kHighBits) == 0) {
      const uint64_t from_a = w + 0x3F3F3F3F3F3F3F3Full;  // high bit set where the byte >= 'A'
      const uint64_t past_z = w + 0x2525252525252525ull;  // high bit set where the byte > 'Z'
      return w | ((from_a & ~past_z & kHighBits) >> 2);   // + 0x20 on the capitals
    }
    uint64_t lowered = 0;
    for (int shift = 0; shift < 64; shift += 8) lowered |= uint64_t{kLowerByte[(w >> shift) & 0xFF]} << shift;
    return lowered;
  }
  // Eight bytes at a time: equal words need no lowering.
  static bool Same(std::string_view a, std::string_view b) {
    using hash_detail::Load;
    using hash_detail::LoadTail;
    const size_t n = a.size();
    if (n != b.size()) return false;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const uint64_t x = Load(a.data() + i), y = Load(b.data() + i);
      if (x != y && Word(x) != Word(y)) return false;
    }
    if (i == n) return true;
    const uint64_t x = LoadTail<false>(a.data() + i, n - i), y = LoadTail<false>(b.data() + i, n - i);
    return x == y || Word(x) == Word(y);
  }
};

// The hash of a text's folded form, 16 bytes a step. kOverread: the text's
// view may be read 8 bytes past its end.
template <typename Fold, bool kOverread = false>
uint64_t HashLine(std::string_view text, uint64_t seed) {
  using namespace hash_detail;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = seed ^ (n * kMixC);
  for (; n >= 16; p += 16, n -= 16) h = Mix(Fold::Word(Load(p)) ^ kMixA, Fold::Word(Load(p + 8)) ^ h ^ kMixB);
  if (n > 0) {
    const uint64_t a = n >= 8 ? Load(p) : LoadTail<kOverread>(p, n);
    const uint64_t b = n > 8 ? LoadTail<kOverread>(p + 8, n - 8) : 0;
    h = Mix(Fold::Word(a) ^ kMixA, Fold::Word(b) ^ h ^ kMixB);
  }
  return Mix(h ^ kMixC, kMixA);
}

// The set. A slot is 0 when empty, else (tag << 40) | (reference + 1); the
// home slot of a hash is its high bits scaled to the table, the tag its low
// 24 bits, so the two are independent. Linear probing, at most two thirds
// full. A slot, once taken by a line, only ever holds references to equal
// lines.
class LineHashSet {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};
  static constexpr unsigned kRefBits = 40;
  // References are below this.
  static constexpr uint64_t kRefLimit = (uint64_t{1} << kRefBits) - 1;

  // Slots for a set of up to `lines` different lines.
  static uint64_t SlotsFor(uint64_t lines) { return lines + lines / 2 + 16; }
  static uint64_t BytesFor(uint64_t lines) { return 8 * SlotsFor(lines); }

  // An empty set with room for `lines` different lines.
  explicit LineHashSet(uint64_t lines) : slots_(SlotsFor(lines)) {
    table_ = MakePageArray<uint64_t>(static_cast<size_t>(slots_));  // fresh pages are zero: every slot empty
  }

  uint64_t Slots() const { return slots_; }
  uint64_t HomeOf(uint64_t hash) const {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(hash) * slots_) >> 64);
  }
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&table_[HomeOf(hash)]); }

  // Puts the line `ref` (whose text hashes to `hash`) in the set, keeping
  // the smallest reference of equal lines; `same(r)` tells whether the line
  // `r` equals the one being put. Returns the reference that is not the
  // first of its line: `ref` itself when a smaller one is there, the one it
  // displaced, or kNone when it is the first so far. `slot` is set to the
  // line's slot. Safe on any number of threads at once: afterwards each
  // line's slot holds its smallest reference, and every other reference of
  // it was returned exactly once.
  template <typename Same>
  uint64_t InsertFirst(uint64_t ref, uint64_t hash, Same same, uint64_t& slot) {
    if (ref >= kRefLimit) throw TarvikError(kErrOutOfMemory, "Out of memory");
    const uint64_t tag = TagOf(hash), entry = (tag << kRefBits) | (ref + 1);
    uint64_t* const table = table_.get();
    for (uint64_t s = HomeOf(hash);; s = Next(s)) {
      uint64_t seen = __atomic_load_n(&table[s], __ATOMIC_ACQUIRE);
      if (seen == 0) {
        if (__atomic_compare_exchange_n(&table[s], &seen, entry, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
          slot = s;
          return kNone;
        }
        // Taken meanwhile: `seen` holds the entry that won.
      }
      if ((seen >> kRefBits) != tag || !same(RefOf(seen))) continue;
      slot = s;
      for (;;) {
        if (RefOf(seen) < ref) return ref;
        if (__atomic_compare_exchange_n(&table[s], &seen, entry, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
          return RefOf(seen);
      }
    }
  }
  template <typename Same>
  uint64_t InsertFirst(uint64_t ref, uint64_t hash, Same same) {
    uint64_t slot;
    return InsertFirst(ref, hash, same, slot);
  }

  // The slot of the line that hashes to `hash` and for whose reference
  // `same` holds, or kNone. Not during inserts.
  template <typename Same>
  uint64_t Find(uint64_t hash, Same same) const {
    return FindFrom(hash, HomeOf(hash), same);
  }
  // The same, from slot `from` on: the home slot, or a slot on the line's
  // run of slots before its place (FirstTagMatch's).
  template <typename Same>
  uint64_t FindFrom(uint64_t hash, uint64_t from, Same same) const {
    const uint64_t tag = TagOf(hash);
    const uint64_t* const table = table_.get();
    for (uint64_t s = from;; s = Next(s)) {
      const uint64_t seen = table[s];
      if (seen == 0) return kNone;
      if ((seen >> kRefBits) == tag && same(RefOf(seen))) return s;
    }
  }
  // The first slot from the home slot on whose entry has the hash's tag,
  // or kNone when the run of slots ends first: the line may be there, and
  // is nowhere before it. For lookups in stages, which fetch its text next.
  uint64_t FirstTagMatch(uint64_t hash) const {
    const uint64_t tag = TagOf(hash);
    for (uint64_t s = HomeOf(hash);; s = Next(s)) {
      const uint64_t seen = table_[s];
      if (seen == 0) return kNone;
      if ((seen >> kRefBits) == tag) return s;
    }
  }

  // The reference in slot `s`, or kNone when it is empty.
  uint64_t RefAt(uint64_t s) const { return table_[s] == 0 ? kNone : RefOf(table_[s]); }

 private:
  static uint64_t TagOf(uint64_t hash) { return hash & ((uint64_t{1} << (64 - kRefBits)) - 1); }
  static uint64_t RefOf(uint64_t entry) { return (entry & kRefLimit) - 1; }
  uint64_t Next(uint64_t s) const { return s + 1 == slots_ ? 0 : s + 1; }

  uint64_t slots_;
  PageArray<uint64_t> table_;
};

}  // namespace tarvik
