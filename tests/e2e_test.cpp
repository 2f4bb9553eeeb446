// The real tool, run in scratch directories: whole output files, the whole
// standard output, the exit status, and every file in the directory after
// a failure. Under Wine (TESSVANE_RUNNER) the tests that Windows cannot
// show are skipped.
// This file: what a glue writes, byte for byte, the guard for an empty
// set, two runs at once, and which names it reads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "support/harness.h"
#include "support/resource_model.h"
#include "support/volume_reader.h"
#include "tool_features.h"

namespace e2e_tests {

namespace {

// Runs the built tool against a scratch folder and compares what it writes, prints and returns
// with an independent model of the set. A test puts resource files into the folder, takes a
// snapshot, runs the tool, and hands the result, the snapshot and the expected resources to a
// checker. The snapshot has to come after the last file is put and before the run, because it is
// the record of what the tool must leave alone. Table tests repeat this for each row in a folder
// of its own scope. Kinds go by index throughout: 0 SOUND, 1 PICTURE, 2 VIEW, 3 LOGIC.
TEST_F(GlueRun, EmptyDirectoryGivesEmptyVolumeAndFullyMissingDirectories) {
    const RunResult result = run();
    expect_complete(result, {}, {});
    EXPECT_EQ(harness::read_file(dir.at("VOL.0")), "");
    // A directory file has 251 entries of 3 bytes, one for each number from 0 to 250, so 251 * 3 =
    // 753 bytes. An entry of three FF bytes means that the resource is absent.
    for (const char* name : {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"}) {
        EXPECT_EQ(harness::read_file(dir.at(name)), std::string(753, '\xFF')) << name;
    }
}

TEST_F(GlueRun, WorkedExamplesComeOutByteForByte) {
    // Each case: the resources, then bytes that must stand at an offset of
    // one output, as the layout's own examples give them.
    struct Check {
        // The slice to compare is as long as `bytes`, so a row pins only the bytes it spells out.
        // For a directory file the offset is the resource number times 3: PICTURE.7 is looked up
        // at 21 and VIEW.250 at 750.
        const char* file;
        std::size_t offset;
        std::string bytes;
    };
    // Records stand in the volume by kind, then by number, each as 5 header bytes and its data.
    // The header ends with the size, low byte first (200 is C8 00), while a directory entry gives
    // the position high byte first (700 is 02 BC). The 700 adds up as 305 for SOUND.0, six
    // pictures of 55 and one of 65; PICTURE.7 then takes 205, so VIEW.0 starts at 905, or 03 89.
    // Likewise 65531 + 5 = 65536 is the first position that needs the top byte.
    const struct {
        const char* what;
        model::Resources resources;
        std::vector<Check> checks;
    } cases[] = {
        {"only LOGIC.0, 10 bytes",
         {{3, {{0, "0123456789"}}}},
         {{"VOL.0", 0, bytes({0x12, 0x34, 0x00, 0x0A, 0x00}) + "0123456789"},
          {"LOGDIR", 0, bytes({0, 0, 0, 0xFF, 0xFF, 0xFF})}}},
        {"SOUND.0 and SOUND.5",
         {{0, {{0, "abc"}, {5, "de"}}}},
         {{"SNDDIR", 0, bytes({0, 0, 0}) + std::string(12, '\xFF') + bytes({0, 0, 8})},
          {"VOL.0", 8, bytes({0x12, 0x34, 0x00, 0x02, 0x00}) + "de"}}},
        {"a resource of 0 bytes",
         {{1, {{3, ""}}}},
         {{"VOL.0", 0, bytes({0x12, 0x34, 0x00, 0x00, 0x00})}, {"PICDIR", 9, bytes({0, 0, 0})}}},
        {"PICTURE.7 of 200 bytes at position 700",
         {{0, {{0, filled(300, 1)}}},
          {1,
           {{0, filled(50, 2)},
            {1, filled(50, 3)},
            {2, filled(50, 4)},
            {3, filled(50, 5)},
            {4, filled(50, 6)},
            {5, filled(50, 7)},
            {6, filled(60, 8)},
            {7, filled(200, 9)}}},
          {2, {{0, "v"}}}},
         {{"VOL.0", 700, bytes({0x12, 0x34, 0x00, 0xC8, 0x00})},
          {"PICDIR", 21, bytes({0x00, 0x02, 0xBC})},
          {"VIEWDIR", 0, bytes({0x00, 0x03, 0x89})}}},  // the next record starts at 905
        {"a record at position 65536",
         {{0, {{0, filled(65531, 10)}, {1, "x"}}}},
         {{"SNDDIR", 3, bytes({0x01, 0x00, 0x00})}}},
        {"a resource of exactly 65535 bytes",
         {{2, {{250, filled(65535, 11)}}}},
         {{"VOL.0", 0, bytes({0x12, 0x34, 0x00, 0xFF, 0xFF})}, {"VIEWDIR", 750, bytes({0, 0, 0})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Scoped to the loop body, so that no row sees the files of another: a SOUND.5 left over
        // from an earlier row would be glued into the next set and break its expected bytes.
        const harness::FolderInPlace row(dir.path);
        put_resources(c.resources);
        const Snapshot before = harness::snapshot(dir.path);
        expect_complete(run(), before, c.resources);
        // The model has already been compared as a whole above; these literal bytes also catch a
        // mistake that the model and the tool might share.
        for (const Check& check : c.checks) {
            EXPECT_EQ(harness::read_file(dir.at(check.file)).substr(check.offset, check.bytes.size()), check.bytes)
                << check.file << " at " << check.offset;
        }
    }
}

TEST_F(GlueRun, SeededRandomSetsRoundTripThroughAnIndependentReader) {
    const unsigned seeds = harness::under_wine() ? 2 : 8;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const harness::FolderInPlace row(dir.path);
        // The generator's sequence is fixed by the C++ standard, so a failing seed gives the same
        // draws again. The number of draws depends on earlier draws, so adding or removing one
        // below changes the rest of that seed's set.
        std::mt19937 random(seed);
        model::Resources resources;
        for (int kind = 0; kind < 4; ++kind) {
            for (int number = 0; number < 251; ++number) {
                // About one number in five is used, some 50 of the 251 for each kind, which leaves
                // plenty of absent entries between the present ones.
                if (random() % 5 == 0) {
                    // A quarter of the sizes are drawn from 0 to 7, so that empty and tiny records
                    // turn up often; the others range from 0 to 2999.
                    const std::size_t size = random() % 4 == 0 ? random() % 8 : random() % 3000;
                    resources[kind][number] = filled(size, random());
                    std::string name = std::string(model::KINDS[kind].base) + "." + std::to_string(number);
                    // About a third of the names may be altered, each character with an even
                    // chance. Digits and the dot pass through tolower unchanged, so only the
                    // letters of the kind can differ.
                    if (random() % 3 == 0) {
                        for (char& letter : name) {  // any letter case finds the file
                            if (random() % 2 == 0) letter = static_cast<char>(std::tolower(letter));
                        }
                    }
                    put(name, resources[kind][number]);
                }
            }
        }
        const Snapshot before = harness::snapshot(dir.path);
        expect_complete(run(), before, resources);
        volume_reader::ResourceSet decoded;
        // An empty string means that the set could be decoded. The assertion stops the test
        // otherwise, since comparing a half-read set would only add noise.
        ASSERT_EQ(volume_reader::decode(dir.path, decoded), "");
        for (int kind = 0; kind < 4; ++kind) {
            // Compared inside EXPECT_TRUE so that a mismatch prints the directory's name and not
            // the contents of both sets.
            EXPECT_TRUE(decoded[model::KINDS[kind].directory] == resources[kind]) << model::KINDS[kind].directory;
        }
    }
}

TEST_F(GlueRun, ReplacesEveryTraceOfAnEarlierLargerSet) {
    // These records take 905 + 7 + 6 + 75 = 993 bytes of volume, while the smaller set below takes
    // 6. A volume written over the old one without being cut to length would keep the old tail,
    // and SNDDIR and LOGDIR must go back to all FF.
    model::Resources larger{{0, {{0, filled(900, 1)}, {7, "s7"}}}, {1, {{1, "p"}}}, {3, {{250, filled(70, 2)}}}};
    put_resources(larger);
    ASSERT_EQ(run().exit_code, 0);
    // PICTURE.1 is left in place and is the whole of the smaller set, so the second run still has
    // a resource to glue.
    for (const char* name : {"SOUND.0", "SOUND.7", "LOGIC.250"}) {
        ASSERT_EQ(unlink(dir.at(name).c_str()), 0);
    }
    const model::Resources smaller{{1, {{1, "p"}}}};
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, smaller);
}

TEST_F(GlueRun, TwoRunsGiveIdenticalFilesAndArgumentsChangeNothing) {
    const model::Resources resources{{0, {{3, "three"}}}, {2, {{0, filled(5000, 3)}}}};
    put_resources(resources);
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, resources);
    // Taken after the first run, so it holds the outputs too. The last comparison therefore shows
    // both that the second run repeats them and that no OTHER.0 came from the `-o` argument.
    const Snapshot first = harness::snapshot(dir.path);
    RunOptions with_arguments;
    with_arguments.arguments = {"--help", "-o", "OTHER.0", "PICTURE"};
    const RunResult second = run(with_arguments);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, harness::as_printed(model::complete_output()));
    // ... but the user hears that they were ignored, once.
    EXPECT_EQ(second.err, harness::as_printed("tessvane takes no arguments; they are ignored (see man tessvane)\n"));
    EXPECT_EQ(harness::describe_difference(first, harness::snapshot(dir.path)), "");
}

// Two runs at once in one directory: the second waits for the first (a
// lock file on Windows, flock elsewhere), and every round ends with both
// runs complete and the one right set, nothing else left.
// Started in the wrong folder, or as `tessvane --help`: a folder whose set
// holds records and that has no resource file a glue would take keeps its
// set, and the run says so. An empty set still replaces an empty one.
TEST_F(GlueRun, AnEmptySetNeverReplacesOneWithRecords) {
    const std::string kept = "Error.\nNo resource files were found; the set in this folder was kept.\n";
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table can capture nothing; the running
        // test is passed in for them to use.
        void (*arrange)(GlueRun&);
        std::vector<std::string> arguments;
        std::string out;  // empty: the run completes with the set of `glued`
        // Set for the row that needs a symbolic link; it is skipped under Wine.
        bool posix_only;
        // Compared only when the row expects a refusal. Rows that leave it out expect nothing on
        // standard error.
        std::string err = "";
        // Used only when `out` is empty: the set that the completed run must have written.
        model::Resources glued = {};
    } cases[] = {
        {"no resource file, run as --help",
         [](GlueRun&) {},
         {"--help"},
         model::banner() + kept,
         false,
         "tessvane takes no arguments; they are ignored (see man tessvane)\n"},
        {"only names a glue never takes",
         [](GlueRun& t) {
             t.put("SOUND.007", "x");
             t.put("LOGIC.251", "x");
         },
         {},
         model::banner() + kept,
         false,
         "tessvane: 'LOGIC.251' was left out: resource numbers go from 0 to 250\n"
         "tessvane: 'SOUND.007' was left out: a resource number has no leading zeros\n"},
        {"only a folder under a resource's name",
         [](GlueRun& t) { ASSERT_EQ(mkdir(t.dir.at("SOUND.0").c_str(), 0755), 0); },
         {},
         model::banner() + kept,
         false},
        {"only a link to nothing under a resource's name: found, then taken for absent",
         [](GlueRun& t) { ASSERT_EQ(symlink("nowhere", t.dir.at("PICTURE.4").c_str()), 0); },
         {},
         model::failed_output(3, kept),
         true},
        {"the volume alone, its directory files gone",
         [](GlueRun& t) {
             // VOL.0 without any directory file beside it is still enough for the set to be kept.
             for (const char* name : {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"}) {
                 unlink(t.dir.at(name).c_str());
             }
         },
         {},
         model::banner() + kept,
         false},
        {"an earlier set that is empty", [](GlueRun& t) { t.put("VOL.0", ""); }, {}, "", false},
        // The guard's limit, from both sides: one empty resource is a set.
        {"an earlier set whose one resource is empty",
         [](GlueRun& t) {
             // The set is a single VIEW.7 of 0 bytes, so its volume is just a 5-byte header. That
             // already counts as a record, unlike the volume of no bytes in the row before.
             for (const auto& [name, content] : model::expected_outputs({{2, {{7, ""}}}})) {
                 t.put(name, content);
             }
         },
         {},
         model::banner() + kept,
         false},
        {"one resource file, empty", [](GlueRun& t) { t.put("SOUND.3", ""); }, {}, "", false, "", {{0, {{3, ""}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        // The earlier set's own resource files have to go, or the glue would find something to
        // pack and the guard would never come into play. Any resource file added to
        // put_earlier_set must be removed here as well.
        for (const char* name : {"SOUND.1", "LOGIC.0"}) {
            ASSERT_EQ(unlink(dir.at(name).c_str()), 0);
        }
        // An ASSERT that fails inside `arrange` leaves only the lambda. The failure is recorded,
        // but the rest of the row still runs.
        c.arrange(*this);
        // Taken after `arrange`, so the row's own files, links and folders are part of what a
        // refused run must leave unchanged.
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.arguments = c.arguments;
        const RunResult result = run(options);
        if (c.out.empty()) {
            expect_complete(result, before, c.glued);
        } else {
            expect_failed(result, before, c.out, c.err, false);  // the set in this folder was kept
        }
    }
}

// Volume files beside the set other than VOL.0, in any letter case: a
// glue leaves them as they were, writes its set as ever, and says so once
// it is in place; a failed glue says nothing of them.
TEST_F(GlueRun, OtherVolumeFilesAreLeftAsTheyWereAndNoted) {
    const model::Resources resources{{0, {{0, "abc"}}}, {3, {{2, "hello"}}}};
    const struct {
        const char* what;
        std::vector<const char*> volumes;
        // The names are listed in byte order, not by number: VOL.15 comes before VOL.2, and the
        // lower-case vol.3 comes last. The last row marks the limits: 15 is noted, but 16, a
        // leading zero or a further suffix is not.
        const char* err;
    } cases[] = {
        {"one", {"VOL.1"}, "tessvane: VOL.1 is left as it was; the new directory files no longer use it\n"},
        {"three, one in another letter case",
         {"VOL.15", "VOL.2", "vol.3"},
         "tessvane: VOL.15, VOL.2 and vol.3 are left as they were; the new directory files no longer use them\n"},
        {"none, but names like them", {"VOL.16", "VOL.01", "VOL.1.bak"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        put_resources(resources);
        for (const char* volume : c.volumes) {
            put(volume, std::string("records of ") + volume);
        }
        const Snapshot before = harness::snapshot(dir.path);
        expect_complete(run(), before, resources, c.err);
    }
    const harness::FolderInPlace row(dir.path);
    put("VOL.1", "records");
    // A record's size field has two bytes, so 65535 is the most it can hold and 70000 cannot be
    // packed.
    put("SOUND.1", std::string(70000, 'x'));  // too large: the glue fails
    const RunResult failed = run();
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err.find("VOL.1"), std::string::npos) << failed.err;
    EXPECT_EQ(harness::read_file(dir.at("VOL.1")), "records");
}

// Which run gets the lock first is left open, so the checks hold for either order. Standard error
// is not compared, because a run that waits for more than a second prints a line about it.
TEST_F(GlueRun, TwoRunsAtOnceNeverMix) {
    const model::Resources resources{
        {0, {{0, filled(5000, 1)}, {4, "four"}}}, {2, {{9, filled(20000, 2)}}}, {3, {{250, "last"}}}};
    const int rounds = harness::under_wine() ? 16 : 32;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const harness::FolderInPlace row(dir.path);
        put_resources(resources);
        // Even rounds start without outputs and odd rounds with old ones, so both creating and
        // replacing the files are tried under contention.
        if (round % 2 == 1) {
            for (const char* name : OUTPUT_NAMES) {  // replacing earlier files, every other round
                put(name, std::string("earlier ") + name);
            }
        }
        const Snapshot before = harness::snapshot(dir.path);
        // Each thread writes only its own result, and both are read after the join, so they need
        // no lock.
        RunResult first;
        RunResult second;
        std::thread other([&] { second = run(); });
        first = run();
        other.join();
        for (const RunResult* result : {&first, &second}) {
            EXPECT_EQ(result->exit_code, 0);
            EXPECT_EQ(result->out, harness::as_printed(model::complete_output()));
        }
        // The expected folder is the one from before with the outputs laid over it. Each output's
        // entry is copied from `after` once its content has matched, so a difference found at the
        // end lies in some other file, such as a lock or temporary file left behind.
        Snapshot expected = before;
        const Snapshot after = harness::snapshot(dir.path);
        for (const auto& [name, content] : model::expected_outputs(resources)) {
            ASSERT_EQ(after.count(name), 1U) << name;
            EXPECT_TRUE(after.at(name).content == content) << name;
            expected[name] = after.at(name);
        }
        EXPECT_EQ(harness::describe_difference(expected, after), "");
    }
}

// A run that waits for another's lock says so once, after a second; a
// shorter wait goes unsaid.
TEST_F(GlueRun, SaysOnceThatItWaitsForAnotherRun) {
    SKIP_UNDER_WINE("the folder's lock is tested natively");
    put_resources({{0, {{0, "sound"}}}});
    // One time on each side of the one-second mark, and both well below the 10 seconds that a run
    // is willing to wait.
    for (const int held_for : {300, 1600}) {
        SCOPED_TRACE(std::to_string(held_for) + " ms");
        const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        // Taken before the glue starts, so that the run is sure to find the folder locked. An
        // flock belongs to the open file description, so it holds off the tool's process although
        // this thread goes on.
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        RunResult result;
        std::thread glue([&] { result = run(); });
        // The sleep also covers the time the tool needs to start. With 1600 ms there are about 600
        // ms to spare before its wait would be too short for the message.
        std::this_thread::sleep_for(std::chrono::milliseconds(held_for));
        ASSERT_EQ(flock(held, LOCK_UN), 0);
        close(held);
        glue.join();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, model::complete_output());
        EXPECT_EQ(result.err, held_for < 1000 ? ""
                                              : "tessvane: waiting for another run in this folder to finish (at "
                                                "most 10 seconds)\n");
    }
}

// A resource whose size changes while it is read is never glued short: a
// file of the system's that says 0 bytes and holds more shows it.
TEST_F(GlueRun, AResourceThatChangesWhileReadIsRefused) {
    SKIP_UNDER_WINE("/proc is a Linux matter");
    put_earlier_set();
    // `self` means whichever process opens the link, so the tool reads its own status. The refusal
    // must name SOUND.3, the name in the folder, and not the link's target.
    ASSERT_EQ(symlink("/proc/self/status", dir.at("SOUND.3").c_str()), 0);
    const Snapshot before = harness::snapshot(dir.path);
    expect_failed(run(), before, model::failed_output(0, "Error.\nCould not read data from file.\n"),
                  "tessvane: SOUND.3: it changed while it was read\n");
}

TEST_F(GlueRun, NamesTheToolDoesNotBuildAreNeverRead) {
    // Half of these twelve names are close enough to a resource's to be reported below; the other
    // six, such as SOUND.0.bak, SOUNDS.1 and LOGIC.-1, are passed over in silence.
    // PICTURE.18446744073709551617 is 2^64 + 1, which would wrap round to PICTURE.1 in a 64-bit
    // number that was not checked for overflow.
    for (const char* name :
         {"VIEW.251", "VIEW.007", "view.007", "SOUND.00", "SOUND.0.bak", "SOUND", "SOUND.", "LOGIC.-1", "SOUNDS.1",
          ".tessvane-99999-1-VOL.0.new", "SOUND2", "PICTURE.18446744073709551617"}) {
        put(name, "not a resource");
    }
    // A space anywhere; Windows keeps no name that ends in one.
    for (const char* name : {"SOUND .4", "S OUND.6", "SOUND. 7"}) {
        put(name, "not a resource");
    }
    // Decides both whether the file is put and whether its message is expected, so the two cannot
    // drift apart.
    const bool spaces = !harness::under_wine();
    if (spaces) {
        put("SOUND.2 ", "not a resource");
    }
    const Snapshot before = harness::snapshot(dir.path);
    const RunResult result = run();
    EXPECT_EQ(result.out, harness::as_printed(model::complete_output()));
    // Each name that looks like a resource's is named, in byte order.
    EXPECT_EQ(result.err,
              harness::as_printed(
                  "tessvane: 'PICTURE.18446744073709551617' was left out: resource numbers go from 0 to 250\n"
                  "tessvane: 'S OUND.6' was left out: a resource name has no spaces\n"
                  "tessvane: 'SOUND .4' was left out: a resource name has no spaces\n"
                  "tessvane: 'SOUND. 7' was left out: a resource name has no spaces\n"
                  "tessvane: 'SOUND.00' was left out: a resource number has no leading zeros\n" +
                  std::string(spaces ? "tessvane: 'SOUND.2 ' was left out: a resource name has no spaces\n" : "") +
                  "tessvane: 'SOUND2' was left out: a dot goes between the kind and the number\n"
                  "tessvane: 'VIEW.007' was left out: a resource number has no leading zeros\n"
                  "tessvane: 'VIEW.251' was left out: resource numbers go from 0 to 250\n"
                  "tessvane: 'view.007' was left out: a resource number has no leading zeros\n"));
    EXPECT_EQ(result.exit_code, 0);
    Snapshot expected = before;
    // None of the names counts as a resource, so the outputs are those of an empty set. No earlier
    // volume stands here, so the guard does not stop the run.
    for (const auto& [name, content] : model::expected_outputs({})) {
        expected[name] = harness::snapshot(dir.path).at(name);
        EXPECT_TRUE(expected[name].content == content) << name;
    }
    // The file named like a temporary one, .tessvane-99999-1-VOL.0.new, is in `before` too, so a
    // glue that tidied it away would fail here.
    EXPECT_EQ(harness::describe_difference(expected, harness::snapshot(dir.path)), "");
}

TEST_F(GlueRun, LetterCaseOfResourceNamesDoesNotCount) {
    put("sound.0", "lower");
    put("Picture.12", "mixed");
    put("vIeW.250", "odd");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, {{0, {{0, "lower"}}}, {1, {{12, "mixed"}}}, {2, {{250, "odd"}}}});
}

TEST_F(GlueRun, ExactNameWinsOverLetterCaseVariants) {
    SKIP_UNDER_WINE("a Windows file system cannot hold names that differ only in letter case");
    // The three contents tell the files apart: if a variant were read, its text would show up in
    // the volume. Both variants must be reported, in byte order, so Sound.3 comes before sound.3.
    put("SOUND.3", "exact");
    put("sound.3", "variant");
    put("Sound.3", "variant");
    const Snapshot before = harness::snapshot(dir.path);
    // Left out, and named.
    expect_complete(run(), before, {{0, {{3, "exact"}}}},
                    "tessvane: 'Sound.3' was left out: SOUND.3 is taken\n"
                    "tessvane: 'sound.3' was left out: SOUND.3 is taken\n");
}

TEST_F(GlueRun, OnlyRegularFilesCompeteAmongVariants) {
    SKIP_UNDER_WINE("a Windows file system cannot hold names that differ only in letter case");
    // Three contests follow. A directory and a link to a directory drop out without a message, so
    // sound.7 and view.2 win although they are not the exact names. A link to a regular file
    // counts as one, so LOGIC.1 wins and logic.1 is the only name reported.
    ASSERT_EQ(mkdir(dir.at("SOUND.7").c_str(), 0755), 0);  // the exact name, but no file
    put("sound.7", "the one regular variant");
    ASSERT_EQ(mkdir(dir.at("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink("elsewhere", dir.at("View.2").c_str()), 0);  // a link to a directory
    put("view.2", "the regular one");
    put("linked", "through a link");
    ASSERT_EQ(symlink("linked", dir.at("LOGIC.1").c_str()), 0);  // an exact name that is a link to a file
    put("logic.1", "variant");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(
        run(), before,
        {{0, {{7, "the one regular variant"}}}, {2, {{2, "the regular one"}}}, {3, {{1, "through a link"}}}},
        "tessvane: 'logic.1' was left out: LOGIC.1 is taken\n");
}

TEST_F(GlueRun, OutputsAlwaysHaveUpperCaseNames) {
    SKIP_UNDER_WINE("vol.0 and VOL.0 are one file there");
    // These files stay as they were beside the new upper-case outputs. The run must complete with
    // an empty set even though vol.0 has content, since that is not the name VOL.0.
    put("vol.0", "lower-case volume");
    put("snddir", "lower-case directory");
    put("Logdir", "mixed-case directory");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, {});
}

TEST_F(GlueRun, OnlyRegularFilesAreResources) {
    ASSERT_EQ(mkdir(dir.at("SOUND.0").c_str(), 0755), 0);
    put("SOUND.1", "one");
    if (!harness::under_wine()) {
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
        // tool has to see what kind of file it is before an open that could wait.
        ASSERT_EQ(mkfifo(dir.at("SOUND.2").c_str(), 0644), 0);  // must not block the run
        ASSERT_EQ(mkdir(dir.at("real-directory").c_str(), 0755), 0);
        ASSERT_EQ(symlink("real-directory", dir.at("SOUND.3").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", dir.at("SOUND.4").c_str()), 0);
        put("target-file", "linked");
        ASSERT_EQ(symlink("target-file", dir.at("SOUND.5").c_str()), 0);
        // The link resolves, but to a character device, so SOUND.6 must stay absent and not become
        // a resource of 0 bytes.
        ASSERT_EQ(symlink("/dev/null", dir.at("SOUND.6").c_str()), 0);
    }
    const Snapshot before = harness::snapshot(dir.path);
    model::Resources expected{{0, {{1, "one"}}}};
    if (!harness::under_wine()) {
        // Of the four links only SOUND.5 leads to a regular file, so it is the only one added to
        // the expected set.
        expected[0][5] = "linked";
    }
    expect_complete(run(), before, expected);
}

}  // namespace

}  // namespace e2e_tests
