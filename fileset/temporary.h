// The set's temporary names: one rule for every name a set makes beside
// its members, and the one retry loop that steps past names taken.
#ifndef TESSVANE_FILESET_TEMPORARY_H
#define TESSVANE_FILESET_TEMPORARY_H

#include <cstddef>
#include <string>

#include "fileset/set_data.h"

namespace fileset_internal {

// Enough fresh names to step past leftovers of earlier runs with our number.
constexpr int NAME_ATTEMPTS = 100;

// Room for what a name adds to its directory and own part: the prefix and
// three numbers.
constexpr std::size_t NAME_ROOM = 64;

// The last part of `path`.
std::string base_name(const std::string& path);

// Writes a new name into `into`: `directory`, then
// ".tessvane-<process>-<random>-<count>-" and `own`; allocates nothing when
// `into` has room. The random part is drawn once a set, so that no one can
// plant a file under a name to come. False if the random source fails.
bool make_name(FileSetData& set, const std::string& directory, const std::string& own, std::string& into);

// The one retry loop for new names: tracks a fresh name for a member in
// `directory`, and has `make` make it; a name taken (`exists`) asks for the
// next. On success `name` and `ticket` hold it; on any other error of
// `make` nothing stays tracked and that error is returned.
template <typename Make>
SysError make_with_fresh_name(FileSetData& set, const std::string& directory, const std::string& own, std::string& name,
                              CleanupTicket& ticket, Make make) {
    if (!mark_begun(set, directory)) {
        return SysError::other;
    }
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        honour_break();  // before anything more is made
        if (!make_name(set, directory, own, name)) {
            return SysError::other;
        }
        const CleanupTicket tracked = calls().track_for_cleanup(name);
        if (tracked == NO_TICKET) {
            return SysError::no_memory;
        }
        const SysError error = make(name);
        if (error == SysError::none) {
            ticket = tracked;
            return error;
        }
        set.error_code = last_error_code();
        calls().untrack(tracked);
        if (error != SysError::exists) {
            return error;
        }
    }
    return SysError::exists;
}

}  // namespace fileset_internal

#endif  // TESSVANE_FILESET_TEMPORARY_H
