// Stand-ins for every entry of the system-call table, made from the
// table's own list of entries: each asks the test whether to fail, and a
// failure answers as the real call would, with its result for failure and
// the system's error (errno) of the chosen kind.
#ifndef TESSVANE_TESTS_SUPPORT_STAND_INS_H
#define TESSVANE_TESTS_SUPPORT_STAND_INS_H

#include <functional>
#include <string>
#include <type_traits>

#include "platform/system_calls.h"

namespace stand_ins {

// What the stand-ins ask: `fails(name)` before each call that can fail,
// with the entry's name; `kind()` for the error of one that fails.
struct Hooks {
    SystemCalls real{};
    std::function<bool(const char*)> fails;
    std::function<SysError()> kind;
};
Hooks& hooks();

// Sets the system's error as a real call failing with `kind` sets it.
void set_error(SysError kind);

// Whether an entry returning `Result` can fail, and what it then answers.
template <typename Result>
constexpr bool can_fail() {
    return std::is_same_v<Result, SysError> || std::is_same_v<Result, bool> || std::is_same_v<Result, LockOutcome> ||
           std::is_same_v<Result, ReadEnd> || std::is_same_v<Result, CleanupTicket>;
}
template <typename Result>
Result failure(SysError kind) {
    if constexpr (std::is_same_v<Result, SysError>) {
        return kind;
    } else if constexpr (std::is_same_v<Result, bool>) {
        return false;
    } else if constexpr (std::is_same_v<Result, LockOutcome>) {
        return LockOutcome::failed;
    } else if constexpr (std::is_same_v<Result, ReadEnd>) {
        return ReadEnd::failed;
    } else {
        return NO_TICKET;
    }
}

template <auto Entry, typename Function>
struct StandIn;

// The stand-in of the entry `Entry`, of type Result (*)(Arguments...).
template <auto Entry, typename Result, typename... Arguments>
struct StandIn<Entry, Result (*)(Arguments...)> {
    static inline const char* name = nullptr;
    static Result call(Arguments... arguments) {
        if constexpr (can_fail<Result>()) {
            if (hooks().fails && hooks().fails(name)) {
                const SysError kind = hooks().kind ? hooks().kind() : SysError::other;
                set_error(kind);
                return failure<Result>(kind);
            }
        }
        return (hooks().real.*Entry)(arguments...);
    }
};

// Puts a stand-in at every entry of `table`.
struct Installer {
    SystemCalls& table;
    template <auto Entry>
    void entry(const char* name) {
        using Function = std::remove_reference_t<decltype(table.*Entry)>;
        StandIn<Entry, Function>::name = name;
        table.*Entry = &StandIn<Entry, Function>::call;
    }
};

// Puts stand-ins at every entry of system_calls() that call through to
// the table as it was, which hooks().real keeps until restore().
void install();

// Puts the table back as install() found it, and forgets the hooks.
void restore();

}  // namespace stand_ins

#endif  // TESSVANE_TESTS_SUPPORT_STAND_INS_H
