// Where the 28 letter buckets live when no one says otherwise. The bucket
// folder is the user's own: the folder that holds the program only when a
// user other than root runs it from its own build tree and owns that
// folder; otherwise (an installed program, any prefix; root always) a data
// folder of the user's, so that removing the program leaves no bucket
// beside it and no one else's run writes beside it.
#pragma once
#include <string>

namespace tarvik {

// The folder that holds the running program, or "." when it cannot be told.
std::string ProgramFolder();

// True when `program_folder` is `build_tree` or lies inside it (links
// resolved). The build compiles its own tree in as the default; an
// installed copy of the program is never inside it.
bool InBuildTree(const std::string& program_folder, const std::string& build_tree);
// The build tree this program was compiled in ("" when none was given).
const char* CompiledBuildTree();

// $XDG_DATA_HOME/tarvik/buckets, or ~/.local/share/tarvik/buckets when
// XDG_DATA_HOME is unset or empty.
std::string UserBucketFolder();

// `program_folder` when a user other than root runs the program from its
// build tree and owns that folder; else UserBucketFolder().
std::string DefaultBucketFolder(const std::string& program_folder, const std::string& build_tree = CompiledBuildTree());

// Creates `folder` and every missing folder above it, readable by this user
// only (word lists may be private). Returns 0, or the errno of the mkdir
// that failed.
int CreateFolders(const std::string& folder);

}  // namespace tarvik
