// Every text that tessvane-unglue prints of its own: usage, the listing's
// frame, the test's verdict, the extraction's progress.
#ifndef TESSVANE_APP_UNGLUE_MESSAGES_H
#define TESSVANE_APP_UNGLUE_MESSAGES_H

constexpr const char* UNGLUE_PROGRAM_NAME = "tessvane-unglue";

constexpr const char* UNGLUE_VERSION_TEXT = "tessvane-unglue 0.01\n";

constexpr const char* UNGLUE_USAGE_TEXT =
    "usage: tessvane-unglue [-C DIR] [-q] [-k] (-l | -1 | -t | -p | -c | [-d DIR] [-o | -n]) [NAME ...]\n"
    "Reads VOL.0 and its directory files SNDDIR, PICDIR, VIEWDIR and LOGDIR in\n"
    "the current directory, and acts on every resource, or on those named (in\n"
    "any letter case; the patterns *, ? and [...] select several).\n"
    "  -l          list the resources in volume order\n"
    "  -1          list their names only, one a line\n"
    "  -t          test the set as a loader would read it\n"
    "  -p          write the resources' bytes to standard output\n"
    "  -c          compare with the resource files here (also --compare)\n"
    "  -d DIR      extract into DIR (made if missing, with its parents)\n"
    "  (none)      extract into the current directory\n"
    "  -o          replace files that exist in the target, all or nothing\n"
    "  -n          never replace: skip files that exist, extract the rest\n"
    "  -C DIR      work in DIR, as if started there\n"
    "  -q          quiet: no progress or summary, and no verdict for -t or -c\n"
    "  -k          keep going: on a set with errors, act on the intact records\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n";

// After a usage error's one line.
constexpr const char* TRY_HELP_TEXT = "Try 'tessvane-unglue --help'.\n";

// The listing's frame.
constexpr const char* LISTING_HEADER_TEXT =
    "  Length  Volume  Position  Name\n"
    "--------  ------  --------  ---------\n";
constexpr const char* LISTING_RULE_TEXT = "--------                    ---------\n";
// One resource: length, volume, position, name.
constexpr const char* LISTING_LINE_FORMAT = "%8llu  %-6s  %8llu  %s\n";
// A volume's total, in a set of several: bytes, volume, count,
// "resource" or "resources".
constexpr const char* LISTING_VOLUME_TOTAL_FORMAT = "%8llu  %-6s            %zu %s\n";
// The total: bytes, count, "resource" or "resources".
constexpr const char* LISTING_TOTAL_FORMAT = "%8llu                    %zu %s\n";

// The verdicts name the volumes: "VOL.0 and its", or in a set of several
// "VOL.0, VOL.1 and their".
constexpr const char* TEST_PASSED_FORMAT = "No errors in %s directory files.\n";
// The count, "error" or "errors", then the volumes as above.
constexpr const char* TEST_FAILED_FORMAT = "%zu %s in %s directory files.\n";

// The comparison: one line a resource, with its name ("SOUND.1", or
// "SOUND.1 (found as sound.1)"); the line when only the layout differs;
// the verdicts, the last with the count and "difference" or
// "differences".
constexpr const char* DIFFERS_FORMAT = "%s differs.\n";
constexpr const char* ONLY_IN_SET_FORMAT = "%s is only in the set.\n";
constexpr const char* ONLY_IN_FOLDER_FORMAT = "%s is only in the folder.\n";
constexpr const char* LAID_OUT_OTHERWISE_TEXT = "VOL.0 is laid out otherwise than a glue would write it.\n";
// ... when records lie in other volumes, which a glue never writes: the
// volumes, as "VOL.0, VOL.1".
constexpr const char* LAID_OUT_IN_VOLUMES_FORMAT = "The records lie in %s; a glue writes them all in VOL.0.\n";
// A file of the set found under another letter case: a glue writes its
// own name, beside it where names differ in case.
constexpr const char* NAMED_OTHERWISE_FORMAT = "%s is named otherwise than a glue names it (%s).\n";
constexpr const char* COMPARE_SAME_TEXT = "VOL.0 and its directory files are up to date with the resource files.\n";
// With NAMEs, only those were compared.
constexpr const char* COMPARE_NAMED_SAME_TEXT = "The resources named are the same in the set and in the folder.\n";
constexpr const char* COMPARE_DIFFERS_FORMAT = "%zu %s between the set and the resource files.\n";
// A set with errors is not compared, -k or not: no glue writes one.
constexpr const char* COMPARE_REFUSED_TEXT = "the set has errors (see tessvane-unglue -t); nothing is compared";

// A file that stands in the target, skipped with -n: its path.
constexpr const char* SKIPPED_FORMAT = "Skipping %s, which exists.\n";

// Extraction: the kind's directory file, the count, "file" or "files".
constexpr const char* EXTRACT_KIND_FORMAT = "Extracting %s...%zu %s\n";
// The count, "file" or "files", and the target directory.
constexpr const char* EXTRACT_DONE_FORMAT = "\n%zu %s extracted into %s.\n";
// A set with errors is not extracted from, without -k.
constexpr const char* EXTRACT_REFUSED_TEXT =
    "the set has errors (see tessvane-unglue -t); nothing is extracted (-k extracts the intact records)";
constexpr const char* LIST_REFUSED_TEXT = "the set has errors (see tessvane-unglue -t; -k acts on the intact records)";

// Another program shortened VOL.0 while it was read (mapped).
constexpr const char* VOLUME_SHRUNK_TEXT =
    "tessvane-unglue: VOL.0 was shortened while it was read, by a program that ignores the lock; nothing was made\n";
// ... or one of several volumes, named as "VOL.0, VOL.1 or VOL.3".
constexpr const char* VOLUMES_SHRUNK_FORMAT =
    "tessvane-unglue: %s was shortened while it was read, by a program that ignores the lock; nothing was made\n";

// The closing line's name for the working directory as the target.
constexpr const char* CURRENT_FOLDER_TEXT = "the current directory";

// None of the five files stands here, in any letter case.
// What a failed extraction that left nothing behind leaves on disk: its
// last line on standard error (see what_stays()).
constexpr const char* NOTHING_EXTRACTED_TEXT = "nothing was extracted";

// No set at all, "here" or "in DIR" between the two parts; for -t, the
// line of its report.
constexpr const char* NO_SET_OPENING = "no packed set ";
constexpr const char* NO_SET_TEST_OPENING = "No packed set ";
constexpr const char* NO_SET_CLOSING = ": no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR";

// -k on a set none of whose records is intact: no target is made.
constexpr const char* NOTHING_INTACT_TEXT = "no record of the set is intact; nothing is extracted";

// Memory refused, wherever it happens.
constexpr const char* OUT_OF_MEMORY_REASON = "out of memory";

// The locks of the set's folder and of the target; the second with
// LOCK_WAIT_SECONDS.
constexpr const char* LOCK_FAILED_TEXT = "cannot lock";
constexpr const char* LOCK_TIMED_OUT_FORMAT = "another run has held the directory for %d seconds";
// On standard error, once the locks have been waited for a second: with
// LOCK_WAIT_SECONDS.
constexpr const char* WAITING_FORMAT =
    "tessvane-unglue: waiting for another run in this folder to finish (at most %d seconds)\n";

#endif  // TESSVANE_APP_UNGLUE_MESSAGES_H
