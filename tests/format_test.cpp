// The byte layout of directory entries at the edges of their field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "format/volume_format.h"

namespace {

using Entry = std::array<std::uint8_t, ENTRY_SIZE>;

TEST(DirectoryEntry, PlacesTwentyBitsMostSignificantFirst) {
    const struct {
        std::uint64_t position;
        Entry expected;
    } cases[] = {
        {0, {0x00, 0x00, 0x00}},       {700, {0x00, 0x02, 0xBC}},
        {0xFFFF, {0x00, 0xFF, 0xFF}},  {0x10000, {0x01, 0x00, 0x00}},  // bit 16 lands in the low nibble of byte 0
        {0xFFFFF, {0x0F, 0xFF, 0xFF}},                                 // the last position an entry can hold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directory_entry(c.position), c.expected) << "position " << c.position;
        EXPECT_NE(directory_entry(c.position), MISSING_ENTRY) << "position " << c.position;
    }
}

}  // namespace
