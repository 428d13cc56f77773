// Line files: reading lines that end at CR or CR LF (a lone LF stays in the
// line), and writing through a temporary file that replaces the target only
// once everything is on disk. Both close their file on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/ChangeWatch.h"
#include "io/Compression.h"
#include "io/LineScanner.h"
#include "io/Utf8.h"
#include "sys/PageMemory.h"
#include "sys/Progress.h"

namespace tarvik {

// How a list is read beyond the classic rule, as a front end asks.
struct ReadMode {
  LineEndMode line_ends = LineEndMode::kCr;
  // A list compressed with gzip or zstd, told by its first bytes, is read
  // as the plain list it holds; otherwise its bytes are the list.
  bool decompress = false;
  // How the list's bytes are characters (kAuto: as its first block shows).
  EncodingMode encoding = EncodingMode::kCp1252;
};

class InputFile {
 public:
  static constexpr size_t kDefaultBufferSize = 1 << 20;
  // Every view that ReadLine, ReadLines and ReadChunk hand out is followed
  // in memory by at least this many bytes that may be read (their values
  // are unspecified), so short lines can be compared a register at a time.
  static constexpr size_t kReadAhead = 16;

  // Opens `path` for reading; a missing file raises error 53. The reader
  // holds up to `buffer_size` bytes at a time (more only while one line is
  // longer).
  explicit InputFile(const std::string& path, size_t buffer_size = kDefaultBufferSize);
  // The same, with its lines read by the rule `mode.line_ends` asks for
  // (kAuto: the rule that the first kDetectBytes show), decompressed when asked.
  InputFile(const std::string& path, ReadMode mode, size_t buffer_size = kDefaultBufferSize);
  // Several files read one after the other as one list, each judged on its
  // own (compression, line rule); a file whose last line lacks its
  // terminator gets one, so no two lines run together. Under kAuto, a file
  // whose lines end otherwise than the first file's is refused (error 321).
  InputFile(const std::vector<std::string>& paths, ReadMode mode, size_t buffer_size = kDefaultBufferSize);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // True when nothing is left to read.
  bool AtEndOfFile();

  // The next line without its terminator. The view stays valid until the
  // next call on this file. Only call after AtEndOfFile() returned false.
  std::string_view ReadLine() {
    if (begin_ == lines_end_) StartWholeLines();
    const char* base = buffer_.get();
    const char* const end = base + lines_end_;
    const char* const cr = line_ends_.Next();
    const std::string_view line(base + begin_, static_cast<size_t>(cr - (base + begin_)));
    begin_ = static_cast<size_t>((cr == end ? end : AfterTerminator(cr, end, eol_)) - base);
    return line;
  }

  // The next whole lines, terminators included: the view starts where a
  // line starts and ends just past a terminator (never between the CR and
  // the LF of one), or at the end of the file after a last line without
  // one. It holds at least one line; empty means the end. Valid until the
  // next call on this file.
  std::string_view ReadLines();

  // Hands out the rest of the file in pieces of at most the buffer's size;
  // an empty view means the end. For operations that work on bytes, not lines.
  std::string_view ReadChunk();

  // Copies up to n of the remaining bytes into dst; 0 means the end.
  size_t ReadInto(char* dst, size_t n);
  // The same for a regular file, but as far as the file goes and in
  // stretches read at once on the pool's threads.
  size_t ReadIntoInParallel(char* dst, size_t n);

  // Number of lines that ReadLine would still yield, read to the end; the
  // rest of a large regular file is read in parallel ranges. `progress`
  // follows the bytes read.
  uint64_t CountRemainingLines(StageProgress& progress = StageProgress::None());

  // Size of the file in bytes when it is a regular file that is not
  // compressed (for several files, the sum when each is one), else 0.
  uint64_t SizeHint() const;

  // The rule the lines are read by.
  LineEnd LineEnds() const { return eol_; }
  // How the file is compressed.
  Compression Compressed() const { return compression_; }
  // How its bytes are characters (the first file's, for several).
  Encoding TextEncoding() const { return encoding_; }

  // Bytes of the file handed out so far (by lines, pieces or copies).
  uint64_t Position() const { return bytes_read_ - (end_ - begin_); }

  // The file being read (the first before any was).
  const std::string& Path() const { return path_; }

