// The placing engine: how each member's new file reaches its name, and
// how that is undone. Each step keeps what the intent record promises a
// later run: until the member's move, the earlier file stands at its name
// or under its kept name (a copy for one rewritten in place); after it, the
// new bytes stand there and the earlier ones are kept until the set is
// committed. A crash inside any step leaves one of those two, which the
// record's reader tells apart by the files' identities.
#ifndef TESSVANE_FILESET_PLACEMENT_H
#define TESSVANE_FILESET_PLACEMENT_H

#include <cstddef>
#include <string>

#include "fileset/set_data.h"

namespace fileset_internal {

// Removes the file (or, for a new folder, the empty directory) at `path`,
// or records that it stays.
bool remove_or_note(FileSetData& set, const Member& member, const std::string& path);

// Copies the earlier bytes of a member to be rewritten in place beside
// it, so that they can be written back. Allocates nothing.
bool copy_earlier_bytes(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size);

// Places one member that is not inside another.
bool place(FileSetData& set, std::size_t index, unsigned char* buffer, std::size_t buffer_size);

// Undoes every member from `last` back to the first.
void undo_from(FileSetData& set, std::size_t last, unsigned char* buffer, std::size_t buffer_size);

// Removes what a committed member no longer needs: the kept copy, and the
// temporary of a file rewritten in place. False if something stays.
bool settle(FileSetData& set, Member& member);

// Leaves what a committed member no longer needs on disk for the next run,
// which finishes the set by its record. Always false: something stays.
bool leave_for_next_run(Member& member);

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_PLACEMENT_H
