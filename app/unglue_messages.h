// Every text that tessvane-unglue prints of its own: usage, the listing's
// frame, the test's verdict, the extraction's progress.
#ifndef TESSVANE_APP_UNGLUE_MESSAGES_H
#define TESSVANE_APP_UNGLUE_MESSAGES_H

constexpr const char* UNGLUE_PROGRAM_NAME = "tessvane-unglue";

constexpr const char* UNGLUE_VERSION_TEXT = "tessvane-unglue 0.01\n";

constexpr const char* UNGLUE_USAGE_TEXT =
    "usage: tessvane-unglue [-l | -t | -d DIR]\n"
    "Reads VOL.0 and its directory files SNDDIR, PICDIR, VIEWDIR and LOGDIR\n"
    "in the current directory.\n"
    "  -l          list every resource in volume order\n"
    "  -t          test the set as a loader would read it\n"
    "  -d DIR      extract every resource into DIR (made if missing)\n"
    "  (none)      extract every resource into the current directory\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n";

// The listing's frame.
constexpr const char* LISTING_HEADER_TEXT =
    "  Length  Position  Name\n"
    "--------  --------  ---------\n";
constexpr const char* LISTING_RULE_TEXT = "--------            ---------\n";
// One resource: length, position, name.
constexpr const char* LISTING_LINE_FORMAT = "%8llu  %8llu  %s\n";
// The total: bytes, count, "resource" or "resources".
constexpr const char* LISTING_TOTAL_FORMAT = "%8llu            %zu %s\n";

constexpr const char* TEST_PASSED_TEXT = "No errors in VOL.0 and its directory files.\n";
// The count, then "error" or "errors".
constexpr const char* TEST_FAILED_FORMAT = "%zu %s in VOL.0 and its directory files.\n";

// Extraction: the kind's directory file, the count, "file" or "files".
constexpr const char* EXTRACT_KIND_FORMAT = "Extracting %s...%zu %s\n";
// The count, "file" or "files", and the target directory.
constexpr const char* EXTRACT_DONE_FORMAT = "\n%zu %s extracted into %s.\n";
// A set with errors is not extracted from.
constexpr const char* EXTRACT_REFUSED_TEXT = "the set has errors (see tessvane-unglue -t); nothing is extracted";
constexpr const char* LIST_REFUSED_TEXT = "the set has errors (see tessvane-unglue -t)";

// The locks of the set's folder and of the target; the second with
// LOCK_WAIT_SECONDS.
constexpr const char* LOCK_FAILED_TEXT = "cannot lock the directory";
constexpr const char* LOCK_TIMED_OUT_FORMAT = "another run has held the directory for %d seconds";

#endif  // TESSVANE_APP_UNGLUE_MESSAGES_H
