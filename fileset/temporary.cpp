/*
 * Builds the names a set gives its temporaries from a directory, a formatted middle and the
 * member's own part. The random part and process number are drawn on first use and kept in the
 * set; a failed draw leaves `drawn` unset, so the next call draws again.
 */
#include "fileset/temporary.h"

#include <algorithm>
#include <cstdio>

#include "format/names.h"

namespace fileset_internal {

std::string base_name(const std::string& path) { return path.substr(directory_of(path).size()); }

bool make_name(FileSetData& set, const std::string& directory, const std::string& own, std::string& into) {
    if (!set.drawn) {
        if (!calls().random_bits(set.random_part)) {
            set.error_code = last_error_code();
            return false;
        }
        set.process = calls().process_id();
        set.drawn = true;
    }
    // Counted before formatting, so a retry after a taken name gets a different one.
    ++set.names_made;
    char numbers[NAME_ROOM];
    const int length = std::snprintf(numbers, sizeof numbers, TEMPORARY_FORMAT, TEMPORARY_PREFIX, set.process,
                                     static_cast<unsigned long long>(set.random_part), set.names_made);
    into.assign(directory);
    into.append(numbers, static_cast<std::size_t>(std::max(length, 0)));
    into.append(own);
    return true;
}

}  // namespace fileset_internal
