// Extraction of a tested set: every record becomes a file named KIND.n in
// a target directory, all of them or none, through the run's file set.
// Nothing that stands there is ever replaced or truncated.
#ifndef TESSVANE_UNGLUE_EXTRACT_H
#define TESSVANE_UNGLUE_EXTRACT_H

#include <cstddef>
#include <functional>
#include <string>

#include "fileset/file_set.h"
#include "unglue/packed_set.h"

// A failure of the extraction, with the reason to print.
struct UnglueFailure {
    std::string reason;  // one line, without its line end
};

// The directories an extraction into `target` writes in, added to `files`
// (an open set) to be locked: the target, and the folder it is made in
// when it is new.
void lock_target(FileSet& files, const std::string& target);

// Writes the content of every record of `report` (a set without errors,
// read as `volume`) into `target` as KIND.n, in kind and number order,
// through `files`, whose locks are held. Into a target that does not exist
// yet, the whole folder is staged beside it and moved into place in one
// step; into an existing one, each file is staged beside its final name
// and all are placed with no-replace moves once all are complete.
// `kind_staged` is told each kind and its count of files as it is staged.
// Returns the number of files placed; a staging folder that could not be
// removed afterwards is in left_behind(). Throws UnglueFailure when a name
// would meet any existing file in any letter case, or on any failure,
// having removed whatever it made; std::bad_alloc when memory runs out.
std::size_t extract_records(FileSet& files, const SetReport& report, const SetFile& volume,
                            const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& target,
                            const std::function<void(std::size_t kind, std::size_t count)>& kind_staged);

#endif  // TESSVANE_UNGLUE_EXTRACT_H