 private:
  // Finds the next whole lines for ReadLine (reading more as needed) and
  // readies the search for their CRs. Only when begin_ == lines_end_.
  void StartWholeLines();
  // Makes begin_ < lines_end_ unless the file is at its end (then false).
  bool FindWholeLines();
  // Opens the files, the first one ready to read.
  void OpenAll(size_t buffer_size);
  // Opens paths_[next_path_] and tells its compression and its line rule.
  void OpenNext();
  // Up to n bytes of the current file (plain, when it is compressed); 0 at its end.
  size_t ReadFromFile(char* dst, size_t n);
  // Up to n bytes of the list, from one file and then the next; 0 at its end.
  size_t ReadSource(char* dst, size_t n);
  size_t ReadSourceOf(char* dst, size_t n);  // ReadSource's work; ReadSource names the file in its errors
  // Whether the file is read at offsets, on several threads at once.
  bool Seekable() const { return regular_ && !decoder_ && paths_.size() == 1; }
  // Moves the unread bytes within the buffer, growing it when they fill
  // it, and reads more after them; false at end of file.
  bool Fill();
  // Adds the CRs of the file's bytes [from, to) to `carriage_returns`,
  // read as `ranges` ranges in parallel through buffers of `piece` bytes;
  // false (and nothing added) when the file turned out shorter.
  bool CountRanges(uint64_t from, uint64_t to, size_t ranges, size_t piece, uint64_t& carriage_returns,
                   StageProgress& progress);

  std::string path_;
  int fd_ = -1;
  PageArray<char> buffer_;
  size_t capacity_ = 0;        // bytes the buffer holds at most, besides its offset room
  size_t begin_ = 0;           // first byte not handed out
  size_t lines_end_ = 0;       // [begin_, lines_end_) are whole lines (ReadLine's)
  size_t end_ = 0;             // one past the last byte read
  size_t searched_ = 0;        // [begin_, begin_ + searched_) holds no CR
  bool eof_ = false;           // the file has no bytes beyond end_
  uint64_t bytes_read_ = 0;    // from the file, into the buffer or past it
  CarriageReturns line_ends_;  // the CRs of [begin_, lines_end_) not yet passed
  LineEnd eol_ = LineEnd::kCr;
  Encoding encoding_ = Encoding::kCp1252;
  Compression compression_ = Compression::kNone;
  std::unique_ptr<Decoder> decoder_;  // set when compressed
  bool regular_ = false;
  std::vector<std::string> paths_;  // the files of the list, in order
  size_t next_path_ = 0;            // the next one to open
  ReadMode mode_;
  std::string pending_;         // the current file's first bytes, read to tell its kind
  size_t pending_at_ = 0;       // the next of them to hand out
  char last_two_[2] = {0, 0};   // the last bytes handed out from the current file
  uint64_t from_file_ = 0;      // bytes handed out from the current file
  char separator_[2] = {0, 0};  // a terminator owed between two files...
  size_t separator_size_ = 0;   // ...of this many bytes, not yet handed out
};

// Writes a file safely: the bytes go to a new file in the target's folder
// (unnamed where the file system allows, else under a short hidden name),
// which replaces the target (by rename) only in Commit(), after all was
// written, flushed and synced, and only when nobody changed the target
// meanwhile. The new file gets the target's mode, owner, group and extended
// attributes. Destroyed without Commit() it removes the new file and the
// target is as it was. A FIFO, a device or a socket cannot be replaced that
// way; it is written into directly, every write checked. With a
// compression the bytes are written compressed.
class OutputFile {
 public:
  static constexpr size_t kBufferSize = 1 << 20;

  // Prepares to replace `path`. Refuses, before anything is written, a
  // target that exists but may not be written or has no write bit at all,
  // whose owner or group the new file cannot keep (error 70), and a link to
  // nothing (error 76, the link stays). A symbolic link is followed, so the
  // file it names is replaced.
  explicit OutputFile(const std::string& path, Compression compression = Compression::kNone);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const char* data, size_t n);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  // The bytes handed to the system as they are, after what is buffered:
  // for callers that gather large pieces themselves.
  void WriteUnbuffered(const char* data, size_t n);
  // The bytes lowercased by the rule of `encoding` (LowerText).
  void WriteLower(const char* data, size_t n, Encoding encoding = Encoding::kCp1252);
  // The text and then CR LF.
  void WriteLine(std::string_view text);
  // The text lowercased, then CR LF.
  void WriteLowerLine(std::string_view text);
  // The text, lowercased when asked, then CR LF.
  void WriteLine(std::string_view text, bool lowercase) { lowercase ? WriteLowerLine(text) : WriteLine(text); }
  // The same with the terminator of the rule `eol`, lowered by the rule of `encoding`.
  void WriteLine(std::string_view text, bool lowercase, LineEnd eol, Encoding encoding = Encoding::kCp1252) {
    if (eol == LineEnd::kCr && encoding == Encoding::kCp1252) return WriteLine(text, lowercase);
    lowercase ? WriteLower(text.data(), text.size(), encoding) : Write(text);
    Write(Terminator(eol));
  }

