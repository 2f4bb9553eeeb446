// A packed set read back: the four directory files and the volumes they
// name, as a loader would read them, every problem found in them, and the
// records they point at. Nothing in these files is trusted.
#ifndef TESSVANE_UNGLUE_PACKED_SET_H
#define TESSVANE_UNGLUE_PACKED_SET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/kinds.h"
#include "platform/platform.h"

// How one file of the set was found.
enum class SetFileState {
    present,      // read: `bytes` holds its start
    missing,      // no name in any letter case
    ambiguous,    // several letter-case variants and no upper-case name
    not_regular,  // a directory, FIFO, device or socket under the name
    unreadable,   // it could not be opened or read
};

// One file of the set: its name as it should be, as found, and what of it
// was read. A volume is read only as far as a record can reach, and one
// that no entry names at most looked at.
struct SetFile {
    const char* name = nullptr;  // VOL.0, SNDDIR, ...
    SetFileState state = SetFileState::missing;
    std::string found_name;            // as found in the directory
    std::string variants;              // for `ambiguous`: the names, joined by ", "
    std::string reason;                // for `unreadable`: the system's words, when it said why
    std::uint64_t size = 0;            // its whole size
    std::vector<unsigned char> bytes;  // what was read of it, unless it is mapped
    MappedBytes mapped;                // the volume, where the system maps files
};

// The bytes of `file` that were read or mapped, and how many.
const unsigned char* file_data(const SetFile& file);
std::size_t file_length(const SetFile& file);

// The files of a set: the directory files in kind order, and the volumes
// VOL.0 to VOL.15 by number.
struct PackedSet {
    std::array<SetFile, KIND_COUNT> directories;
    std::array<SetFile, VOLUME_COUNT> volumes;
};

// A record that a directory entry points at, complete in its volume.
struct PackedRecord {
    std::size_t kind = 0;
    std::size_t slot = 0;
    std::size_t volume = 0;      // its volume's number
    std::uint64_t position = 0;  // of its header, in that volume
    std::uint64_t length = 0;    // of its content
};

// The first byte of `record`'s content in `set`.
const unsigned char* record_content(const PackedSet& set, const PackedRecord& record);

// One line of a test: an error, or a note on what a loader reads fine but
// the packer never writes.
struct SetProblem {
    bool note = false;
    std::string text;  // without its line end
};

// What a test of the set found.
// A resource whose directory entry is there but damaged, and the line
// that says so (its own, its range's, or its directory file's).
struct DamagedEntry {
    std::size_t kind = 0;
    std::size_t slot = 0;
    std::string line;
};

struct SetReport {
    std::vector<SetProblem> problems;        // in the order found
    std::vector<PackedRecord> records;       // the intact ones, in volume and position order
    std::vector<DamagedEntry> damaged;       // in kind and number order
    std::array<bool, VOLUME_COUNT> named{};  // the volumes some sound entry names
    std::size_t error_count = 0;
};

// The name of resource `slot` of `kind`: "PICTURE.250".
std::string record_name(const ResourceKind& kind, std::size_t slot);

// Which volumes the directory files in `directories` name in their entries
// that can be read, as check_set() reads them.
std::array<bool, VOLUME_COUNT> named_volumes(const std::array<SetFile, KIND_COUNT>& directories);

// Finds and reads the directory files in `directory`, VOL.0 and every
// volume they name, each by the letter-case rule (choose_variant()).
// Nothing that is not a regular file is opened. The caller holds the directory's
// lock. Never fails: what cannot be had is stated in each file's state.
// Throws std::bad_alloc when memory runs out.
PackedSet load_set(const std::string& directory, const std::array<ResourceKind, KIND_COUNT>& kinds);

// Looks at each volume other than VOL.0 that `set`'s directory files do
// not name, under its exact name in `directory`, for a test to note it:
// present when it is a regular file, unreadable when the look failed.
// Throws std::bad_alloc when memory runs out.
void look_at_unnamed_volumes(const std::string& directory, PackedSet& set);

// Tests the set as a loader would read it. Pure: looks only at `given`,
// whatever its bytes; throws only std::bad_alloc.
SetReport check_set(const PackedSet& given, const std::array<ResourceKind, KIND_COUNT>& kinds);

#endif  // TESSVANE_UNGLUE_PACKED_SET_H
