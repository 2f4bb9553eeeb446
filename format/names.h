// File names: the temporaries' prefix, resource names, and the one rule
// for letter case, as the resource sets' home systems see names: letter
// case does not count (for ASCII letters only).
#ifndef TESSVANE_FORMAT_NAMES_H
#define TESSVANE_FORMAT_NAMES_H

#include <cstddef>
#include <string>
#include <vector>

// Every temporary and kept copy that the tools make starts with this,
// which no resource or output name can match.
constexpr const char* TEMPORARY_PREFIX = ".tessvane-";

// Names with that prefix that are no temporaries: the flag a run leaves in
// a folder it makes names in, its intent record, and the Windows lock file.
constexpr const char* BEGUN_NAME = ".tessvane-begun";
constexpr const char* INTENT_NAME = ".tessvane-intent";
constexpr const char* LOCK_FILE_NAME = ".tessvane-lock";

// The form of every temporary, kept copy and staging folder a run names:
// the prefix, the process number, the run's random part (16 lower-case hex
// digits), the count of names the run has made, each closed by '-', then
// the name's own part (never empty). Only names of exactly this form are
// the tools' own; ".tessvane-notes" is the user's.
constexpr const char* TEMPORARY_FORMAT = "%s%lu-%016llx-%lu-";

// Whether `name` (a bare name) is of the temporaries' form; `run`, when
// given, gets its "<process>-<random>" part, which every name of one run
// shares. Pure.
bool is_temporary_name(const std::string& name, std::string* run = nullptr);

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

// Builds the name of resource `slot` of a kind: "PICTURE.250". Throws
// std::bad_alloc when memory runs out.
std::string resource_file_name(const char* base_name, std::size_t slot);

// Tells which kind and slot `name` stands for, ignoring the letter case of
// ASCII letters; false for any other name. The number must be written as
// resource_file_name() writes it: no sign, no leading zero, at most 250.
bool parse_resource_name(const char* name, const std::vector<const char*>& base_names, std::size_t& kind,
                         std::size_t& slot);

// Why a name that is no resource name still looks like one: a kind's base
// name in any letter case and a number, written otherwise than
// resource_file_name() writes it.
enum class NearMiss {
    none,          // not a resource name, and nothing like one; or a resource name
    leading_zero,  // SOUND.007, SOUND.00
    above_range,   // LOGIC.251, and numbers of any length past it
    no_dot,        // SOUND2
    spaces,        // "SOUND.2 ", " SOUND.2", "SOUND .2", "S OUND.2": a space anywhere
};

// How `name` misses being a resource name; `none` for a resource name and
// for names nothing like one. Pure.
NearMiss near_miss(const char* name, const std::vector<const char*>& base_names);

// One name found in a directory that folds to the name wanted, and
// whether it is a regular file (links followed).
struct NameVariant {
    const std::string* name;
    bool regular;
};

// How the letter-case rule chose among the variants of one name.
enum class VariantChoice {
    chosen,       // `chosen` is the file to use
    none,         // no variant at all
    not_regular,  // variants, but none a regular file; `chosen` is the exact one, else the first
    ambiguous,    // several regular variants, none of them the exact name
};

// The one letter-case rule of both tools: only regular files count; the
// exact name `upper_name` wins among them; a single regular variant is
// used whatever its case; several without the exact name are ambiguous.
// Pure; `chosen` is an index into `variants`.
VariantChoice choose_variant(const std::vector<NameVariant>& variants, const char* upper_name, std::size_t& chosen);

#endif  // TESSVANE_FORMAT_NAMES_H
