// The plain types a file set speaks in, on its face and inside it: how a
// member is placed, what its inspection found, what a dead run's finishing
// did or could not do, and what stays behind.
#ifndef TESSVANE_FILESET_SET_TYPES_H
#define TESSVANE_FILESET_SET_TYPES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// How a member's new file reaches its name.
enum class Placement {
    replace,        // over whatever file stands there, which is kept until all are placed
    replace_entry,  // ... but the entry at the name itself: a link is replaced, never followed, and a
                    // file with other names gets a new one here while the others keep their bytes
    place_new,      // only where nothing stands when it is moved there; never looked at before
    new_directory,  // a new folder, staged whole beside its name and moved there in one step
    inside,         // a file of a new_directory member, staged under its final name in the staging folder
};

// Whether a placement replaces what stands at its name.
constexpr bool replaces(Placement placement) {
    return placement == Placement::replace || placement == Placement::replace_entry;
}

// Whether an inspected member may be written.
enum class Verdict {
    usable,
    not_writable,  // a directory, a device, a file this user may not write, or (place_new) a name taken
    untrusted,     // another user's link or file in a shared directory
    same_file,     // one file with an earlier member
    is_input,      // one of the run's inputs
    unlookable,    // could not be looked at: an I/O error, a link loop
    not_locked,    // its directory is not among the set's locks
    held_open,     // Windows: another program holds it open without write sharing
};

// What lock_set() did about a run that died in one of the set's folders.
struct Recovery {
    enum class Ending {
        earlier_back,  // its moves had begun: every earlier file is back at its name
        new_kept,      // its moves were all made: what it left is removed
        tidied,        // it died before its moves: its temporaries are removed
        left_alone,    // `path` is another user's (`owner`), or of a kind (`type`) the tools never make
                       // under its name (`foreign_kind`): nothing of it was touched
    };
    Ending ending = Ending::tidied;
    std::string folder;     // as this run names it
    std::size_t count = 0;  // files put back or kept; names removed
    std::string path;       // left_alone: the flag, record or temporary
    FileType type = FileType::regular;
    std::uint32_t owner = 0;
    bool foreign_kind = false;
};

// A dead run's intent record that lock_set() could not finish.
struct Unfinished {
    enum class Why {
        torn,           // cut short, empty, or not a record at all
        not_ours,       // another user's (`owner`): that user's run finishes it
        not_a_file,     // a directory, link or other (`type`) stands at the record's name
        unreadable,     // error_code says why
        cannot_finish,  // a step of finishing failed (error_code): the record stays
        earlier_lost,   // an earlier file it names is not where it left it: the record stays
        folder_gone,    // `record` is a folder of the set that is no longer where it was
    };
    std::string record;  // its path (for `unreadable`, its folder's); empty if there is none
    Why why = Why::torn;
    int error_code = 0;
    std::uint32_t owner = 0;
    FileType type = FileType::regular;
};

// No member: what member_of_input() and first_conflict() give when none is found.
constexpr std::size_t NO_MEMBER = static_cast<std::size_t>(-1);

// A file a run meant to remove or put back and could not: it stays on disk
// under `path`, which starts with the temporaries' prefix.
struct LeftBehind {
    enum class Kind {
        earlier_kept,  // the earlier file of a member, not put back or not removed
        not_removed,   // a temporary, or a new file that should have gone
    };
    std::size_t member = NO_MEMBER;  // for `earlier_kept`: the member whose earlier file it is
    Kind kind = Kind::not_removed;
    // Not zeroed: a set keeps room for 16, and writes each as it fills it.
    std::array<char, 4096> path;  // NOLINT(cppcoreguidelines-pro-type-member-init)
};

// How a directory to write into turned out.
enum class FolderLook { missing, directory, not_directory, untrusted, failed };

#endif  // TESSVANE_FILESET_SET_TYPES_H
