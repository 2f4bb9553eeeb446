// The texts that the gluer's own failures end the run with. A failure
// text is printed as it stands, right after the progress text of the kind
// being glued.
#ifndef TESSVANE_GLUE_GLUE_MESSAGES_H
#define TESSVANE_GLUE_GLUE_MESSAGES_H

// The volume's temporary cannot be made, or VOL.0 may not be written: the
// one failure without an "Error." line.
constexpr const char* VOLUME_OPEN_FAILED_TEXT = "Could not open VOL.0\n";

constexpr const char* ALLOCATION_FAILED_TEXT = "Error.\nCould not allocate memory for transfer.\n";
constexpr const char* READ_FAILED_TEXT = "Error.\nCould not read data from file.\n";
constexpr const char* DIRECTORY_READ_FAILED_TEXT = "Error.\nCould not read the directory.\n";
// Memory ran out outside a transfer (the listing of names, a message).
constexpr const char* OUT_OF_MEMORY_TEXT = "Error.\nOut of memory.\n";

// With the directory file's name: it cannot be created.
constexpr const char* COULD_NOT_GLUE_FORMAT = "Error.\nCould not glue %s.\n";

// With the output's name: it could not be written, flushed, closed or
// moved into place.
constexpr const char* COULD_NOT_WRITE_FORMAT = "Error.\nCould not write data to %s.\n";

// With the resource's name as found.
// and the limit the format sets: MAX_CONTENT_LENGTH, MAX_RECORD_POSITION.
constexpr const char* TOO_LARGE_FORMAT = "Error.\n%s is larger than %llu bytes.\n";
constexpr const char* VOLUME_FULL_FORMAT = "Error.\nVOL.0 is full: %s would start past byte %llu.\n";

// With the name built, then the candidates sorted by byte value and
// joined by ", ".
constexpr const char* SEVERAL_FILES_FORMAT = "Error.\nSeveral files could be %s: %s.\n";

// The reason of a read that ended before the size the file had when it
// was opened.
// ... and of a write that the system took no byte of, saying no more.
constexpr const char* NO_PROGRESS_TEXT = "the system took none of the bytes";

// A note on standard error: a file left out, after its quoted name, then
// why. Why, for names that only look like a resource's.
constexpr const char* LEFT_OUT_TEXT = "was left out: ";
constexpr const char* LEADING_ZERO_TEXT = "a resource number has no leading zeros";
constexpr const char* ABOVE_RANGE_TEXT = "resource numbers go from 0 to 250";
constexpr const char* NO_DOT_TEXT = "a dot goes between the kind and the number";
constexpr const char* SPACES_TEXT = "a resource name has no spaces";
// A note after a glue: the volume files other than VOL.0 beside the set,
// which a glue neither writes nor removes. The names, then "is"/"are",
// "it was"/"they were", "it"/"them".
constexpr const char* OTHER_VOLUMES_FORMAT = "%s %s left as %s; the new directory files no longer use %s";
// ... and for a letter-case twin of a resource file that is taken, after
// that file's name.
constexpr const char* TAKEN_TEXT = " is taken";

#endif  // TESSVANE_GLUE_GLUE_MESSAGES_H
