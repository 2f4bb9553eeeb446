// How a failure ends the run: the text to print travels up to the run
// driver, so that every stream and temporary on the way is released.
#ifndef TESSVANE_GLUE_FAILURE_H
#define TESSVANE_GLUE_FAILURE_H

#include <string>
#include <utility>

// A failure of the run, carrying the whole text that reports it.
struct GlueFailure {
    std::string text;
};

// Ends the run with `text`: the run driver prints it and exits with 1.
[[noreturn]] inline void fail(std::string text) { throw GlueFailure{std::move(text)}; }

#endif  // TESSVANE_GLUE_FAILURE_H
