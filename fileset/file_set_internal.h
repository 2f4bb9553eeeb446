// What the file set's own files share with each other, behind the one
// header that callers see: the call table's short name, the set's names,
// and the intent record that makes a commit survive a crash.
#ifndef TESSVANE_FILESET_FILE_SET_INTERNAL_H
#define TESSVANE_FILESET_FILE_SET_INTERNAL_H

#include <string>
#include <vector>

#include "fileset/file_set.h"

namespace fileset_internal {

// Records that `path` stays on disk, for the run's last lines.
void note_left_behind(const std::string& owner, const std::string& path, LeftBehind::Kind kind);

// The set's call table.
FileSetCalls& calls();

// The last part of `path`.
std::string base_name(const std::string& path);

// Whether a directory is shared (sticky and writable by all, like /tmp).
bool shared_folder(const FileFacts& folder);

// Whether the set holds a lock of the directory `folder`.
bool is_locked(const FileSet& set, const FileFacts& folder);

// Whether a file in a directory like `folder` may be trusted: the running
// user's or, in a shared directory, the directory owner's too.
bool trusted(const FileFacts& file, const FileFacts& folder);

// Writes a new name of the set's into `into` (see make_name in
// file_set.cpp). False if the random source fails.
bool make_name(FileSet& set, const std::string& directory, const std::string& own, std::string& into);

// Marks `directory` as one this set makes names in, once: a flag that
// tells a later run, should this one die, that what starts with the
// temporaries' prefix there is a dead run's. Made before the set's first
// name there; removed when the set is dropped, unless something stays.
// False, with `error_code` set, when it cannot be made.
bool mark_begun(FileSet& set, const std::string& directory);

// Removes the set's begun flags: the last thing a set does on disk. Keeps
// them where the set leaves something behind, for the next run; false,
// with the flag named as left behind, where one will not go.
bool drop_begun(FileSet& set);

// Before the first move: makes the kept copies of members rewritten in
// place, writes the intent record into every folder the set makes names
// in, and puts every new file, copy and record on disk. False on a
// failure, with `error_code` set; what it made goes with the set. Throws
// std::bad_alloc.
bool write_intent(FileSet& set);

// After the moves or their undo: puts the folders' names on disk. False
// if that fails.
bool sync_folders(FileSet& set);

// Removes the intent records, once what they describe is finished; keeps
// them where the set leaves something behind, so that the next run
// finishes it. False, with the record named as left behind, where one
// will not go.
bool drop_intent(FileSet& set);

// What finish_dead_run() found in one locked folder.
enum class DeadRun {
    none,        // no trace of a dead run
    finished,    // a dead run's set was finished or its leftovers removed
    more_locks,  // its record names folders not locked yet: `more` has them
    exclusive,   // there is a record to finish, and the folder is locked shared
    refused,     // there is a record that cannot be finished: set.unfinished says why
};

// Looks in `folder`, locked as `exclusive` says, for what a run that died
// there left, and finishes its set (forward if every new file is in place,
// else back) or removes its leftovers. Throws std::bad_alloc.
DeadRun finish_dead_run(FileSet& set, const std::string& folder, bool exclusive, std::vector<std::string>& more);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_FILE_SET_INTERNAL_H
