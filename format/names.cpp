#include "format/names.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "format/volume_format.h"

namespace {

// Parses a resource number written as the tool builds it: no sign, no
// leading zero, at most SLOT_COUNT - 1.
bool parse_slot(const char* digits, std::size_t& slot) {
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) {
        return false;
    }
    std::size_t value = 0;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || digit - digits >= 3) {
            return false;
        }
        value = value * 10 + static_cast<std::size_t>(*digit - '0');
    }
    if (value >= SLOT_COUNT) {
        return false;
    }
    slot = value;
    return true;
}

// Takes a run of characters that `wanted` accepts, ended by '-', from
// `name` at `at`: at least one, at most `most`; false if there is none.
template <typename Wanted>
bool take_field(const std::string& name, std::size_t& at, std::size_t least, std::size_t most, Wanted wanted) {
    const std::size_t start = at;
    while (at < name.size() && at - start < most && wanted(name[at])) {
        ++at;
    }
    if (at - start < least || at >= name.size() || name[at] != '-') {
        return false;
    }
    ++at;
    return true;
}

bool decimal_digit(char character) { return character >= '0' && character <= '9'; }

bool hex_digit(char character) { return decimal_digit(character) || (character >= 'a' && character <= 'f'); }

}  // namespace

bool is_temporary_name(const std::string& name, std::string* run) {
    const std::size_t prefix = std::strlen(TEMPORARY_PREFIX);
    if (name.compare(0, prefix, TEMPORARY_PREFIX) != 0) {
        return false;
    }
    std::size_t at = prefix;
    constexpr std::size_t MOST_DECIMAL_DIGITS = 20;
    constexpr std::size_t RANDOM_DIGITS = 16;
    if (!take_field(name, at, 1, MOST_DECIMAL_DIGITS, decimal_digit)) {
        return false;
    }
    const std::size_t random_end = at + RANDOM_DIGITS;
    if (!take_field(name, at, RANDOM_DIGITS, RANDOM_DIGITS, hex_digit)) {
        return false;
    }
    if (run != nullptr) {
        run->assign(name, prefix, random_end - prefix);
    }
    return take_field(name, at, 1, MOST_DECIMAL_DIGITS, decimal_digit) && at < name.size();
}

std::string resource_file_name(const char* base_name, std::size_t slot) {
    return std::string(base_name) + "." + std::to_string(slot);
}

bool parse_resource_name(const char* name, const std::vector<const char*>& base_names, std::size_t& kind,
                         std::size_t& slot) {
    for (std::size_t candidate_kind = 0; candidate_kind < base_names.size(); ++candidate_kind) {
        const char* base = base_names[candidate_kind];
        std::size_t length = 0;
        while (base[length] != '\0' && fold_ascii(name[length]) == base[length]) {
            ++length;
        }
        if (base[length] == '\0' && name[length] == '.' && parse_slot(name + length + 1, slot)) {
            kind = candidate_kind;
            return true;
        }
    }
    return false;
}

NearMiss near_miss(const char* name, const std::vector<const char*>& base_names) {
    const std::size_t length = std::strlen(name);
    // A name with spaces anywhere is held against the rule without them.
    std::string spaceless;
    if (std::strchr(name, ' ') != nullptr) {
        std::copy_if(name, name + length, std::back_inserter(spaceless), [](char c) { return c != ' '; });
        name = spaceless.c_str();
    }
    const std::size_t end = std::strlen(name);
    for (const char* base : base_names) {
        std::size_t at = 0;
        std::size_t matched = 0;
        while (base[matched] != '\0' && at < end && fold_ascii(name[at]) == base[matched]) {
            ++at;
            ++matched;
        }
        if (base[matched] != '\0') {
            continue;
        }
        const bool dot = at < end && name[at] == '.';
        const std::size_t digits = at + (dot ? 1 : 0);
        if (digits == end) {
            continue;  // no number
        }
        bool all_digits = true;
        for (std::size_t digit = digits; digit < end; ++digit) {
            all_digits = all_digits && name[digit] >= '0' && name[digit] <= '9';
        }
        if (!all_digits) {
            continue;
        }
        if (!spaceless.empty()) {
            return NearMiss::spaces;
        }
        // Most names are nothing like a resource's: only one that is like
        // it is held against the rule itself.
        std::size_t kind = 0;
        std::size_t slot = 0;
        if (parse_resource_name(name, base_names, kind, slot)) {
            return NearMiss::none;
        }
        if (!dot) {
            return NearMiss::no_dot;
        }
        if (name[digits] == '0' && end - digits > 1) {
            return NearMiss::leading_zero;
        }
        return NearMiss::above_range;  // digits enough, no leading zero, and still no resource name
    }
    return NearMiss::none;
}

VariantChoice choose_variant(const std::vector<NameVariant>& variants, const char* upper_name, std::size_t& chosen) {
    if (variants.empty()) {
        return VariantChoice::none;
    }
    std::size_t regular_count = 0;
    std::size_t exact = variants.size();
    for (std::size_t at = 0; at < variants.size(); ++at) {
        const bool is_exact = *variants[at].name == upper_name;
        if (is_exact && exact == variants.size()) {
            exact = at;
        }
        if (!variants[at].regular) {
            continue;
        }
        if (is_exact) {
            chosen = at;
            return VariantChoice::chosen;
        }
        if (regular_count++ == 0) {
            chosen = at;
        }
    }
    if (regular_count == 1) {
        return VariantChoice::chosen;
    }
    if (regular_count == 0) {
        chosen = exact != variants.size() ? exact : 0;
        return VariantChoice::not_regular;
    }
    return VariantChoice::ambiguous;
}
