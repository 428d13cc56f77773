/*
 * Keeps a word list as one text buffer plus a vector of small records, so reordering lines moves
 * records and never the text. Loading reads a file into the buffer and hands it to the splitter,
 * which builds one record per line; saving walks the records in their current order. A record
 * holds the ranks of the line's first bytes and its packed offset and length, and the comparisons
 * go to the text only when these cannot decide. Records mean nothing without the list whose buffer
 * they point into.
 */
#include "WordList.h"

#include <cstring>
#include <new>

#include "CodePage.h"
#include "Errors.h"

namespace tarvik {

// The first byte's rank lands in the highest byte, so comparing two prefixes as integers compares
// ranks from left to right. "ab" gives the two ranks followed by six zero bytes.
uint64_t RankPrefix(const char* text, size_t length) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i)
    p = (p << 8) | (i < length ? kOrderRank[static_cast<uint8_t>(text[i])] : 0u);
  return p;
}

// The view points into the list's buffer, so it dangles once the list is cleared or refilled.
std::string_view WordList::TextOf(const LineRecord& r) const {
  uint64_t offset = r.packed >> 24;
  uint64_t length = r.packed & kLongLine;
  const char* start = text_.get() + offset;
  if (length == kLongLine) {
    // Every line is followed by a CR in the buffer.
    length = static_cast<uint64_t>(static_cast<const char*>(memchr(start, '\r', text_size_ + 1 - offset)) - start);
  }
  return {start, static_cast<size_t>(length)};
}

// A length of kLongLine or more is stored as kLongLine, which tells TextOf to search for the
// closing CR instead.
static LineRecord MakeRecord(const char* base, size_t offset, size_t length) {
  uint64_t stored = length < WordList::kLongLine ? length : WordList::kLongLine;
  return {RankPrefix(base + offset, length), (static_cast<uint64_t>(offset) << 24) | stored};
}

// A cleared list holds one empty line, not zero records; the lone CR keeps the buffer's ending
// rule true.
void WordList::Clear() {
  text_ = std::make_unique<char[]>(1);
  text_[0] = '\r';
  text_size_ = 0;
  records_ = std::vector<LineRecord>(1, LineRecord{0, 0});
  never_filled_ = false;
}

// The buffer must have room for size + 1 bytes, because the sentinel is written at text[size].
void WordList::Adopt(std::unique_ptr<char[]> text, size_t size, const std::function<void()>& after_each_line) {
  if (size == 0) {
    Clear();
    return;
  }
  // The offset has the 40 bits above the 24-bit length, so a larger text could not be addressed.
  if (size >= (uint64_t{1} << 40)) throw TarvikError(kErrOutOfMemory, "Out of memory");
  char* base = text.get();
  base[size] = '\r';  // sentinel: the last line, too, ends at a CR

  // Count first so the records take one exact allocation.
  size_t lines = 0;
  // The sentinel is counted too: "a\rb" gives 2, while "a\rb\r" gives 3 and is reduced to 2 below.
  for (const char* p = base; (p = static_cast<const char*>(memchr(p, '\r', base + size + 1 - p))) != nullptr; ++p) {
    ++lines;
    if (p == base + size) break;
  }
  // A file ending in CR or CR LF has no line after its last terminator.
  if (base[size - 1] == '\r' || (size >= 2 && base[size - 1] == '\n' && base[size - 2] == '\r')) --lines;

  std::vector<LineRecord> records;
  records.reserve(lines);
  size_t pos = 0;
  while (records.size() < lines) {
    const char* cr = static_cast<const char*>(memchr(base + pos, '\r', size + 1 - pos));
    size_t end = static_cast<size_t>(cr - base);
    records.push_back(MakeRecord(base, pos, end - pos));
    pos = end + 1;
    // After an unterminated last line pos is size + 1, past the buffer, so the bound must be
    // tested before the byte.
    if (pos < size && base[pos] == '\n') ++pos;
    if (after_each_line) after_each_line();
  }
  // Members change only after all lines are split, so an exception from an allocation or the
  // callback leaves the old list whole.
  text_ = std::move(text);
  text_size_ = size;
  records_ = std::move(records);
  never_filled_ = false;
}

