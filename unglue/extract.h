// Extraction of a tested set: every record becomes a file named KIND.n in
// a target directory, all of them or none. Nothing that stands there is
// ever replaced or truncated.
#ifndef TESSVANE_UNGLUE_EXTRACT_H
#define TESSVANE_UNGLUE_EXTRACT_H

#include <cstddef>
#include <functional>
#include <string>

#include "unglue/packed_set.h"

// A failure of the extraction, with the reason to print.
struct UnglueFailure {
    std::string reason;  // one line, without its line end
};

// Writes the content of every record of `report` (a set without errors,
// read as `volume`) into `target` (made if missing) as KIND.n, in kind and
// number order. Each file is staged as a temporary under the ".tessvane-"
// prefix and all are moved into place with no-replace moves only once all
// are complete; `kind_staged` is told each kind and its count of files as
// it is staged. Returns the number of files placed; `left_behind` names an
// empty staging directory that could not be removed. Throws UnglueFailure
// when a name would meet any existing file in any letter case, or on any
// failure, having removed whatever it made; throws std::bad_alloc when
// memory runs out, after the same clean-up.
std::size_t extract_records(const SetReport& report, const SetFile& volume,
                            const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& target,
                            const std::function<void(std::size_t kind, std::size_t files)>& kind_staged,
                            std::string& left_behind);

#endif  // TESSVANE_UNGLUE_EXTRACT_H
