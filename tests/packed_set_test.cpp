// The reader's test of a packed set, on sets built byte by byte: every
// problem it must find, the exact line it gives, and what counts as an
// error rather than a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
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

// One file as load_set() would give it, present: as far as it reads, a
// volume's reach or a directory file's 753 bytes.
SetFile present_file(const char* name, const std::string& bytes, std::size_t reach) {
    SetFile file;
    file.name = name;
    file.state = SetFileState::present;
    file.found_name = name;
    file.size = bytes.size();
    const std::size_t read = std::min(bytes.size(), reach);
    file.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read));
    return file;
}

// The files as load_set() would give them: VOL.0, the four directory files
// and the other volumes given, all present; the volumes not given missing.
struct Set {
    std::string volume;
    std::array<std::string, 4> directories{empty_directory(), empty_directory(), empty_directory(), empty_directory()};
    std::map<std::size_t, std::string> other_volumes;  // by number
    PackedSet files() const {
        PackedSet out;
        const char* names[] = {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
        for (std::size_t kind = 0; kind < 4; ++kind) {
            out.directories[kind] = present_file(names[kind], directories[kind], 753);
        }
        for (std::size_t number = 0; number < 16; ++number) {
            out.volumes[number].name = VOLUME_FILE_NAMES[number];
        }
        out.volumes[0] = present_file("VOL.0", volume, 1114115);
        for (const auto& [number, bytes] : other_volumes) {
            out.volumes[number] = present_file(VOLUME_FILE_NAMES[number], bytes, 1114115);
        }
        return out;
    }
};

// The file of `set` at `at`: 0 for VOL.0, then the directory files in kind
// order.
SetFile& file_at(PackedSet& set, std::size_t at) { return at == 0 ? set.volumes[0] : set.directories[at - 1]; }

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

// An entry's high four bits name its volume, any of the sixteen: there
// its record is read, and without the volume the entry has none.
TEST(CheckSet, EveryVolumeNibbleNamesItsVolume) {
    for (unsigned number = 1; number <= 15; ++number) {
        SCOPED_TRACE(number);
        Set set = sound_and_logic();
        set.other_volumes[number] = record("xyz");
        set.other_volumes[number][2] = static_cast<char>(number);
        set_entry(set.directories[1], 7, number << 4U, 0, 0);
        SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), "");
        ASSERT_EQ(report.records.size(), 3U);
        EXPECT_EQ(report.records[2].kind, 1U);
        EXPECT_EQ(report.records[2].slot, 7U);
        EXPECT_EQ(report.records[2].volume, number);
        EXPECT_EQ(report.records[2].length, 3U);
        EXPECT_TRUE(report.named[0] && report.named[number]);
        EXPECT_EQ(std::count(report.named.begin(), report.named.end(), true), 2);

        set.other_volumes.clear();
        report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), "VOL." + std::to_string(number) + " is missing; PICDIR entry 7 needs it.\n");
        EXPECT_EQ(report.error_count, 1U);
        ASSERT_EQ(report.damaged.size(), 1U);
        EXPECT_EQ(report.damaged[0].line, "VOL." + std::to_string(number) + " is missing; PICDIR entry 7 needs it.");
    }
    Set set = sound_and_logic();
    set_entry(set.directories[0], 0, 0xFF, 0xFF, 0xFF);  // the absent entry is no error
    EXPECT_EQ(check_set(set.files(), SET_KINDS).error_count, 0U);
}

