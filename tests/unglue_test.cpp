// tessvane-unglue, run for real in scratch directories over sets that
// tessvane itself packed: the whole standard output and error, the exit
// status, every extracted file byte for byte, and every file in the
// directory after a failure. Under Wine (TESSVANE_RUNNER) the tests that
// Windows cannot show are skipped.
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

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;

const char* const OUTPUT_NAMES[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

using model::filled;

// "SOUND.4"
std::string resource_name(int kind, int number) {
    return std::string(model::KINDS[kind].base) + "." + std::to_string(number);
}

const char* const USAGE =
    "usage: tessvane-unglue [-C DIR] [-q] [-k] (-l | -1 | -t | -p | -c | [-d DIR] [-o | -n]) [NAME ...]\n"
    "Reads VOL.0 and its directory files SNDDIR, PICDIR, VIEWDIR and LOGDIR in\n"
    "the current directory, and acts on every resource, or on those named (in\n"
    "any letter case; the patterns *, ? and [...] select several).\n"
    "  -l          list the resources in volume order\n"
    "  -1          list their names only, one a line\n"
    "  -t          test the set as a loader would read it\n"
    "  -p          write the resources' bytes to standard output\n"
    "  -c          compare with the resource files here (also --compare)\n"
    "  -d DIR      extract into DIR (made if missing, with its parents)\n"
    "  (none)      extract into the current directory\n"
    "  -o          replace files that exist in the target, all or nothing\n"
    "  -n          never replace: skip files that exist, extract the rest\n"
    "  -C DIR      work in DIR, as if started there\n"
    "  -q          quiet: no progress or summary, and no verdict for -t or -c\n"
    "  -k          keep going: on a set with errors, act on the intact records\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n";

const char* const NO_ERRORS = "No errors in VOL.0 and its directory files.\n";

class Unglue : public ::testing::Test {
public:
    harness::ScratchDir dir;

    void put(const std::string& name, const std::string& content) { harness::write_file(dir.at(name), content); }

    // Writes `resources` under their built names and packs them with
    // tessvane; then only the packed set is left in the directory.
    void pack(const model::Resources& resources) {
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                put(resource_name(kind, number), content);
            }
        }
        ASSERT_EQ(harness::run_tool(dir.path).exit_code, 0);
        for (const auto& [kind, numbers] : resources) {
            for (const auto& entry : numbers) {
                ASSERT_EQ(unlink(dir.at(resource_name(kind, entry.first)).c_str()), 0);
            }
        }
    }

    RunResult unglue(const std::vector<std::string>& arguments, RunOptions options = {}) {
        options.tool = harness::unglue_path();
        options.arguments = arguments;
        return harness::run_tool(dir.path, options);
    }

    // A run that succeeded with exactly `out` on standard output.
    static void expect_done(const RunResult& result, const std::string& out) {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(out));
        EXPECT_EQ(result.err, "");
    }

    // A run that failed with exactly `err` on standard error, nothing on
    // standard output, and every file as in `before`.
    void expect_refused(const RunResult& result, const Snapshot& before, const std::string& err) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, harness::as_printed(err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }

    // The standard output of an extraction of `resources` into `target`.
    static std::string extraction_output(const model::Resources& resources, const std::string& target) {
        std::string out;
        std::size_t total = 0;
        for (int kind = 0; kind < 4; ++kind) {
            const std::size_t count = resources.count(kind) != 0 ? resources.at(kind).size() : 0;
            out += std::string("Extracting ") + model::KINDS[kind].directory + "..." + std::to_string(count) +
                   (count == 1 ? " file\n" : " files\n");
            total += count;
        }
        return out + "\n" + std::to_string(total) + (total == 1 ? " file" : " files") + " extracted into " + target +
               ".\n";
    }

    // Checks that `folder` holds exactly the files of `resources`.
    static void expect_extracted(const std::string& folder, const model::Resources& resources) {
        Snapshot expected;
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                harness::EntryState state;
                state.type = 'f';
                state.content = content;
                expected[resource_name(kind, number)] = state;
            }
        }
        Snapshot actual = harness::snapshot(folder);
        for (auto& [name, state] : actual) {
            state.mode = state.owner = state.group = 0;  // only names and bytes count here
        }
        EXPECT_EQ(harness::describe_difference(expected, actual), "");
    }
};

