/*
 * Picks records out of a packed set by name or shell-style pattern. select_records() builds each
 * record's name and hands it to select_name(), which tries the patterns through match_from() and
 * flags those that hit. Flags still unset after the last record give the list of unmatched
 * patterns.
 */
#include "unglue/select.h"

#include <algorithm>
#include <iterator>

#include "format/names.h"

namespace {

// Whether `letter` is in the bracket set that starts at `pattern[at]`
// (just after '['); moves `at` past the closing ']'. False for a set that
// does not close, which then matches a plain '['.
bool in_bracket_set(const std::string& pattern, std::size_t& at, char letter, bool& closed) {
    // Works on a copy of `at`, so an unclosed set leaves the caller's position alone. `letter`
    // must already be folded; only the pattern's side is folded here.
    std::size_t next = at;
    const bool negated = next < pattern.size() && (pattern[next] == '!' || pattern[next] == '^');
    if (negated) {
        ++next;
    }
    bool found = false;
    bool first = true;
    // A `]` in first place, even after `!`, is a member and not the end: `[]a]` holds `]` and `a`.
    for (; next < pattern.size() && (first || pattern[next] != ']'); first = false) {
        const char low = fold_ascii(pattern[next]);
        // A `-` just before the closing `]` makes no range, so `[a-]` holds `a` and `-`.
        if (next + 2 < pattern.size() && pattern[next + 1] == '-' && pattern[next + 2] != ']') {
            const char high = fold_ascii(pattern[next + 2]);
            found = found || (letter >= low && letter <= high);
            next += 3;
        } else {
            found = found || letter == low;
            ++next;
        }
    }
    closed = next < pattern.size();
    if (closed) {
        at = next + 1;
    }
    return found != negated;
}

// Matches `pattern` from `p` against `name` from `n`, letters folded.
bool match_from(const std::string& pattern, std::size_t p, const std::string& name, std::size_t n) {
    // The last `*` seen, to go back to when what follows it fails.
    std::size_t star = std::string::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        const char letter = fold_ascii(name[n]);
        if (p < pattern.size() && pattern[p] == '*') {
            // The star starts by matching nothing; `star_name` marks where its run ends.
            star = p++;
            star_name = n;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            ++n;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '[') {
            std::size_t after = p + 1;
            bool closed = false;
            const bool found = in_bracket_set(pattern, after, letter, closed);
            if (closed && found) {
                p = after;
                ++n;
                continue;
            }
            if (!closed && letter == '[') {
                ++p;
                ++n;
                continue;
            }
        } else if (p < pattern.size() && fold_ascii(pattern[p]) == letter) {
            ++p;
            ++n;
            continue;
        }
        if (star == std::string::npos) {
            return false;
        }
        // Lets the last star take one more character and retries what follows it. With `*50` and
        // `PICTURE.550`, the `5` at index 8 fits but the next one is no `0`, so the star grows to
        // end at 9 and `50` fits.
        p = star + 1;
        n = ++star_name;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool matches_pattern(const std::string& pattern, const std::string& name) { return match_from(pattern, 0, name, 0); }

bool select_name(const std::string& name, const std::vector<std::string>& patterns, std::vector<bool>& used) {
    bool chosen = patterns.empty();
    // Goes on after a hit, so that each matching pattern gets its flag. `used` needs an element
    // for each pattern.
    for (std::size_t at = 0; at < patterns.size(); ++at) {
        if (matches_pattern(patterns[at], name)) {
            used[at] = true;
            chosen = true;
        }
    }
    return chosen;
}

std::vector<PackedRecord> select_records(const std::vector<PackedRecord>& records,
                                         const std::array<ResourceKind, KIND_COUNT>& kinds,
                                         const std::vector<std::string>& patterns,
                                         std::vector<std::string>& unmatched) {
    if (patterns.empty()) {
        return records;
    }
    std::vector<bool> used(patterns.size(), false);
    std::vector<PackedRecord> selected;
    std::copy_if(records.begin(), records.end(), std::back_inserter(selected), [&](const PackedRecord& record) {
        return select_name(record_name(kinds[record.kind], record.slot), patterns, used);
    });
    // Appends without clearing `unmatched`; a pattern given twice is listed twice.
    for (std::size_t at = 0; at < patterns.size(); ++at) {
        if (!used[at]) {
            unmatched.push_back(patterns[at]);
        }
    }
    return selected;
}
