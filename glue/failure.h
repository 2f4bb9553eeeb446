// How the gluer fails: the run's one failure type (platform/failure.h),
// its report and reason filled in as printf would.
#ifndef TESSVANE_GLUE_FAILURE_H
#define TESSVANE_GLUE_FAILURE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "glue/glue_messages.h"
#include "platform/failure.h"
#include "platform/platform.h"

// The failure whose report is `format` filled in as printf would (a plain
// text when there are no values). A report too long for the room is cut,
// still ending in a line end.
template <typename... Values>
Failure make_failure(const char* format, Values... values) {
    Failure failure{};
    int length = 0;
    if constexpr (sizeof...(Values) == 0) {
        length = std::snprintf(failure.report, sizeof failure.report, "%s", format);
    } else {
        length = std::snprintf(failure.report, sizeof failure.report, format, values...);
    }
    if (length >= static_cast<int>(sizeof failure.report)) {
        failure.report[sizeof failure.report - 2] = '\n';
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
Failure make_failure_because(const char* subject, const char* why, const char* format, Values... values) {
    Failure failure = make_failure(format, values...);
    static_cast<void>(std::snprintf(failure.reason, sizeof failure.reason, "%s: %s", subject, why));
    return failure;
}

template <typename... Values>
[[noreturn]] void fail_because(const char* subject, const char* why, const char* format, Values... values) {
    throw make_failure_because(subject, why, format, values...);
}

// Ends the run with "Could not read data from file.", the reason being the
// system's words for `code` of the resource `name`.
[[noreturn]] inline void fail_reading(const std::string& name, int code) {
    fail_because(name.c_str(), error_text(code).c_str(), READ_FAILED_TEXT);
}

// Ends the run with "Could not write data to NAME.", the reason being the
// system's words for `code`.
[[noreturn]] inline void fail_writing(const char* name, int code) {
    const std::string why = code != 0 ? error_text(code) : std::string(NO_PROGRESS_TEXT);
    fail_because(name, why.c_str(), COULD_NOT_WRITE_FORMAT, name);
}

#endif  // TESSVANE_GLUE_FAILURE_H
