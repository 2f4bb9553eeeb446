// tessvane-unglue, run for real in scratch directories over sets that
// tessvane itself packed: the whole standard output and error, the exit
// status, every extracted file byte for byte, and every file in the
// directory after a failure. Under Wine (TESSVANE_RUNNER) the tests that
// Windows cannot show are skipped. This file: each job on a whole set,
// the command line, the targets and path forms, and the completion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/resource_model.h"
#include "support/trace.h"
#include "unglue_fixture.h"

namespace unglue_tests {

namespace {

// A record takes its content plus five bytes in the volume, so each position is the sum of what
// lies before it: 19 + 5 puts SOUND.1 at 24, and an empty VIEW.0 at 8 still pushes LOGIC.250 to
// 13. The total on the last line counts content only, without those five bytes. The empty set is
// valid too and prints a total of 0.
TEST_F(Unglue, ListsEveryResourceInVolumeOrder) {
    const struct {
        const char* what;
        // Maps kind to number to content. The kinds run 0 SOUND, 1 PICTURE, 2 VIEW, 3 LOGIC, which
        // is also the order of the records in the volume and of the rows in the listing.
        model::Resources resources;
        const char* out;
    } cases[] = {
        {"two sounds",
         {{0, {{0, filled(19, 1)}, {1, filled(50, 2)}}}},
         "  Length  Volume  Position  Name\n"
         "--------  ------  --------  ---------\n"
         "      19  VOL.0          0  SOUND.0\n"
         "      50  VOL.0         24  SOUND.1\n"
         "--------                    ---------\n"
         "      69                    2 resources\n"},
        {"one of each kind but sounds, the last at 250",
         {{1, {{7, "pic"}}}, {2, {{0, ""}}}, {3, {{250, filled(65535, 3)}}}},
         "  Length  Volume  Position  Name\n"
         "--------  ------  --------  ---------\n"
         "       3  VOL.0          0  PICTURE.7\n"
         "       0  VOL.0          8  VIEW.0\n"
         "   65535  VOL.0         13  LOGIC.250\n"
         "--------                    ---------\n"
         "   65538                    3 resources\n"},
        {"one resource",
         {{3, {{4, "x"}}}},
         "  Length  Volume  Position  Name\n"
         "--------  ------  --------  ---------\n"
         "       1  VOL.0          0  LOGIC.4\n"
         "--------                    ---------\n"
         "       1                    1 resource\n"},
        {"an empty set",
         {},
         "  Length  Volume  Position  Name\n"
         "--------  ------  --------  ---------\n"
         "--------                    ---------\n"
         "       0                    0 resources\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        pack(c.resources);
        expect_done(unglue({"-l"}), c.out);
        // Runs on the same packed set as the listing, so a set that lists well but fails its check
        // is caught in the same row.
        expect_done(unglue({"-t"}), NO_ERRORS);
    }
}

// Each row packs one 3-byte sound, damages the set in one way and runs -t. The problems are the
// result that -t was asked for, so they belong on standard output and standard error must stay
// empty even when the exit status is 1.
TEST_F(Unglue, TestReportsEveryProblemOnStandardOutput) {
    const struct {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the fixture has to be
        // handed in as an argument for them to reach dir and put.
        void (*spoil)(Unglue&);
        const char* out;
        // Errors give 1, but a note alone does not: the row with two bytes appended to VOL.0
        // prints a note and still expects 0.
        int exit_code;
        bool posix_only;
    } cases[] = {
        {"no VOL.0", [](Unglue& t) { unlink(t.dir.at("VOL.0").c_str()); },
         "VOL.0 is missing; SNDDIR entry 0 needs it.\n1 error in VOL.0 and its directory files.\n", 1, false},
        {"SNDDIR is a directory",
         [](Unglue& t) {
             // The file has to go first, because mkdir fails on a name that exists. The same holds
             // for mkfifo in the next row.
             unlink(t.dir.at("SNDDIR").c_str());
             mkdir(t.dir.at("SNDDIR").c_str(), 0755);
         },
         "SNDDIR is not a regular file.\n1 error in VOL.0 and its directory files.\n", 1, false},
        {"PICDIR is a FIFO, which must not stall the reader",
         [](Unglue& t) {
             // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
             // here. The tool must therefore find out the file type without a blocking open, or
             // this row hangs instead of failing.
             unlink(t.dir.at("PICDIR").c_str());
             mkfifo(t.dir.at("PICDIR").c_str(), 0644);
         },
         "PICDIR is not a regular file.\n1 error in VOL.0 and its directory files.\n", 1, true},
        {"VIEWDIR truncated to 752 bytes, LOGDIR to 0",
         [](Unglue& t) {
             // Both directories get a wrong length in one run, which shows that the check goes on
             // after its first error. SNDDIR stays intact and still claims the record in VOL.0, so
             // no note about unclaimed bytes appears.
             t.put("VIEWDIR", std::string(752, '\xFF'));
             t.put("LOGDIR", "");
         },
         "VIEWDIR is 752 bytes long, not 753.\nLOGDIR is 0 bytes long, not 753.\n"
         "2 errors in VOL.0 and its directory files.\n",
         1, false},
        {"an entry naming a volume that is not there",
         [](Unglue& t) {
             // An entry is three bytes, with the volume number in the top four bits and the
             // position in the other twenty: 40 00 00 is volume 4, position 0. The 750 bytes of FF
             // are 250 unused entries, which keep the length at 753. With its only entry pointing
             // elsewhere, the old record in VOL.0 (5 + 3 bytes, 0 to 7) is left unclaimed and
             // earns the note.
             t.put("SNDDIR", model::bytes({0x40, 0x00, 0x00}) + std::string(750, '\xFF'));
         },
         "VOL.4 is missing; SNDDIR entry 0 needs it.\n"
         "Note: bytes 0 to 7 of VOL.0 belong to no record.\n"
         "1 error in VOL.0, VOL.4 and their directory files.\n",
         1, false},
        {"a 0-byte VOL.0", [](Unglue& t) { t.put("VOL.0", ""); },
         "SNDDIR entry 0 points at byte 0, at or past the end of VOL.0 (0 bytes).\n"
         "1 error in VOL.0 and its directory files.\n",
         1, false},
        {"a truncated VOL.0",
         [](Unglue& t) {
             // The header 12 34 00 03 00 states a length of 3, low byte first, but only one
             // content byte follows. The file is six bytes long, hence the note on bytes 0 to 5: a
             // record that is cut short does not claim its bytes.
             t.put("VOL.0", model::bytes({0x12, 0x34, 0x00, 0x03, 0x00, 'a'}));
         },
         "SNDDIR entry 0: the record at byte 0 of VOL.0 states 3 bytes of content, but VOL.0 holds only 1 of "
         "them.\n"
         "Note: bytes 0 to 5 of VOL.0 belong to no record.\n"
         "1 error in VOL.0 and its directory files.\n",
         1, false},
        {"bytes appended to VOL.0", [](Unglue& t) { t.put("VOL.0", harness::read_file(t.dir.at("VOL.0")) + "xy"); },
         "Note: bytes 8 to 9 of VOL.0 belong to no record.\n"
         "No errors in VOL.0 and its directory files.\n",
         0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            // GTEST_SKIP would leave the whole test here and drop the rows that follow, so a row
            // that cannot run is passed over with continue.
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack({{0, {{0, "abc"}}}});
        // Must come after pack, since the damage is done to files that pack has written; the
        // appended-bytes row even reads VOL.0 back first.
        c.spoil(*this);
        const RunResult result = unglue({"-t"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, "");
    }
}

// Renames the five files of a good set to lower case and expects the same output as before. The
// listing still says VOL.0 although the file is now vol.0: the column shows the set's own name for
// the volume, not the name on disk.
TEST_F(Unglue, FindsTheSetWhateverItsLetterCase) {
    pack({{0, {{0, "abc"}}}, {2, {{3, "view"}}}});
    for (const char* name : OUTPUT_NAMES) {
        std::string lower = name;
        for (char& letter : lower) {
            letter = static_cast<char>(std::tolower(letter));
        }
        // Goes through a .tmp name so that neither rename is between names that differ only in
        // case, a change that a file system which ignores case may treat as no change at all.
        ASSERT_EQ(rename(dir.at(name).c_str(), dir.at(lower + ".tmp").c_str()), 0);
        ASSERT_EQ(rename(dir.at(lower + ".tmp").c_str(), dir.at(lower).c_str()), 0);
    }
    expect_done(unglue({"-l"}),
                "  Length  Volume  Position  Name\n"
                "--------  ------  --------  ---------\n"
                "       3  VOL.0          0  SOUND.0\n"
                "       4  VOL.0          8  VIEW.3\n"
                "--------                    ---------\n"
                "       7                    2 resources\n");
    expect_done(unglue({"-t"}), NO_ERRORS);
}

TEST_F(Unglue, TwoLetterCaseVariantsAndNoExactNameAreAnError) {
    if (harness::under_wine()) GTEST_SKIP() << "a Windows file system cannot hold names that differ only in case";
    pack({{0, {{0, "abc"}}}});
    const std::string directory = harness::read_file(dir.at("SNDDIR"));
    // The exact name has to be gone, because it would win over the variants and hide the conflict.
    ASSERT_EQ(unlink(dir.at("SNDDIR").c_str()), 0);
    // Created in the opposite order to the one expected in the message, where SndDir comes before
    // snddir because capitals sort first in byte order.
    put("snddir", directory);
    put("SndDir", directory);
    const RunResult result = unglue({"-t"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "Several files could be SNDDIR: SndDir, snddir.\n1 error in VOL.0 and its directory files.\n");
    put("SNDDIR", directory);  // the exact name wins
    expect_done(unglue({"-t"}), NO_ERRORS);
}

TEST_F(Unglue, ExtractionAndGluingRoundTrip) {
    // Seeded random sets, the empty set, the longest resource, and a
    // volume whose last record starts at 1,048,575.
    std::vector<std::pair<std::string, model::Resources>> sets{{"empty", {}},
                                                               {"65535 bytes", {{1, {{9, filled(65535, 7)}}}}}};
    model::Resources at_the_limit;
    // Fifteen records of 65535 + 5 bytes fill 983,100 bytes. SOUND.15 below adds 65470 + 5, which
    // brings the volume to 1,048,575, the highest position that the twenty bits of a directory
    // entry can hold.
    for (int number = 0; number < 15; ++number) {
        at_the_limit[0][number] = filled(65535, static_cast<unsigned>(number));
    }
    at_the_limit[0][15] = filled(65470, 99);
    // Pictures follow sounds in the volume, so this record starts exactly at that limit. Changing
    // any length above moves it and the case no longer tests the edge.
    at_the_limit[1][0] = "last";
    sets.emplace_back("a record at 1048575", at_the_limit);
    const unsigned seeds = harness::under_wine() ? 2 : 6;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        model::Resources resources;
        for (int kind = 0; kind < 4; ++kind) {
            for (int number = 0; number < 251; ++number) {
                // About one number in four is used, so the directories have gaps between their
                // entries. A quarter of those resources are 0 to 5 bytes long, which brings in
                // empty ones and ones shorter than a record header; the rest stay below 2000
                // bytes.
                if (random() % 4 == 0) {
                    resources[kind][number] = filled(random() % 4 == 0 ? random() % 6 : random() % 2000, random());
                }
            }
        }
        sets.emplace_back("seed " + std::to_string(seed), resources);
    }
    for (const auto& [what, resources] : sets) {
        SCOPED_TRACE(what);
        const harness::FolderInPlace row(dir.path);
        pack(resources);
        // Taken before the extraction, so the comparison at the end is with the files as first
        // packed.
        const Snapshot packed = harness::snapshot(dir.path);
        expect_done(unglue({"-d", "out"}), extraction_output(resources, "out"));
        expect_extracted(dir.at("out"), resources);

        // Gluing what was extracted gives the same five files.
        ASSERT_EQ(harness::run_tool(dir.at("out")).exit_code, 0);
        for (const char* name : OUTPUT_NAMES) {
            // Compared inside EXPECT_TRUE so that a mismatch prints only the file name; EXPECT_EQ
            // would print both contents, which can be a megabyte of binary data.
            EXPECT_TRUE(harness::read_file(dir.at(std::string("out/") + name)) == packed.at(name).content) << name;
        }
    }
}

TEST_F(Unglue, ExtractsIntoTheCurrentDirectoryButNeverOverAFile) {
    const model::Resources resources{{0, {{0, "abc"}, {1, "de"}}}, {3, {{7, "logic"}}}};
    pack(resources);
    const Snapshot packed = harness::snapshot(dir.path);
    expect_done(unglue({}), extraction_output(resources, "the current directory"));
    Snapshot expected = packed;
    Snapshot after = harness::snapshot(dir.path);
    for (const char* name : OUTPUT_NAMES) {
        // Taking the set's own files out leaves just what the extraction added, so a leftover
        // temporary file would show up as a difference below.
        after.erase(name);
    }
    expected.clear();
    for (auto& [name, state] : after) {
        // Mode, owner and group depend on the umask and the user who runs the tests. They are
        // zeroed here to match the zeros in the expected entries, so only the type, name and
        // content count.
        state.mode = state.owner = state.group = 0;
    }
    for (const auto& [kind, numbers] : resources) {
        for (const auto& [number, content] : numbers) {
            expected[resource_name(kind, number)] = harness::EntryState{'f', 0, 0, 0, content};
        }
    }
    EXPECT_EQ(harness::describe_difference(expected, after), "");

    // A second extraction would meet the first one's files.
    const Snapshot extracted = harness::snapshot(dir.path);
    // The refusal names every file in the way, not just the first, and the snapshot shows that
    // none of them was touched.
    expect_refused(unglue({}), extracted,
                   "tessvane-unglue: SOUND.0 exists\ntessvane-unglue: SOUND.1 exists\ntessvane-unglue: LOGIC.7 "
                   "exists\ntessvane-unglue: nothing is extracted over these 3 files (-o replaces them, -n keeps "
                   "them)\n");

    // A name in another letter case counts too, and is named as it stands.
    ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
    put("out/other", "kept");
    // Only LOGIC.7 is blocked in this folder, while SOUND.0 and SOUND.1 would be free. They must
    // not appear either: one conflict stops the whole extraction. The unrelated file "other" is no
    // conflict and goes unmentioned.
    put("out/logic.7", "mine");
    const Snapshot with_variant = harness::snapshot(dir.path);
    expect_refused(unglue({"-d", "out"}), with_variant,
                   "tessvane-unglue: out/logic.7 exists, LOGIC.7 in another letter case; nothing is extracted "
                   "over it (a file in another letter case is never replaced: rename or remove it, or -n keeps it)\n");
}

TEST_F(Unglue, ASetWithErrorsIsNeitherListedNorExtracted) {
    pack({{0, {{0, "abc"}}}});
    // One byte too long, while SOUND.0 itself is intact. An error anywhere in the set is enough to
    // stop -d and -l unless -k is given. Unlike with -t, the problem is a reason for refusing
    // here, so it goes to standard error with the program's name in front.
    put("PICDIR", std::string(754, '\xFF'));
    const Snapshot before = harness::snapshot(dir.path);
    expect_refused(
        unglue({"-d", "out"}), before,
        "tessvane-unglue: PICDIR is 754 bytes long, not 753.\n"
        "tessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is extracted (-k extracts the "
        "intact records)\n");
    expect_refused(unglue({"-l"}), before,
                   "tessvane-unglue: PICDIR is 754 bytes long, not 753.\n"
                   "tessvane-unglue: the set has errors (see tessvane-unglue -t; -k acts on the intact records)\n");
}

TEST_F(Unglue, AFailedWriteLeavesNothingBehind) {
    if (harness::under_wine()) GTEST_SKIP() << "file-size limits are tested natively";
    pack({{0, {{0, "abc"}, {1, filled(3000, 5)}}}});
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    // SOUND.0 with its 3 bytes fits under the limit and SOUND.1 with 3000 does not, so the failure
    // comes when one file is already written and has to be taken back. Going over such a limit
    // also raises SIGXFSZ, which by default kills the process, so a message and exit status 1
    // require that the signal does not end the tool.
    options.file_size_limit = 1000;  // SOUND.1 cannot be written
    const RunResult result = unglue({"-d", "out"}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "") << "a kind's line follows its staging";
    EXPECT_EQ(result.err,
              "tessvane-unglue: cannot write out/SOUND.1: File too large\n"
              "tessvane-unglue: nothing was extracted\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "")
        << "the directory it made must go too";
}

TEST_F(Unglue, CommandLine) {
    // An empty set is enough for the whole table: -t finds no errors in it, and a name given as an
    // argument can match nothing, which shows that it was taken as a name and not as an option.
    pack({});
    const Snapshot before = harness::snapshot(dir.path);
    const std::string try_help = "Try 'tessvane-unglue --help'.\n";
    // Exit status 2 marks a command line that cannot be understood, and 1 a job that failed.
    // Conflicting options are named in the order given, so -l -t and -t -l would read differently.
    // --compare is reported as -c, and with several unknown options only the first is named.
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, USAGE, ""},
        {{"--help"}, 0, USAGE, ""},
        {{"-l", "--help"}, 0, USAGE, ""},
        {{"--version"}, 0, "tessvane-unglue 0.01\n", ""},
        // Help wins over every other option, in any order.
        {{"--help", "--version"}, 0, USAGE, ""},
        {{"--version", "--help"}, 0, USAGE, ""},
        {{"-h", "-l"}, 0, USAGE, ""},
        {{"-x", "-y"}, 2, "", "tessvane-unglue: unknown option -x\n" + try_help},
        {{"-C", ""}, 2, "", "tessvane-unglue: -C needs a directory\n" + try_help},
        {{"-x"}, 2, "", "tessvane-unglue: unknown option -x\n" + try_help},
        {{"-lx"}, 2, "", "tessvane-unglue: unknown option -x\n" + try_help},
        {{"--bogus"}, 2, "", "tessvane-unglue: unknown option --bogus\n" + try_help},
        {{"-d"}, 2, "", "tessvane-unglue: -d needs a directory\n" + try_help},
        {{"-d", ""}, 2, "", "tessvane-unglue: -d needs a directory\n" + try_help},
        {{"-d", "-l"}, 2, "", "tessvane-unglue: -d needs a directory\n" + try_help},
        {{"-C"}, 2, "", "tessvane-unglue: -C needs a directory\n" + try_help},
        {{"-l", "-t"}, 2, "", "tessvane-unglue: -l and -t cannot be used together\n" + try_help},
        {{"-lt"}, 2, "", "tessvane-unglue: -l and -t cannot be used together\n" + try_help},
        {{"-1", "-p"}, 2, "", "tessvane-unglue: -1 and -p cannot be used together\n" + try_help},
        {{"-d", "out", "-l"}, 2, "", "tessvane-unglue: -d and -l cannot be used together\n" + try_help},
        {{"-t", "-o"}, 2, "", "tessvane-unglue: -t and -o cannot be used together\n" + try_help},
        {{"-o", "-n"}, 2, "", "tessvane-unglue: -o and -n cannot be used together\n" + try_help},
        {{"-c", "-l"}, 2, "", "tessvane-unglue: -c and -l cannot be used together\n" + try_help},
        {{"-t", "--compare"}, 2, "", "tessvane-unglue: -t and -c cannot be used together\n" + try_help},
        {{"-dout", "-n", "-o"}, 2, "", "tessvane-unglue: -n and -o cannot be used together\n" + try_help},
        // Modes that may be given twice, and combined flags.
        {{"-t", "-t"}, 0, NO_ERRORS, ""},
        {{"-tq"}, 0, "", ""},
        {{"-qt"}, 0, "", ""},
        // Options end at the first name, or at --.
        {{"--", "-l"}, 1, "", "tessvane-unglue: no resource matches -l\n"},
        // Options may follow names, as unzip takes them.
        {{"-t", "stray", "-l"}, 2, "", "tessvane-unglue: -t and -l cannot be used together\n" + try_help},
        {{"stray", "-t"}, 1, "", "tessvane-unglue: no resource matches stray\n"},
        {{"stray", "--", "-l"},
         1,
         "",
         "tessvane-unglue: no resource matches stray\ntessvane-unglue: no resource matches -l\n"},
        {{"-l", "stray"}, 1, "", "tessvane-unglue: no resource matches stray\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments) {
            // The quotes keep an empty argument visible in the trace: -C with an empty name reads
            // '-C' ''.
            joined += " '" + argument + "'";
        }
        SCOPED_TRACE(joined);
        const RunResult result = unglue(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        // One snapshot serves all rows, since no command line in the table may change the
        // directory.
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
    // The usage is the job of --help: a standard output that cannot take
    // it is a failure, with the system's reason.
    if (!harness::under_wine()) {
        RunOptions full;
        // Every write to /dev/full fails with "No space left on device". Buffered output may meet
        // that error only when it is flushed, so the tool has to check the flush as well as the
        // writes.
        full.stdout_path = "/dev/full";
        const RunResult result = unglue({"--help"}, full);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "tessvane-unglue: cannot write to standard output: No space left on device\n");
    }
}

}  // namespace

namespace {

// A target written with a trailing slash is the folder itself, and a new
// folder is made inside an existing one, or a missing one.
TEST_F(Unglue, TargetsWithATrailingSlashOrInsideAnotherFolder) {
    const model::Resources resources{{0, {{0, "abc"}}}, {2, {{4, "view"}}}};
    pack(resources);
    ASSERT_EQ(mkdir(dir.at("outer").c_str(), 0755), 0);
    // The slash is dropped in the expected message: the folder is reported as "slashed".
    expect_done(unglue({"-d", "slashed/"}), extraction_output(resources, "slashed"));
    expect_extracted(dir.at("slashed"), resources);
    expect_done(unglue({"-d", "outer/new"}), extraction_output(resources, "outer/new"));
    expect_extracted(dir.at("outer/new"), resources);
    const Snapshot before = harness::snapshot(dir.path);
    // A new folder inside a missing one: both are made.
    expect_done(unglue({"-d", "missing/new"}), extraction_output(resources, "missing/new"));
    expect_extracted(dir.at("missing/new"), resources);
}

}  // namespace

namespace {

// The bash completion offers the options, and for NAME the resources of
// the set, read with the tool itself.
TEST_F(Unglue, BashCompletionOffersTheOptionsAndTheSetsNames) {
    if (harness::under_wine()) GTEST_SKIP() << "bash completion is a POSIX matter";
    if (const std::string why = harness::missing_tools({"bash"}, "bash"); !why.empty()) GTEST_SKIP() << why;
    pack({{0, {{0, "a"}}}, {1, {{3, "b"}, {12, "c"}}}});
    const std::string source = std::string(__FILE__);
    // rfind takes the last "/tests/" in the path, so a source tree that itself lies below a folder
    // of that name still works. The build has to compile this file under a path that contains
    // "/tests/", or the script is not found.
    const std::string completion = source.substr(0, source.rfind("/tests/")) + "/completion/tessvane-unglue";
    const std::string tools = harness::unglue_path().substr(0, harness::unglue_path().rfind('/'));
    harness::ScratchDir elsewhere;  // no set: names come only through -C
    // Does by hand what bash does on Tab: fills COMP_WORDS and COMP_CWORD, calls the function and
    // prints COMPREPLY one entry a line. The words are pasted in unescaped, so bash itself handles
    // the quotes in them, and current counts from 0, the command's own name. With no candidates
    // printf still prints one newline, which is why "nothing offered" is "\n" below.
    const auto complete = [&](const std::string& words, int current, const std::string& where = "") {
        RunOptions options;
        options.command = {"bash", "-c",
                           "PATH='" + tools + "':$PATH; source '" + completion + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(current) +
                               "; _tessvane_unglue; printf '%s\\n' \"${COMPREPLY[@]}\""};
        return harness::run_tool(where.empty() ? dir.path : where, options).out;
    };
    // PICTURE.3 comes before PICTURE.12, the order of the set; sorted as text, 12 would come
    // first.
    EXPECT_EQ(complete("tessvane-unglue -p PIC", 2), "PICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue -p pic", 2), "PICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue -p picture.1", 2), "PICTURE.12\n");
    // With the folder attached to -C, the word being completed is number 2. In the next call the
    // folder is a word of its own and -l follows it, which makes it number 4.
    EXPECT_EQ(complete("tessvane-unglue -C'" + dir.path + "' sou", 2, elsewhere.path), "SOUND.0\n");
    EXPECT_EQ(complete("tessvane-unglue -C '" + dir.path + "' -l sou", 4, elsewhere.path), "SOUND.0\n");
    EXPECT_EQ(complete("tessvane-unglue -l sou", 2, elsewhere.path), "\n");
    EXPECT_EQ(complete("tessvane-unglue ''", 1), "SOUND.0\nPICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue --", 1), "--help\n--version\n--compare\n");
    EXPECT_EQ(complete("tessvane-unglue -", 1),
              "-C\n-q\n-k\n-l\n-1\n-t\n-p\n-c\n-d\n-o\n-n\n-h\n--help\n--version\n--compare\n");
    // A folder that does not exist offers nothing, and no error text may end up among the
    // candidates.
    EXPECT_EQ(complete("tessvane-unglue -C nowhere ''", 3), "\n");
}

}  // namespace

namespace {

// Folders whose names are not ASCII, given with -d or -C, and the way a
// path is written on Windows: every one works and is printed as given.
TEST_F(Unglue, AnyFolderNameAndAnyPathForm) {
    const model::Resources resources{{0, {{0, "abc"}}}, {3, {{1, "logic"}}}};
    pack(resources);
    struct Case {
        // Kept apart from on_disk because the output must repeat the path as typed, backslashes
        // and drive letter included, while the test finds the files by their Unix path.
        std::string given;    // on the command line
        std::string on_disk;  // where the files land, below the folder
    };
    // The names are spelled as UTF-8 bytes, so they do not depend on the character set the
    // compiler assumes for the source.
    std::vector<Case> cases{{"\xC3\xBC-dir", "\xC3\xBC-dir"},
                            {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
                            {"outs/new1", "outs/new1"}};
    if (harness::under_wine()) {
        // Backslashes, a trailing separator, and a drive letter (Wine's Z:
        // is the root of the Unix file system).
        cases.push_back({"outs\\new2", "outs/new2"});
        cases.push_back({"outs\\new3\\", "outs/new3"});
        cases.push_back({"Z:" + dir.at("outs/new4"), "outs/new4"});
        // substr(1) drops the leading slash of the absolute path, since the backslash after the
        // drive letter already stands for the root. The row above keeps the slash and adds only
        // "Z:", so both ways of writing the root are covered.
        cases.push_back({"Z:\\" + dir.at("outs/new5").substr(1), "outs/new5"});
    }
    ASSERT_EQ(mkdir(dir.at("outs").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::string shown = c.given;
        while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) {
            shown.pop_back();
        }
        expect_done(unglue({"-d", c.given}), extraction_output(resources, shown));
        expect_extracted(dir.at(c.on_disk), resources);
    }
    // An existing folder given with a closing "/." is named without it.
    ASSERT_EQ(mkdir(dir.at("outs/here").c_str(), 0755), 0);
    expect_done(unglue({"-d", "outs/here/."}), extraction_output(resources, "outs/here"));
    expect_extracted(dir.at("outs/here"), resources);
    // The folder is read with -C: it holds the resources, not a set.
    const RunResult listed = unglue({"-C", dir.at("\xC3\xBC-dir"), "-t"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.out, harness::as_printed("No packed set in " + dir.at("\xC3\xBC-dir") +
                                              ": no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.\n"));
}

}  // namespace

}  // namespace unglue_tests
