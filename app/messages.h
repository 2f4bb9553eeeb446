// The texts of the run itself: banner, closing, and the failures that
// come before or after the kinds are glued. The gluer's own failure texts
// are in glue/glue_messages.h.
#ifndef TESSVANE_APP_MESSAGES_H
#define TESSVANE_APP_MESSAGES_H

// Before each line on standard error.
constexpr const char* GLUE_PROGRAM_NAME = "tessvane";

// On standard error, once a run has waited a second for another's locks:
// with LOCK_WAIT_SECONDS.
constexpr const char* WAITING_FORMAT =
    "tessvane: waiting for another run in this folder to finish (at most %d seconds)\n";

// On standard error, the reason of a volume that cannot be written at all.
constexpr const char* HELD_OPEN_TEXT = "another program holds it open and lets no one write it";

// Said on standard error, a line as it stands, before the banner of a run
// given arguments, which the tool takes none of.
constexpr const char* ARGUMENTS_IGNORED_TEXT = "tessvane takes no arguments; they are ignored (see man tessvane)";

constexpr const char* BANNER_TEXT =
    "Tessvane Version 0.01\n"
    "Glues resource files into one volume and its four directory files.\n"
    "\n";

constexpr const char* CLOSING_TEXT = "Done!\n\nNew VOL.0 file glued.\n";

constexpr const char* LOCK_FAILED_TEXT = "Error.\nCould not lock the directory.\n";
// What its reason on standard error is of: the lock of this folder, or of
// one a linked output stands in.
constexpr const char* LOCK_SUBJECT = "the directory's lock";
// With LOCK_WAIT_SECONDS.
constexpr const char* LOCK_TIMED_OUT_FORMAT = "Error.\nAnother run has held the directory for %d seconds.\n";
// The folder holds a set with records but no resource file a glue would
// take: an empty set is never written over it.
constexpr const char* NO_RESOURCES_TEXT = "Error.\nNo resource files were found; the set in this folder was kept.\n";
constexpr const char* SIGNAL_SETUP_FAILED_TEXT = "Error.\nCould not set up signal handling.\n";

// All five new files are in place, but an earlier one stays behind: with
// its path.
constexpr const char* BACKUP_LEFT_FORMAT = "Warning: could not remove the earlier copy kept as %s.\n";

// After a failure: an output whose earlier file could not be put back,
// with the output's name and the kept copy's path.
constexpr const char* EARLIER_KEPT_FORMAT = "The earlier %s is kept as %s.\n";

// After a failure: a temporary that could not be removed, with its path.
constexpr const char* NOT_REMOVED_FORMAT = "Could not remove %s.\n";

// What a failed glue that left nothing behind leaves on disk, its last
// line on standard error (see what_stays()): the earlier set, or none.
constexpr const char* EARLIER_SET_KEPT_TEXT = "the earlier set is kept";
constexpr const char* NOTHING_WRITTEN_TEXT = "nothing was written";

#endif  // TESSVANE_APP_MESSAGES_H
