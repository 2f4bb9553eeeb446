// The reader's test of a packed set, on sets built byte by byte: every
// problem it must find, the exact line it gives, and what counts as an
// error rather than a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "unglue/packed_set.h"

namespace {

const std::array<ResourceKind, KIND_COUNT>& SET_KINDS = KINDS;

// A directory file with every entry absent.
std::string empty_directory() { return std::string(753, '\xFF'); }

// Sets entry `slot` of `directory` to three bytes.
void set_entry(std::string& directory, std::size_t slot, unsigned b0, unsigned b1, unsigned b2) {
    directory[slot * 3] = static_cast<char>(b0);
    directory[slot * 3 + 1] = static_cast<char>(b1);
    directory[slot * 3 + 2] = static_cast<char>(b2);
}

// A record: header and content.
std::string record(const std::string& content) {
    return std::string("\x12\x34\x00", 3) + static_cast<char>(content.size() & 0xFF) +
           static_cast<char>((content.size() >> 8) & 0xFF) + content;
}

// The five files as load_set() would give them, all present.
struct Set {
    std::string volume;
    std::array<std::string, 4> directories{empty_directory(), empty_directory(), empty_directory(), empty_directory()};
    std::array<SetFile, SET_FILE_COUNT> files() const {
        std::array<SetFile, SET_FILE_COUNT> out;
        const char* names[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
        for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
            const std::string& bytes = at == 0 ? volume : directories[at - 1];
            // As far as load_set() reads: a volume's reach, a directory file's 753 bytes.
            const std::size_t read = std::min<std::size_t>(bytes.size(), at == 0 ? 1114115 : 753);
            out[at].name = names[at];
            out[at].state = SetFileState::present;
            out[at].found_name = names[at];
            out[at].size = bytes.size();
            out[at].bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read));
        }
        return out;
    }
};

// Every line of the report, each ending in a line end.
std::string lines_of(const SetReport& report) {
    std::string text;
    for (const SetProblem& problem : report.problems) {
        text += problem.text + "\n";
    }
    return text;
}

// The set the packer writes for SOUND.0 "abc" and LOGIC.2 "hello".
Set sound_and_logic() {
    Set set;
    set.volume = record("abc") + record("hello");
    set_entry(set.directories[0], 0, 0, 0, 0);
    set_entry(set.directories[3], 2, 0, 0, 8);
    return set;
}

TEST(CheckSet, APackedSetHasNoProblemsAndItsRecordsInVolumeOrder) {
    const SetReport report = check_set(sound_and_logic().files(), SET_KINDS);
    EXPECT_EQ(lines_of(report), "");
    EXPECT_EQ(report.error_count, 0U);
    ASSERT_EQ(report.records.size(), 2U);
    EXPECT_EQ(report.records[0].kind, 0U);
    EXPECT_EQ(report.records[0].position, 0U);
    EXPECT_EQ(report.records[0].length, 3U);
    EXPECT_EQ(report.records[1].kind, 3U);
    EXPECT_EQ(report.records[1].slot, 2U);
    EXPECT_EQ(report.records[1].position, 8U);
    EXPECT_EQ(report.records[1].length, 5U);
}

