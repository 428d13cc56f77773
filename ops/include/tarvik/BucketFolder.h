// Where the 28 letter buckets live when no one says otherwise: the folder
// that holds the program when it may be written there (a build from
// source), else a data folder of the user's own (an installed program, in a
// folder such as /usr/bin that only root may write).
#pragma once
#include <string>

namespace tarvik {

// The folder that holds the running program, or "." when it cannot be told.
std::string ProgramFolder();

// $XDG_DATA_HOME/tarvik/buckets, or ~/.local/share/tarvik/buckets when
// XDG_DATA_HOME is unset or empty.
std::string UserBucketFolder();

// True when `folder` is a folder in which this user may create and replace
// files.
bool FolderWritable(const std::string& folder);

// `program_folder` when it may be written, else UserBucketFolder().
std::string DefaultBucketFolder(const std::string& program_folder);

// Creates `folder` and every missing folder above it, readable by this user
// only (word lists may be private). Returns 0, or the errno of the mkdir
// that failed.
int CreateFolders(const std::string& folder);

}  // namespace tarvik
