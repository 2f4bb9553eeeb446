// The byte layouts of record headers and directory entries at the edges of
// their fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "format/volume_format.h"

namespace {

using Entry = std::array<std::uint8_t, ENTRY_SIZE>;
using Header = std::array<std::uint8_t, RECORD_HEADER_SIZE>;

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

TEST(RecordHeader, StoresLengthLeastSignificantFirst) {
    const struct {
        std::uint64_t length;
        Header expected;
    } cases[] = {
        {0, {0x12, 0x34, 0x00, 0x00, 0x00}},
        {200, {0x12, 0x34, 0x00, 0xC8, 0x00}},
        {0x1234, {0x12, 0x34, 0x00, 0x34, 0x12}},
        {65535, {0x12, 0x34, 0x00, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(record_header(c.length), c.expected) << "length " << c.length;
    }
}

}  // namespace