// Each case spoils the set of sound_and_logic() (VOL.0 of 18 bytes: "abc"
// at 0, "hello" at 8) and gives the exact lines and the count of errors.
TEST(CheckSet, EveryProblemGivesItsExactLineAndOnlyErrorsCount) {
    const struct {
        const char* what;
        void (*spoil)(Set&);
        const char* lines;
        std::size_t errors;
    } cases[] = {
        {"a directory file one byte short", [](Set& set) { set.directories[1].resize(752); },
         "PICDIR is 752 bytes long, not 753.\n", 1},
        {"a directory file one byte long", [](Set& set) { set.directories[1] += '\xFF'; },
         "PICDIR is 754 bytes long, not 753.\n", 1},
        // No directory file, its entries may be anything: one line.
        {"a short directory file is one line, whatever its entries",
         [](Set& set) {
             set_entry(set.directories[3], 2, 0x00, 0x00, 0x30);
             set.directories[3].resize(9);
         },
         "LOGDIR is 9 bytes long, not 753.\n"
         "Note: bytes 8 to 17 of VOL.0 belong to no record.\n",
         1},
        {"an entry at the end of the volume", [](Set& set) { set_entry(set.directories[2], 7, 0x00, 0x00, 0x12); },
         "VIEWDIR entry 7 points at byte 18, at or past the end of VOL.0 (18 bytes).\n", 1},
        {"an entry one byte before the end", [](Set& set) { set_entry(set.directories[2], 7, 0x00, 0x00, 0x11); },
         "VIEWDIR entry 7 points at byte 17, but VOL.0 holds only 1 of its record header's 5 bytes.\n", 1},
        {"an entry at bytes that are no header", [](Set& set) { set_entry(set.directories[2], 7, 0x00, 0x00, 0x01); },
         "VIEWDIR entry 7 points at byte 1 of VOL.0, which holds 34 00 03, not a record header 12 34 00.\n", 1},
        {"a record whose content runs past the end", [](Set& set) { set.volume.resize(15); },
         "LOGDIR entry 2: the record at byte 8 of VOL.0 states 5 bytes of content, but VOL.0 holds only 2 of "
         "them.\n"
         "Note: bytes 8 to 14 of VOL.0 belong to no record.\n",
         1},
        {"a volume of 0 bytes", [](Set& set) { set.volume.clear(); },
         "SNDDIR entry 0 points at byte 0, at or past the end of VOL.0 (0 bytes).\n"
         "LOGDIR entry 2 points at byte 8, at or past the end of VOL.0 (0 bytes).\n",
         2},
        {"two entries share a record", [](Set& set) { set_entry(set.directories[1], 0, 0, 0, 0); },
         "Note: SNDDIR entry 0 and PICDIR entry 0 share the record at byte 0.\n", 0},
        {"bytes after the last record", [](Set& set) { set.volume += "junk"; },
         "Note: bytes 18 to 21 of VOL.0 belong to no record.\n", 0},
        {"bytes between records",
         [](Set& set) {
             set.volume = record("abc") + "??" + record("hello");
             set_entry(set.directories[3], 2, 0, 0, 10);
         },
         "Note: bytes 8 to 9 of VOL.0 belong to no record.\n", 0},
        {"records out of kind order",
         [](Set& set) {
             set_entry(set.directories[0], 0, 0, 0, 8);
             set_entry(set.directories[3], 2, 0, 0, 0);
         },
         "Note: LOGDIR entry 2 at byte 0 comes before SNDDIR entry 0 at byte 8, out of kind and number order.\n", 0},
        {"a record inside another",
         [](Set& set) {
             set.volume = record(record("x"));
             set_entry(set.directories[3], 2, 0xFF, 0xFF, 0xFF);
             set_entry(set.directories[2], 0, 0, 0, 5);
         },
         "Note: the record of VIEWDIR entry 0 at byte 5 lies inside an earlier record.\n", 0},
        {"a record inside a longer one, the longer one's bytes after it",
         [](Set& set) {
             set.volume = record(record("x") + "yz");
             set_entry(set.directories[3], 2, 0xFF, 0xFF, 0xFF);
             set_entry(set.directories[2], 0, 0, 0, 5);
         },
         "Note: the record of VIEWDIR entry 0 at byte 5 lies inside an earlier record.\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set set = sound_and_logic();
        c.spoil(set);
        const SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), c.lines);
        EXPECT_EQ(report.error_count, c.errors);
    }
}

TEST(CheckSet, EveryNonzeroVolumeNibbleIsAnError) {
    for (unsigned nibble = 1; nibble <= 15; ++nibble) {
        Set set = sound_and_logic();
        set_entry(set.directories[0], 0, nibble << 4U, 0, 0);
        if (nibble == 15) {
            set_entry(set.directories[0], 0, 0xF0, 0, 0);  // not FF FF FF, which is absent
        }
        const SetReport report = check_set(set.files(), SET_KINDS);
        char expected[128];
        std::snprintf(expected, sizeof expected, "SNDDIR entry 0 (bytes 0 to 2) is %02X 00 00: volume %u, not 0.\n",
                      nibble << 4U, nibble);
        EXPECT_EQ(lines_of(report), std::string(expected) + "Note: bytes 0 to 7 of VOL.0 belong to no record.\n");
        EXPECT_EQ(report.error_count, 1U);
    }
    Set set = sound_and_logic();
    set_entry(set.directories[0], 0, 0xFF, 0xFF, 0xFF);  // the absent entry is no error
    EXPECT_EQ(check_set(set.files(), SET_KINDS).error_count, 0U);
}

