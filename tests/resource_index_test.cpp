// Which directory names count as which resource: letter case folds for
// ASCII letters only, and the number must be written as the tool builds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/names.h"

namespace {

const std::vector<const char*> BASE_NAMES{"SOUND", "PICTURE", "VIEW", "LOGIC"};

TEST(ResourceName, ParsesOnlyCanonicalNumbersInAnyLetterCase) {
    const struct {
        const char* name;
        bool matches;
        std::size_t kind;
        std::size_t slot;
    } cases[] = {
        {"SOUND.0", true, 0, 0},
        {"sound.0", true, 0, 0},
        {"PicTure.250", true, 1, 250},
        {"VIEW.17", true, 2, 17},
        {"logic.99", true, 3, 99},
        {"VIEW.251", false, 0, 0},
        {"VIEW.007", false, 0, 0},
        {"VIEW.00", false, 0, 0},
        {"VIEW.1000", false, 0, 0},
        {"VIEW.18446744073709551616", false, 0, 0},  // wraps to 0 in 64 bits
        {"VIEW.4294967297", false, 0, 0},            // wraps to 1 in 32 bits
        {"VIEW.+1", false, 0, 0},
        {"VIEW.-1", false, 0, 0},
        {"VIEW.", false, 0, 0},
        {"VIEW", false, 0, 0},
        {"VIEW.1a", false, 0, 0},
        {"VIEWS.1", false, 0, 0},
        {"VIE.1", false, 0, 0},
        {"SOUND.0.bak", false, 0, 0},
        {" SOUND.0", false, 0, 0},
        {".tessvane-1-1-SOUND.0.new", false, 0, 0},
        {"VOL.0", false, 0, 0},
        {"SNDDIR", false, 0, 0},
        {"SOUND\xC4\xB0.0", false, 0, 0},  // no folding beyond ASCII
        {"V\xC4\xB0"
         "EW.1",
         false, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t kind = 99;
        std::size_t slot = 99;
        EXPECT_EQ(parse_resource_name(c.name, BASE_NAMES, kind, slot), c.matches) << c.name;
        if (c.matches) {
            EXPECT_EQ(kind, c.kind) << c.name;
            EXPECT_EQ(slot, c.slot) << c.name;
        }
    }
}

// What the gluer names as left out: a kind and a number, written otherwise
// than a resource name is; nothing else.
TEST(ResourceName, NearMissesAreNamesThatOnlyLookLikeResources) {
    const struct {
        const char* name;
        NearMiss why;
    } cases[] = {
        {"SOUND.0", NearMiss::none},
        {"picture.250", NearMiss::none},
        {"SOUND.007", NearMiss::leading_zero},
        {"sound.00", NearMiss::leading_zero},
        {"SOUND.01", NearMiss::leading_zero},
        {"LOGIC.251", NearMiss::above_range},
        {"VIEW.1000", NearMiss::above_range},
        // Many digits, past any integer: still only too high, never wrapped.
        {"VIEW.18446744073709551617", NearMiss::above_range},
        {"SOUND2", NearMiss::no_dot},
        {"view17", NearMiss::no_dot},
        {"SOUND.2 ", NearMiss::spaces},
        {" SOUND.2", NearMiss::spaces},
        {"SOUND2 ", NearMiss::spaces},
        {"SOUND .4", NearMiss::spaces},
        {"S OUND.6", NearMiss::spaces},
        {"SOUND. 7", NearMiss::spaces},
        {"SOUND.1 0", NearMiss::spaces},
        {"SOUND X.1", NearMiss::none},
        {"SOUND.", NearMiss::none},
        {"SOUND", NearMiss::none},
        {"SOUND.0.bak", NearMiss::none},
        {"SOUND.-1", NearMiss::none},
        {"SOUND.1a", NearMiss::none},
        {"SOUNDS.1", NearMiss::none},
        {"VOL.0", NearMiss::none},
        {"SOUND_5", NearMiss::none},
        {"SOUND\xC4\xB0.0", NearMiss::none},
        {"   ", NearMiss::none},
        {"", NearMiss::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(near_miss(c.name, BASE_NAMES), c.why) << "'" << c.name << "'";
    }
}

TEST(ResourceName, BuildsDecimalNamesWithoutLeadingZeros) {
    EXPECT_EQ(resource_file_name("SOUND", 0), "SOUND.0");
    EXPECT_EQ(resource_file_name("VIEW", 17), "VIEW.17");
    EXPECT_EQ(resource_file_name("PICTURE", 250), "PICTURE.250");
}

}  // namespace