void WordList::Load(InputFile& file, const std::function<void()>& after_each_line) {
  // The file's bytes go into one buffer with room for the sentinel CR.
  size_t capacity = static_cast<size_t>(file.SizeHint()) + 1;
  // The extra byte above the hint lets the final read, which returns 0, happen without doubling a
  // buffer that the file exactly filled.
  if (capacity < 4096) capacity = 4096;
  auto text = std::make_unique_for_overwrite<char[]>(capacity + 1);
  size_t size = 0;
  for (;;) {
    if (size == capacity) {
      size_t bigger = capacity * 2;
      auto grown = std::make_unique_for_overwrite<char[]>(bigger + 1);
      memcpy(grown.get(), text.get(), size);
      text = std::move(grown);
      capacity = bigger;
    }
    size_t got = file.ReadInto(text.get() + size, capacity - size);
    if (got == 0) break;
    size += got;
  }
  Adopt(std::move(text), size, after_each_line);
}

void WordList::Assign(const std::vector<std::string>& lines) {
  if (lines.empty()) {
    Clear();
    return;
  }
  size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  auto text = std::make_unique_for_overwrite<char[]>(size + 1);
  std::vector<LineRecord> records;
  records.reserve(lines.size());
  size_t pos = 0;
  for (const auto& l : lines) {
    memcpy(text.get() + pos, l.data(), l.size());
    text[pos + l.size()] = '\r';
    records.push_back(MakeRecord(text.get(), pos, l.size()));
    pos += l.size() + 1;
  }
  text[size] = '\r';
  text_ = std::move(text);
  text_size_ = size;
  records_ = std::move(records);
  never_filled_ = false;
}

void WordList::Save(OutputFile& out, bool lowercase) const {
  const size_t n = records_.size();
  for (size_t i = 0; i < n; ++i) {
    // The lines may be in any order (shuffled): fetch ahead.
    if (i + 16 < n) __builtin_prefetch(text_.get() + (records_[i + 16].packed >> 24));
    std::string_view line = TextOf(records_[i]);
    if (lowercase) {
      out.WriteLowerLine(line);
    } else {
      out.WriteLine(line);
    }
  }
}

bool LineLess(const WordList& list, const LineRecord& a, const LineRecord& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  uint64_t la = a.packed & WordList::kLongLine, lb = b.packed & WordList::kLongLine;
  // Lengths capped at kLongLine are harmless here, since one of the two is at most 8.
  if (la <= 8 || lb <= 8) return la < lb;  // equal so far: the shorter is a beginning of the other
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  size_t n = ta.size() < tb.size() ? ta.size() : tb.size();
  // Equal prefixes have settled the first 8 bytes. "password1" and "password12" tie at index 8,
  // then 9 < 10 decides.
  for (size_t i = 8; i < n; ++i) {
    uint8_t ra = kOrderRank[static_cast<uint8_t>(ta[i])], rb = kOrderRank[static_cast<uint8_t>(tb[i])];
    if (ra != rb) return ra < rb;
  }
  return ta.size() < tb.size();
}

// Bytes must match exactly, not just ranks. Two long lines both store kLongLine, so their real
// sizes are compared again.
bool LineEqual(const WordList& list, const LineRecord& a, const LineRecord& b) {
  if (a.prefix != b.prefix || (a.packed & WordList::kLongLine) != (b.packed & WordList::kLongLine)) return false;
  std::string_view ta = list.TextOf(a), tb = list.TextOf(b);
  return ta.size() == tb.size() && memcmp(ta.data(), tb.data(), ta.size()) == 0;
}

void LoadWordList(WordList& list, InputFile& file, const std::function<void()>& after_each_line) {
  list.Load(file, after_each_line);
}

void SaveWordList(const WordList& list, const std::string& path, bool lowercase) {
  OutputFile out(path);
  list.Save(out, lowercase);
  // Reached only when every line was written; an exception in Save skips the commit.
  out.Commit();
}

void ClearWordList(WordList& list) { list.Clear(); }

}  // namespace tarvik
