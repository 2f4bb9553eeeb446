// Layouts of the volume's records and of the directory entries that point
// at them, with the limits that those layouts impose.
#ifndef TESSVANE_FORMAT_VOLUME_FORMAT_H
#define TESSVANE_FORMAT_VOLUME_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>

// The two bytes that open every record in the volume.
constexpr std::array<std::uint8_t, 2> RECORD_SIGNATURE{0x12, 0x34};

// A glue writes volume 0 alone; a volume's number is stored in every
// record header and in the high four bits of every directory entry.
constexpr std::uint8_t VOLUME_NUMBER = 0;

// Resource numbers 0 to 250: one directory entry per number.
constexpr std::size_t SLOT_COUNT = 251;

// The entry of a number that has no record.
constexpr std::array<std::uint8_t, 3> MISSING_ENTRY{0xFF, 0xFF, 0xFF};

// Signature, volume number and the 16-bit content length.
constexpr std::size_t RECORD_HEADER_SIZE = 5;

// Each directory entry holds a 24-bit value, most significant byte first.
constexpr std::size_t ENTRY_SIZE = 3;

// A directory file is nothing but its entries.
constexpr std::size_t DIRECTORY_FILE_SIZE = SLOT_COUNT * ENTRY_SIZE;

// The content length field is 16 bits wide.
constexpr std::uint64_t MAX_CONTENT_LENGTH = 0xFFFF;

// An entry keeps 20 bits of record position.
constexpr std::uint64_t MAX_RECORD_POSITION = 0xFFFFF;

// Builds the directory entry of a record that starts at `position`.
constexpr std::array<std::uint8_t, ENTRY_SIZE> directory_entry(std::uint64_t position) {
    // The volume number is 0 today; it keeps its place in the layout.
    // cppcheck-suppress badBitmaskCheck
    return {static_cast<std::uint8_t>((VOLUME_NUMBER << 4) | ((position >> 16) & 0x0F)),
            static_cast<std::uint8_t>((position >> 8) & 0xFF), static_cast<std::uint8_t>(position & 0xFF)};
}

// Whether the entry at `entry` (three bytes) marks an absent resource.
constexpr bool is_missing_entry(const unsigned char* entry) {
    return entry[0] == MISSING_ENTRY[0] && entry[1] == MISSING_ENTRY[1] && entry[2] == MISSING_ENTRY[2];
}

// The volume number that a present entry names: its high four bits.
constexpr unsigned entry_volume(const unsigned char* entry) { return entry[0] >> 4U; }

// The record position that a present entry holds: its low 20 bits.
constexpr std::uint64_t entry_position(const unsigned char* entry) {
    return (std::uint64_t{entry[0] & 0x0FU} << 16U) | (std::uint64_t{entry[1]} << 8U) | entry[2];
}

// The volume number in a record header: its third byte.
constexpr unsigned header_volume(const unsigned char* header) { return header[2]; }

// The highest byte of the volume that a record can reach: a header at the
// last position an entry can hold, with the longest content.
constexpr std::uint64_t VOLUME_REACH = MAX_RECORD_POSITION + RECORD_HEADER_SIZE + MAX_CONTENT_LENGTH;

#endif  // TESSVANE_FORMAT_VOLUME_FORMAT_H
