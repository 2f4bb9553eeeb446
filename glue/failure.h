// How a failure ends the run: the text to print travels up to the run
// driver, so that every stream and temporary on the way is released. The
// text lives in the failure itself, in fixed room, so that failing and
// printing never need memory that may have run out.
#ifndef TESSVANE_GLUE_FAILURE_H
#define TESSVANE_GLUE_FAILURE_H

#include <cstddef>
#include <cstdio>

// Room for the longest text: a resource name is at most 11 bytes, and
// even a hundred letter-case variants of one fit.
constexpr std::size_t FAILURE_TEXT_ROOM = 2048;

// A failure of the run, carrying the whole text that reports it.
struct GlueFailure {
    char text[FAILURE_TEXT_ROOM];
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

#endif  // TESSVANE_GLUE_FAILURE_H
