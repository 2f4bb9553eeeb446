// A packed set held against the resource files beside it: which resources
// a glue of that folder would change, and whether it would write the
// volume and directory files exactly as they stand.
#ifndef TESSVANE_UNGLUE_COMPARE_H
#define TESSVANE_UNGLUE_COMPARE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "unglue/packed_set.h"

// A resource file of the folder, as the gluer's letter-case rule chose it
// for its slot.
struct FolderResource {
    std::size_t kind = 0;
    std::size_t slot = 0;
    std::string name;  // as found in the folder
    EntryType type = EntryType::unknown;
};

// How one resource differs between the set and the folder.
enum class Difference {
    bytes,           // in both, with other bytes
    only_in_set,     // a record, but no file the gluer would take
    only_in_folder,  // a file, but no record
};

// One difference, in kind and number order among the others.
struct ResourceDifference {
    std::size_t kind = 0;
    std::size_t slot = 0;
    Difference difference = Difference::bytes;
    std::string found_name;  // the folder's file, when it has one
};

// What a comparison found.
struct Comparison {
    std::vector<ResourceDifference> differences;
    // A glue would write the files otherwise: records in another order, a
    // gap, a shared record, records in other volumes.
    bool laid_out_otherwise = false;
    // ... because records lie in volumes other than VOL.0, which a glue
    // never writes.
    bool in_other_volumes = false;
    // A file of the folder that could not be read: its name and the
    // system's reason; the comparison stopped there.
    std::string unreadable;
    std::string reason;
    // ... or that was read, but is larger than a record holds, so that a
    // glue here fails on it (no reason then).
    bool too_large = false;
    // A whole comparison: the resource file whose record a glue here would
    // start past the last byte an entry can point at, failing there.
    std::string volume_full;
};

// Compares `records` (of the set read as `set`, in any order) with the
// files `resources` (at most one a slot), opening each as the gluer would
// and reading it at most once. Only when `whole` (every resource in scope;
// the set must have no errors) is the layout held against a glue's too, so
// that nothing found means the five files are byte for byte what a glue
// would write; a set with records in a volume other than VOL.0 is always
// laid out otherwise. Throws std::bad_alloc when memory runs out.
Comparison compare_set(const PackedSet& set, const std::vector<PackedRecord>& records,
                       const std::vector<FolderResource>& resources, bool whole);

#endif  // TESSVANE_UNGLUE_COMPARE_H
