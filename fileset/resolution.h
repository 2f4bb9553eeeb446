// Resolution and trust: which file a member's name leads to, whose links
// and files may be followed there, and the folders the set holds open and
// locked while it works in them.
#ifndef TESSVANE_FILESET_RESOLUTION_H
#define TESSVANE_FILESET_RESOLUTION_H

#include <string>
#include <vector>

#include "fileset/set_data.h"

namespace fileset_internal {

// One pass of looks remembers the last directory it looked at, since the
// members of a set mostly share one.
struct FolderCache {
    std::string name;
    FileFacts facts;
    bool valid = false;
};

// Whether a directory is shared (sticky and writable by all, like /tmp).
bool shared_folder(const FileFacts& folder);

// Whether the set holds a lock of the directory `folder`.
bool is_locked(const FileSetData& set, const FileFacts& folder);

// Whether a file in a directory like `folder` may be trusted: the running
// user's or, in a shared directory, the directory owner's too.
bool trusted(const FileFacts& file, const FileFacts& folder);

// The directory that `path` stands in once its links are followed, as far
// as they can be read without the locks: only to learn which directories to
// lock, never trusted after.
std::string directory_to_lock(const std::string& path);

// Opens the folder at `path` for the set, once per name as written, with
// `facts` what it is; a folder opened before gives what it was then.
SysError open_held(FileSetData& set, const std::string& path, Links links, FileFacts& facts);

// Adds a lock of `directory` to `requests`, once per name.
void request_lock(std::vector<LockRequest>& requests, const std::string& directory, LockMode mode);

// Looks at one member with the set's locks held and gives its verdict.
void inspect(const FileSetData& set, Member& member, FolderCache& cache);

// Marks member `later` if it is one file with an earlier member. Only
// members that replace a file can be one: a new file is placed by a move
// that refuses whatever stands at its name.
void refuse_if_same_file(FileSetData& set, std::size_t later);

// Whether what stood at `folder` when make_folders() went to make it may
// be passed through: a folder of the set's, or one another program made
// meanwhile, which is then held like the others. `error_code` is set
// only where a call of its own failed.
bool pass_standing_folder(FileSetData& set, const std::string& folder);

// Holds the folder the set has just made at `path`: opened without
// following a link, and only if it is this user's, as a folder the set
// made must be. False, with `error_code` set, otherwise.
bool hold_made_folder(FileSetData& set, const std::string& path, FileFacts& made);

// look_at_folder() for the locked set `set`.
FolderLook look_at_folder_in(FileSetData& set, const std::string& path, FileFacts& seen);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_RESOLUTION_H
