// Feeds the reader's test of a packed set with arbitrary bytes: no crash,
// no read outside a buffer, no undefined behaviour, whatever the five
// files hold. Built with libFuzzer (clang's -fsanitize=fuzzer).
//
// An input is: one byte of flags (bit i set: file i is present; the top
// three bits are added to the volume's stated size, so that sizes that
// disagree with the bytes are tried too), then a pattern as a length byte
// (modulo 16) and its bytes, then each directory file as a two-byte length
// (least significant first, modulo 1,024) and its bytes, then the volume's
// bytes. The records found are selected by the pattern, as a NAME on the
// command line would, whatever errors the set has, as -k does.
#include <cstddef>
#include <cstdint>

#include "unglue/packed_set.h"
#include "unglue/select.h"

namespace {

const std::array<ResourceKind, KIND_COUNT>& SET_KINDS = KINDS;

const char* const NAMES[SET_FILE_COUNT] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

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
    if (size > 0) {
        const std::size_t length = data[0] % 16U;
        ++data;
        --size;
        take(data, size, length, pattern_bytes);
    }
    const std::string pattern(pattern_bytes.begin(), pattern_bytes.end());
    std::array<SetFile, SET_FILE_COUNT> files;
    for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
        files[at].name = NAMES[at];
        files[at].found_name = NAMES[at];
        files[at].state = (flags & (1U << at)) != 0 ? SetFileState::present : SetFileState::missing;
    }
    for (std::size_t at = 1; at < SET_FILE_COUNT; ++at) {
        std::size_t length = 0;
        if (size >= 2) {
            length = (data[0] | (static_cast<std::size_t>(data[1]) << 8U)) % 1024;
            data += 2;
            size -= 2;
        }
        take(data, size, length, files[at].bytes);
        files[at].size = files[at].bytes.size();
    }
    take(data, size, size, files[0].bytes);
    files[0].size = files[0].bytes.size() + (flags >> 5U);

    const SetReport report = check_set(files, SET_KINDS);
    std::vector<std::string> unmatched;
    const std::vector<PackedRecord> selected =
        select_records(report.records, SET_KINDS,
                       pattern.empty() ? std::vector<std::string>{} : std::vector<std::string>{pattern}, unmatched);
    // Read every byte of every selected record, as an extraction would.
    unsigned sum = static_cast<unsigned>(unmatched.size());
    for (const PackedRecord& record : selected) {
        const unsigned char* content = files[0].bytes.data() + record.position + 5;
        for (std::uint64_t at = 0; at < record.length; ++at) {
            sum += content[at];
        }
        sum += static_cast<unsigned>(record_name(SET_KINDS[record.kind], record.slot).size());
    }
    return sum == 0xFFFFFFFFU ? 1 : 0;  // keeps the reads from being dropped
}
