// One pass over the working directory that answers, for every kind and
// slot, which file holds the resource. Letter case in names does not count,
// as on the file systems the resource sets come from; the number must be
// written as the tool builds it (VIEW.7, never VIEW.007).
#ifndef TESSVANE_GLUE_RESOURCE_INDEX_H
#define TESSVANE_GLUE_RESOURCE_INDEX_H

#include <cstddef>
#include <string>
#include <vector>

#include "format/names.h"
#include "format/volume_format.h"
#include "platform/platform.h"

// A directory entry whose name folds to a resource name.
struct ResourceCandidate {
    std::size_t kind = 0;  // index into the base names the index was made for
    std::size_t slot = 0;  // the resource number
    std::string name;      // as found in the directory
    EntryType type = EntryType::unknown;
};

// A file whose name looks like a resource's but is none.
struct NearMissName {
    std::string name;  // as found in the directory
    NearMiss why = NearMiss::none;
};

// The candidates of every slot, grouped by kind and slot, each group
// sorted by the names' byte values; and the names that only look like
// resources', sorted the same way.
struct ResourceIndex {
    std::vector<const char*> base_names;
    std::vector<ResourceCandidate> candidates;
    std::vector<std::size_t> group_start;  // kinds * SLOT_COUNT + 1 offsets into candidates
    std::vector<NearMissName> near_misses;
    std::vector<std::string> other_volumes;  // VOL.1 to VOL.15 in any letter case, in byte order
};

// The resources' base names in kind order ("SOUND", "PICTURE", ...), as
// the index is made for them. Throws std::bad_alloc when memory runs out.
std::vector<const char*> resource_base_names();

// Reads the working directory once into `index`. False when it cannot be
// read; throws std::bad_alloc when memory runs out for the names (the
// listing closed). The rule both tools find resource files by.
bool list_resources(const std::vector<const char*>& base_names, ResourceIndex& index);

// The gluer's list_resources(): ends the run with "Could not read the
// directory." if it cannot be read, or "Out of memory." when memory runs
// out for the names.
ResourceIndex scan_resources(const std::vector<const char*>& base_names);

// How the letter-case rule chose the file of one slot.
enum class ResourcePick {
    chosen,     // `chosen` is the slot's file
    none,       // the slot is empty: no candidate, or none a regular file
    ambiguous,  // several regular files could be meant, none exact; `variants` names them
    unknown,    // a candidate's type could not be learnt
};

// Chooses the file of one slot by the letter-case rule (choose_variant()):
// the one candidate (opening it tells whether it is a regular file), or
// among several the exact name, else the one regular file. For
// `ambiguous`, `variants` gets the regular ones sorted by byte value and
// joined by ", ". Throws std::bad_alloc when memory runs out.
ResourcePick pick_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot,
                           const ResourceCandidate*& chosen, std::string& variants);

// The gluer's pick_resource(): null when the slot is empty; ends the run
// when two or more regular files could be meant and none is exact, or when
// a candidate's type cannot be learnt.
const ResourceCandidate* choose_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot);

#endif  // TESSVANE_GLUE_RESOURCE_INDEX_H
