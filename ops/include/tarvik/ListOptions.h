// How a run reads its lists and where its result goes, beyond the window's
// classic rewrite in place: what the command line's options ask for. The
// defaults are the window's behaviour.
#pragma once
#include <string>
#include <vector>

#include "io/LineFile.h"

namespace tarvik {

struct ListOptions {
  // The line rule of every list the run reads; a result is written by the
  // rule of the list its lines come from.
  LineEndMode line_ends = LineEndMode::kCr;
  // gzip and zstd lists read as the lists they hold, and results written
  // compressed: in place as the list was, to a new file as its name says
  // (.gz, .zst).
  bool compressed_lists = false;
  // How the lists' bytes are characters: Windows-1252 (the window's), or
  // UTF-8, whose lists sort by their bytes and lower by Unicode's mapping.
  EncodingMode encoding = EncodingMode::kCp1252;
  // Lists read after FileToPrepare as one list (Sort and Randomize).
  std::vector<std::string> more_inputs;
  // Where the result goes instead of rewriting FileToPrepare (Sort,
  // Randomize, Unix to Dos, Dos to Unix, Logical NOT); empty: in place.
  std::string output;

  ReadMode Reading() const { return {line_ends, compressed_lists, encoding}; }
};

}  // namespace tarvik
