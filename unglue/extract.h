// Extraction of a tested set: every record chosen becomes a file named
// KIND.n in a target directory, all of them or none, through the run's file
// set. What stands there is never truncated: it stops the extraction, is
// skipped, or is replaced all or nothing, as asked.
#ifndef TESSVANE_UNGLUE_EXTRACT_H
#define TESSVANE_UNGLUE_EXTRACT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fileset/file_set.h"
#include "platform/failure.h"
#include "unglue/packed_set.h"

// The extraction's bytes were lost from a mapped volume: another program
// shortened it while it was read.
struct VolumeShrank {};

// What an extraction does with a name that stands in the target already.
enum class Overwrite {
    refuse,   // nothing is extracted
    replace,  // -o: the file is replaced, all or nothing; another letter case still refuses
    skip,     // -n: the file is left as it is, the rest extracted
};

// What an extraction is asked to do.
struct ExtractRequest {
    std::vector<PackedRecord> records;  // the records to write, in any order
    std::string target;                 // the folder, made if missing with its parents
    Overwrite overwrite = Overwrite::refuse;
    // Told each kind and its count of files as it is staged.
    std::function<void(std::size_t kind, std::size_t count)> kind_staged;
    // Told each file skipped because it exists, once, before any is staged.
    std::function<void(const std::string& path)> skipped;
};

// The directories an extraction into `target` writes in, added to `files`
// (an open set) to be locked: the target, and the nearest folder above it
// that exists, where a new target is made.
void lock_target(FileSet& files, const std::string& target);

// Writes the content of each record of `request` (from a set read as
// `set`) into the target as KIND.n, in kind and number order, through
// `files`, whose locks are held. Into a target that does not exist yet, the
// whole folder is staged beside it and moved into place in one step, its
// missing parents made first; into an existing one, each file is staged
// beside its final name and all are placed once all are complete. Returns
// the number of files placed; a staging folder that could not be removed
// afterwards is in left_behind(). Throws Failure (platform/failure.h) on any failure,
// having removed whatever it made (the parents it made too), with the
// system's reason where the system failed; std::bad_alloc when memory runs
// out.
std::size_t extract_records(FileSet& files, const ExtractRequest& request, const PackedSet& set,
                            const std::array<ResourceKind, KIND_COUNT>& kinds);

#endif  // TESSVANE_UNGLUE_EXTRACT_H
