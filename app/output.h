// How both tools print: each message in one piece through write_text(), so
// that a Windows console shows every name as typed, and pipes and files get
// the UTF-8 bytes.
#ifndef TESSVANE_APP_OUTPUT_H
#define TESSVANE_APP_OUTPUT_H

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// How a run ended, for its last lines: after a failure, an earlier file
// that stays under a kept name is named with the file it was.
enum class RunEnding { succeeded, failed };

// The word for `count` things: `one` for 1, else `many`.
constexpr const char* plural(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

// Room for one message formatted without memory of its own: far more than
// any of the gluer's; a reader's message with a longer path takes memory.
constexpr std::size_t MESSAGE_ROOM = 4096;

// Prints `format` to `stream`, filled in as printf would with `values`, or
// as it stands without them. A line on standard error goes after what the
// report on standard output holds so far, so that both read in order in
// one pipe or log. Allocates nothing up to MESSAGE_ROOM bytes; past it,
// may throw std::bad_alloc. A failure to print is not looked at here: the
// stream's error state keeps it.
template <typename... Values>
void print_text(std::FILE* stream, const char* format, Values... values) {
    if (stream == stderr) {
        static_cast<void>(std::fflush(stdout));
    }
    if constexpr (sizeof...(Values) == 0) {
        static_cast<void>(write_text(stream, format, std::strlen(format)));
    } else {
        char room[MESSAGE_ROOM];
        const int length = std::snprintf(room, sizeof room, format, values...);
        if (length < 0) {
            return;
        }
        const auto size = static_cast<std::size_t>(length);
        if (size < sizeof room) {
            static_cast<void>(write_text(stream, room, size));
            return;
        }
        std::string longer(size + 1, '\0');
        static_cast<void>(std::snprintf(longer.data(), longer.size(), format, values...));
        static_cast<void>(write_text(stream, longer.data(), size));
    }
}

#endif  // TESSVANE_APP_OUTPUT_H