TEST(CheckSet, TheLastPositionIsReadAndARecordThereMayRunPastTheEnd) {
    // A record at 1,048,575, the last position an entry holds.
    Set set;
    set.volume = std::string(1048575, '\0') + record("0123456789");
    set_entry(set.directories[0], 0, 0x0F, 0xFF, 0xFF);
    SetReport report = check_set(set.files(), SET_KINDS);
    EXPECT_EQ(lines_of(report), "Note: bytes 0 to 1048574 of VOL.0 belong to no record.\n");
    ASSERT_EQ(report.records.size(), 1U);
    EXPECT_EQ(report.records[0].length, 10U);

    set.volume[1048575 + 3] = '\xFF';  // now it states 65,535 bytes of content
    set.volume[1048575 + 4] = '\xFF';
    report = check_set(set.files(), SET_KINDS);
    EXPECT_EQ(lines_of(report),
              "SNDDIR entry 0: the record at byte 1048575 of VOL.0 states 65535 bytes of content, but VOL.0 holds "
              "only 10 of them.\n"
              "Note: bytes 0 to 1048589 of VOL.0 belong to no record.\n");
    EXPECT_EQ(report.error_count, 1U);
}

TEST(CheckSet, FilesThatCannotBeUsedAreErrorsAndTheirEntriesAreNotRead) {
    const struct {
        std::size_t file;
        SetFileState state;
        const char* found_name;
        const char* lines;
    } cases[] = {
        {0, SetFileState::missing, "", "VOL.0 is missing.\n"},
        {0, SetFileState::unreadable, "vol.0", "VOL.0 (found as vol.0) cannot be read.\n"},
        {2, SetFileState::not_regular, "PICDIR", "PICDIR is not a regular file.\n"},
        {4, SetFileState::ambiguous, "", "Several files could be LOGDIR: LogDir, logdir.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        std::array<SetFile, SET_FILE_COUNT> files = sound_and_logic().files();
        files[c.file].state = c.state;
        files[c.file].found_name = c.found_name;
        files[c.file].variants = "LogDir, logdir";
        const SetReport report = check_set(files, SET_KINDS);
        EXPECT_EQ(lines_of(report), c.lines);
        EXPECT_EQ(report.error_count, 1U);
    }
    // Beside a directory file that cannot be read, no byte of VOL.0 is
    // said to belong to no record: it may be that file's. With every file
    // read, the same bytes are noted.
    for (const SetFileState picdir : {SetFileState::unreadable, SetFileState::present}) {
        Set set = sound_and_logic();
        set.volume += record("picture");
        std::array<SetFile, SET_FILE_COUNT> files = set.files();
        files[2].state = picdir;
        files[2].found_name = "PICDIR";
        const SetReport report = check_set(files, SET_KINDS);
        EXPECT_EQ(lines_of(report), picdir == SetFileState::present
                                        ? "Note: bytes 18 to 29 of VOL.0 belong to no record.\n"
                                        : "PICDIR cannot be read.\n");
    }
    // Bytes that fall short of the size given make the file unreadable,
    // rather than read past them.
    std::array<SetFile, SET_FILE_COUNT> files = sound_and_logic().files();
    files[0].size = 100;
    EXPECT_EQ(lines_of(check_set(files, SET_KINDS)), "VOL.0 cannot be read.\n");
}

}  // namespace

