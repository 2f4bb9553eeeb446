// Which resources a command line names: each NAME is a resource's name or
// a shell-style pattern (*, ? and [...]), matched in any letter case, as
// resource files are.
#ifndef TESSVANE_UNGLUE_SELECT_H
#define TESSVANE_UNGLUE_SELECT_H

#include <string>
#include <vector>

#include "unglue/packed_set.h"

// Whether `name` matches the shell-style `pattern`, ASCII letters in any
// case: `*` any run of characters, `?` any one, `[...]` one of a set (`!`
// or `^` first: one not in it, `a-z` a range). Pure.
bool matches_pattern(const std::string& pattern, const std::string& name);

// Whether some pattern of `patterns` matches `name`, marking in `used` (one
// flag a pattern) every one that does; true for any name when `patterns`
// is empty.
bool select_name(const std::string& name, const std::vector<std::string>& patterns, std::vector<bool>& used);

// The records of `records` that some pattern of `patterns` matches, in the
// order given; all of them when `patterns` is empty. `unmatched` receives
// every pattern that matches none.
std::vector<PackedRecord> select_records(const std::vector<PackedRecord>& records,
                                         const std::array<ResourceKind, KIND_COUNT>& kinds,
                                         const std::vector<std::string>& patterns, std::vector<std::string>& unmatched);

#endif  // TESSVANE_UNGLUE_SELECT_H
