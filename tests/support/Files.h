// Whole files and folder listings for tests: read, written and listed in
// one call, with a failure thrown rather than ignored.
#pragma once
#include <string>
#include <vector>

namespace tarvik::test {

// The names of the entries of a folder, sorted ("." and ".." left out).
std::vector<std::string> FolderEntries(const std::string& folder);

// Writes `bytes` as the whole of the file at `path`; throws when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file at `path`; throws when it cannot be read.
std::string ReadFile(const std::string& path);
// True when something (a link to nothing too) has the name `path`.
bool FileExists(const std::string& path);

// Makes a letter buckets' folder as a bucket run leaves it: `folder` (with
// `mode`), letters/ for the buckets in it and the lock file, so that tests
// can lay buckets there and compare the folder before and after a run.
// Throws when it cannot.
void MakeBucketFolder(const std::string& folder, unsigned mode = 0755);

}  // namespace tarvik::test
