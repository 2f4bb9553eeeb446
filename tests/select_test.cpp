// Which resources a command line names: shell-style patterns with ASCII
// letters folded, and every pattern that names one counted as used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unglue/select.h"

namespace {

TEST(Select, PatternsMatchAsTheShellMatchesThemInAnyLetterCase) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"VIEW.3*", "VIEW.3", true},
        {"VIEW.3*", "VIEW.30", true},
        {"VIEW.3*", "VIEW.4", false},
        {"SOUND.[0-3]", "SOUND.2", true},
        {"SOUND.[0-3]", "sound.3", true},
        {"SOUND.[0-3]", "SOUND.4", false},
        {"SOUND.[0-3]", "SOUND.23", false},
        // A closing '-' stands for itself.
        {"[0-]", "0", true},
        {"[0-]", "-", true},
        {"[0-]", "1", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "Bx", false},
        {"[^a]", "b", true},
        {"s*", "SOUND.0", true},
        {"*", "", true},
        {"?", "", false},
        {"a*b*c", "AxByC", true},
        {"a*b*c", "AxByD", false},
        // An unclosed '[' stands for itself.
        {"[", "[", true},
        {"[a", "[A", true},
        // Only ASCII letters fold: a byte of 0x80 or above is itself.
        {"\xE9", "\xC9", false},
        {"\xE9", "\xE9", true},
        {"SOUND_5", "SOUND.5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches) << "'" << c.pattern << "' against '" << c.name << "'";
    }
}

TEST(Select, APatternThatNamesARecordAnotherChoseIsUsedToo) {
    const std::array<ResourceKind, KIND_COUNT>& kinds = KINDS;
    const std::vector<PackedRecord> records{{0, 0, 0, 3}, {0, 1, 8, 2}, {2, 3, 15, 4}};
    std::vector<std::string> unmatched;
    const std::vector<PackedRecord> chosen =
        select_records(records, kinds, {"SOUND.*", "sound.0", "VIEW.9"}, unmatched);
    ASSERT_EQ(chosen.size(), 2U);  // each record once, in the order given
    EXPECT_EQ(chosen[0].slot, 0U);
    EXPECT_EQ(chosen[1].slot, 1U);
    EXPECT_EQ(unmatched, std::vector<std::string>{"VIEW.9"});
}

}  // namespace
