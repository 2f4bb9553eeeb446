// Feeds the reader's test of a packed set with arbitrary bytes: no crash,
// no read outside a buffer, no undefined behaviour, whatever the five
// files hold. Built with libFuzzer (clang's -fsanitize=fuzzer).
//
// An input is: one byte of flags (bit i set: file i of VOL.0 and the four
// directory files is present; the top three bits are added to each
// volume's stated size, so that sizes that disagree with the bytes are
// tried too), then two bytes saying which of VOL.1 to VOL.15 are present
// (bit i for VOL.i+1), then a pattern as a length byte (modulo 16) and its
// bytes, then each directory file as a two-byte length (least significant
// first, modulo 1,024) and its bytes, then each present volume other than
// VOL.0 likewise (modulo 65,536), then VOL.0's bytes. The records found are
// selected by the pattern, as a NAME on the command line would, whatever
// errors the set has, as -k does; every byte of each is read.
#include <cstddef>
#include <cstdint>

#include "unglue/packed_set.h"
#include "unglue/select.h"

namespace {

const std::array<ResourceKind, KIND_COUNT>& SET_KINDS = KINDS;

const char* const DIRECTORY_NAMES[KIND_COUNT] = {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

// Takes a two-byte length, least significant first, or 0 at the end.
std::size_t take_length(const std::uint8_t*& data, std::size_t& size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t length = data[0] | (static_cast<std::size_t>(data[1]) << 8U);
    data += 2;
    size -= 2;
    return length;
}

// Takes up to `wanted` bytes from the input.
void take(const std::uint8_t*& data, std::size_t& size, std::size_t wanted, std::vector<unsigned char>& into) {
    const std::size_t taken = wanted < size ? wanted : size;
    into.assign(data, data + taken);
    data += taken;
    size -= taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned flags = data[0];
    ++data;
    --size;
    std::vector<unsigned char> pattern_bytes;
    const std::size_t others = take_length(data, size);  // which other volumes are present
    if (size > 0) {
        const std::size_t length = data[0] % 16U;
        ++data;
        --size;
        take(data, size, length, pattern_bytes);
    }
    const std::string pattern(pattern_bytes.begin(), pattern_bytes.end());
    PackedSet files;
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        SetFile& file = files.directories[kind];
        file.name = DIRECTORY_NAMES[kind];
        file.found_name = file.name;
        file.state = (flags & (2U << kind)) != 0 ? SetFileState::present : SetFileState::missing;
        take(data, size, take_length(data, size) % 1024, file.bytes);
        file.size = file.bytes.size();
    }
    for (std::size_t number = 0; number < VOLUME_COUNT; ++number) {
        SetFile& volume = files.volumes[number];
        volume.name = VOLUME_FILE_NAMES[number];
        volume.found_name = volume.name;
        const bool present = number == 0 ? (flags & 1U) != 0 : ((others >> (number - 1)) & 1U) != 0;
        volume.state = present ? SetFileState::present : SetFileState::missing;
        if (number != 0 && present) {
            take(data, size, take_length(data, size), volume.bytes);
        }
    }
    take(data, size, size, files.volumes[0].bytes);
    for (SetFile& volume : files.volumes) {
        volume.size = volume.bytes.size() + (flags >> 5U);
    }

    const SetReport report = check_set(files, SET_KINDS);
    std::vector<std::string> unmatched;
    const std::vector<PackedRecord> selected =
        select_records(report.records, SET_KINDS,
                       pattern.empty() ? std::vector<std::string>{} : std::vector<std::string>{pattern}, unmatched);
    // Read every byte of every selected record, as an extraction would.
    unsigned sum = static_cast<unsigned>(unmatched.size());
    for (const PackedRecord& record : selected) {
        const unsigned char* content = record_content(files, record);
        for (std::uint64_t at = 0; at < record.length; ++at) {
            sum += content[at];
        }
        sum += static_cast<unsigned>(record_name(SET_KINDS[record.kind], record.slot).size());
    }
    return sum == 0xFFFFFFFFU ? 1 : 0;  // keeps the reads from being dropped
}