namespace {

// Each check on both sides of its line: a record header one byte off, and
// the longest record at the last position, whole and one byte short.
TEST(CheckSet, EachCheckHoldsOnBothSidesOfItsLine) {
    const struct {
        const char* what;
        std::string volume;
        std::string lines;
        std::size_t records;
    } cases[] = {
        {"a header 12 34 00", record("ab"), "", 1},
        {"a header 12 34 01",
         std::string("\x12\x34\x01\x02\x00"
                     "ab",
                     7),
         "SNDDIR entry 0 points at byte 0 of VOL.0, which holds 12 34 01, not a record header 12 34 00.\n"
         "Note: bytes 0 to 6 of VOL.0 belong to no record.\n",
         0},
        {"a header 12 35 00",
         std::string("\x12\x35\x00\x02\x00"
                     "ab",
                     7),
         "SNDDIR entry 0 points at byte 0 of VOL.0, which holds 12 35 00, not a record header 12 34 00.\n"
         "Note: bytes 0 to 6 of VOL.0 belong to no record.\n",
         0},
        {"65,535 bytes at 1,048,575, whole", std::string(1048575, '\0') + record(std::string(65535, 'x')),
         "Note: bytes 0 to 1048574 of VOL.0 belong to no record.\n", 1},
        {"65,535 bytes at 1,048,575, one short",
         std::string(1048575, '\0') + record(std::string(65535, 'x')).substr(0, 5 + 65534),
         "SNDDIR entry 0: the record at byte 1048575 of VOL.0 states 65535 bytes of content, but VOL.0 holds only "
         "65534 of them.\nNote: bytes 0 to 1114113 of VOL.0 belong to no record.\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set set;
        set.volume = c.volume;
        const bool at_end = c.volume.size() > 1048575;
        set_entry(set.directories[0], 0, at_end ? 0x0F : 0, at_end ? 0xFF : 0, at_end ? 0xFF : 0);
        const SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), c.lines);
        EXPECT_EQ(report.records.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(report.records[0].length, at_end ? 65535U : 2U);
        }
    }
}

}  // namespace

namespace {

// Every damaged entry is named: one alone by its own line, entries side
// by side with one cause by one line naming the range; the count stays one
// an entry.
TEST(CheckSet, DamagedEntriesSideBySideWithOneCauseShareALine) {
    const std::string alone = " (bytes 0 to 2) is 10 00 00: volume 1, not 0.\n";
    const struct {
        const char* what;
        std::vector<std::size_t> other_volume;  // entries of PICDIR naming volume 1
        std::vector<std::size_t> past_the_end;  // ... pointing past the end of VOL.0
        std::string lines;
    } cases[] = {
        {"one", {0}, {}, "PICDIR entry 0" + alone},
        {"two side by side", {4, 5}, {}, "PICDIR entries 4 to 5 name a volume other than 0.\n"},
        {"two apart",
         {0, 2},
         {},
         "PICDIR entry 0" + alone + "PICDIR entry 2 (bytes 6 to 8) is 10 00 00: volume 1, not 0.\n"},
        {"side by side with two causes",
         {0, 1},
         {2, 3, 4},
         "PICDIR entries 0 to 1 name a volume other than 0.\n"
         "PICDIR entries 2 to 4 point at or past the end of VOL.0 (8 bytes).\n"},
        {"all 251", {}, {}, "PICDIR entries 0 to 250 point at or past the end of VOL.0 (8 bytes).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set set;
        set.volume = record("abc");
        std::size_t bad = c.other_volume.size() + c.past_the_end.size();
        for (const std::size_t slot : c.other_volume) {
            set_entry(set.directories[1], slot, 0x10, 0, 0);
        }
        for (const std::size_t slot : c.past_the_end) {
            set_entry(set.directories[1], slot, 0, 0, 0x30);
        }
        if (bad == 0) {
            for (std::size_t slot = 0; slot < 251; ++slot) {
                set_entry(set.directories[1], slot, 0, 0, 0x30);
            }
            bad = 251;
        }
        const SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), c.lines + "Note: bytes 0 to 7 of VOL.0 belong to no record.\n");
        EXPECT_EQ(report.error_count, bad);
    }
}

// No file of the set at all: one line says so.
TEST(CheckSet, NoSetAtAllIsOneError) {
    std::array<SetFile, SET_FILE_COUNT> files;
    const char* names[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
    for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
        files[at].name = names[at];
    }
    const SetReport report = check_set(files, SET_KINDS);
    EXPECT_EQ(lines_of(report), "No packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.\n");
    EXPECT_EQ(report.error_count, 1U);
    files[3].state = SetFileState::present;  // one file there: the others are each missing
    files[3].size = 753;
    files[3].bytes.assign(753, 0xFF);
    EXPECT_EQ(check_set(files, SET_KINDS).error_count, 4U);
}

}  // namespace
