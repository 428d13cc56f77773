// Writes a deterministic word list for the benchmarks: dictionary-like words
// built from syllables, some with digits, some capitalised or upper-case.
//   tarvik-genwords [--lines N] [--lf] [--text] [--repeats PCT] [--seed S] > FILE
// --lf ends lines with LF instead of CR LF; --text writes running text (the
// words joined by spaces and punctuation) instead of one word per line;
// --repeats makes about PCT per cent of the lines copies of earlier ones, as
// in a password list gathered from several leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;

uint64_t Next() {
  // xorshift64*: fast and the same on every machine.
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

const char* const kSyllables[] = {
    "an", "ar", "ba", "be", "bi", "bo", "ca", "ce", "ch", "co", "da", "de", "di", "do", "el", "en",
    "er", "es", "fa", "fe", "fi", "ga", "ge", "gi", "ha", "he", "hi", "in", "is", "ja", "ka", "ke",
    "la", "le", "li", "lo", "ma", "me", "mi", "mo", "na", "ne", "ni", "no", "on", "or", "pa", "pe",
    "pi", "po", "qu", "ra", "re", "ri", "ro", "sa", "se", "sh", "si", "so", "st", "ta", "te", "th",
    "ti", "to", "tr", "un", "ur", "va", "ve", "vi", "wa", "we", "xe", "ya", "yo", "za", "ze", "zo",
};
constexpr unsigned kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];

// Words of fewer syllables repeat by chance; --repeats makes them longer,
// so that its own copies are nearly all the repeats there are.
unsigned min_syllables = 2;

void MakeWord(std::string& w) {
  w.clear();
  unsigned syllables = min_syllables + Next() % 4;
  for (unsigned i = 0; i < syllables; ++i) w += kSyllables[Next() % kSyllableCount];
  if (Next() % 4 == 0) w += kSyllables[Next() % kSyllableCount][0];
  uint64_t r = Next() % 100;
  if (r < 8) {
    w[0] = static_cast<char>(w[0] - 32);  // Capitalised
  } else if (r < 10) {
    for (char& c : w) c = static_cast<char>(c - 32);  // UPPER
  }
  if (Next() % 10 == 0) w += std::to_string(Next() % 1000);  // with digits
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lines = 10000000;
  uint64_t repeats = 0;
  bool lf = false, text = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--lines") && i + 1 < argc) {
      lines = strtoull(argv[++i], nullptr, 10);
    } else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
      state ^= strtoull(argv[++i], nullptr, 10) * 0xD1B54A32D192ED03ull;
    } else if (!strcmp(argv[i], "--repeats") && i + 1 < argc) {
      repeats = strtoull(argv[++i], nullptr, 10);
      min_syllables = 4;
    } else if (!strcmp(argv[i], "--lf")) {
      lf = true;
    } else if (!strcmp(argv[i], "--text")) {
      text = true;
    } else {
      fprintf(stderr, "usage: tarvik-genwords [--lines N] [--lf] [--text] [--repeats PCT] [--seed S]\n");
      return 2;
    }
  }
  static const char* const kSeparators[] = {" ", " ", " ", " ", ", ", ". ", "; ", "! ", "? ", " (", ") ", "'", "\r\n"};
  // Earlier words that a repeat copies: a sample kept by reservoir
  // sampling, so repeats reach back over the whole list.
  constexpr size_t kKept = 1 << 20;
  std::vector<std::string> kept;
  uint64_t made = 0;
  std::string w;
  for (uint64_t n = 0; n < lines; ++n) {
    if (!kept.empty() && Next() % 100 < repeats) {
      w = kept[Next() % kept.size()];
    } else {
      MakeWord(w);
      if (repeats > 0) {
        if (kept.size() < kKept) {
          kept.push_back(w);
        } else if (const uint64_t at = Next() % (made + 1); at < kKept) {
          kept[at] = w;
        }
        ++made;
      }
    }
    fwrite(w.data(), 1, w.size(), stdout);
    if (text) {
      fputs(kSeparators[Next() % (sizeof kSeparators / sizeof kSeparators[0])], stdout);
    } else {
      fputs(lf ? "\n" : "\r\n", stdout);
    }
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("tarvik-genwords");
    return 1;
  }
  return 0;
}
