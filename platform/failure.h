// How a run ends on a failure, for both tools: the texts to print travel
// up to the run's driver, so that every file and temporary on the way is
// released first. The texts live in the failure itself, in fixed room, so
// that failing and printing never need memory that may have run out.
#ifndef TESSVANE_PLATFORM_FAILURE_H
#define TESSVANE_PLATFORM_FAILURE_H

#include <cstddef>
#include <cstring>
#include <string>

// Room for the longest text; a longer one is cut.
constexpr std::size_t FAILURE_ROOM = 4096;

// A failure of the run: what ends standard output (the gluer's report,
// "Error.\nCould not ..."), the lines said on standard error before the
// reason (the clashes of an extraction), each ending in a line end, and
// the reason itself, one line without its end or the program's name
// ("VOL.0: No space left on device"). Each is empty where there is none.
struct Failure {
    char report[FAILURE_ROOM];
    char before[FAILURE_ROOM];
    char reason[FAILURE_ROOM];
};

// Copies `text` into `room`, cut where it must be.
inline void put_failure_text(char (&room)[FAILURE_ROOM], const char* text, std::size_t length) {
    const std::size_t kept = length < FAILURE_ROOM - 1 ? length : FAILURE_ROOM - 1;
    std::memcpy(room, text, kept);
    room[kept] = '\0';
}

// The failure whose reason is `reason`, and nothing more. Throws
// std::bad_alloc only where the caller's string could not be made.
inline Failure failure_saying(const std::string& reason) {
    Failure failure{};
    put_failure_text(failure.reason, reason.data(), reason.size());
    return failure;
}

#endif  // TESSVANE_PLATFORM_FAILURE_H