// A set of several volumes, each checked as VOL.0 is, and noted on its
// own: every line, and the records in volume and position order.
TEST(CheckSet, EachVolumeIsCheckedAndNotedOnItsOwn) {
    // With a header that says `number`.
    const auto record_of = [](unsigned number, const std::string& content) {
        std::string bytes = record(content);
        bytes[2] = static_cast<char>(number);
        return bytes;
    };
    const struct {
        const char* what;
        std::function<void(Set&)> change;
        std::string lines;
        std::size_t errors;
    } cases[] = {
        {"as made", [](Set&) {}, "", 0},
        {"an unused volume", [&](Set& set) { set.other_volumes[2] = record_of(2, "z"); },
         "Note: VOL.2 is used by no directory entry.\n", 0},
        {"a gap and bytes after the last record",
         [&](Set& set) {
             set.other_volumes[1] = "gap" + record_of(1, "one") + record_of(1, "two") + "tail";
             set_entry(set.directories[2], 0, 0x10, 0, 3);
             set_entry(set.directories[3], 9, 0x10, 0, 11);
         },
         "Note: bytes 0 to 2 of VOL.1 belong to no record.\n"
         "Note: bytes 19 to 22 of VOL.1 belong to no record.\n",
         0},
        {"a record shared in VOL.1", [](Set& set) { set_entry(set.directories[2], 1, 0x10, 0, 0); },
         "Note: VIEWDIR entry 0 and VIEWDIR entry 1 share the record at byte 0 of VOL.1.\n", 0},
        {"out of order in VOL.1",
         [](Set& set) {
             set_entry(set.directories[2], 0, 0x10, 0, 8);
             set_entry(set.directories[3], 9, 0x10, 0, 0);
         },
         "Note: LOGDIR entry 9 at byte 0 of VOL.1 comes before VIEWDIR entry 0 at byte 8 of VOL.1, out of kind and "
         "number order.\n",
         0},
        {"a missing volume", [](Set& set) { set.other_volumes.erase(3); },
         "VOL.3 is missing; PICDIR entry 4 needs it.\n", 1},
        {"a header in VOL.3 saying volume 1", [&](Set& set) { set.other_volumes[3] = record_of(1, "three"); },
         "PICDIR entry 4 points at byte 0 of VOL.3, whose record header says volume 1, not 3.\n"
         "Note: bytes 0 to 9 of VOL.3 belong to no record.\n",
         1},
        {"an entry past the end of VOL.1", [](Set& set) { set_entry(set.directories[2], 1, 0x10, 0, 16); },
         "VIEWDIR entry 1 points at byte 16, at or past the end of VOL.1 (16 bytes).\n", 1},
        {"VOL.1 shortened within a record", [](Set& set) { set.other_volumes[1].resize(14); },
         "LOGDIR entry 9: the record at byte 8 of VOL.1 states 3 bytes of content, but VOL.1 holds only 1 of them.\n"
         "Note: bytes 8 to 13 of VOL.1 belong to no record.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SOUND.0 and LOGIC.2 in VOL.0, VIEW.0 and LOGIC.9 in VOL.1, PICTURE.4 in VOL.3.
        Set set = sound_and_logic();
        set.other_volumes[1] = record_of(1, "one") + record_of(1, "two");
        set.other_volumes[3] = record_of(3, "three");
        set_entry(set.directories[2], 0, 0x10, 0, 0);
        set_entry(set.directories[3], 9, 0x10, 0, 8);
        set_entry(set.directories[1], 4, 0x30, 0, 0);
        c.change(set);
        const SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report), c.lines);
        EXPECT_EQ(report.error_count, c.errors);
        for (std::size_t at = 1; at < report.records.size(); ++at) {
            EXPECT_LE(std::make_pair(report.records[at - 1].volume, report.records[at - 1].position),
                      std::make_pair(report.records[at].volume, report.records[at].position));
        }
    }
}

