// How a failure ends the run: the text to print travels up to the run
// driver, so that every stream and temporary on the way is released. The
// text lives in the failure itself, in fixed room, so that failing and
// printing never need memory that may have run out.
#ifndef TESSVANE_GLUE_FAILURE_H
#define TESSVANE_GLUE_FAILURE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "glue/glue_messages.h"
#include "platform/platform.h"

// Room for the longest text: a resource name is at most 11 bytes, and
// even a hundred letter-case variants of one fit.
constexpr std::size_t FAILURE_TEXT_ROOM = 2048;

// A failure of the run, carrying the whole text that reports it and, for
// standard error, the reason behind it ("VOL.0: No space left on device");
// empty when the text says all.
struct GlueFailure {
    char text[FAILURE_TEXT_ROOM];
    char reason[FAILURE_TEXT_ROOM];
};

// The failure whose text is `format` filled in as printf would (a plain
// text when there are no values). A text too long for the room is cut,
// still ending in a line end.
template <typename... Values>
GlueFailure make_failure(const char* format, Values... values) {
    GlueFailure failure{};
    int length = 0;
    if constexpr (sizeof...(Values) == 0) {
        length = std::snprintf(failure.text, sizeof failure.text, "%s", format);
    } else {
        length = std::snprintf(failure.text, sizeof failure.text, format, values...);
    }
    if (length >= static_cast<int>(sizeof failure.text)) {
        failure.text[sizeof failure.text - 2] = '\n';
    }
    return failure;
}

// Ends the run with that failure: the run driver prints it and exits with 1.
template <typename... Values>
[[noreturn]] void fail(const char* format, Values... values) {
    throw make_failure(format, values...);
}

// The failure whose reason, for standard error, is `why` of the file or
// folder `subject` (as the user knows it): "SOUND.3: Input/output error";
// and the end of the run with it.
template <typename... Values>
GlueFailure make_failure_because(const char* subject, const char* why, const char* format, Values... values) {
    GlueFailure failure = make_failure(format, values...);
    static_cast<void>(std::snprintf(failure.reason, sizeof failure.reason, "%s: %s", subject, why));
    return failure;
}

template <typename... Values>
[[noreturn]] void fail_because(const char* subject, const char* why, const char* format, Values... values) {
    throw make_failure_because(subject, why, format, values...);
}

// Ends the run with "Could not read data from file.", the reason being the
// system's words for `code` of the resource `name` (or, for 0, that it
// changed while it was read).
[[noreturn]] inline void fail_reading(const std::string& name, int code) {
    const std::string why = code != 0 ? error_text(code) : std::string(CHANGED_WHILE_READ_TEXT);
    fail_because(name.c_str(), why.c_str(), READ_FAILED_TEXT);
}

// Ends the run with "Could not write data to NAME.", the reason being the
// system's words for `code`.
[[noreturn]] inline void fail_writing(const char* name, int code) {
    const std::string why = code != 0 ? error_text(code) : std::string(NO_PROGRESS_TEXT);
    fail_because(name, why.c_str(), COULD_NOT_WRITE_FORMAT, name);
}

#endif  // TESSVANE_GLUE_FAILURE_H
