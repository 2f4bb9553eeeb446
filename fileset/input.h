// The files a run reads: opened as the folder's listing saw them, never a
// file that is not regular, and a link that took a regular file's place
// is not followed.
#ifndef TESSVANE_FILESET_INPUT_H
#define TESSVANE_FILESET_INPUT_H

#include <string>

#include "platform/platform.h"

// How an input turned out.
enum class InputOutcome {
    opened,
    absent,       // not there, a link to nothing or a loop
    refused,      // there, but not for this user (last_error_code() says why)
    not_regular,  // a directory, FIFO, device or socket, never opened
    failed,       // an I/O error or the like
};

// Opens the input file at `path`, as the directory listing saw it
// (`listed`): never a file that is not regular, which is looked at without
// being opened. A caller that reads the folder as a glue does takes both
// `absent` and `refused` for a missing file. `facts` are the opened
// file's. Throws std::bad_alloc where the system had no memory for it.
InputOutcome open_input(const std::string& path, EntryType listed, FileHandle& file, FileFacts& facts);

// Looks at the input at `path` through its links without opening it:
// `facts.type` missing when it is not there for this user; false when it
// cannot be looked at for another reason.
bool look_at_input(const std::string& path, FileFacts& facts);

// Whether the input at `path`, listed as `listed`, is a regular file,
// without opening it; false in `known` when that cannot be learnt.
bool input_is_regular(const std::string& path, EntryType listed, bool& known);

#endif  // TESSVANE_FILESET_INPUT_H