// The line of a volume that entries need names them by runs, six at most,
// and counts the rest; VOL.0 is needed even when no entry names it.
TEST(CheckSet, AVolumeThatCannotBeUsedNamesTheEntriesThatNeedIt) {
    const struct {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> entries;  // kind and number, in VOL.2
        SetFileState state;
        std::string line;
    } cases[] = {
        {"one entry", {{0, 3}}, SetFileState::missing, "VOL.2 is missing; SNDDIR entry 3 needs it."},
        {"a run and one",
         {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 7}},
         SetFileState::not_regular,
         "VOL.2 is not a regular file; PICDIR entries 0 to 4 and VIEWDIR entry 7 need it."},
        {"six runs",
         {{0, 0}, {0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}},
         SetFileState::unreadable,
         "VOL.2 cannot be read; SNDDIR entry 0, SNDDIR entry 2, SNDDIR entry 4, SNDDIR entry 6, SNDDIR entry 8 and "
         "SNDDIR entry 10 need it."},
        {"seven runs",
         {{0, 0}, {0, 2}, {0, 4}, {0, 6}, {0, 8}, {0, 10}, {0, 12}, {0, 13}},
         SetFileState::ambiguous,
         "Several files could be VOL.2: vol.2, Vol.2; SNDDIR entry 0, SNDDIR entry 2, SNDDIR entry 4, SNDDIR entry "
         "6, SNDDIR entry 8, SNDDIR entry 10 and 2 more entries need it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set set;
        set.volume = record("abc");
        set_entry(set.directories[3], 0, 0, 0, 0);
        for (const auto& [kind, slot] : c.entries) {
            set_entry(set.directories[kind], slot, 0x20, 0, 0);
        }
        PackedSet files = set.files();
        files.volumes[2].state = c.state;
        files.volumes[2].variants = "vol.2, Vol.2";
        const SetReport report = check_set(files, SET_KINDS);
        EXPECT_EQ(lines_of(report), c.line + "\n");
        EXPECT_EQ(report.error_count, 1U);
        ASSERT_EQ(report.damaged.size(), c.entries.size());
        EXPECT_EQ(report.damaged.back().line, c.line);
        EXPECT_EQ(report.records.size(), 1U);
    }
    Set set;
    set.volume = record("abc");
    set.other_volumes[1] = record("abc");
    set.other_volumes[1][2] = 1;
    set_entry(set.directories[0], 0, 0x10, 0, 0);
    PackedSet files = set.files();
    files.volumes[0].state = SetFileState::missing;
    EXPECT_EQ(lines_of(check_set(files, SET_KINDS)), "VOL.0 is missing.\n");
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
        {0, SetFileState::missing, "", "VOL.0 is missing; SNDDIR entry 0 and LOGDIR entry 2 need it.\n"},
        {0, SetFileState::unreadable, "vol.0",
         "VOL.0 (found as vol.0) cannot be read; SNDDIR entry 0 and LOGDIR entry 2 need it.\n"},
        {2, SetFileState::not_regular, "PICDIR", "PICDIR is not a regular file.\n"},
        {4, SetFileState::ambiguous, "", "Several files could be LOGDIR: LogDir, logdir.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        PackedSet files = sound_and_logic().files();
        file_at(files, c.file).state = c.state;
        file_at(files, c.file).found_name = c.found_name;
        file_at(files, c.file).variants = "LogDir, logdir";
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
        PackedSet files = set.files();
        files.directories[1].state = picdir;
        files.directories[1].found_name = "PICDIR";
        const SetReport report = check_set(files, SET_KINDS);
        EXPECT_EQ(lines_of(report), picdir == SetFileState::present
                                        ? "Note: bytes 18 to 29 of VOL.0 belong to no record.\n"
                                        : "PICDIR cannot be read.\n");
    }
    // Bytes that fall short of the size given make the file unreadable,
    // rather than read past them.
    PackedSet files = sound_and_logic().files();
    files.volumes[0].size = 100;
    EXPECT_EQ(lines_of(check_set(files, SET_KINDS)),
              "VOL.0 cannot be read; SNDDIR entry 0 and LOGDIR entry 2 need it.\n");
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
         "SNDDIR entry 0 points at byte 0 of VOL.0, whose record header says volume 1, not 0.\n"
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
    const std::string alone = " points at byte 8 of VOL.0, whose record header says volume 1, not 0.\n";
    const struct {
        const char* what;
        std::vector<std::size_t> other_header;  // entries of PICDIR at a header saying volume 1
        std::vector<std::size_t> past_the_end;  // ... pointing past the end of VOL.0
        std::vector<std::size_t> past_vol_1;    // ... past the end of VOL.1
        std::string lines;
    } cases[] = {
        {"one", {0}, {}, {}, "PICDIR entry 0" + alone},
        {"two side by side",
         {4, 5},
         {},
         {},
         "PICDIR entries 4 to 5 point at record headers in VOL.0 that say volume 1, not 0.\n"},
        {"two apart", {0, 2}, {}, {}, "PICDIR entry 0" + alone + "PICDIR entry 2" + alone},
        {"side by side with two causes",
         {0, 1},
         {2, 3, 4},
         {},
         "PICDIR entries 0 to 1 point at record headers in VOL.0 that say volume 1, not 0.\n"
         "PICDIR entries 2 to 4 point at or past the end of VOL.0 (13 bytes).\n"},
        {"side by side with one cause in two volumes",
         {},
         {2, 3},
         {4, 5},
         "PICDIR entries 2 to 3 point at or past the end of VOL.0 (13 bytes).\n"
         "PICDIR entries 4 to 5 point at or past the end of VOL.1 (8 bytes).\n"},
        {"all 251", {}, {}, {}, "PICDIR entries 0 to 250 point at or past the end of VOL.0 (13 bytes).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set set;
        set.volume = record("abc") + std::string("\x12\x34\x01\x00\x00", 5);
        std::string in_vol_1 = record("abc");
        in_vol_1[2] = 1;
        if (!c.past_vol_1.empty()) {
            set.other_volumes[1] = in_vol_1;
        }
        std::size_t bad = c.other_header.size() + c.past_the_end.size() + c.past_vol_1.size();
        for (const std::size_t slot : c.other_header) {
            set_entry(set.directories[1], slot, 0, 0, 8);
        }
        for (const std::size_t slot : c.past_the_end) {
            set_entry(set.directories[1], slot, 0, 0, 0x30);
        }
        for (const std::size_t slot : c.past_vol_1) {
            set_entry(set.directories[1], slot, 0x10, 0, 0x30);
        }
        if (bad == 0) {
            for (std::size_t slot = 0; slot < 251; ++slot) {
                set_entry(set.directories[1], slot, 0, 0, 0x30);
            }
            bad = 251;
        }
        const SetReport report = check_set(set.files(), SET_KINDS);
        EXPECT_EQ(lines_of(report),
                  c.lines + "Note: bytes 0 to 12 of VOL.0 belong to no record.\n" +
                      (c.past_vol_1.empty() ? "" : "Note: bytes 0 to 7 of VOL.1 belong to no record.\n"));
        EXPECT_EQ(report.error_count, bad);
    }
}

// No file of the set at all: one line says so.
TEST(CheckSet, NoSetAtAllIsOneError) {
    PackedSet files;
    const char* names[] = {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};
    for (std::size_t kind = 0; kind < 4; ++kind) {
        files.directories[kind].name = names[kind];
    }
    for (std::size_t number = 0; number < 16; ++number) {
        files.volumes[number].name = VOLUME_FILE_NAMES[number];
    }
    const SetReport report = check_set(files, SET_KINDS);
    EXPECT_EQ(lines_of(report), "No packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.\n");
    EXPECT_EQ(report.error_count, 1U);
    files.directories[2].state = SetFileState::present;  // one file there: the others are each missing
    files.directories[2].size = 753;
    files.directories[2].bytes.assign(753, 0xFF);
    EXPECT_EQ(check_set(files, SET_KINDS).error_count, 4U);
}

}  // namespace
