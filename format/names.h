// File names: the temporaries' prefix, and names as the resource sets'
// home systems see them, where letter case does not count (for ASCII
// letters only).
#ifndef TESSVANE_FORMAT_NAMES_H
#define TESSVANE_FORMAT_NAMES_H

// Every temporary and kept copy that the tools make starts with this,
// which no resource or output name can match.
constexpr const char* TEMPORARY_PREFIX = ".tessvane-";

// ASCII upper case; every other byte stays as it is.
constexpr char fold_ascii(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// Whether `name` is `upper_name` (written in upper case) in some letter case.
constexpr bool same_name_ignoring_case(const char* name, const char* upper_name) {
    while (*upper_name != '\0' && fold_ascii(*name) == *upper_name) {
        ++name;
        ++upper_name;
    }
    return *name == '\0' && *upper_name == '\0';
}

#endif  // TESSVANE_FORMAT_NAMES_H
