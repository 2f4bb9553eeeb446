// The intent record: what makes a commit survive kill -9 and a power cut.
//
// On disk, in every folder a set makes names in, in this order:
//   1. ".tessvane-begun", before the set's first name there: from now on
//      a name with the temporaries' prefix there may be this run's;
//   2. the new files, written and closed by the callers;
//   3. ".tessvane-intent", written under a temporary name, then the flag
//      and every new file, copy and record put on disk, then the record
//      renamed into place and the folder synced: the commit point is on
//      disk before the first move, and names each move of that folder by
//      bare names, with the identity of each new file;
//   4. the moves, then each folder synced;
//   5. the records removed, the kept copies removed, the flags removed.
// A later run that holds the folder's exclusive lock (no live run can then
// own a name there: every run makes names only in folders it holds
// exclusively) finds the flag with one look. Without a record, the dead
// run never reached its moves: its names go. With one, every move is
// finished forward if each new file stands at its name, else undone, and
// then its names go. Only this user's own flags, records and names of the
// temporaries' exact form are acted on, through the folder this run
// opened; a record that is torn, names anything outside its folder or is
// another user's is refused and left alone, with everything beside it.
//
// What the disk shows in a folder, and what a later run does with it:
//   nothing      no flag: no run of ours made names here
//   begun        a flag, no record: the dead run never reached its
//                moves; its names go
//   recorded     a record, every earlier file at its member's name: the
//                moves had not begun; undone (its names go)
//   moving       a record, some new files at their names: finished
//                forward if every one is, else each move undone
// A record's grammar, one item a line, names as LENGTH:BYTES:
//   tessvane intent 2
//   run NAME                                 (<process>-<random>)
//   folder INODE NAME RELATIVE               (each folder of the set)
//   here INDEX                               (which folder holds this copy)
//   file|rewrite|folder-new FRESH-INODE FRESH-BORN EARLIER-TYPE
//       EARLIER-INODE EARLIER-BORN TARGET TEMPORARY KEPT
//   end CHECKSUM                             (FNV-1a of all before "end")
#ifndef TESSVANE_FILESET_INTENT_RECORD_H
#define TESSVANE_FILESET_INTENT_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fileset_internal {

// The record's first line and the version it states.
constexpr const char* INTENT_HEADER = "tessvane intent 2\n";

// A record is small: one line a member. Anything larger is not ours.
constexpr std::uint64_t MOST_INTENT_BYTES = std::uint64_t{64} * 1024 * 1024;

// What the disk shows of a set in one folder (see above).
enum class OnDisk { nothing, begun, recorded, moving };

// FNV-1a, 64 bits: a record whose sum is wrong was cut short or changed.
std::uint64_t checksum(const char* data, std::size_t size);

// A name in a record: its length, a colon, its bytes, so that any byte may
// be in a name.
void put_name(std::string& text, const std::string& name);

// A space and a number in a record.
void put_number(std::string& text, std::uint64_t number);

// One move of a record. Its names are bare names of the record's own
// folder as read; once the folder is found, paths through it. Its files
// are told by same_identity(): they stand in one folder, so on one file
// system, and the device, which a machine may number otherwise after a
// restart, is not asked.
struct Move {
    enum class How { file, rewrite, folder } how = How::file;
    std::size_t folder = 0;  // the index of its folder among the record's
    std::string target;      // the member's name
    std::string temporary;   // the new file before its move: a name of the run's
    std::string kept;        // rewrite: the copy of the earlier bytes; file: its name, should the move
                             // turn into a rewrite in place (a mount point found only at its move)
    FileFacts fresh;         // the new file (or folder): its inode and birth time
    FileFacts earlier;       // what stood at the target: type, inode and birth time
};

// A folder of a record's set: where it was when the record was written
// (only a hint) and what it is (type and inode), which tells it wherever
// it is now.
struct RecordFolder {
    std::string named;     // its absolute path then
    std::string relative;  // its path then from the record's own folder; empty if none
    std::uint64_t inode = 0;
};

// The path of the folder `to` from the folder `from`, both absolute, as
// ".." parts and names: what stays true when a file system is mounted
// elsewhere, or a folder above both is moved. Empty where there is none
// (another drive, or a path that climbs).
std::string relative_path(const std::string& from, const std::string& to);

// A record read back: every folder of its set, which of them holds this
// copy, and that folder's moves.
struct Intent {
    std::string run;  // "<process>-<random>", shared by each name of the run
    std::vector<RecordFolder> folders;
    std::size_t here = 0;
    std::vector<Move> moves;
};

// Whether `name` is a name of the run `run` (see is_temporary_name()).
bool run_name(const std::string& name, const std::string& run);

// Reads the record text into `intent`; false if it is not one of ours,
// whole, naming only what its own run made or replaced in its own folder.
bool parse_intent(const std::string& text, Intent& intent);

// Reads the record at `path`, looked at as `facts`.
bool read_record(const std::string& path, const FileFacts& facts, std::string& text, int& error_code);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_INTENT_RECORD_H