TEST_F(Unglue, ListsEveryResourceInVolumeOrder) {
    const struct {
        const char* what;
        model::Resources resources;
        const char* out;
    } cases[] = {
        {"two sounds",
         {{0, {{0, filled(19, 1)}, {1, filled(50, 2)}}}},
         "  Length  Position  Name\n"
         "--------  --------  ---------\n"
         "      19         0  SOUND.0\n"
         "      50        24  SOUND.1\n"
         "--------            ---------\n"
         "      69            2 resources\n"},
        {"one of each kind but sounds, the last at 250",
         {{1, {{7, "pic"}}}, {2, {{0, ""}}}, {3, {{250, filled(65535, 3)}}}},
         "  Length  Position  Name\n"
         "--------  --------  ---------\n"
         "       3         0  PICTURE.7\n"
         "       0         8  VIEW.0\n"
         "   65535        13  LOGIC.250\n"
         "--------            ---------\n"
         "   65538            3 resources\n"},
        {"one resource",
         {{3, {{4, "x"}}}},
         "  Length  Position  Name\n"
         "--------  --------  ---------\n"
         "       1         0  LOGIC.4\n"
         "--------            ---------\n"
         "       1            1 resource\n"},
        {"an empty set",
         {},
         "  Length  Position  Name\n"
         "--------  --------  ---------\n"
         "--------            ---------\n"
         "       0            0 resources\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        pack(c.resources);
        expect_done(unglue({"-l"}), c.out);
        expect_done(unglue({"-t"}), NO_ERRORS);
    }
}

TEST_F(Unglue, TestReportsEveryProblemOnStandardOutput) {
    const struct {
        const char* what;
        void (*spoil)(Unglue&);
        const char* out;
        int exit_code;
        bool posix_only;
    } cases[] = {
        {"no VOL.0", [](Unglue& t) { unlink(t.dir.at("VOL.0").c_str()); },
         "VOL.0 is missing.\n1 error in VOL.0 and its directory files.\n", 1, false},
        {"SNDDIR is a directory",
         [](Unglue& t) {
             unlink(t.dir.at("SNDDIR").c_str());
             mkdir(t.dir.at("SNDDIR").c_str(), 0755);
         },
         "SNDDIR is not a regular file.\n1 error in VOL.0 and its directory files.\n", 1, false},
        {"PICDIR is a FIFO, which must not stall the reader",
         [](Unglue& t) {
             unlink(t.dir.at("PICDIR").c_str());
             mkfifo(t.dir.at("PICDIR").c_str(), 0644);
         },
         "PICDIR is not a regular file.\n1 error in VOL.0 and its directory files.\n", 1, true},
        {"VIEWDIR truncated to 752 bytes, LOGDIR to 0",
         [](Unglue& t) {
             t.put("VIEWDIR", std::string(752, '\xFF'));
             t.put("LOGDIR", "");
         },
         "VIEWDIR is 752 bytes long, not 753.\nLOGDIR is 0 bytes long, not 753.\n"
         "2 errors in VOL.0 and its directory files.\n",
         1, false},
        {"an entry with a volume number",
         [](Unglue& t) {
             t.put("SNDDIR", model::bytes({0x40, 0x00, 0x00}) + std::string(750, '\xFF'));
         },
         "SNDDIR entry 0 (bytes 0 to 2) is 40 00 00: volume 4, not 0.\n"
         "Note: bytes 0 to 7 of VOL.0 belong to no record.\n"
         "1 error in VOL.0 and its directory files.\n",
         1, false},
        {"a 0-byte VOL.0", [](Unglue& t) { t.put("VOL.0", ""); },
         "SNDDIR entry 0 points at byte 0, at or past the end of VOL.0 (0 bytes).\n"
         "1 error in VOL.0 and its directory files.\n",
         1, false},
        {"a truncated VOL.0",
         [](Unglue& t) {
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
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack({{0, {{0, "abc"}}}});
        c.spoil(*this);
        const RunResult result = unglue({"-t"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Unglue, FindsTheSetWhateverItsLetterCase) {
    pack({{0, {{0, "abc"}}}, {2, {{3, "view"}}}});
    for (const char* name : OUTPUT_NAMES) {
        std::string lower = name;
        for (char& letter : lower) {
            letter = static_cast<char>(std::tolower(letter));
        }
        ASSERT_EQ(rename(dir.at(name).c_str(), dir.at(lower + ".tmp").c_str()), 0);
        ASSERT_EQ(rename(dir.at(lower + ".tmp").c_str(), dir.at(lower).c_str()), 0);
    }
    expect_done(unglue({"-l"}),
                "  Length  Position  Name\n"
                "--------  --------  ---------\n"
                "       3         0  SOUND.0\n"
                "       4         8  VIEW.3\n"
                "--------            ---------\n"
                "       7            2 resources\n");
    expect_done(unglue({"-t"}), NO_ERRORS);
}

TEST_F(Unglue, TwoLetterCaseVariantsAndNoExactNameAreAnError) {
    if (harness::under_wine()) GTEST_SKIP() << "a Windows file system cannot hold names that differ only in case";
    pack({{0, {{0, "abc"}}}});
    const std::string directory = harness::read_file(dir.at("SNDDIR"));
    ASSERT_EQ(unlink(dir.at("SNDDIR").c_str()), 0);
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
    for (int number = 0; number < 15; ++number) {
        at_the_limit[0][number] = filled(65535, static_cast<unsigned>(number));
    }
    at_the_limit[0][15] = filled(65470, 99);
    at_the_limit[1][0] = "last";
    sets.emplace_back("a record at 1048575", at_the_limit);
    const unsigned seeds = harness::under_wine() ? 2 : 6;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        model::Resources resources;
        for (int kind = 0; kind < 4; ++kind) {
            for (int number = 0; number < 251; ++number) {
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
        const Snapshot packed = harness::snapshot(dir.path);
        expect_done(unglue({"-d", "out"}), extraction_output(resources, "out"));
        expect_extracted(dir.at("out"), resources);

        // Gluing what was extracted gives the same five files.
        ASSERT_EQ(harness::run_tool(dir.at("out")).exit_code, 0);
        for (const char* name : OUTPUT_NAMES) {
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
        after.erase(name);
    }
    expected.clear();
    for (auto& [name, state] : after) {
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
    expect_refused(unglue({}), extracted,
                   "tessvane-unglue: SOUND.0 exists\ntessvane-unglue: SOUND.1 exists\ntessvane-unglue: LOGIC.7 "
                   "exists\ntessvane-unglue: nothing is extracted over these 3 files (-o replaces them, -n keeps "
                   "them)\n");

    // A name in another letter case counts too, and is named as it stands.
    ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
    put("out/other", "kept");
    put("out/logic.7", "mine");
    const Snapshot with_variant = harness::snapshot(dir.path);
    expect_refused(unglue({"-d", "out"}), with_variant,
                   "tessvane-unglue: out/logic.7 exists, LOGIC.7 in another letter case; nothing is extracted "
                   "over it (a file in another letter case is never replaced: rename or remove it, or -n keeps it)\n");
}

TEST_F(Unglue, ASetWithErrorsIsNeitherListedNorExtracted) {
    pack({{0, {{0, "abc"}}}});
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
    pack({});
    const Snapshot before = harness::snapshot(dir.path);
    const std::string try_help = "Try 'tessvane-unglue --help'.\n";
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
            joined += " '" + argument + "'";
        }
        SCOPED_TRACE(joined);
        const RunResult result = unglue(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
    // The usage is the job of --help: a standard output that cannot take
    // it is a failure, with the system's reason.
    if (!harness::under_wine()) {
        RunOptions full;
        full.stdout_path = "/dev/full";
        const RunResult result = unglue({"--help"}, full);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "tessvane-unglue: cannot write to standard output: No space left on device\n");
    }
}

}  // namespace

namespace {

// A glue holds its folder exclusively while it moves its files: the
// reader waits for it, and only then reads the set.
TEST_F(Unglue, WaitsWhileAGlueHoldsTheFolder) {
    if (harness::under_wine()) GTEST_SKIP() << "the lock file is tested natively";
    pack({{0, {{0, "abc"}}}});
    // The resource files are gone after the pack: -c finds a difference.
    const std::vector<std::pair<std::vector<std::string>, int>> jobs{{{"-t"}, 0}, {{"-c"}, 1}, {{"-d", "out"}, 0}};
    for (const auto& [arguments, exit_code] : jobs) {
        SCOPED_TRACE(arguments.front());
        const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        std::atomic<bool> finished{false};
        RunResult result;
        std::thread reader([&] {
            result = unglue(arguments);
            finished = true;
        });
        // Longer than a second: the reader says that it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const bool finished_while_held = finished;
        const Snapshot while_held = harness::snapshot(dir.path);
        ASSERT_EQ(flock(held, LOCK_UN), 0);
        close(held);
        reader.join();
        EXPECT_FALSE(finished_while_held) << "the reader did not wait for the glue";
        EXPECT_EQ(while_held.count("out"), 0U);
        EXPECT_EQ(result.exit_code, exit_code) << result.err;
        EXPECT_EQ(result.err,
                  "tessvane-unglue: waiting for another run in this folder to finish (at most 10 seconds)\n");
    }
}

// On Windows, a reader that may not write in the folder cannot make the
// lock file there: it reads all the same, makes nothing, and still never
// reads beside a glue (an extraction into it is refused, with the
// system's reason). The lock file held as a glue holds it, or the
// folder held open to add files as a glue holds it, makes it wait until
// they go.
TEST_F(Unglue, AReaderThatMayNotWriteTheFolderReadsAndStillWaitsForAGlue) {
    NEEDS_UNPRIVILEGED_USER_UNDER_WINE();
    pack({{0, {{0, "abc"}}}});
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    RunOptions options;
    options.unprivileged = true;
    const std::string tested = "No errors in VOL.0 and its directory files.\n";
    const Snapshot before = harness::snapshot(dir.path);
    expect_done(unglue({"-t"}, options), tested);
    expect_done(unglue({"-l"}, options),
                "  Length  Position  Name\n--------  --------  ---------\n       3         0  SOUND.0\n"
                "--------            ---------\n       3            1 resource\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    // To extract, it must write there: that lock it cannot have.
    expect_refused(unglue({"-d", "out"}, options), before,
                   "tessvane-unglue: cannot lock the current directory: Access denied\n");
    const struct {
        const char* what;
        const char* name;  // what is held
        const char* sharing;
    } holds[] = {
        {"the lock file, as a glue holds it", ".tessvane-lock", ""},
        {"the folder, as a glue holds it", ".", "rwda"},
    };
    for (const auto& held : holds) {
        SCOPED_TRACE(held.what);
        if (std::string(held.name) == ".tessvane-lock") {
            harness::write_file(dir.at(held.name), "");
        }
        auto holder = std::make_unique<harness::HeldOpen>(dir.path, held.name, held.sharing, true);
        ASSERT_TRUE(holder->held()) << "the helper did not start";
        std::atomic<bool> finished{false};
        RunResult result;
        std::thread reader([&] {
            result = unglue({"-t"}, options);
            finished = true;
        });
        // Well past a second after Wine has started it: the reader says
        // that it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        const bool finished_while_held = finished;
        holder.reset();
        reader.join();
        unlink(dir.at(".tessvane-lock").c_str());
        EXPECT_FALSE(finished_while_held) << "the reader did not wait for the glue";
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(tested));
        EXPECT_EQ(result.err, harness::as_printed("tessvane-unglue: waiting for another run in this folder to "
                                                  "finish (at most 10 seconds)\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// A folder held by another run for the whole wait ends the reader with
// the text that says so, having read and made nothing, and not before
// the whole wait. On Windows another run's lock file is held open.
TEST_F(Unglue, AReaderGivesUpAfterTheWholeWait) {
    pack({{0, {{0, "abc"}}}});
    std::unique_ptr<harness::HeldOpen> holder;
    int held = -1;
    if (harness::under_wine()) {
        put(".tessvane-lock", "");
        holder = std::make_unique<harness::HeldOpen>(dir.path, ".tessvane-lock", "");
        ASSERT_TRUE(holder->held()) << "the helper did not start";
    } else {
        held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    const Snapshot before = harness::snapshot(dir.path);
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = unglue({"-d", "out"});
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.reset();
    if (held >= 0) {
        close(held);
    }
    EXPECT_GE(waited, std::chrono::seconds(10)) << "the reader gave up early";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              harness::as_printed("tessvane-unglue: waiting for another run in this folder to finish (at most 10 "
                                  "seconds)\ntessvane-unglue: another run has held the directory for 10 seconds\n"));
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// Runs `job` on a thread of its own and notes when it ended.
class Timed {
public:
    explicit Timed(std::function<RunResult()> job)
        : thread_([this, job = std::move(job)] {
              result = job();
              ended = std::chrono::steady_clock::now();
          }) {}
    ~Timed() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;
    void join() { thread_.join(); }
    RunResult result;
    std::chrono::steady_clock::time_point ended;

private:
    std::thread thread_;
};

// Real runs side by side, one of them held inside its lock by a pause at
// a call: readers share the folder; a glue waits until every reader is
// done, and says so once it has waited a second. The pauses are long
// enough for a sanitized build's slow start.
TEST_F(Unglue, ReadersShareTheFolderAndAGlueWaitsForThem) {
    if (harness::under_wine()) GTEST_SKIP() << "the pause comes from strace";
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    pack({{0, {{0, "abc"}}}});
    put("SOUND.1", "a new one");
    RunOptions held;
    held.prefix = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-P",
                   dir.at("VOL.0"),
                   "-e",
                   "trace=mmap",
                   "-e",
                   "inject=mmap:delay_exit=3000000"};
    held.environment = {harness::no_leak_check()};
    const auto started = std::chrono::steady_clock::now();
    Timed first([&] { return unglue({"-t"}, held); });
    ASSERT_TRUE(harness::wait_for_lock_holder(dir.path, false));
    Timed second([&] { return unglue({"-t"}); });
    Timed glue([&] { return harness::run_tool(dir.path); });
    second.join();
    first.join();
    glue.join();
    for (const RunResult* reader : {&first.result, &second.result}) {
        expect_done(*reader, NO_ERRORS);
    }
    EXPECT_LT(second.ended, first.ended) << "the second reader waited for the first";
    EXPECT_GT(glue.ended, first.ended) << "the glue did not wait for the reader";
    EXPECT_GT(first.ended - started, std::chrono::milliseconds(2500)) << "the first reader was not held";
    EXPECT_EQ(glue.result.exit_code, 0);
    EXPECT_EQ(glue.result.err, "tessvane: waiting for another run in this folder to finish (at most 10 seconds)\n");
    expect_done(unglue({"-1"}), "SOUND.1\n");  // the glue took the one resource file there
}

// A reader that comes while a glue is between its moves waits for the
// lock and only then reads: it sees the new set whole, never VOL.0 of one
// set beside the directory files of the other.
TEST_F(Unglue, AReaderReadsOnlyOnceTheGlueIsDone) {
    if (harness::under_wine()) GTEST_SKIP() << "the pause comes from strace";
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    pack({{0, {{0, "abc"}}}, {1, {{0, "picture"}}}});
    const RunResult earlier = unglue({"-l"});
    // Every record moves: the new volume is read wrong through the
    // earlier directory files.
    put("SOUND.0", "a longer sound than before");
    put("PICTURE.0", "pic");
    // The glue is held before its second move: the second swap, or where
    // the system has none, the third rename (the first puts the record
    // of the moves in place).
    RunOptions held;
    held.prefix = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "inject=renameat2:delay_enter=3000000:when=2",
                   "-e",
                   "inject=rename:delay_enter=3000000:when=3"};
    held.environment = {harness::no_leak_check()};
    Timed glue([&] { return harness::run_tool(dir.path, held); });
    ASSERT_TRUE(harness::wait_for_lock_holder(dir.path, true));
    Timed reader([&] { return unglue({"-l"}); });
    reader.join();
    glue.join();
    EXPECT_EQ(glue.result.exit_code, 0) << glue.result.out;
    EXPECT_GT(reader.ended, glue.ended) << "the reader did not wait for the glue";
    EXPECT_EQ(reader.result.exit_code, 0);
    EXPECT_EQ(reader.result.err,
              "tessvane-unglue: waiting for another run in this folder to finish (at most 10 seconds)\n");
    const RunResult after = unglue({"-l"});
    EXPECT_EQ(reader.result.out, after.out);
    EXPECT_NE(after.out, earlier.out);
}

// A target given with -d is looked at as the gluer looks at its outputs:
// in a shared folder, another user's link is not followed.
TEST_F(Unglue, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (harness::under_wine()) GTEST_SKIP() << "sticky folders and owners are a POSIX matter";
    if (geteuid() != 0 && harness::in_ci()) FAIL() << "CI runs as root";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant a link as another user";
    constexpr uid_t OTHER = 65534;
    pack({{0, {{0, "abc"}}}});
    ASSERT_EQ(mkdir(dir.at("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.at("shared").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(dir.at("victim").c_str(), 0755), 0);
    const struct {
        uid_t link_owner;
        uid_t folder_owner;
        bool followed;
    } cases[] = {{OTHER, 0, false}, {0, OTHER, true}, {OTHER, OTHER, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("link of " + std::to_string(c.link_owner) + " in a folder of " + std::to_string(c.folder_owner));
        const std::string link_path = dir.at("shared/link");
        ASSERT_EQ(symlink("../victim", link_path.c_str()), 0);
        ASSERT_EQ(lchown(link_path.c_str(), c.link_owner, c.link_owner), 0);
        ASSERT_EQ(chown(dir.at("shared").c_str(), c.folder_owner, c.folder_owner), 0);
        const Snapshot before = harness::snapshot(dir.path);
        // The link as the target, on the way to it, or reached through
        // ".."; the rule holds for every part of the path.
        for (const char* given : {"shared/link", "shared/link/sub", "./shared/../shared/link/new/sub"}) {
            SCOPED_TRACE(given);
            const std::string landed = std::string(given) == "shared/link"       ? "victim/SOUND.0"
                                       : std::string(given) == "shared/link/sub" ? "victim/sub/SOUND.0"
                                                                                 : "victim/new/sub/SOUND.0";
            const RunResult result = unglue({"-d", given});
            if (c.followed) {
                EXPECT_EQ(result.exit_code, 0) << result.err;
                EXPECT_EQ(harness::read_file(dir.at(landed)), "abc");
                ASSERT_EQ(std::system(("rm -rf " + dir.at("victim") + "/*").c_str()), 0);
            } else {
                expect_refused(result, before,
                               "tessvane-unglue: shared/link is another user's link in a shared directory; nothing "
                               "is extracted\n");
            }
        }
        // -C: the folder to work in, under the same rule.
        const RunResult worked = unglue({"-C", "shared/link", "-l"});
        EXPECT_EQ(worked.out, "");
        EXPECT_EQ(worked.err, c.followed ? "tessvane-unglue: no packed set in shared/link: no VOL.0, SNDDIR, PICDIR, "
                                           "VIEWDIR or LOGDIR\n"
                                         : "tessvane-unglue: cannot work in shared/link: shared/link is another "
                                           "user's link in a shared directory\n");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        ASSERT_EQ(unlink(link_path.c_str()), 0);
    }
}

// A flag and a record that another user wrote, with a right sum, into a
// folder anyone may write: one in the record's earlier form, whose moves
// named paths (a file of root's to delete, a folder to remove), and one
// in today's form. No job of either tool, run by root or by a third user,
// acts on them: each says whose run must finish the set (-c with its
// status for trouble), and nothing there or elsewhere changes; on Linux
// and under Wine, where the tools ask Windows for each file's owner.
TEST_F(Unglue, AnotherUsersRecordIsNeverActedOn) {
    NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM();
    constexpr uid_t FORGER = 4242;
    pack({{0, {{0, "abc"}}}, {1, {{1, "defg"}}}});
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    harness::ScratchDir victim;
    harness::write_file(victim.at("secret"), "root's own");
    ASSERT_EQ(chmod(victim.at("secret").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(victim.at("tree").c_str(), 0700), 0);
    harness::write_file(victim.at("tree/a"), "a");
    struct stat secret {};
    struct stat tree {};
    struct stat folder {};
    ASSERT_EQ(stat(victim.at("secret").c_str(), &secret), 0);
    ASSERT_EQ(stat(victim.at("tree").c_str(), &tree), 0);
    ASSERT_EQ(stat(dir.path.c_str(), &folder), 0);
    const auto name = [](const std::string& text) { return std::to_string(text.size()) + ":" + text; };
    const std::string run = "1-0123456789abcdef";
    const std::string temporary = ".tessvane-" + run + "-1-VOL.0";
    const struct {
        const char* form;
        std::string text;
    } records[] = {
        {"named paths", "tessvane intent 1\nfolder " + name(dir.path) + "\nfile " + std::to_string(secret.st_ino) +
                            " 0 0 " + name(victim.at("secret")) + " " + name(dir.at(temporary)) + " 0:\nfolder-new " +
                            std::to_string(tree.st_ino) + " 0 0 " + name(victim.at("tree")) + " " +
                            name(dir.at(temporary + "2")) + " 0:\nfile 1 1 2 " + name(dir.at("VOL.0")) + " " +
                            name(dir.at(temporary + "3")) + " 0:\n"},
        {"bare names", "tessvane intent 2\nrun " + name(run) + "\nfolder " + std::to_string(folder.st_ino) + " " +
                           name(dir.path) + "\nhere 0\nfile 1 0 1 2 0 5:VOL.0 " + name(temporary) + " 0:\n"},
    };
    const std::vector<std::string> jobs[] = {
        {"-l"}, {"-t"}, {"-1"}, {"-p", "SOUND.0"}, {"-c"}, {"-d", "out"}, {"-o"}, {"-C", dir.path, "-t"}, {}};
    for (const auto& record : records) {
        SCOPED_TRACE(record.form);
        for (const char* forged : {".tessvane-begun", ".tessvane-intent", temporary.c_str()}) {
            harness::write_file(dir.at(forged), std::string(forged) == ".tessvane-intent"
                                                    ? harness::with_record_sum(record.text)
                                                : std::string(forged) == temporary ? "the forger's"
                                                                                   : "");
            ASSERT_EQ(chown(dir.at(forged).c_str(), FORGER, FORGER), 0);
        }
        const Snapshot here = harness::snapshot(dir.path);
        const Snapshot elsewhere = harness::snapshot(victim.path);
        for (const bool unprivileged : {false, true}) {
            for (const auto& job : jobs) {
                SCOPED_TRACE((unprivileged ? "a third user: " : "root: ") +
                             (job.empty() ? std::string("the glue") : job.front() + " " + job.back()));
                RunOptions options;
                options.unprivileged = unprivileged;
                const RunResult result = job.empty() ? harness::run_tool(dir.path, options) : unglue(job, options);
                EXPECT_EQ(result.exit_code, job.size() == 1 && job.front() == "-c" ? 2 : 1);
                EXPECT_EQ(result.out,
                          harness::as_printed(job.empty() ? "Tessvane Version 0.01\nGlues resource files into one "
                                                            "volume and its four directory files.\n\nError.\nCould "
                                                            "not lock the directory.\n"
                                                          : ""));
                // Windows numbers no owners: the record is another user's.
                EXPECT_EQ(result.err,
                          harness::as_printed(
                              std::string(job.empty() ? "tessvane" : "tessvane-unglue") +
                              ": .tessvane-intent: a run that was stopped left files half replaced, and this record "
                              "of its moves is " +
                              (harness::under_wine() ? "another user's" : "user 4242's") +
                              ", not this user's; nothing was changed. A run of either tool there by that user "
                              "finishes them.\n"));
                EXPECT_EQ(harness::describe_difference(here, harness::snapshot(dir.path)), "");
                EXPECT_EQ(harness::describe_difference(elsewhere, harness::snapshot(victim.path)), "");
            }
        }
    }
}

// A record of this user's own with a right sum whose moves name files
// outside its folder: in the earlier form, by absolute paths; in today's,
// by a path that climbs out, or a folder part. Every job refuses it whole
// as damaged, on every system, and the files it aims at stay.
TEST_F(Unglue, ARecordNamingAnythingOutsideItsFolderIsRefusedWhole) {
    pack({{0, {{0, "abc"}}}});
    harness::ScratchDir victim;
    harness::write_file(victim.at("secret"), "another folder's");
    struct stat secret {};
    ASSERT_EQ(stat(victim.at("secret").c_str(), &secret), 0);
    const std::string inode = std::to_string(secret.st_ino);
    const auto name = [](const std::string& text) { return std::to_string(text.size()) + ":" + text; };
    const std::string run = "1-0123456789abcdef";
    const std::string temporary = ".tessvane-" + run + "-1-VOL.0";
    const std::string start = "tessvane intent 2\nrun " + name(run) + "\nfolder 1 " + name(dir.path) + " 0:\nhere 0\n";
    const std::string climbing = "../" + victim.path.substr(victim.path.rfind('/') + 1) + "/secret";
    const struct {
        const char* form;
        std::string text;
    } records[] = {
        {"absolute paths, as the earlier form named them",
         "tessvane intent 1\nfolder " + name(dir.path) + "\nfile " + inode + " 0 0 " + name(victim.at("secret")) + " " +
             name(dir.at(temporary)) + " 0:\nfile 1 1 2 " + name(dir.at("VOL.0")) + " " + name(dir.at(temporary)) +
             " 0:\n"},
        {"a member that climbs out",
         start + "file " + inode + " 0 0 0 0 " + name(climbing) + " " + name(temporary) + " 0:\n"},
        {"a temporary in another folder", start + "file 1 0 1 2 0 5:VOL.0 " + name(climbing) + " 0:\n"},
        {"a kept copy in another folder",
         start + "rewrite 1 0 1 2 0 5:VOL.0 " + name(temporary) + " " + name(climbing) + "\n"},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.form);
        put(".tessvane-begun", "");
        put(".tessvane-intent", harness::with_record_sum(record.text));
        const Snapshot before = harness::snapshot(dir.path);
        const Snapshot elsewhere = harness::snapshot(victim.path);
        const std::string damaged =
            ".tessvane-intent: a run that was stopped left files half replaced, and this record of its moves is "
            "cut short or damaged; nothing was changed. Remove it once the files beside it are as they should be.\n";
        for (const std::vector<std::string>& job : {std::vector<std::string>{"-t"}, {"-l"}, {"-o"}}) {
            SCOPED_TRACE(job.front());
            expect_refused(unglue(job), before, "tessvane-unglue: " + damaged);
        }
        const RunResult glued = harness::run_tool(dir.path);
        EXPECT_EQ(glued.exit_code, 1);
        EXPECT_EQ(glued.err, harness::as_printed("tessvane: " + damaged));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        EXPECT_EQ(harness::describe_difference(elsewhere, harness::snapshot(victim.path)), "");
    }
}

// The letter-case rule of the gluer: only regular files count, so a FIFO
// named VOL.0 gives way to the regular vol.0, and is never opened.
TEST_F(Unglue, OnlyRegularFilesCompeteAmongLetterCaseVariants) {
    if (harness::under_wine()) GTEST_SKIP() << "two names that differ only in case are a POSIX matter";
    pack({{0, {{0, "abc"}}}});
    ASSERT_EQ(rename(dir.at("VOL.0").c_str(), dir.at("vol.0").c_str()), 0);
    const harness::WatchedFifo fifo(dir.at("VOL.0"));
    expect_done(unglue({"-t"}), NO_ERRORS);
    EXPECT_FALSE(fifo.opened()) << "the FIFO named VOL.0 was opened";
}

// A set file behind a link to a FIFO is not a regular file, and is never
// opened.
TEST_F(Unglue, ASetFileThatIsALinkToAFifoIsNeverOpened) {
    if (harness::under_wine()) GTEST_SKIP() << "FIFOs are a POSIX matter";
    pack({{0, {{0, "abc"}}}});
    ASSERT_EQ(unlink(dir.at("SNDDIR").c_str()), 0);
    const harness::WatchedFifo fifo(dir.at("fifo"));
    ASSERT_EQ(symlink("fifo", dir.at("SNDDIR").c_str()), 0);
    const RunResult result = unglue({"-t"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "SNDDIR is not a regular file.\n1 error in VOL.0 and its directory files.\n");
    EXPECT_FALSE(fifo.opened()) << "the FIFO behind SNDDIR was opened";
}

}  // namespace

namespace {

// A target written with a trailing slash is the folder itself, and a new
// folder is made inside an existing one, or a missing one.
TEST_F(Unglue, TargetsWithATrailingSlashOrInsideAnotherFolder) {
    const model::Resources resources{{0, {{0, "abc"}}}, {2, {{4, "view"}}}};
    pack(resources);
    ASSERT_EQ(mkdir(dir.at("outer").c_str(), 0755), 0);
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

// The resources of the selection tests, and what they print.
const model::Resources SELECTION_SET{
    {0, {{0, "s0"}, {1, "s1"}}}, {1, {{0, "p0"}}}, {2, {{12, ""}}}, {3, {{250, "l250"}}}};

TEST_F(Unglue, NamesAndPatternsSelectResourcesInAnyLetterCase) {
    pack(SELECTION_SET);
    const struct {
        std::vector<std::string> names;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 0, "SOUND.0\nSOUND.1\nPICTURE.0\nVIEW.12\nLOGIC.250\n", ""},
        {{"SOUND.0"}, 0, "SOUND.0\n", ""},
        {{"sound.1"}, 0, "SOUND.1\n", ""},
        {{"PICTURE.*"}, 0, "PICTURE.0\n", ""},
        {{"*.1?"}, 0, "VIEW.12\n", ""},
        {{"[sl]*"}, 0, "SOUND.0\nSOUND.1\nLOGIC.250\n", ""},
        {{"[!s]*.?"}, 0, "PICTURE.0\n", ""},
        {{"LOGIC.250", "SOUND.0", "sound.?"}, 0, "SOUND.0\nSOUND.1\nLOGIC.250\n", ""},
        {{"VIEW.9"}, 1, "", "tessvane-unglue: no resource matches VIEW.9\n"},
        {{"SOUND.0", "VIEW.9", "*.7"},
         1,
         "",
         "tessvane-unglue: no resource matches VIEW.9\ntessvane-unglue: no resource matches *.7\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& name : c.names) {
            joined += " " + name;
        }
        SCOPED_TRACE("-1" + joined);
        std::vector<std::string> arguments{"-1"};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const RunResult result = unglue(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, harness::as_printed(c.err));
    }
    // A name that matches nothing extracts nothing, not even the rest.
    const Snapshot before = harness::snapshot(dir.path);
    expect_refused(unglue({"-d", "out", "SOUND.0", "VIEW.9"}), before, "tessvane-unglue: no resource matches VIEW.9\n");
    // The names that match are extracted, and only they.
    expect_done(unglue({"-d", "out", "s*"}),
                "Extracting SNDDIR...2 files\nExtracting PICDIR...0 files\n"
                "Extracting VIEWDIR...0 files\nExtracting LOGDIR...0 files\n\n"
                "2 files extracted into out.\n");
    expect_extracted(dir.at("out"), {{0, {{0, "s0"}, {1, "s1"}}}});
}

TEST_F(Unglue, PrintWritesTheResourcesBytesAndNothingElse) {
    const std::string binary("\x00\x01\r\n\x1a\xff", 6);
    pack({{0, {{0, binary}, {1, "second"}}}, {2, {{4, ""}}}});
    const struct {
        std::vector<std::string> names;
        std::string out;
    } cases[] = {
        {{"SOUND.0"}, binary},
        {{"VIEW.4"}, ""},
        {{"SOUND.1", "SOUND.0"}, binary + "second"},
        {{}, binary + "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.names.size()) + " names");
        std::vector<std::string> arguments{"-p"};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const RunResult result = unglue(arguments);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(result.out == c.out) << "the bytes differ";
        EXPECT_EQ(result.err, "");
    }
    // Into a file, as a user would.
    RunOptions to_file;
    to_file.stdout_path = dir.at("printed");
    ASSERT_EQ(unglue({"-p", "SOUND.0"}, to_file).exit_code, 0);
    EXPECT_TRUE(harness::read_file(dir.at("printed")) == binary);
    // A standard output that cannot take them is a failure, with the
    // system's reason; a pipe closed by a reader that has all it wanted
    // (`| head`) ends the run quietly, as it ends cat.
    if (!harness::under_wine()) {
        RunOptions full;
        full.stdout_path = "/dev/full";
        const RunResult failed = unglue({"-p"}, full);
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.err, "tessvane-unglue: cannot write to standard output: No space left on device\n");
        RunOptions closed;
        closed.stdout_closed_pipe = true;
        const RunResult result = unglue({"-p"}, closed);
        EXPECT_EQ(result.exit_code, -1);
        EXPECT_EQ(result.signal, SIGPIPE);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(Unglue, ReplaceReExtractsAllOrNothingAndSkipExtractsTheRest) {
    const std::string logic = filled(3000, 3);
    pack({{0, {{0, "first sound"}, {1, "first"}}}, {3, {{2, logic}}}});
    expect_done(unglue({"-d", "out", "-q"}), "");
    put("out/other", "not the set's");
    put("out/SOUND.1", "changed by the user");
    // Without -o or -n, the files met stop everything, each named.
    const Snapshot extracted = harness::snapshot(dir.path);
    expect_refused(unglue({"-d", "out"}), extracted,
                   "tessvane-unglue: out/SOUND.0 exists\ntessvane-unglue: out/SOUND.1 exists\ntessvane-unglue: "
                   "out/LOGIC.2 exists\ntessvane-unglue: nothing is extracted over these 3 files (-o replaces them, "
                   "-n keeps them)\n");

    // -n skips what exists and extracts the rest.
    ASSERT_EQ(unlink(dir.at("out/LOGIC.2").c_str()), 0);
    expect_done(unglue({"-d", "out", "-n"}),
                "Skipping out/SOUND.0, which exists.\nSkipping out/SOUND.1, which exists.\n"
                "Extracting SNDDIR...0 files\nExtracting PICDIR...0 files\nExtracting VIEWDIR...0 files\n"
                "Extracting LOGDIR...1 file\n\n1 file extracted into out.\n");
    EXPECT_EQ(harness::read_file(dir.at("out/SOUND.1")), "changed by the user");
    EXPECT_TRUE(harness::read_file(dir.at("out/LOGIC.2")) == logic);

    // -o replaces them all; what is not the set's stays.
    expect_done(unglue({"-d", "out", "-o"}), extraction_output({{0, {{0, ""}, {1, ""}}}, {3, {{2, ""}}}}, "out"));
    EXPECT_EQ(harness::read_file(dir.at("out/SOUND.1")), "first");
    EXPECT_EQ(harness::read_file(dir.at("out/other")), "not the set's");

    // -o that fails halfway: every earlier file is back.
    if (!harness::under_wine()) {
        put("out/SOUND.1", "changed again");
        put("out/LOGIC.2", "changed too");
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions limited;
        limited.file_size_limit = 1000;  // the sounds fit, LOGIC.2 does not
        const RunResult result = unglue({"-d", "out", "-o"}, limited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "tessvane-unglue: cannot write out/LOGIC.2: File too large\n"
                  "tessvane-unglue: nothing was extracted\n");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// Every clash is named, up to ten, and the rest counted: from both sides
// of the limit. Under -o, a file in another letter case still stops the
// extraction, and is said to be one.
TEST_F(Unglue, ClashesAreNamedUpToTenAndTheRestCounted) {
    for (const int count : {10, 11}) {
        SCOPED_TRACE(count);
        const harness::FolderInPlace row(dir.path);
        model::Resources sounds;
        for (int number = 0; number < count; ++number) {
            sounds[0][number] = "sound";
        }
        pack(sounds);
        ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
        std::string err;
        for (int number = 0; number < count; ++number) {
            put("out/SOUND." + std::to_string(number), "mine");
            if (number < 10) {
                err += "tessvane-unglue: out/SOUND." + std::to_string(number) + " exists\n";
            }
        }
        err += count > 10 ? "tessvane-unglue: ... and 1 more\n" : "";
        const Snapshot before = harness::snapshot(dir.path);
        expect_refused(unglue({"-d", "out"}), before,
                       err + "tessvane-unglue: nothing is extracted over these " + std::to_string(count) +
                           " files (-o replaces them, -n keeps them)\n");
    }
    if (harness::under_wine()) {
        return;  // a Windows folder holds one of two names that differ only in case
    }
    const harness::FolderInPlace row(dir.path);
    pack({{0, {{0, "zero"}, {1, "one"}, {2, "two"}}}});
    ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
    put("out/SOUND.0", "replaced by -o");
    put("out/sound.1", "another letter case");
    put("out/Sound.2", "another letter case");
    const Snapshot before = harness::snapshot(dir.path);
    expect_refused(unglue({"-o", "-d", "out"}), before,
                   "tessvane-unglue: out/sound.1 exists, SOUND.1 in another letter case\n"
                   "tessvane-unglue: out/Sound.2 exists, SOUND.2 in another letter case\n"
                   "tessvane-unglue: nothing is extracted over these 2 files (a file in another letter case is never "
                   "replaced: rename or remove them, or -n keeps them)\n");
}

// What stands in the target is named as it stands, the same way whatever
// order the folder lists its names in; a refusal says why.
TEST_F(Unglue, ClashesNameTheFileAsItStandsAndSayWhy) {
    if (harness::under_wine()) GTEST_SKIP() << "names that differ only in case are a POSIX matter";
    const struct {
        const char* what;
        std::vector<std::string> standing;  // files in out/ before the run
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {"-n names the variant that exists", {"sound.0"}, {"-n", "-q", "-d", "out", "SOUND.0"}, 0, "", ""},
        {"-n names the variant that exists, with progress",
         {"sound.0"},
         {"-n", "-d", "out", "SOUND.0"},
         0,
         "Skipping out/sound.0, which exists.\nExtracting SNDDIR...0 files\nExtracting PICDIR...0 files\n"
         "Extracting VIEWDIR...0 files\nExtracting LOGDIR...0 files\n\n0 files extracted into out.\n",
         ""},
        {"-o stops at a variant beside the exact name, whichever is listed first",
         {"SOUND.0", "sound.0", "Sound.0"},
         {"-o", "-d", "out", "SOUND.0"},
         1,
         "",
         "tessvane-unglue: out/Sound.0 exists, SOUND.0 in another letter case; nothing is extracted over it "
         "(a file in another letter case is never replaced: rename or remove it, or -n keeps it)\n"},
        {"without -o, the exact name is the one named",
         {"sound.0", "SOUND.0"},
         {"-d", "out", "SOUND.0"},
         1,
         "",
         "tessvane-unglue: out/SOUND.0 exists; nothing is extracted over it (-o replaces it, -n keeps it)\n"},
        {"-o over a directory says why",
         {"SOUND.0/"},
         {"-o", "-d", "out", "SOUND.0"},
         1,
         "",
         "tessvane-unglue: out/SOUND.0 cannot be replaced: it is a directory\ntessvane-unglue: nothing was "
         "extracted\n"},
        // Two records: the folder is read in one pass rather than each name
        // looked up; the ending is the same.
        {"-o stops at a variant, the folder read whole",
         {"sound.0", "SOUND.0"},
         {"-o", "-d", "out"},
         1,
         "",
         "tessvane-unglue: out/sound.0 exists, SOUND.0 in another letter case; nothing is extracted over it "
         "(a file in another letter case is never replaced: rename or remove it, or -n keeps it)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        pack({{0, {{0, "abc"}, {1, "de"}}}});
        ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
        for (const std::string& name : c.standing) {
            if (name.back() == '/') {
                ASSERT_EQ(mkdir(dir.at("out/" + name).c_str(), 0755), 0);
            } else {
                put("out/" + name, "standing");
            }
        }
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = unglue(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// A set none of whose records is intact: -k makes no target for nothing.
// A file that is no directory file at all takes a few lines, not one per
// entry.
TEST_F(Unglue, ABrokenSetIsToldInFewLinesAndMakesNothing) {
    pack({{0, {{0, "abc"}}}});
    put("SNDDIR", std::string(753, '?'));  // every entry names volume 3: one line names them all
    const std::string lines = "SNDDIR entries 0 to 250 name a volume other than 0.\n";
    const RunResult tested = unglue({"-t"});
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_EQ(tested.out, harness::as_printed(lines + "Note: bytes 0 to 7 of VOL.0 belong to no record.\n"
                                                      "251 errors in VOL.0 and its directory files.\n"));
    const Snapshot before = harness::snapshot(dir.path);
    const RunResult rescued = unglue({"-k", "-d", "rescued"});
    EXPECT_EQ(rescued.exit_code, 1);
    EXPECT_EQ(rescued.out, "");
    std::string err;
    std::size_t from = 0;
    for (std::size_t end = lines.find('\n'); end != std::string::npos; from = end + 1, end = lines.find('\n', from)) {
        err += "tessvane-unglue: " + lines.substr(from, end + 1 - from);
    }
    EXPECT_EQ(rescued.err,
              harness::as_printed(err + "tessvane-unglue: no record of the set is intact; nothing is extracted\n"));
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// A set file this user may not read is named with the system's reason.
TEST_F(Unglue, AnUnreadableSetFileGivesTheSystemsReason) {
    NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM();
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    pack({{0, {{0, "abc"}}}});
    ASSERT_EQ(chmod(dir.at("VOL.0").c_str(), 0200), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult result = unglue({"-t"}, options);
    const std::string reason = harness::under_wine() ? "Access denied" : "Permission denied";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, harness::as_printed("VOL.0 cannot be read: " + reason +
                                              ".\n1 error in VOL.0 and its directory files.\n"));
    EXPECT_EQ(result.err, "");
}

// On Windows, a set file that another program holds open and lets no one
// read is an error of the set with the system's reason, as one this user
// may not read is: the test says so, and nothing is extracted.
TEST_F(Unglue, ASetFileAnotherProgramHoldsUnreadableIsAnError) {
    if (!harness::under_wine()) GTEST_SKIP() << "sharing modes are a Windows matter, tested under Wine";
    pack({{0, {{0, "abc"}}}});
    for (const char* name : {"VOL.0", "SNDDIR"}) {
        SCOPED_TRACE(name);
        const harness::HeldOpen holder(dir.path, name, "");
        ASSERT_TRUE(holder.held()) << "the helper did not start";
        const Snapshot before = harness::snapshot(dir.path);
        const std::string error = std::string(name) + " cannot be read: Sharing violation.";
        const RunResult tested = unglue({"-t"});
        EXPECT_EQ(tested.exit_code, 1);
        EXPECT_EQ(tested.out, harness::as_printed(error + "\n1 error in VOL.0 and its directory files.\n"));
        EXPECT_EQ(tested.err, "");
        expect_refused(unglue({"-d", "out"}), before,
                       "tessvane-unglue: " + error +
                           "\ntessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is extracted "
                           "(-k extracts the intact records)\n");
    }
}

// A folder that cannot be locked (here one that this user may not read,
// which flock needs opened) is named in the failure, with the system's
// reason; nothing is made.
TEST_F(Unglue, AFolderThatCannotBeLockedIsNamed) {
    NEEDS_UNPRIVILEGED_USER();
    const struct {
        const char* unreadable;  // the folder this user may not read
        std::vector<std::string> arguments;
        const char* err;
    } cases[] = {
        {".", {"-l"}, "tessvane-unglue: cannot lock the current directory: Permission denied\n"},
        {"out", {"-d", "out"}, "tessvane-unglue: cannot lock the directory out: Permission denied\n"},
        {"up", {"-d", "up/new"}, "tessvane-unglue: cannot lock the directory up: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unreadable);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        pack({{0, {{0, "abc"}}}});
        if (std::string(c.unreadable) != ".") {
            ASSERT_EQ(mkdir(dir.at(c.unreadable).c_str(), 0777), 0);
        }
        ASSERT_EQ(chmod(dir.at(c.unreadable).c_str(), 0333), 0);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.unprivileged = true;
        const RunResult result = unglue(c.arguments, options);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        ASSERT_EQ(chmod(dir.at(c.unreadable).c_str(), 0755), 0);
    }
}

// A lock file that a run of another user's left behind (a power cut on
// Windows) is no lock: a reader reads at once, whether or not it may read
// that file, and leaves it as it is.
TEST_F(Unglue, AnotherUsersLockFileLeftBehindIsNoLock) {
    NEEDS_UNPRIVILEGED_USER_UNDER_WINE();
    constexpr uid_t ANOTHER_USER = 4242;
    pack({{0, {{0, "abc"}}}, {3, {{7, "defg"}}}});
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult unlocked = unglue({"-l"}, options);
    ASSERT_EQ(unlocked.exit_code, 0);
    for (const mode_t mode : {0644, 0600}) {
        SCOPED_TRACE(mode);
        harness::write_file(dir.at(".tessvane-lock"), "");
        ASSERT_EQ(chown(dir.at(".tessvane-lock").c_str(), ANOTHER_USER, ANOTHER_USER), 0);
        ASSERT_EQ(chmod(dir.at(".tessvane-lock").c_str(), mode), 0);
        const Snapshot before = harness::snapshot(dir.path);
        const auto start = std::chrono::steady_clock::now();
        const RunResult listed = unglue({"-l"}, options);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the run waited";
        EXPECT_EQ(listed.exit_code, 0);
        EXPECT_EQ(listed.out, unlocked.out);
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// On a console each line shows whole, every name as typed: a Windows
// console gets the line in UTF-16, never byte by byte.
TEST_F(Unglue, AConsoleShowsEveryNameAsTyped) {
    if (const std::string why = harness::missing_tools({"script"}, "bsdutils"); !why.empty()) GTEST_SKIP() << why;
    pack({{0, {{0, "abc"}}}});
    for (const std::string name : {"\xC3\xBC-dir", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        SCOPED_TRACE(name);
        RunOptions options;
        const std::string tool = (harness::under_wine() ? "wine '" : "'") + harness::unglue_path() + "'";
        options.command = {"script", "-q", "-e", "-c", tool + " -d '" + name + "'", "/dev/null"};
        const RunResult result = harness::run_tool(dir.path, options);
        EXPECT_EQ(result.exit_code, 0);
        // What the terminal shows, without its control sequences.
        std::string shown;
        for (std::size_t at = 0; at < result.out.size(); ++at) {
            const char letter = result.out[at];
            if (letter == '\x1b' && at + 1 < result.out.size() && result.out[at + 1] == '[') {
                at += 2;
                while (at < result.out.size() && !std::isalpha(static_cast<unsigned char>(result.out[at]))) {
                    ++at;
                }
            } else if (letter == '\x1b' && at + 1 < result.out.size() && result.out[at + 1] == ']') {
                at = result.out.find('\a', at);
                if (at == std::string::npos) {
                    break;
                }
            } else if (letter != '\r') {
                shown += letter;
            }
        }
        const std::string last = "1 file extracted into " + name + ".\n";
        ASSERT_GE(shown.size(), last.size()) << shown;
        EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
        EXPECT_EQ(harness::read_file(dir.at(name + "/SOUND.0")), "abc");
    }
}

// -o replaces the entries of the target, as tar -x and unzip -o do: a link
// becomes a file of its own, and whatever it led to, the set's own files
// among them, keeps its bytes.
TEST_F(Unglue, ReplacingTakesTheEntryNeverWhatItLeadsTo) {
    if (harness::under_wine()) GTEST_SKIP() << "links made from the Linux side are a POSIX matter";
    const struct {
        const char* what;
        void (*plant)(Unglue&);
        const char* kept;  // the file the entry led to, which keeps its bytes
    } cases[] = {
        {"a symbolic link to the set's VOL.0",
         [](Unglue& t) { ASSERT_EQ(symlink("../VOL.0", t.dir.at("out/SOUND.0").c_str()), 0); }, "VOL.0"},
        {"a hard link of the set's VOL.0",
         [](Unglue& t) { ASSERT_EQ(link(t.dir.at("VOL.0").c_str(), t.dir.at("out/SOUND.0").c_str()), 0); }, "VOL.0"},
        {"a symbolic link to ../SNDDIR",
         [](Unglue& t) { ASSERT_EQ(symlink("../SNDDIR", t.dir.at("out/SOUND.0").c_str()), 0); }, "SNDDIR"},
        {"a symbolic link to a note beside it",
         [](Unglue& t) {
             t.put("out/notes.txt", "the user's notes");
             ASSERT_EQ(symlink("notes.txt", t.dir.at("out/SOUND.0").c_str()), 0);
         },
         "out/notes.txt"},
        {"a hard link of a file in another folder",
         [](Unglue& t) {
             ASSERT_EQ(mkdir(t.dir.at("elsewhere").c_str(), 0755), 0);
             t.put("elsewhere/file", "another folder's");
             ASSERT_EQ(link(t.dir.at("elsewhere/file").c_str(), t.dir.at("out/SOUND.0").c_str()), 0);
         },
         "elsewhere/file"},
        {"a symbolic link to nothing",
         [](Unglue& t) { ASSERT_EQ(symlink("nowhere", t.dir.at("out/SOUND.0").c_str()), 0); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        pack({{0, {{0, "abc"}}}});
        ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
        c.plant(*this);
        Snapshot expected = harness::snapshot(dir.path);
        expect_done(unglue({"-o", "-q", "-d", "out"}), "");
        const Snapshot after = harness::snapshot(dir.path);
        // Only the entry changed: a file of its own with the record's bytes.
        EXPECT_EQ(after.at("out/SOUND.0").type, 'f');
        EXPECT_EQ(after.at("out/SOUND.0").content, "abc");
        expected["out/SOUND.0"] = after.at("out/SOUND.0");
        EXPECT_EQ(harness::describe_difference(expected, after), "") << c.kept << " was written through";
        expect_done(unglue({"-t"}), NO_ERRORS);
    }
}

// Another program that shortens VOL.0 while the reader has it mapped ends
// the run with a line that says so, never by SIGBUS. The reader is held
// just after the volume is mapped, while the file is cut.
TEST_F(Unglue, AVolumeShortenedWhileReadEndsTheRunWithAMessage) {
    if (harness::under_wine()) GTEST_SKIP() << "Windows lets no one shorten a mapped file";
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    model::Resources resources;
    for (int number = 0; number < 40; ++number) {
        resources[1][number] = filled(20000, static_cast<unsigned>(number));
    }
    pack(resources);
    const std::vector<std::string> while_mapped = {
        "-P", dir.at("VOL.0"), "-e", "trace=mmap", "-e", "inject=mmap:delay_exit=700000"};
    const std::vector<std::string> while_written = {"-e", "trace=write", "-e",
                                                    "inject=write:delay_enter=700000:when=1"};
    const struct {
        std::vector<std::string> arguments;
        const std::vector<std::string>& delayed;  // strace's options: the run waits there
        bool to_half;                             // else cut to nothing
    } cases[] = {
        // Cut as it is mapped: reading it ends the run.
        {{"-t"}, while_mapped, false},
        {{"-c"}, while_mapped, false},
        // Cut to half once the set is read, while its bytes are written
        // out: the write finds them gone, and says so in the same words.
        {{"-p", "PICTURE.39"}, while_written, true},
        {{"-q", "-d", "out"}, while_written, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const std::string volume = harness::read_file(dir.at("VOL.0"));
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.prefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
        options.prefix.insert(options.prefix.end(), c.delayed.begin(), c.delayed.end());
        options.environment = {harness::no_leak_check()};  // the leak check cannot run under strace
        RunResult result;
        std::thread reader([&] { result = unglue(c.arguments, options); });
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        ASSERT_EQ(truncate(dir.at("VOL.0").c_str(), c.to_half ? static_cast<off_t>(volume.size() / 2) : 0), 0);
        reader.join();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "tessvane-unglue: VOL.0 was shortened while it was read, by a program that ignores the lock; "
                  "nothing was made\n");
        harness::write_file(dir.at("VOL.0"), volume);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

TEST_F(Unglue, QuietPrintsNothingButErrors) {
    pack({{0, {{0, "abc"}}}});
    expect_done(unglue({"-q", "-d", "out"}), "");
    expect_extracted(dir.at("out"), {{0, {{0, "abc"}}}});
    expect_done(unglue({"-q", "-t"}), "");
    const Snapshot before = harness::snapshot(dir.path);
    expect_refused(unglue({"-q", "-d", "out"}), before,
                   "tessvane-unglue: out/SOUND.0 exists; nothing is extracted over it (-o replaces it, -n keeps it)\n");
    put("PICDIR", std::string(10, '\xFF'));
    const RunResult broken = unglue({"-q", "-t"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.out, "");
}

TEST_F(Unglue, KeepGoingActsOnTheIntactRecordsOfABrokenSet) {
    pack({{0, {{0, "abc"}, {1, "de"}}}, {1, {{3, "pic"}}}, {3, {{5, "logic"}}}});
    // One bad entry: PICDIR's points past the end of the volume.
    std::string pictures = harness::read_file(dir.at("PICDIR"));
    pictures[9] = '\x0F';
    pictures[10] = '\x00';
    pictures[11] = '\x00';
    put("PICDIR", pictures);
    const std::string one_error =
        "tessvane-unglue: PICDIR entry 3 points at byte 983040, at or past the end of VOL.0 (33 bytes).\n";
    const RunResult listed = unglue({"-k", "-1"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.out, harness::as_printed("SOUND.0\nSOUND.1\nLOGIC.5\n"));
    EXPECT_EQ(listed.err, harness::as_printed(one_error));
    const RunResult extracted = unglue({"-k", "-q", "-d", "rescued"});
    EXPECT_EQ(extracted.exit_code, 1);
    EXPECT_EQ(extracted.err, harness::as_printed(one_error));
    expect_extracted(dir.at("rescued"), {{0, {{0, "abc"}, {1, "de"}}}, {3, {{5, "logic"}}}});
    // Without -k, nothing.
    const Snapshot before = harness::snapshot(dir.path);
    expect_refused(unglue({"-d", "nothing"}), before,
                   one_error +
                       "tessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is extracted (-k "
                       "extracts the intact records)\n");
    // Several errors: each is named, and the intact records still come out.
    put("LOGDIR", std::string(754, '\xFF'));
    const RunResult several = unglue({"-k", "-p"});
    EXPECT_EQ(several.exit_code, 1);
    EXPECT_EQ(several.out, "abcde");
    EXPECT_EQ(several.err, harness::as_printed(one_error + "tessvane-unglue: LOGDIR is 754 bytes long, not 753.\n"));
}

TEST_F(Unglue, WorksInAnotherFolderWithC) {
    harness::ScratchDir game;
    std::swap(dir.path, game.path);
    pack({{0, {{0, "abc"}}}});
    std::swap(dir.path, game.path);
    const RunResult listed = unglue({"-C", game.path, "-1"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, harness::as_printed("SOUND.0\n"));
    // -d is then relative to that folder.
    expect_done(unglue({"-C", game.path, "-q", "-d", "out"}), "");
    EXPECT_EQ(harness::read_file(game.at("out/SOUND.0")), "abc");
    const RunResult missing = unglue({"-C", dir.at("nowhere"), "-t"});
    EXPECT_EQ(missing.exit_code, 1);
    // The reason in the system's own words.
    const std::string reason = harness::under_wine() ? "File not found" : "No such file or directory";
    EXPECT_EQ(missing.err,
              harness::as_printed("tessvane-unglue: cannot work in " + dir.at("nowhere") + ": " + reason + "\n"));
}

// A signal at each folder an extraction makes (the missing parents, then
// the staging folder) ends the run by that signal, and every folder it
// made goes with it.
TEST_F(Unglue, ASignalAtEachFolderMadeEndsTheRunAndTakesTheFoldersAway) {
    if (harness::under_wine()) GTEST_SKIP() << "the signal comes from strace";
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    pack({{0, {{0, "abc"}}}});
    const Snapshot before = harness::snapshot(dir.path);
    // a in the working folder, then a/b through a, then the staging
    // folder beside a/b/c through a/b.
    const std::pair<const char*, int> folders[] = {{"mkdir", 1}, {"mkdirat", 1}, {"mkdirat", 2}};
    for (const auto& [call, nth] : folders) {
        SCOPED_TRACE(std::string("at ") + call + " " + std::to_string(nth));
        RunOptions options;
        options.prefix =
            trace::strace_injecting("/dev/null", {std::string(call) + ":signal=SIGTERM:when=" + std::to_string(nth)});
        options.environment = {harness::no_leak_check()};
        const RunResult result = unglue({"-q", "-d", "a/b/c"}, options);
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

TEST_F(Unglue, MissingParentsAreMadeAndRemovedAgainOnFailure) {
    if (harness::under_wine()) GTEST_SKIP() << "file-size limits are tested natively";
    pack({{0, {{0, "abc"}, {1, filled(3000, 7)}}}});
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions limited;
    limited.file_size_limit = 1000;
    const RunResult failed = unglue({"-d", "a/b/c"}, limited);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err,
              "tessvane-unglue: cannot write a/b/c/SOUND.1: File too large\n"
              "tessvane-unglue: nothing was extracted\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "") << "a/ and a/b/ must go too";
    expect_done(unglue({"-q", "-d", "a/b/c"}), "");
    expect_extracted(dir.at("a/b/c"), {{0, {{0, "abc"}, {1, filled(3000, 7)}}}});
}

// A target that no folder can be says what is wrong with it, naming it
// as given, and changes nothing: a file, a path through a file, a device
// (on Windows NUL, AUX, COM1 in any folder), a name with characters
// Windows refuses. A "\\?\" path is one more way to name a new folder.
TEST_F(Unglue, TargetsThatCannotBeFoldersSayWhatIsWrong) {
    pack({{0, {{0, "abc"}}}});
    put("file", "a file");
    std::vector<std::pair<std::string, std::string>> cases{{"file", "file is not a directory"}};
    if (harness::under_wine()) {
        // What Windows would make otherwise than as written is refused
        // before anything is made, naming the part at fault: a device's
        // name (the files would go to the device), a trailing dot or space
        // (which Windows drops: another folder), a stream's colon.
        const std::string device = " is the name of a device on Windows; nothing is extracted";
        const std::string dropped = " ends in a dot or a space, which Windows drops from a name; nothing is extracted";
        const std::string odd =
            " holds a character Windows takes otherwise in a name (< > : \" | ? * or a control one); nothing is "
            "extracted";
        cases.insert(cases.end(),
                     {{"file/x",
                       "cannot make the directory file/x: its folder is not a directory\ntessvane-unglue: "
                       "nothing was extracted"},
                      {"NUL", "NUL: 'NUL'" + device},
                      {"aux", "aux: 'aux'" + device},
                      {"COM1", "COM1: 'COM1'" + device},
                      {"com1.txt", "com1.txt: 'com1.txt'" + device},
                      {"out/LPT9/new", "out/LPT9/new: 'LPT9'" + device},
                      {"out.", "out.: 'out.'" + dropped},
                      {"out ", "out : 'out '" + dropped},
                      {"new./inner", "new./inner: 'new.'" + dropped},
                      {"out:stream", "out:stream: 'out:stream'" + odd},
                      {"a|b", "a|b: 'a|b'" + odd},
                      {"x?", "x?: 'x?'" + odd},
                      {"a\"b", "a\"b: 'a\"b'" + odd},
                      {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0: it names a device; nothing is extracted"}});
    } else {
        cases.insert(cases.end(), {{"file/x", "cannot look at file/x: Not a directory"},
                                   {"file/x/y", "cannot look at file/x/y: Not a directory"},
                                   {"/dev/null", "/dev/null is not a directory"}});
    }
    const Snapshot before = harness::snapshot(dir.path);
    for (const auto& [given, err] : cases) {
        SCOPED_TRACE(given);
        expect_refused(unglue({"-d", given}), before, "tessvane-unglue: " + err + "\n");
    }
    if (harness::under_wine()) {
        const std::string given = "\\\\?\\Z:" + dir.at("new");
        std::string shown = given;
        std::replace(shown.begin(), shown.end(), '/', '\\');
        expect_done(unglue({"-q", "-d", shown}), "");
        expect_extracted(dir.at("new"), {{0, {{0, "abc"}}}});
        // A name that merely holds a device's is a name.
        expect_done(unglue({"-q", "-d", "console.d"}), "");
        expect_extracted(dir.at("console.d"), {{0, {{0, "abc"}}}});
    }
}

// A target's missing parts are made as mkdir -p makes them, "." and ".."
// among them: the files land where the parts lead, and every folder the
// walk made stays. The exact folders made are the whole difference.
// Windows reads ".." in a path by its letters: "x/.." is the folder x
// stands in, whether or not x is there, and so x is never made.
TEST_F(Unglue, MissingPartsWithDotsAreMadeAsMkdirPMakesThem) {
    const model::Resources resources{{0, {{0, "abc"}}}};
    const struct {
        const char* given;
        const char* shown;               // in the last line
        const char* landed;              // where the files are
        std::vector<const char*> empty;  // folders made on the way, left empty
    } cases[] = {
        {"x/../y", "x/../y", "y", harness::under_wine() ? std::vector<const char*>{} : std::vector<const char*>{"x"}},
        {"a/./b", "a/./b", "a/b", {}},
        {"a/b/..", "a/b/..", "a", {"a/b"}},
        {"p/q/.", "p/q", "p/q", {}},
        {"m/n/./../o/", "m/n/./../o", "m/o", {"m/n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const harness::FolderInPlace row(dir.path);
        pack(resources);
        const Snapshot before = harness::snapshot(dir.path);
        expect_done(unglue({"-d", c.given}), extraction_output(resources, c.shown));
        Snapshot after = harness::snapshot(dir.path);
        const std::string file = std::string(c.landed) + "/SOUND.0";
        EXPECT_EQ(after[file].type, 'f');
        EXPECT_EQ(after[file].content, "abc");
        for (std::string folder = c.landed; !folder.empty();
             folder = folder.substr(0, std::min(folder.size(), folder.rfind('/')))) {
            EXPECT_EQ(after[folder].type, 'd') << folder;
            after.erase(folder);
            if (folder.find('/') == std::string::npos) {
                break;
            }
        }
        after.erase(file);
        for (const char* folder : c.empty) {
            EXPECT_EQ(after[folder].type, 'd') << folder;
            after.erase(folder);
        }
        EXPECT_EQ(harness::describe_difference(before, after), "");
    }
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
    const std::string completion = source.substr(0, source.rfind("/tests/")) + "/completion/tessvane-unglue";
    const std::string tools = harness::unglue_path().substr(0, harness::unglue_path().rfind('/'));
    harness::ScratchDir elsewhere;  // no set: names come only through -C
    const auto complete = [&](const std::string& words, int current, const std::string& where = "") {
        RunOptions options;
        options.command = {"bash", "-c",
                           "PATH='" + tools + "':$PATH; source '" + completion + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(current) +
                               "; _tessvane_unglue; printf '%s\\n' \"${COMPREPLY[@]}\""};
        return harness::run_tool(where.empty() ? dir.path : where, options).out;
    };
    EXPECT_EQ(complete("tessvane-unglue -p PIC", 2), "PICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue -p pic", 2), "PICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue -p picture.1", 2), "PICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue -C'" + dir.path + "' sou", 2, elsewhere.path), "SOUND.0\n");
    EXPECT_EQ(complete("tessvane-unglue -C '" + dir.path + "' -l sou", 4, elsewhere.path), "SOUND.0\n");
    EXPECT_EQ(complete("tessvane-unglue -l sou", 2, elsewhere.path), "\n");
    EXPECT_EQ(complete("tessvane-unglue ''", 1), "SOUND.0\nPICTURE.3\nPICTURE.12\n");
    EXPECT_EQ(complete("tessvane-unglue --", 1), "--help\n--version\n--compare\n");
    EXPECT_EQ(complete("tessvane-unglue -", 1),
              "-C\n-q\n-k\n-l\n-1\n-t\n-p\n-c\n-d\n-o\n-n\n-h\n--help\n--version\n--compare\n");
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
        std::string given;    // on the command line
        std::string on_disk;  // where the files land, below the folder
    };
    std::vector<Case> cases{{"\xC3\xBC-dir", "\xC3\xBC-dir"},
                            {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
                            {"outs/new1", "outs/new1"}};
    if (harness::under_wine()) {
        // Backslashes, a trailing separator, and a drive letter (Wine's Z:
        // is the root of the Unix file system).
        cases.push_back({"outs\\new2", "outs/new2"});
        cases.push_back({"outs\\new3\\", "outs/new3"});
        cases.push_back({"Z:" + dir.at("outs/new4"), "outs/new4"});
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

namespace {

// The set of the comparison tests: packed, then its resource files put
// back beside it, as after an everyday glue.
const model::Resources COMPARED{{0, {{0, "abc"}, {1, "de"}}}, {1, {{3, "pic"}}}, {3, {{5, "logic"}}}};

// A record as a glue writes it.
std::string record_of(const std::string& content) {
    return model::bytes(
               {0x12, 0x34, 0x00, static_cast<int>(content.size() & 0xFF), static_cast<int>(content.size() >> 8)}) +
           content;
}

// A directory file whose slots in `positions` point at those bytes.
std::string directory_of(const std::map<int, int>& positions) {
    std::string entries = model::empty_directory();
    for (const auto& [slot, position] : positions) {
        entries[slot * 3] = static_cast<char>(position >> 16);
        entries[slot * 3 + 1] = static_cast<char>((position >> 8) & 0xFF);
        entries[slot * 3 + 2] = static_cast<char>(position & 0xFF);
    }
    return entries;
}

class Compare : public Unglue {
public:
    void pack_and_keep() {
        pack(COMPARED);
        for (const auto& [kind, numbers] : COMPARED) {
            for (const auto& [number, content] : numbers) {
                put(resource_name(kind, number), content);
            }
        }
    }

    // Puts views beside the resources of COMPARED so that a glue would
    // start the last record, LOGIC.5's, at byte `start`.
    void put_views_before_the_last_record(std::uint64_t start) {
        constexpr std::uint64_t FULL = 5 + 65535;
        std::uint64_t before = 8 + 7 + 8;  // SOUND.0, SOUND.1, PICTURE.3
        int number = 0;
        for (; start - before > FULL + 5; ++number) {
            put("VIEW." + std::to_string(number), std::string(65535, 'v'));
            before += FULL;
        }
        put("VIEW." + std::to_string(number), std::string(static_cast<std::size_t>(start - before - 5), 'v'));
    }

    // Whether a glue of the resource files beside the set, in a folder of
    // its own, writes the five files exactly as they stand.
    bool glue_writes_the_set() {
        harness::ScratchDir fresh;
        for (const auto& [name, state] : harness::snapshot(dir.path)) {
            if (state.type == 'f' && model::is_resource_name(name)) {
                harness::write_file(fresh.at(name), state.content);
            }
        }
        EXPECT_EQ(harness::run_tool(fresh.path).exit_code, 0);
        for (const char* name : OUTPUT_NAMES) {
            // A set file under another name is not what the glue writes.
            if (access(dir.at(name).c_str(), F_OK) != 0 ||
                harness::read_file(fresh.at(name)) != harness::read_file(dir.at(name))) {
                return false;
            }
        }
        return true;
    }
};

const char* const UP_TO_DATE = "VOL.0 and its directory files are up to date with the resource files.\n";

// Every way a folder can stand beside its set: exit 0 exactly when a glue
// here would write the five files byte for byte as they are, and nothing
// on disk changes.
TEST_F(Compare, SaysWhatAGlueHereWouldChange) {
    std::string views_only;  // sixteen views added, the last record at the last byte an entry reaches
    for (int number = 0; number < 16; ++number) {
        views_only += "VIEW." + std::to_string(number) + " is only in the folder.\n";
    }
    views_only += "16 differences between the set and the resource files.\n";
    const struct {
        const char* what;
        void (*arrange)(Compare&);
        const char* out;
        int exit_code;
        bool posix_only;
        const char* err = "";  // what a glue would leave out
    } cases[] = {
        {"identical", [](Compare&) {}, UP_TO_DATE, 0, false},
        {"a resource changed at the same size", [](Compare& t) { t.put("SOUND.1", "dx"); },
         "SOUND.1 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource grown", [](Compare& t) { t.put("PICTURE.3", "pict"); },
         "PICTURE.3 differs.\n1 difference between the set and the resource files.\n", 1, false},
        // Its bytes, as far as they go, are its record's.
        {"a resource cut short", [](Compare& t) { t.put("PICTURE.3", "pi"); },
         "PICTURE.3 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource emptied", [](Compare& t) { t.put("LOGIC.5", ""); },
         "LOGIC.5 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource added", [](Compare& t) { t.put("VIEW.9", "view"); },
         "VIEW.9 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        {"an empty resource added", [](Compare& t) { t.put("VIEW.0", ""); },
         "VIEW.0 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        // The most a record holds; one byte more is trouble (see below).
        {"views added, the last record at byte 1048575",
         [](Compare& t) { t.put_views_before_the_last_record(1048575); }, views_only.c_str(), 1, false},
        {"a resource of 65535 bytes added", [](Compare& t) { t.put("PICTURE.7", std::string(65535, 'p')); },
         "PICTURE.7 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        // A glue writes its own names, beside these.
        {"the set under other letter cases",
         [](Compare& t) {
             ASSERT_EQ(rename(t.dir.at("VOL.0").c_str(), t.dir.at("vol.0").c_str()), 0);
             ASSERT_EQ(rename(t.dir.at("PICDIR").c_str(), t.dir.at("PicDir").c_str()), 0);
         },
         "vol.0 is named otherwise than a glue names it (VOL.0).\n"
         "PicDir is named otherwise than a glue names it (PICDIR).\n"
         "2 differences between the set and the resource files.\n",
         1, true},
        {"a resource removed", [](Compare& t) { unlink(t.dir.at("LOGIC.5").c_str()); },
         "LOGIC.5 is only in the set.\n1 difference between the set and the resource files.\n", 1, false},
        {"found in another letter case",
         [](Compare& t) { ASSERT_EQ(rename(t.dir.at("SOUND.0").c_str(), t.dir.at("sound.0").c_str()), 0); }, UP_TO_DATE,
         0, false},
        {"found in another letter case, changed",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("sound.0", "xyz");
         },
         "SOUND.0 (found as sound.0) differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"names a glue never takes",
         [](Compare& t) {
             t.put("SOUND.007", "x");
             t.put("LOGIC.251", "x");
             t.put("VIEW.01", "x");
         },
         UP_TO_DATE, 0, false,
         "tessvane-unglue: 'LOGIC.251' was left out: resource numbers go from 0 to 250\n"
         "tessvane-unglue: 'SOUND.007' was left out: a resource number has no leading zeros\n"
         "tessvane-unglue: 'VIEW.01' was left out: a resource number has no leading zeros\n"},
        {"a directory under a resource's name",
         [](Compare& t) {
             unlink(t.dir.at("PICTURE.3").c_str());
             ASSERT_EQ(mkdir(t.dir.at("PICTURE.3").c_str(), 0755), 0);
         },
         "PICTURE.3 is only in the set.\n1 difference between the set and the resource files.\n", 1, false},
        {"a FIFO under a resource's name, never opened",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.1").c_str());
             ASSERT_EQ(mkfifo(t.dir.at("SOUND.1").c_str(), 0644), 0);
         },
         "SOUND.1 is only in the set.\n1 difference between the set and the resource files.\n", 1, true},
        {"several, in kind and number order",
         [](Compare& t) {
             t.put("VIEW.9", "view");
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("LOGIC.5", "LOGIC");
             t.put("PICTURE.250", "");
         },
         "SOUND.0 is only in the set.\nPICTURE.250 is only in the folder.\nVIEW.9 is only in the folder.\n"
         "LOGIC.5 differs.\n4 differences between the set and the resource files.\n",
         1, false},
        {"the same records in another order",
         [](Compare& t) {
             t.put("VOL.0", record_of("de") + record_of("abc") + record_of("pic") + record_of("logic"));
             t.put("SNDDIR", directory_of({{0, 7}, {1, 0}}));
             t.put("PICDIR", directory_of({{3, 15}}));
             t.put("LOGDIR", directory_of({{5, 23}}));
         },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
        {"two resources sharing one record",
         [](Compare& t) {
             t.put("SOUND.1", "abc");
             t.put("VOL.0", record_of("abc") + record_of("pic") + record_of("logic"));
             t.put("SNDDIR", directory_of({{0, 0}, {1, 0}}));
             t.put("PICDIR", directory_of({{3, 8}}));
             t.put("LOGDIR", directory_of({{5, 16}}));
         },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
        {"bytes after the last record",
         [](Compare& t) { t.put("VOL.0", harness::read_file(t.dir.at("VOL.0")) + "xy"); },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack_and_keep();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = unglue({"-c"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        EXPECT_EQ(glue_writes_the_set(), c.exit_code == 0);
        // -q says the same by its status alone.
        const RunResult quiet = unglue({"--compare", "-q"});
        EXPECT_EQ(quiet.exit_code, c.exit_code);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
}

TEST_F(Compare, NamesAndPatternsLimitTheComparison) {
    pack_and_keep();
    put("SOUND.1", "dx");
    put("VIEW.9", "view");
    const struct {
        std::vector<std::string> names;
        const char* out;
        int exit_code;
    } cases[] = {
        {{"sound.*"}, "SOUND.1 differs.\n1 difference between the set and the resource files.\n", 1},
        {{"SOUND.0", "picture.3"}, "The resources named are the same in the set and in the folder.\n", 0},
        // A name only the folder has is one to compare too.
        {{"VIEW.[0-9]"}, "VIEW.9 is only in the folder.\n1 difference between the set and the resource files.\n", 1},
        {{"*.9", "*.1"},
         "SOUND.1 differs.\nVIEW.9 is only in the folder.\n2 differences between the set and the resource files.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        std::vector<std::string> arguments{"-c"};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const RunResult result = unglue(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, "");
    }
    // From another folder, with -C.
    harness::ScratchDir elsewhere;
    RunOptions options;
    options.tool = harness::unglue_path();
    options.arguments = {"-C", dir.path, "-c", "LOGIC.5"};
    const RunResult from_elsewhere = harness::run_tool(elsewhere.path, options);
    EXPECT_EQ(from_elsewhere.exit_code, 0);
    EXPECT_EQ(from_elsewhere.out,
              harness::as_printed("The resources named are the same in the set and in the folder.\n"));
}

// Trouble is 2, as diff has it, with the reason on standard error; and
// nothing changes on disk.
TEST_F(Compare, TroubleEndsWithTwoAndItsReason) {
    const struct {
        const char* what;
        void (*arrange)(Compare&);
        std::vector<std::string> arguments;
        const char* err;
        bool posix_only;
    } cases[] = {
        {"a set with errors, -k or not",
         [](Compare& t) {
             t.put("PICDIR", directory_of({{3, 0x0F0000}}));
         },
         {"-c", "-k"},
         "tessvane-unglue: PICDIR entry 3 points at byte 983040, at or past the end of VOL.0 (33 bytes).\n"
         "tessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is compared\n",
         false},
        {"no set at all",
         [](Compare& t) {
             for (const char* name : OUTPUT_NAMES) {
                 unlink(t.dir.at(name).c_str());
             }
         },
         {"-c"},
         "tessvane-unglue: no packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR\n",
         false},
        {"a name that matches nothing",
         [](Compare&) {},
         {"-c", "SOUND.0", "VIEW.*"},
         "tessvane-unglue: no resource matches VIEW.*\n",
         false},
        // Absent to a glue, as a directory under the name is.
        {"a name that matches only a link to nothing",
         [](Compare& t) { ASSERT_EQ(symlink("nowhere", t.dir.at("VIEW.6").c_str()), 0); },
         {"-c", "VIEW.6"},
         "tessvane-unglue: no resource matches VIEW.6\n",
         true},
        // The last record may start at byte 1,048,575 (see below), not one
        // byte past it.
        {"a record that a glue would start past byte 1048575",
         [](Compare& t) { t.put_views_before_the_last_record(1048576); },
         {"-c"},
         "tessvane-unglue: VOL.0 would be full: LOGIC.5 would start past byte 1048575, on which a glue here "
         "fails\n",
         false},
        {"a resource larger than a record holds, on which a glue fails",
         [](Compare& t) { t.put("PICTURE.7", std::string(65536, 'p')); },
         {"-c"},
         "tessvane-unglue: PICTURE.7 is larger than 65535 bytes, which no record holds: a glue here fails on it\n",
         false},
        {"two files could be a resource, as for a glue",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("sound.0", "abc");
             t.put("Sound.0", "abc");
         },
         {"-c"},
         "tessvane-unglue: several files could be SOUND.0: Sound.0, sound.0\n",
         true},
        {"a job beside -c",
         [](Compare&) {},
         {"-c", "-d", "out"},
         "tessvane-unglue: -c and -d cannot be used together\nTry 'tessvane-unglue --help'.\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack_and_keep();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = unglue(c.arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// A resource that changes while it is read is no file to compare, as it is
// none to glue: a file of the system's that says 0 bytes and holds more,
// beside a record of 0 bytes, shows it.
TEST_F(Compare, AResourceThatChangesWhileReadIsTrouble) {
    if (harness::under_wine()) GTEST_SKIP() << "/proc is a Linux matter";
    pack({{0, {{0, ""}}}});
    ASSERT_EQ(symlink("/proc/self/status", dir.at("SOUND.0").c_str()), 0);
    const RunResult result = unglue({"-c"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tessvane-unglue: cannot read SOUND.0: it changed while it was read\n");
}

// A name of a damaged entry is one of the set: -t names it by testing the
// whole set, and a job on the intact records (-k) says it is damaged, and
// why, rather than that nothing matches it. No set at all is one line,
// naming the folder -C gave.
TEST_F(Unglue, ANameOfADamagedEntryIsSaidToBeDamaged) {
    pack({{0, {{0, "abc"}}}, {1, {{2, "pic"}}}});
    std::string pictures = harness::read_file(dir.at("PICDIR"));
    pictures[6] = '\x0F';  // entry 2 points past the end
    put("PICDIR", pictures);
    const std::string damage = "PICDIR entry 2 points at byte 983048, at or past the end of VOL.0 (16 bytes).";
    const RunResult tested = unglue({"-t", "PICTURE.2"});
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_EQ(tested.out, harness::as_printed(damage + "\nNote: bytes 8 to 15 of VOL.0 belong to no record.\n"
                                                       "1 error in VOL.0 and its directory files.\n"));
    for (const std::vector<std::string>& job : {std::vector<std::string>{"-k", "-p", "PICTURE.2"},
                                                {"-k", "-l", "PICTURE.*"},
                                                {"-k", "-d", "out", "PICTURE.2"}}) {
        SCOPED_TRACE(job[1]);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult refused = unglue(job);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, harness::as_printed("tessvane-unglue: " + damage +
                                                   "\ntessvane-unglue: PICTURE.2 is "
                                                   "damaged: " +
                                                   damage + "\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
    ASSERT_EQ(mkdir(dir.at("empty").c_str(), 0755), 0);
    const RunResult none = unglue({"-C", "empty", "-t"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, harness::as_printed("No packed set in empty: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.\n"));
    const RunResult listed = unglue({"-C", "empty", "-l"});
    EXPECT_EQ(listed.err,
              harness::as_printed("tessvane-unglue: no packed set in empty: no VOL.0, SNDDIR, PICDIR, VIEWDIR or "
                                  "LOGDIR\n"));
}

// A letter-case twin of a resource file that is taken is left out by a
// glue and named, by the glue and by -c alike; a twin that is no regular
// file is no resource, and is not named.
TEST_F(Compare, ATwinOfATakenResourceIsNamedAsLeftOut) {
    if (harness::under_wine()) GTEST_SKIP() << "a Windows folder holds one of two names that differ in case";
    put("SOUND.1", "taken");
    put("sound.1", "its twin");
    ASSERT_EQ(mkdir(dir.at("Sound.1").c_str(), 0755), 0);
    const std::string note = "'sound.1' was left out: SOUND.1 is taken\n";
    const RunResult glued = harness::run_tool(dir.path);
    EXPECT_EQ(glued.exit_code, 0);
    EXPECT_EQ(glued.err, "tessvane: " + note);
    EXPECT_EQ(harness::read_file(dir.at("VOL.0")), record_of("taken"));
    const RunResult compared = unglue({"-c"});
    EXPECT_EQ(compared.exit_code, 0);
    EXPECT_EQ(compared.out, UP_TO_DATE);
    EXPECT_EQ(compared.err, "tessvane-unglue: " + note);
    const RunResult quiet = unglue({"-c", "-q"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

// A resource file this user may not read fails a glue, and so it is
// trouble for a comparison: exit 2, naming it with the system's reason.
TEST_F(Compare, AnUnreadableResourceIsTrouble) {
    NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM();
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    pack_and_keep();
    ASSERT_EQ(chmod(dir.at("SOUND.1").c_str(), 0200), 0);
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.unprivileged = true;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-c"}, {"-c", "SOUND.1"}}) {
        SCOPED_TRACE(arguments.back());
        const RunResult result = unglue(arguments, options);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  harness::as_printed(std::string("tessvane-unglue: cannot read SOUND.1: ") +
                                      (harness::under_wine() ? "Access denied" : "Permission denied") + "\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// Ctrl-C at several points of a large extraction, into a new folder and an
// existing one: the exit status tells what is on disk. Ended by the break
// (exit 0xC000013A, 58 as Wine reports it), nothing is left behind; exit 0,
// every file is in place.
TEST_F(Unglue, CtrlCLeavesAllOrNothingAndTheStatusSaysWhich) {
    if (!harness::under_wine()) GTEST_SKIP() << "the console's Ctrl-C is a Windows matter, tested under Wine";
    model::Resources resources;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; ++number) {
            resources[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number));
        }
    }
    pack(resources);
    constexpr int BREAK_STATUS = 0x3A;
    int broken = 0;
    int honoured = 0;
    int completed = 0;
    for (const bool existing : {false, true}) {
        for (const int milliseconds : {150, 300, 450, 600, 800, 1100, 1500}) {
            SCOPED_TRACE((existing ? "into an existing folder, " : "into a new folder, ") +
                         std::to_string(milliseconds) + " ms");
            if (existing) {
                ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
            }
            const Snapshot before = harness::snapshot(dir.path);
            const RunResult run = harness::interrupted(dir.path, {"wine", harness::unglue_path(), "-d", "out"},
                                                       std::chrono::milliseconds(milliseconds));
            const int status = run.exit_code;
            // A break; or SIGINT before Wine had the program running, which
            // then never printed a line.
            if (status == BREAK_STATUS || status == -1 || run.out.empty()) {
                ++broken;
                // Ended by the break after its first line: the program's
                // own honouring of it, not Wine's start cut short.
                honoured += status == BREAK_STATUS && !run.out.empty() ? 1 : 0;
                EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "")
                    << "exit status " << status << ", signal " << run.signal;
            } else {
                ++completed;
                EXPECT_EQ(status, 0);
                expect_extracted(dir.at("out"), resources);
            }
            ASSERT_EQ(std::system(("rm -rf '" + dir.at("out") + "'").c_str()), 0);
        }
    }
    EXPECT_GT(broken, 0) << "no break came in time: the test shows nothing";
    EXPECT_GT(honoured, 0) << "no running extraction was ended by its break: Ctrl-C is ignored";
    static_cast<void>(completed);
}

}  // namespace
