// What both tools say of a run that died in one of their folders: what the
// file set finished for it, or why it could not.
#ifndef TESSVANE_APP_DEAD_RUN_H
#define TESSVANE_APP_DEAD_RUN_H

#include <string>

#include "fileset/file_set.h"

// The folder as a message names it: "the current directory" for the
// working one, else as given (without a closing "/.").
std::string shown_folder(const std::string& folder);

// One line, without the program's name: what was finished or removed.
std::string recovery_text(const Recovery& recovery);

// Says on standard error, as the last line of a failed run of `program`,
// what is on disk now: `untouched` where the run left nothing behind ("the
// earlier set is kept"), else what the next run there puts right.
// Allocates nothing: it also ends a run that ran out of memory.
void say_what_stays(const char* program, const FileSet& set, const char* untouched);

// What a message about `unfinished` names: its record, or its folder.
std::string unfinished_subject(const Unfinished& unfinished);

// Why `unfinished` stops the run, after its subject and a colon: what it
// is and what to do.
std::string unfinished_reason(const Unfinished& unfinished);

#endif  // TESSVANE_APP_DEAD_RUN_H