  // Positional writes, for threads that each write their own stretch of
  // the file at once. Only where Positional() holds; they bypass Write's
  // buffer, so a file is written one way or the other.
  bool Positional() const { return fd_ >= 0 && !in_place_ && !encoder_; }
  void WriteAt(uint64_t offset, const char* data, size_t n);
  // Gives the file its final size before positional writes, so that a disk
  // without room for it fails here, before any writing. Once room is
  // reserved, a smaller size only cuts the file to it.
  void Reserve(uint64_t bytes);
  // Reserve's cut of reserved room down to `bytes`, in two steps, so that
  // the cut can run on one thread while others write below it: CutLater
  // takes the smaller size at once (Map maps nothing past it) and says
  // whether a cut is owed; Cut then makes it, before Commit.
  bool CutLater(uint64_t bytes);
  void Cut();
  // The new file's bytes [offset, offset + n), inside the room Reserve
  // allocated, mapped for writing; null where writing through a map could
  // fail after the fact (a signal instead of an error): unless the file is
  // on a tmpfs, has no name by which anyone could cut it, and its room is
  // allocated. The bytes count from Commit's sync on, like written ones.
  // Each map is released by Unmap before Commit.
  char* Map(uint64_t offset, size_t n);
  static void Unmap(char* at, size_t n) noexcept;
  // The whole pages of a map's bytes [at, at + n) let go by this process
  // (they stay the file's, and come back if touched again): done by the
  // threads that wrote them, as they finish, it spares one thread
  // Unmap's work and keeps resident memory down.
  static void LetGo(char* at, size_t n) noexcept;
  // Starts the disk writing out the file's bytes [offset, offset + n),
  // written already, and returns without waiting, so that the disk works
  // while the rest is made and Commit's sync finds little left. Nothing
  // where no disk is behind the file (a tmpfs) or it is not a new file.
  // Called on many threads at once.
  void WriteBehind(uint64_t offset, uint64_t n) const noexcept;
  // The new file's descriptor, for a caller that writes it through maps of
  // its own and allocates each page before any store into it (so that a
  // full file system is an error, never a signal): only while the file is
  // unnamed, on a tmpfs, neither compressed nor reserved, and nothing is
  // buffered; else -1. The caller gives the file its size.
  int DescriptorForMaps() const;

  // Flushes, syncs and puts the file in place of the target.
  void Commit();

  const std::string& Path() const { return path_; }

 private:
  friend void CommitAll(std::span<OutputFile* const> files);
  void Open(Compression compression);  // the constructor's work
  void CommitHere();                   // Commit's work; Commit names the file in its errors
  void Flush();
  // Hands bytes to the file, through the encoder when there is one.
  void Emit(const char* data, size_t n);
  void Emitted(size_t n);  // counts bytes Emit handed over, and starts their writing
  static void EmitCompressed(void* self, const char* data, size_t n);
  void OpenInPlace(bool is_socket);
  void CreateNewFile(const struct stat* old);
  void KeepOwnerAndAttributes(const struct stat& old);
  void Sync();
  bool Unchanged() const;  // the target is still as first seen
  void Replace();          // the new file in the target's place
  void CheckUnchanged() const;
  void GiveHiddenName();
  void Discard();
  // The steps of a commit of several files (see CommitAll).
  void ReadyToReplace();
  int ReplaceKeepingOld(std::string& old_name);
  void PutBack(const std::string& old_name);

  std::string path_;       // as given
  std::string target_;     // the file that will be replaced (links resolved)
  std::string temp_path_;  // the new file's hidden name, empty while it has none
  int temp_slot_ = -1;     // its place among the files a signal removes
  int fd_ = -1;
  bool in_place_ = false;      // written straight into the target
  uint64_t reserved_ = 0;      // the room Reserve gave the new file
  bool mappable_ = false;      // Reserve allocated the room on a tmpfs, the file unnamed: Map may map it
  bool unnamed_ = false;       // the new file has no name yet
  bool write_behind_ = false;  // a new file with a disk behind it: WriteBehind starts its writing
  uint64_t emitted_ = 0;       // bytes handed to the file in order (Emit)...
  uint64_t behind_ = 0;        // ...of which the disk was told to write these
  bool watched_ = false;       // the target existed: seen_ is how it looked
  FileState seen_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  std::unique_ptr<Encoder> encoder_;  // set when the file is written compressed
};

// How many outputs this process has put in place by Commit: a run whose
// one output is in place has done its job, whatever fails after. (The
// buckets of a CommitAll are not the end of their run.)
uint64_t OutputsCommitted();

// Refuses now, before a list that is to be rewritten in place is read, what
// its rewrite would refuse at the end: a pipe, a device or a socket (its
// bytes would be gone once read, and the result would have nowhere to go),
// a file that may not be written, whose owner or group the new file cannot
// keep, or whose folder takes no new file. A missing file is left to the
// reading (error 53).
void CheckListRewritable(const std::string& path);

// Commits several outputs together, all or nothing: each is synced and
// checked first, and only then are they renamed into place; when a rename
// fails, the targets already replaced get their old files back.
void CommitAll(std::span<OutputFile* const> files);

}  // namespace tarvik
