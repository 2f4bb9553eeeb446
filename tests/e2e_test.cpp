// The real tool, run in scratch directories: whole output files, the whole
// standard output, the exit status, and every file in the directory after
// a failure. Under Wine (TESSVANE_RUNNER) the tests that Windows cannot
// show are skipped.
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

#include "support/harness.h"
#include "support/resource_model.h"
#include "support/volume_reader.h"
#include "tool_features.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;
using model::bytes;

const char* const OUTPUT_NAMES[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

#define SKIP_UNDER_WINE(why)                            \
    do {                                                \
        if (harness::under_wine()) GTEST_SKIP() << why; \
    } while (0)

using model::filled;

// Whether a name in `folder` passes `wanted`: the names only, read while
// a run may be adding and removing them.
bool any_name(const std::string& folder, const std::function<bool(const std::string&)>& wanted) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        found = found || wanted(entry->d_name);
    }
    closedir(listing);
    return found;
}

class GlueRun : public ::testing::Test {
public:
    harness::ScratchDir dir;

    void put(const std::string& name, const std::string& content) { harness::write_file(dir.at(name), content); }

    RunResult run(const RunOptions& options = {}) { return harness::run_tool(dir.path, options); }

    // Writes the files of `resources` under their built names.
    void put_resources(const model::Resources& resources) {
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                put(std::string(model::KINDS[kind].base) + "." + std::to_string(number), content);
            }
        }
    }

    // A complete run: the nine lines, exit 0, nothing on standard error,
    // the five outputs exactly as `resources` make them, and every other
    // file as it was in `before`.
    void expect_complete(const RunResult& result, const Snapshot& before, const model::Resources& resources,
                         const std::string& err = "") {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(model::complete_output()));
        EXPECT_EQ(result.err, harness::as_printed(err));
        Snapshot expected = before;
        const Snapshot after = harness::snapshot(dir.path);
        for (const auto& [name, content] : model::expected_outputs(resources)) {
            const auto found = after.find(name);
            ASSERT_NE(found, after.end()) << name << " was not written";
            EXPECT_EQ(found->second.type, 'f') << name;
            EXPECT_TRUE(found->second.content == content) << name << " differs from what the resources make";
            expected[name] = found->second;
        }
        EXPECT_EQ(harness::describe_difference(expected, after), "");
    }

    // A failed run: exactly `output` on standard output and `err` on
    // standard error, exit 1, and every file in the directory as it was in
    // `before`. Last on standard error comes what stays: the earlier set,
    // or nothing written where there was none (unless the failure itself
    // says so, and `tells_what_stays` is false).
    void expect_failed(const RunResult& result, const Snapshot& before, const std::string& output,
                       const std::string& err = "", bool tells_what_stays = true) {
        const bool earlier = std::any_of(std::begin(OUTPUT_NAMES), std::end(OUTPUT_NAMES),
                                         [&](const char* name) { return before.count(name) != 0; });
        const std::string stays =
            std::string("tessvane: ") + (earlier ? "the earlier set is kept" : "nothing was written") + "\n";
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, harness::as_printed(output));
        EXPECT_EQ(result.err, harness::as_printed(err + (tells_what_stays ? stays : std::string())));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }

    // Leaves a complete earlier set in place, so that failures have
    // something to spoil.
    void put_earlier_set() {
        put_resources({{0, {{1, "old sound"}}}, {3, {{0, "old logic"}}}});
        ASSERT_EQ(run().exit_code, 0);
    }
};

TEST_F(GlueRun, EmptyDirectoryGivesEmptyVolumeAndFullyMissingDirectories) {
    const RunResult result = run();
    expect_complete(result, {}, {});
    EXPECT_EQ(harness::read_file(dir.at("VOL.0")), "");
    for (const char* name : {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"}) {
        EXPECT_EQ(harness::read_file(dir.at(name)), std::string(753, '\xFF')) << name;
    }
}

TEST_F(GlueRun, WorkedExamplesComeOutByteForByte) {
    // Each case: the resources, then bytes that must stand at an offset of
    // one output, as the layout's own examples give them.
    struct Check {
        const char* file;
        std::size_t offset;
        std::string bytes;
    };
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
        const harness::FolderInPlace row(dir.path);
        put_resources(c.resources);
        const Snapshot before = harness::snapshot(dir.path);
        expect_complete(run(), before, c.resources);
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
        std::mt19937 random(seed);
        model::Resources resources;
        for (int kind = 0; kind < 4; ++kind) {
            for (int number = 0; number < 251; ++number) {
                if (random() % 5 == 0) {
                    const std::size_t size = random() % 4 == 0 ? random() % 8 : random() % 3000;
                    resources[kind][number] = filled(size, random());
                    std::string name = std::string(model::KINDS[kind].base) + "." + std::to_string(number);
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
        ASSERT_EQ(volume_reader::decode(dir.path, decoded), "");
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_TRUE(decoded[model::KINDS[kind].directory] == resources[kind]) << model::KINDS[kind].directory;
        }
    }
}

TEST_F(GlueRun, ReplacesEveryTraceOfAnEarlierLargerSet) {
    model::Resources larger{{0, {{0, filled(900, 1)}, {7, "s7"}}}, {1, {{1, "p"}}}, {3, {{250, filled(70, 2)}}}};
    put_resources(larger);
    ASSERT_EQ(run().exit_code, 0);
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
        void (*arrange)(GlueRun&);
        std::vector<std::string> arguments;
        std::string out;  // empty: the run completes with the set of `glued`
        bool posix_only;
        std::string err = "";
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
        for (const char* name : {"SOUND.1", "LOGIC.0"}) {
            ASSERT_EQ(unlink(dir.at(name).c_str()), 0);
        }
        c.arrange(*this);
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

TEST_F(GlueRun, TwoRunsAtOnceNeverMix) {
    const model::Resources resources{
        {0, {{0, filled(5000, 1)}, {4, "four"}}}, {2, {{9, filled(20000, 2)}}}, {3, {{250, "last"}}}};
    const int rounds = harness::under_wine() ? 16 : 32;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const harness::FolderInPlace row(dir.path);
        put_resources(resources);
        if (round % 2 == 1) {
            for (const char* name : OUTPUT_NAMES) {  // replacing earlier files, every other round
                put(name, std::string("earlier ") + name);
            }
        }
        const Snapshot before = harness::snapshot(dir.path);
        RunResult first;
        RunResult second;
        std::thread other([&] { second = run(); });
        first = run();
        other.join();
        for (const RunResult* result : {&first, &second}) {
            EXPECT_EQ(result->exit_code, 0);
            EXPECT_EQ(result->out, harness::as_printed(model::complete_output()));
        }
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
    for (const int held_for : {300, 1600}) {
        SCOPED_TRACE(std::to_string(held_for) + " ms");
        const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        RunResult result;
        std::thread glue([&] { result = run(); });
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
    ASSERT_EQ(symlink("/proc/self/status", dir.at("SOUND.3").c_str()), 0);
    const Snapshot before = harness::snapshot(dir.path);
    expect_failed(run(), before, model::failed_output(0, "Error.\nCould not read data from file.\n"),
                  "tessvane: SOUND.3: it changed while it was read\n");
}

TEST_F(GlueRun, NamesTheToolDoesNotBuildAreNeverRead) {
    for (const char* name :
         {"VIEW.251", "VIEW.007", "view.007", "SOUND.00", "SOUND.0.bak", "SOUND", "SOUND.", "LOGIC.-1", "SOUNDS.1",
          ".tessvane-99999-1-VOL.0.new", "SOUND2", "PICTURE.18446744073709551617"}) {
        put(name, "not a resource");
    }
    // A space anywhere; Windows keeps no name that ends in one.
    for (const char* name : {"SOUND .4", "S OUND.6", "SOUND. 7"}) {
        put(name, "not a resource");
    }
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
    for (const auto& [name, content] : model::expected_outputs({})) {
        expected[name] = harness::snapshot(dir.path).at(name);
        EXPECT_TRUE(expected[name].content == content) << name;
    }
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
        ASSERT_EQ(mkfifo(dir.at("SOUND.2").c_str(), 0644), 0);  // must not block the run
        ASSERT_EQ(mkdir(dir.at("real-directory").c_str(), 0755), 0);
        ASSERT_EQ(symlink("real-directory", dir.at("SOUND.3").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", dir.at("SOUND.4").c_str()), 0);
        put("target-file", "linked");
        ASSERT_EQ(symlink("target-file", dir.at("SOUND.5").c_str()), 0);
        ASSERT_EQ(symlink("/dev/null", dir.at("SOUND.6").c_str()), 0);
    }
    const Snapshot before = harness::snapshot(dir.path);
    model::Resources expected{{0, {{1, "one"}}}};
    if (!harness::under_wine()) {
        expected[0][5] = "linked";
    }
    expect_complete(run(), before, expected);
}

TEST_F(GlueRun, SymlinkedOutputReplacesTheFileItPointsTo) {
    SKIP_UNDER_WINE("Wine shows a link to a file not there yet as nothing at all (LinkedOutputsOnEverySystem runs)");
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
    put("sub/real.vol", "old volume");
    put("sub/real.snd", "old directory");
    ASSERT_EQ(symlink("sub/real.vol", dir.at("VOL.0").c_str()), 0);
    ASSERT_EQ(symlink("hop", dir.at("SNDDIR").c_str()), 0);  // a chain of two links
    ASSERT_EQ(symlink("sub/real.snd", dir.at("hop").c_str()), 0);
    ASSERT_EQ(symlink("sub/not-yet", dir.at("LOGDIR").c_str()), 0);  // writing in place would create it
    put("SOUND.0", "new");
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0);
    const model::Outputs expected = model::expected_outputs({{0, {{0, "new"}}}});
    EXPECT_EQ(harness::read_file(dir.at("sub/real.vol")), expected.at("VOL.0"));
    EXPECT_EQ(harness::read_file(dir.at("sub/real.snd")), expected.at("SNDDIR"));
    EXPECT_EQ(harness::read_file(dir.at("sub/not-yet")), expected.at("LOGDIR"));
    const Snapshot after = harness::snapshot(dir.path);
    EXPECT_EQ(after.at("VOL.0").type, 'l');
    EXPECT_EQ(after.at("SNDDIR").type, 'l');
    EXPECT_EQ(after.at("hop").type, 'l');
    EXPECT_EQ(after.at("LOGDIR").type, 'l');
    EXPECT_EQ(after.size(), 11U) << harness::describe_difference({}, after);  // nothing left beside the targets
}

TEST_F(GlueRun, ReplacedFilesKeepPermissionBitsOwnerAndGroup) {
    SKIP_UNDER_WINE("Windows keeps no POSIX permission bits");
    const struct {
        const char* name;
        mode_t mode;
        mode_t kept;  // the set-id and sticky bits are never carried over
    } earlier[] = {{"VOL.0", 0640, 0640}, {"SNDDIR", 0600, 0600}, {"PICDIR", 04755, 0755}, {"VIEWDIR", 07664, 0664}};
    for (const auto& file : earlier) {
        put(file.name, "earlier");
        ASSERT_EQ(chmod(dir.at(file.name).c_str(), file.mode), 0);
    }
    put("LOGIC.0", "logic");  // an empty set never replaces one with records
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.at("SNDDIR").c_str(), 1234, 5678), 0);
    }
    const RunResult result = run();
    ASSERT_EQ(result.exit_code, 0);
    const Snapshot after = harness::snapshot(dir.path);
    for (const auto& file : earlier) {
        EXPECT_EQ(after.at(file.name).mode, file.kept) << file.name;
    }
    if (root) {
        EXPECT_EQ(after.at("SNDDIR").owner, 1234U);
        EXPECT_EQ(after.at("SNDDIR").group, 5678U);
    }
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(after.at("LOGDIR").mode, 0666U & ~mask) << "a new file gets what a plain create gives";
}

// What writing in place kept, the replaced file keeps: its user.*
// extended attributes and its access control list.
TEST_F(GlueRun, ExtendedAttributesAndTheAccessControlListSurvive) {
    SKIP_UNDER_WINE("extended attributes are tested natively");
    if (!TOOL_CARRIES_EXTENDED_ATTRIBUTES) {
        GTEST_SKIP() << "this build carries no extended attributes (built without calls only Linux has)";
    }
    if (const std::string why = harness::missing_tools({"setfattr", "getfattr", "setfacl", "getfacl"}, "attr, acl");
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    put("SNDDIR", "earlier");
    put("VOL.0", "earlier");
    put("LOGIC.0", "logic");  // an empty set never replaces one with records
    const std::string sound = dir.at("SNDDIR");
    const std::string volume = dir.at("VOL.0");
    if (std::system(("setfattr -n user.origin -v kept '" + sound + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "the scratch file system has no user extended attributes";
    }
    ASSERT_EQ(std::system(("setfacl -m u:65534:r,g:65534:rw '" + volume + "'").c_str()), 0);
    // Only user.* attributes travel: a trusted one (root's) stays with the
    // earlier file.
    const bool trusted_set =
        geteuid() == 0 && std::system(("setfattr -n trusted.mark -v stays '" + sound + "' 2>/dev/null").c_str()) == 0;
    const auto dump = [&](const std::string& command) {
        const std::string listing = dir.path + ".attributes";
        EXPECT_EQ(std::system((command + " > '" + listing + "' 2>&1").c_str()), 0) << command;
        std::string text = harness::read_file(listing);
        unlink(listing.c_str());
        return text;
    };
    const std::string attributes = dump("cd '" + dir.path + "' && getfattr -d -m '^user\\.' SNDDIR");
    const std::string access_list = dump("cd '" + dir.path + "' && getfacl VOL.0");
    ASSERT_NE(attributes.find("user.origin=\"kept\""), std::string::npos) << attributes;
    ASSERT_NE(access_list.find("user:nobody:r--"), std::string::npos) << access_list;

    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(harness::read_file(sound), std::string(753, '\xFF')) << "SNDDIR was not replaced";
    EXPECT_EQ(dump("cd '" + dir.path + "' && getfattr -d -m '^user\\.' SNDDIR"), attributes);
    if (trusted_set) {
        EXPECT_EQ(dump("cd '" + dir.path + "' && getfattr -d -m '^(user|trusted)\\.' SNDDIR"), attributes);
    } else if (harness::in_ci()) {
        ADD_FAILURE() << "CI runs as root, where a trusted attribute can be set";
    }
    EXPECT_EQ(dump("cd '" + dir.path + "' && getfacl VOL.0"), access_list);
}

// What writing in place kept, the replaced output keeps: every hard link
// of it shows the new bytes, and a file that cannot be moved over (a
// bind mount) is replaced too. Nothing is left behind either way.
TEST_F(GlueRun, HardLinkedAndMountedOutputsAreRewrittenInPlace) {
    SKIP_UNDER_WINE("hard links and mounts are tested natively");
    const model::Resources resources{{0, {{0, "sound"}}}, {2, {{5, filled(3000, 4)}}}};
    put_resources(resources);
    harness::ScratchDir elsewhere;
    // VOL.0 and SNDDIR have a second name in another folder.
    put("VOL.0", "earlier volume");
    put("SNDDIR", "earlier sounds");
    ASSERT_EQ(link(dir.at("VOL.0").c_str(), elsewhere.at("volume-link").c_str()), 0);
    ASSERT_EQ(link(dir.at("SNDDIR").c_str(), elsewhere.at("sound-link").c_str()), 0);
    ASSERT_EQ(chmod(dir.at("VOL.0").c_str(), 0640), 0);
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, resources);
    const model::Outputs outputs = model::expected_outputs(resources);
    EXPECT_TRUE(harness::read_file(elsewhere.at("volume-link")) == outputs.at("VOL.0")) << "the link was split";
    EXPECT_TRUE(harness::read_file(elsewhere.at("sound-link")) == outputs.at("SNDDIR")) << "the link was split";
    struct stat volume {};
    ASSERT_EQ(stat(dir.at("VOL.0").c_str(), &volume), 0);
    EXPECT_EQ(volume.st_nlink, 2U);
    EXPECT_EQ(volume.st_mode & 07777, 0640U);
    EXPECT_EQ(harness::snapshot(elsewhere.path).size(), 2U) << "something was left beside the links";

    // A bind-mounted VOL.0 cannot be moved over; it is rewritten.
    if (std::system("command -v mount >/dev/null") != 0) GTEST_SKIP() << "mount is missing (util-linux)";
    harness::write_file(elsewhere.at("mounted"), "earlier mounted volume");
    ASSERT_EQ(unlink(dir.at("VOL.0").c_str()), 0);
    put("VOL.0", "");
    const std::string mount = "mount --bind '" + elsewhere.at("mounted") + "' '" + dir.at("VOL.0") + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        GTEST_SKIP() << "mount --bind is refused here (it needs root and a mount namespace of one's own)";
    }
    const Snapshot mounted = harness::snapshot(dir.path);
    const RunResult result = run();
    const std::string volume_after = harness::read_file(elsewhere.at("mounted"));
    const Snapshot after = harness::snapshot(dir.path);
    EXPECT_EQ(std::system(("umount '" + dir.at("VOL.0") + "'").c_str()), 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, model::complete_output());
    EXPECT_TRUE(volume_after == outputs.at("VOL.0")) << "the mounted file was not rewritten";
    Snapshot expected = mounted;
    expected["VOL.0"].content = outputs.at("VOL.0");
    EXPECT_EQ(harness::describe_difference(expected, after), "");
}

// On Windows, a VOL.0 that another program holds open (a program reading
// the volume while the user reglues) cannot be moved over, whatever its
// sharing: with write sharing it is rewritten in place; without, the run
// fails, leaving nothing behind.
TEST_F(GlueRun, AVolumeHeldOpenByAnotherProgram) {
    if (!harness::under_wine()) GTEST_SKIP() << "sharing modes are a Windows matter, tested under Wine";
    const model::Resources resources{{0, {{0, "sound"}}}, {3, {{1, "logic"}}}};
    // Held with write sharing, the volume is rewritten in place; without
    // it, refused before anything is made; mapped, it cannot be cut, and
    // its rewrite fails at its move, leaving it as it was and claiming no
    // kept copy.
    enum class Ending { replaced, refused, not_cut };
    const struct {
        const char* sharing;
        Ending ending;
    } cases[] = {{"rw", Ending::replaced}, {"r", Ending::refused}, {"rwd", Ending::replaced}, {"rwm", Ending::not_cut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("held with sharing ") + c.sharing);
        const harness::FolderInPlace row(dir.path);
        put_resources(resources);
        put("VOL.0", "earlier volume");
        const harness::HeldOpen holder(dir.path, "VOL.0", c.sharing);
        ASSERT_TRUE(holder.held()) << "the helper did not start";
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = run();
        if (c.ending == Ending::replaced) {
            expect_complete(result, before, resources);
        } else if (c.ending == Ending::refused) {
            // Found before anything is made, with no kind's progress before it.
            expect_failed(result, before, model::banner() + "Error.\nCould not write data to VOL.0.\n",
                          "tessvane: VOL.0: another program holds it open and lets no one write it\n");
        } else {
            expect_failed(result, before, model::failed_output(3, "Error.\nCould not write data to VOL.0.\n"),
                          "tessvane: VOL.0: File has a user-mapped section\n");
        }
    }
}

// On Windows, a reader that may not write in the folder holds the folder
// itself open, sharing no adding of files: a glue waits until it goes,
// saying so, with its lock file made (so that no new reader comes in
// meanwhile) and nothing else, and then glues.
TEST_F(GlueRun, AGlueWaitsForAReaderThatMayNotWriteTheFolder) {
    if (!harness::under_wine()) GTEST_SKIP() << "sharing modes are a Windows matter, tested under Wine";
    const model::Resources resources{{0, {{0, "sound"}}}};
    put_resources(resources);
    const Snapshot before = harness::snapshot(dir.path);
    auto holder = std::make_unique<harness::HeldOpen>(dir.path, ".", "rd");
    ASSERT_TRUE(holder->held()) << "the helper did not start";
    std::atomic<bool> finished{false};
    RunResult result;
    std::thread glue([&] {
        result = run();
        finished = true;
    });
    // Well past a second after Wine has started it: the glue says that it
    // waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const bool finished_while_held = finished;
    Snapshot while_held = harness::snapshot(dir.path);
    holder.reset();
    glue.join();
    EXPECT_FALSE(finished_while_held) << "the glue did not wait for the reader";
    ASSERT_EQ(while_held.count(".tessvane-lock"), 1U) << "the waiting glue holds no lock file";
    EXPECT_EQ(while_held[".tessvane-lock"].type, 'f');
    EXPECT_EQ(while_held[".tessvane-lock"].content, "");
    while_held.erase(".tessvane-lock");
    EXPECT_EQ(harness::describe_difference(before, while_held), "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, harness::as_printed(model::complete_output()));
    EXPECT_EQ(result.err,
              harness::as_printed("tessvane: waiting for another run in this folder to finish (at most 10 seconds)\n"));
    Snapshot expected = before;
    for (const auto& [name, content] : model::expected_outputs(resources)) {
        EXPECT_TRUE(harness::read_file(dir.at(name)) == content) << name;
        expected[name] = harness::snapshot(dir.path)[name];
    }
    EXPECT_EQ(harness::describe_difference(expected, harness::snapshot(dir.path)), "");
}

// On Windows every folder a file set uses is held so that no other
// program can move or remove it while the set holds it: the folder above an existing target and that
// target, the folder above a new target, a folder the set made, and the
// staging folder. Each is tried in process (held_folders) while the set
// holds it, and the set still commits its file at its target. And the
// names in those folders go through them, not through paths: with the
// working folder changed under the set's relative paths to a decoy of
// the same folders, the file still lands where the set looked.
TEST_F(GlueRun, NoProgramMovesOrRemovesAFolderThatAFileSetHoldsAndItsNamesGoThroughIt) {
    if (!harness::under_wine()) GTEST_SKIP() << "sharing modes are a Windows matter, tested under Wine";
    const char* helper = std::getenv("TESSVANE_HELD_FOLDERS_BIN");
    ASSERT_NE(helper, nullptr) << "run-under-wine.sh names the helper in TESSVANE_HELD_FOLDERS_BIN";
    RunOptions options;
    options.tool = helper;
    const RunResult result = run(options);
    EXPECT_EQ(result.exit_code, 0);
    const char* const rows[] = {"the folder above an existing target", "an existing target",
                                "the folder above a new target", "a folder the set made", "the staging folder"};
    std::string expected;
    for (const char* row : rows) {
        expected += std::string(row) +
                    ": moving it refused as in use, removing it refused as in use; committed, the file at its target\n";
    }
    expected += "the working folder, changed: committed, the file in the folders the set opened\n";
    EXPECT_EQ(result.out, harness::as_printed(expected));
    EXPECT_EQ(result.err, "");
    const Snapshot after = harness::snapshot(dir.path);
    std::string names;
    for (const auto& [name, state] : after) {
        names += name + (state.type == 'f' ? " " + state.content : "") + "\n";
    }
    std::string wanted;
    for (const char* row : {"row1", "row2", "row3", "row4", "row5"}) {
        const bool made = row[3] > '2';  // rows 3 to 5 make home/a/out
        const std::string out = std::string(row) + (made ? "/home/a/out" : "/home/out");
        wanted += std::string(row) + "\n" + row + "/home\n" + (made ? std::string(row) + "/home/a\n" : "") + out +
                  "\n" + out + "/SOUND.0 new bytes\n";
    }
    wanted = "decoy\ndecoy/row6\ndecoy/row6/home\ndecoy/row6/home/a\ndecoy/row6/home/a/out\n" + wanted +
             "row6\nrow6/home\nrow6/home/a\nrow6/home/a/out\nrow6/home/a/out/SOUND.0 new bytes\n";
    EXPECT_EQ(names, wanted);
}

// On Windows, a resource that another program holds open and lets no one
// read is not absent, as one this user may not read is: the run fails at
// its kind with the system's reason, and the earlier set stays. Held with
// read sharing, it is glued.
TEST_F(GlueRun, AResourceAnotherProgramHoldsUnreadableFailsTheRun) {
    if (!harness::under_wine()) GTEST_SKIP() << "sharing modes are a Windows matter, tested under Wine";
    const model::Resources resources{{0, {{0, "sound"}}}, {1, {{2, "picture"}}}, {3, {{1, "logic"}}}};
    // With the earlier set's own resources, which stay beside them.
    const model::Resources all{
        {0, {{0, "sound"}, {1, "old sound"}}}, {1, {{2, "picture"}}}, {3, {{0, "old logic"}, {1, "logic"}}}};
    for (const char* sharing : {"", "r"}) {
        SCOPED_TRACE(std::string("held with sharing \"") + sharing + "\"");
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        put_resources(resources);
        const harness::HeldOpen holder(dir.path, "PICTURE.2", sharing);
        ASSERT_TRUE(holder.held()) << "the helper did not start";
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = run();
        if (*sharing == '\0') {
            expect_failed(result, before, model::failed_output(1, "Error.\nCould not read data from file.\n"),
                          "tessvane: PICTURE.2: Sharing violation\n");
        } else {
            expect_complete(result, before, all);
        }
    }
}

// In a directory that is sticky and writable by all, like /tmp, another
// user's link or file is not followed or replaced (the kernel's rule for
// protected links and files, whatever the machine's setting): root would
// otherwise overwrite a file of that user's choosing. The links of the
// running user and of the directory's owner are still followed.
TEST_F(GlueRun, ASharedDirectoryCannotSteerTheRun) {
    SKIP_UNDER_WINE("sticky directories and owners are a POSIX matter");
    if (geteuid() != 0 && harness::in_ci()) FAIL() << "CI runs as root";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant files as another user";
    constexpr uid_t OTHER = 65534;
    const struct {
        const char* what;
        const char* output;  // what is planted
        bool link;           // a link to the file elsewhere, else a regular file
        uid_t owner;         // of what is planted
        uid_t directory_owner;
        bool followed;        // the run succeeds, through the link
        std::string failure;  // else
        mode_t directory_mode = 01777;
    } cases[] = {
        {"another user's link as VOL.0", "VOL.0", true, OTHER, 0, false, model::banner() + "Could not open VOL.0\n"},
        {"another user's link as SNDDIR", "SNDDIR", true, OTHER, 0, false,
         model::failed_output(0, "Error.\nCould not glue SNDDIR.\n")},
        {"another user's VOL.0 with every mode bit", "VOL.0", false, OTHER, 0, false,
         model::banner() + "Could not open VOL.0\n"},
        {"a link of the running user's", "VOL.0", true, 0, 0, true, ""},
        {"a link of the directory's owner", "LOGDIR", true, OTHER, OTHER, true, ""},
        // Sticky, but others may not write in it: not shared, nobody could
        // have planted the link but those trusted already.
        {"another user's link in a sticky folder others may not write", "VOL.0", true, OTHER, 0, true, "", 01755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir shared;
        harness::ScratchDir elsewhere;
        std::swap(dir.path, shared.path);
        put("SOUND.0", "sound");
        const std::string victim = elsewhere.at("victim");
        harness::write_file(victim, "precious");
        const std::string planted = dir.at(c.output);
        if (c.link) {
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        } else {
            harness::write_file(planted, "planted");
            ASSERT_EQ(chmod(planted.c_str(), 06777), 0);
        }
        ASSERT_EQ(lchown(planted.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chown(dir.path.c_str(), c.directory_owner, c.directory_owner), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), c.directory_mode), 0);
        const Snapshot before = harness::snapshot(dir.path);
        const Snapshot victim_before = harness::snapshot(elsewhere.path);
        const RunResult result = run();
        if (c.followed) {
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.out, model::complete_output());
            EXPECT_EQ(result.err, "");
            EXPECT_NE(harness::read_file(victim), "precious") << "the link was not followed";
        } else {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, c.failure);
            EXPECT_EQ(result.err, std::string("tessvane: ") + c.output +
                                      ": it is another user's link or file in a shared directory\n"
                                      "tessvane: the earlier set is kept\n");
            EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
            EXPECT_EQ(harness::describe_difference(victim_before, harness::snapshot(elsewhere.path)), "");
        }
        ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
        std::swap(dir.path, shared.path);
    }
}

// Names of temporaries carry a random part: files planted under the names
// that the next process numbers would have given do not stop a run, and
// are not touched.
TEST_F(GlueRun, FilesPlantedUnderPredictedNamesAreHarmless) {
    SKIP_UNDER_WINE("process numbers are tested natively");
    long last = 0;
    std::istringstream(harness::read_file("/proc/sys/kernel/ns_last_pid")) >> last;
    for (long pid = last + 1; pid <= last + 40; ++pid) {
        for (int count = 1; count <= 100; ++count) {
            put(".tessvane-" + std::to_string(pid) + "-" + std::to_string(count) + "-VOL.0", "planted");
        }
    }
    put("SOUND.0", "sound");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, {{0, {{0, "sound"}}}});
}

// A resource file that is there but that this user may not read fails
// the run, naming it with the system's reason, and the earlier set stays:
// a glue that left it out would say it succeeded without it. A variant of
// its name in another letter case never takes its place.
TEST_F(GlueRun, AnUnreadableResourceFailsTheRunAndTheEarlierSetStays) {
    NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM();
    const struct {
        const char* what;
        const char* unreadable;
        int kind;             // where the run stops
        const char* variant;  // a readable name of it in another letter case; none if empty
    } cases[] = {
        {"a sound", "SOUND.1", 0, ""},
        // (A Windows folder holds one of two names that differ only in case.)
        {"a logic resource beside a readable variant of its name", "LOGIC.4", 3, "logic.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.variant != '\0' && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        put_earlier_set();
        for (const char* name : OUTPUT_NAMES) {
            ASSERT_EQ(chmod(dir.at(name).c_str(), 0666), 0);  // the user's to replace
        }
        put("SOUND.0", "readable");
        put(c.unreadable, "secret");
        ASSERT_EQ(chmod(dir.at(c.unreadable).c_str(), 0200), 0);
        if (*c.variant != '\0') {
            put(c.variant, "readable variant");
        }
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.unprivileged = true;
        expect_failed(run(options), before, model::failed_output(c.kind, "Error.\nCould not read data from file.\n"),
                      std::string("tessvane: ") + c.unreadable + ": " +
                          (harness::under_wine() ? "Access denied" : "Permission denied") + "\n" +
                          (*c.variant != '\0' ? std::string("tessvane: '") + c.variant +
                                                    "' was left out: " + c.unreadable + " is taken\n"
                                              : std::string()));
    }
}

// Both streams in one pipe, as in a log: each line on standard error comes
// where it was written, after the report's lines before it (a note on what
// was left out after the report; the wait for a lock after the banner).
TEST_F(GlueRun, InOneLogTheLinesComeInTheOrderTheyWereWritten) {
    const struct {
        const char* what;
        bool lock_held;  // for a second and a half
        std::string log;
    } cases[] = {
        {"a name left out", false,
         model::complete_output() + "tessvane: 'SOUND.007' was left out: a resource number has no leading zeros\n"},
        {"a wait for the lock", true,
         model::banner() + "tessvane: waiting for another run in this folder to finish (at most 10 seconds)\n" +
             model::complete_output().substr(model::banner().size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lock_held && harness::under_wine()) {
            continue;  // the wait is the same code; holding a Windows lock file takes a helper
        }
        const harness::FolderInPlace row(dir.path);
        put("SOUND.0", "sound");
        if (!c.lock_held) {
            put("SOUND.007", "x");
        }
        std::thread letting_go;
        if (c.lock_held) {
            const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            letting_go = std::thread([held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                close(held);
            });
        }
        RunOptions options;
        const std::string tool = (harness::under_wine() ? "wine '" : "'") + harness::tool_path() + "'";
        options.command = {"sh", "-c", tool + " 2>&1"};
        const RunResult result = run(options);
        if (letting_go.joinable()) {
            letting_go.join();
        }
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(c.log));
    }
}

// The earlier set must survive every failure untouched.
TEST_F(GlueRun, FailuresPrintTheirMessageExitOneAndTouchNothing) {
    const struct {
        const char* what;
        bool linux_only;
        std::function<void(GlueRun&)> arrange;
        std::string output;
        std::string err;
    } cases[] = {
        {"VOL.0 is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("VOL.0").c_str(), 0755), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is a directory\n"},
        {"PICDIR is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("PICDIR").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("PICDIR").c_str(), 0755), 0);
         },
         model::failed_output(1, "Error.\nCould not glue PICDIR.\n"), "tessvane: PICDIR: it is a directory\n"},
        {"LOGDIR is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("LOGDIR").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("LOGDIR").c_str(), 0755), 0);
         },
         model::failed_output(3, "Error.\nCould not glue LOGDIR.\n"), "tessvane: LOGDIR: it is a directory\n"},
        {"a resource of 65536 bytes", false, [](GlueRun& t) { t.put("PICTURE.3", filled(65536, 1)); },
         model::failed_output(1, "Error.\nPICTURE.3 is larger than 65535 bytes.\n"), ""},
        {"a large resource named in lower case", false, [](GlueRun& t) { t.put("view.9", filled(70000, 2)); },
         model::failed_output(2, "Error.\nview.9 is larger than 65535 bytes.\n"), ""},
        {"two variants and no exact name", true,
         [](GlueRun& t) {
             t.put("Sound.3", "a");
             t.put("sound.3", "b");
         },
         model::failed_output(0, "Error.\nSeveral files could be SOUND.3: Sound.3, sound.3.\n"), ""},
        {"a symlinked output whose target directory is missing", true,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VIEWDIR").c_str()), 0);
             ASSERT_EQ(symlink("missing/VIEWDIR", t.dir.at("VIEWDIR").c_str()), 0);
         },
         model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n"),
         "tessvane: VIEWDIR: its links lead nowhere, or round in a circle\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linux_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.output, c.err);
    }
}

// A resource past 32 bits of size is refused, however its low 32 bits
// read: 4 GiB and one byte would pass as one byte, 4 GiB and 65,535 as a
// full record. Sparse, so that the test writes nothing of it.
TEST_F(GlueRun, AResourcePast32BitsOfSizeIsRefused) {
    for (const long long size : {4294967297LL, 4294967296LL + 65535}) {
        SCOPED_TRACE(size);
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        std::map<std::string, std::string> earlier;
        for (const char* name : OUTPUT_NAMES) {
            earlier[name] = harness::read_file(dir.at(name));
        }
        put("SOUND.2", "");
        ASSERT_EQ(truncate(dir.at("SOUND.2").c_str(), size), 0);
        const RunResult result = run();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out,
                  harness::as_printed(model::failed_output(0, "Error.\nSOUND.2 is larger than 65535 bytes.\n")));
        for (const char* name : OUTPUT_NAMES) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == earlier[name]) << name << " changed";
        }
        EXPECT_FALSE(any_name(dir.path, [](const std::string& name) { return name.find(".tessvane-") == 0; }))
            << "a temporary stayed";
        ASSERT_EQ(unlink(dir.at("SOUND.2").c_str()), 0);
    }
}

TEST_F(GlueRun, VolumeFullIsRefusedPastByte1048575) {
    // Fifteen records of 65,540 bytes and one of 65,475 end at 1,048,575:
    // a record may start there, and the one after it may not.
    model::Resources resources;
    for (int number = 0; number < 15; ++number) {
        resources[0][number] = filled(65535, static_cast<unsigned>(number));
    }
    resources[0][15] = filled(65470, 99);
    resources[1][0] = "last";
    put_resources(resources);
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, resources);
    EXPECT_EQ(harness::read_file(dir.at("PICDIR")).substr(0, 3), bytes({0x0F, 0xFF, 0xFF}));

    put("Picture.1", "one too many");
    const Snapshot full = harness::snapshot(dir.path);
    expect_failed(run(), full,
                  model::failed_output(1, "Error.\nVOL.0 is full: Picture.1 would start past byte 1048575.\n"));

    // One byte less in SOUND.15 and the picture would start at exactly
    // 1,048,576, the first position an entry cannot hold.
    const harness::FolderInPlace at_the_edge_folder(dir.path);
    resources[0][15] = filled(65471, 99);
    put_resources(resources);
    const Snapshot at_the_edge = harness::snapshot(dir.path);
    expect_failed(run(), at_the_edge,
                  model::failed_output(1, "Error.\nVOL.0 is full: PICTURE.0 would start past byte 1048575.\n"));
}

// A disk that is full before the first write: the output whose bytes go
// first is the one named. The volume goes out a block of 65,536 bytes at a
// time and each directory file whole as its kind ends, so a first kind
// that fills exactly one block leaves its directory file first; one byte
// more sends the volume's block first.
TEST_F(GlueRun, ADiskFullAtTheFirstWriteNamesTheOutputThatWentFirst) {
    if (geteuid() != 0 && harness::in_ci()) FAIL() << "CI runs as root";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system of its own";
    const struct {
        const char* folder;
        std::size_t sound_size;  // with its 5-byte header, the volume's bytes of the first kind
        const char* output;
    } cases[] = {
        {"one_block", 65531, "SNDDIR"},
        {"one_byte_more", 65532, "VOL.0"},
    };
    const std::string reason = harness::under_wine() ? "Disk full" : "No space left on device";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The folder is a small disk of its own, filled up once the
        // resources are on it.
        const std::string folder = dir.at(c.folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(std::system(("mount -t tmpfs -o size=1m tmpfs '" + folder + "'").c_str()), 0);
        struct Unmount {
            std::string path;
            ~Unmount() { static_cast<void>(std::system(("umount '" + path + "'").c_str())); }
        } unmount{folder};
        harness::write_file(folder + "/SOUND.0", filled(c.sound_size, 7));
        harness::write_file(folder + "/PICTURE.0", "picture");
        const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(close(filler), 0);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = harness::run_tool(folder);
        expect_failed(result, before,
                      model::failed_output(0, std::string("Error.\nCould not write data to ") + c.output + ".\n"),
                      std::string("tessvane: ") + c.output + ": " + reason + "\n");
    }
}

TEST_F(GlueRun, OutputsThisUserMayNotWriteAreRefused) {
    NEEDS_UNPRIVILEGED_USER();
    const struct {
        const char* what;
        std::function<void(GlueRun&)> arrange;
        std::string output;
        std::string err;
        bool set_seen = true;  // the earlier set kept, as the last line says
    } cases[] = {
        {"read-only VOL.0", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.at("VOL.0").c_str(), 0444), 0); },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: this user may not write it\n"},
        {"read-only VIEWDIR", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.at("VIEWDIR").c_str(), 0444), 0); },
         model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n"),
         "tessvane: VIEWDIR: this user may not write it\n"},
        {"a directory the user may not write in", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.path.c_str(), 0555), 0); },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: Permission denied\n"},
        // Never locked, the set was never looked at: all the run knows is
        // that it wrote nothing.
        {"a directory the user may not read", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.path.c_str(), 0333), 0); },
         model::banner() + "Error.\nCould not lock the directory.\n",
         "tessvane: the directory's lock: Permission denied\ntessvane: nothing was written\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        put_earlier_set();
        put("SOUND.9", "new");
        for (const char* name : OUTPUT_NAMES) {
            ASSERT_EQ(chmod(dir.at(name).c_str(), 0666), 0);
        }
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.unprivileged = true;
        expect_failed(run(options), before, c.output, c.err, c.set_seen);
    }
}

// Windows: an output with the read-only attribute (Wine gives it to a file
// no one may write) is refused, never moved over, whoever runs the glue;
// POSIX refuses by the user's rights, above.
TEST_F(GlueRun, ReadOnlyOutputsAreRefusedOnWindows) {
    if (!harness::under_wine()) GTEST_SKIP() << "the read-only attribute is Windows's, tested under Wine";
    const struct {
        const char* output;
        std::string out;
    } cases[] = {
        {"VOL.0", model::banner() + "Could not open VOL.0\n"},
        {"VIEWDIR", model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        put("SOUND.9", "new");
        ASSERT_EQ(chmod(dir.at(c.output).c_str(), 0444), 0);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.out, std::string("tessvane: ") + c.output + ": this user may not write it\n");
    }
}

TEST_F(GlueRun, StandardOutputThatCannotBeWrittenChangesNothing) {
    SKIP_UNDER_WINE("closed pipes and /dev/full are tested natively");
    const model::Resources resources{{0, {{0, "s"}}}, {3, {{9, "l"}}}};
    put_resources(resources);
    const model::Outputs expected = model::expected_outputs(resources);
    for (const bool closed_pipe : {true, false}) {
        SCOPED_TRACE(closed_pipe ? "closed pipe" : "/dev/full");
        for (const char* name : OUTPUT_NAMES) {
            unlink(dir.at(name).c_str());
        }
        RunOptions options;
        options.stdout_closed_pipe = closed_pipe;
        options.stdout_path = closed_pipe ? "" : "/dev/full";
        const RunResult result = run(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "");
        for (const auto& [name, content] : expected) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == content) << name;
        }
    }
}

// Each message reaches a console as soon as it is printed, in one write;
// into a pipe the whole report goes in one write at the end.
TEST_F(GlueRun, EachMessageIsFlushedAtOnceOnAConsole) {
    SKIP_UNDER_WINE("Wine adds escape codes on a terminal");
    if (const std::string why = harness::missing_tools({"script", "strace"}, "bsdutils, strace"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string log = dir.at("writes.log");
    const std::string traced = "strace -qq -s 1000 -o " + log + " -e trace=write -e signal=none ";
    // The writes to standard output, one a line, as strace shows them.
    const auto stdout_writes = [&] {
        std::string writes;
        std::istringstream lines(harness::read_file(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("write(1, ", 0) == 0) {
                writes += line.substr(9, line.rfind("\", ") - 8) + "\n";
            }
        }
        unlink(log.c_str());
        return writes;
    };

    RunOptions console;
    console.environment = {harness::no_leak_check()};
    console.command = {"script", "-q", "-e", "-c", traced + harness::tool_path(), "/dev/null"};
    const RunResult result = run(console);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(stdout_writes(),
              "\"Tessvane Version 0.01\\nGlues resource files into one volume and its four directory "
              "files.\\n\\n\"\n"
              "\"Glueing SNDDIR...\"\n"
              "\"Done!\\nGlueing PICDIR...\"\n"
              "\"Done!\\nGlueing VIEWDIR...\"\n"
              "\"Done!\\nGlueing LOGDIR...\"\n"
              "\"Done!\\n\\nNew VOL.0 file glued.\\n\"\n");
    std::string crlf;  // the terminal turns each line end into CR LF
    for (const char letter : model::complete_output()) {
        crlf += letter == '\n' ? "\r\n" : std::string(1, letter);
    }
    EXPECT_EQ(result.out, crlf);

    RunOptions piped;
    piped.environment = {harness::no_leak_check()};
    piped.prefix = {"strace", "-qq", "-s", "1000", "-o", log, "-e", "trace=write", "-e", "signal=none"};
    EXPECT_EQ(run(piped).out, model::complete_output());
    EXPECT_EQ(stdout_writes(),
              "\"Tessvane Version 0.01\\nGlues resource files into one volume and its four directory "
              "files.\\n\\nGlueing SNDDIR...Done!\\nGlueing PICDIR...Done!\\nGlueing VIEWDIR...Done!\\n"
              "Glueing LOGDIR...Done!\\n\\nNew VOL.0 file glued.\\n\"\n");
}

}  // namespace

namespace {

// Two outputs that are one file, or an output that is one of the inputs,
// whatever the links: refused with that output's failure before anything
// is made, and nothing touched.
TEST_F(GlueRun, OutputsThatAreOneFileOrAnInputAreRefused) {
    const struct {
        const char* what;
        std::function<void(GlueRun&)> plant;
        std::string out;
        std::string err;
        // Wine shows a link made on the Linux side as the file it leads to.
        bool posix_only = false;
    } cases[] = {
        {"SNDDIR a symbolic link to VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SNDDIR").c_str()), 0);
             ASSERT_EQ(symlink("VOL.0", t.dir.at("SNDDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue SNDDIR.\n",
         "tessvane: SNDDIR: it is one file with another output\n"},
        {"SNDDIR a hard link of VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SNDDIR").c_str()), 0);
             ASSERT_EQ(link(t.dir.at("VOL.0").c_str(), t.dir.at("SNDDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue SNDDIR.\n",
         "tessvane: SNDDIR: it is one file with another output\n"},
        {"VOL.0 and PICDIR links to one file elsewhere",
         [](GlueRun& t) {
             ASSERT_EQ(mkdir(t.dir.at("elsewhere").c_str(), 0755), 0);
             t.put("elsewhere/file", "shared");
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("elsewhere/file", t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(unlink(t.dir.at("PICDIR").c_str()), 0);
             ASSERT_EQ(symlink("./elsewhere/file", t.dir.at("PICDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue PICDIR.\n",
         "tessvane: PICDIR: it is one file with another output\n"},
        {"VOL.0 a symbolic link to the input SOUND.1",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("SOUND.1", t.dir.at("VOL.0").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n"},
        {"VOL.0 a hard link of the input SOUND.1",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(link(t.dir.at("SOUND.1").c_str(), t.dir.at("VOL.0").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n"},
        // A resource that leads to an output: found before any temporary.
        {"the input SOUND.1 a symbolic link to VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SOUND.1").c_str()), 0);
             ASSERT_EQ(symlink("VOL.0", t.dir.at("SOUND.1").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n", true},
        {"the input LOGIC.0 a symbolic link to PICDIR",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("LOGIC.0").c_str()), 0);
             ASSERT_EQ(symlink("PICDIR", t.dir.at("LOGIC.0").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue PICDIR.\n",
         "tessvane: PICDIR: it is one of the files this run reads\n", true},
        {"LOGDIR a link, two hops, to the input sound.1",
         [](GlueRun& t) {
             ASSERT_EQ(rename(t.dir.at("SOUND.1").c_str(), t.dir.at("sound.1").c_str()), 0);
             ASSERT_EQ(symlink("sound.1", t.dir.at("hop").c_str()), 0);
             ASSERT_EQ(unlink(t.dir.at("LOGDIR").c_str()), 0);
             ASSERT_EQ(symlink("hop", t.dir.at("LOGDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue LOGDIR.\n",
         "tessvane: LOGDIR: it is one of the files this run reads\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        c.plant(*this);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.out, c.err);
    }
}

// A resource name that is a link to a FIFO, a device or a socket, or to
// itself, is absent, and is never opened: a FIFO's waiting writer shows
// whether anyone opened it.
TEST_F(GlueRun, ResourcesThatAreNotRegularFilesAreNeverOpened) {
    SKIP_UNDER_WINE("FIFOs and devices are a POSIX matter");
    const harness::WatchedFifo fifo(dir.at("fifo"));
    ASSERT_EQ(symlink("fifo", dir.at("SOUND.0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.at("PICTURE.0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.at("VIEW.0").c_str()), 0);
    ASSERT_EQ(symlink("LOGIC.0", dir.at("LOGIC.0").c_str()), 0);
    put("SOUND.1", "a sound");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, {{0, {{1, "a sound"}}}});
    EXPECT_FALSE(fifo.opened()) << "the FIFO behind SOUND.0 was opened";
}

}  // namespace

namespace {

// An ordinary user's replaced file keeps its group, even where a new file
// would get another (a set-group-ID directory), when the group is one the
// user may give: the user's own file's, or a group the user is in. Another
// group cannot be given, and the file gets what a plain create gives.
// Only root may give a file away: the new file is the runner's.
TEST_F(GlueRun, AnOrdinaryUsersReplacedFileKeepsItsGroup) {
    NEEDS_UNPRIVILEGED_USER();
    constexpr unsigned NOBODY = 65534;
    constexpr unsigned OTHER_USER = 1234;
    constexpr unsigned RUNNERS_GROUP = 4242;
    constexpr unsigned NOT_RUNNERS_GROUP = 5555;
    constexpr unsigned DIRECTORY_GROUP = 100;
    const struct {
        const char* what;
        unsigned owner;
        unsigned group;
        unsigned kept_group;
    } cases[] = {
        {"the runner's own file", NOBODY, NOBODY, NOBODY},
        {"another user's, in a group of the runner's", OTHER_USER, RUNNERS_GROUP, RUNNERS_GROUP},
        {"another user's, in a group not the runner's", OTHER_USER, NOT_RUNNERS_GROUP, DIRECTORY_GROUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chown(dir.path.c_str(), 0, DIRECTORY_GROUP), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), 02777), 0);
        put("SOUND.0", "sound");
        put("VOL.0", "earlier");
        ASSERT_EQ(chown(dir.at("VOL.0").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(dir.at("VOL.0").c_str(), 0666), 0);
        RunOptions options;
        options.unprivileged = true;
        options.groups = std::to_string(RUNNERS_GROUP);
        const RunResult result = run(options);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        const Snapshot after = harness::snapshot(dir.path);
        EXPECT_EQ(after.at("VOL.0").owner, NOBODY);
        EXPECT_EQ(after.at("VOL.0").group, c.kept_group);
        EXPECT_EQ(after.at("VOL.0").mode, 0666U);
        EXPECT_EQ(after.at("SNDDIR").group, DIRECTORY_GROUP) << "a new file gets what a plain create gives";
        ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    }
}

}  // namespace

namespace {

// Outputs that are links into one folder reached under two names: the
// folder is locked once, so the run never waits for itself.
TEST_F(GlueRun, OneFolderUnderTwoNamesIsLockedOnce) {
    SKIP_UNDER_WINE("Wine shows a link to a file not there yet as nothing at all");
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub/view.dir", dir.at("VIEWDIR").c_str()), 0);
    ASSERT_EQ(symlink("./sub/../sub/logic.dir", dir.at("LOGDIR").c_str()), 0);
    ASSERT_EQ(symlink(dir.at("sub").c_str(), dir.at("again").c_str()), 0);
    ASSERT_EQ(symlink("again/picture.dir", dir.at("PICDIR").c_str()), 0);
    put("VIEW.1", "a view");
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the run waited for itself";
    EXPECT_EQ(result.exit_code, 0) << result.out;
    const model::Outputs outputs = model::expected_outputs({{2, {{1, "a view"}}}});
    EXPECT_EQ(harness::read_file(dir.at("sub/view.dir")), outputs.at("VIEWDIR"));
    EXPECT_EQ(harness::read_file(dir.at("sub/logic.dir")), outputs.at("LOGDIR"));
    EXPECT_EQ(harness::read_file(dir.at("sub/picture.dir")), outputs.at("PICDIR"));
}

}  // namespace

namespace {

// A glue in a folder whose name is not ASCII.
TEST_F(GlueRun, GluesInAFolderWhoseNameIsNotAscii) {
    const std::string folder = dir.at("\xE6\x97\xA5\xE6\x9C\xAC-\xC3\xBC");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    harness::write_file(folder + "/SOUND.0", "sound");
    const RunResult result = harness::run_tool(folder);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, harness::as_printed(model::complete_output()));
    for (const auto& [name, content] : model::expected_outputs({{0, {{0, "sound"}}}})) {
        EXPECT_TRUE(harness::read_file(folder + "/" + name) == content) << name;
    }
}

}  // namespace

namespace {

// Outputs with more than one name, or that are links, on every system the
// tools run on (under Wine, links made on the Unix side of its Z: drive):
// every name of a hard-linked file shows the new bytes, and a link keeps
// leading to the file it led to, which is replaced.
TEST_F(GlueRun, LinkedOutputsOnEverySystem) {
    const model::Resources resources{{0, {{0, "sound"}}}};
    const std::string volume = model::expected_outputs(resources).at("VOL.0");
    put_resources(resources);
    put("VOL.0", "earlier volume");
    ASSERT_EQ(link(dir.at("VOL.0").c_str(), dir.at("second-name").c_str()), 0);
    struct stat status {};
    ASSERT_EQ(mkdir(dir.at("elsewhere").c_str(), 0755), 0);
    put("elsewhere/pictures", "earlier pictures");
    ASSERT_EQ(symlink("elsewhere/pictures", dir.at("PICDIR").c_str()), 0);
    // A link to the same name in another letter case, in a folder that
    // tells case apart (as Wine's does): a link all the same.
    put("snddir", "earlier sounds");
    ASSERT_EQ(symlink("snddir", dir.at("SNDDIR").c_str()), 0);
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    ASSERT_EQ(lstat(dir.at("SNDDIR").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link to a case variant was replaced by a file";
    EXPECT_EQ(harness::read_file(dir.at("snddir")), model::expected_outputs(resources).at("SNDDIR"));
    EXPECT_TRUE(harness::read_file(dir.at("VOL.0")) == volume);
    EXPECT_TRUE(harness::read_file(dir.at("second-name")) == volume) << "the other name kept the earlier bytes";
    ASSERT_EQ(lstat(dir.at("PICDIR").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(harness::read_file(dir.at("elsewhere/pictures")), model::empty_directory());
    Snapshot after = harness::snapshot(dir.path);
    for (const auto& [name, state] : after) {
        EXPECT_EQ(name.find(".tessvane-"), std::string::npos) << name << " was left behind";
    }
}

// A Windows command under Wine in the test's folder, for its output.
std::string wine_output(const std::string& folder, const std::vector<std::string>& command) {
    RunOptions options;
    options.command = {"wine"};
    options.command.insert(options.command.end(), command.begin(), command.end());
    std::string out = harness::run_tool(folder, options).out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

// The attributes Windows keeps beside a file's bytes: a replaced file
// keeps its system and hidden bits, as writing in place would: VOL.0 of a
// glue, named by its path in the working folder, and a file of -o, named
// through the folder the reader holds.
TEST_F(GlueRun, HiddenAndSystemAttributesAreKept) {
    if (!harness::under_wine()) GTEST_SKIP() << "file attributes are a Windows matter, tested under Wine";
    put("SOUND.0", "sound");
    put("VOL.0", "earlier volume");
    // Marks `name` hidden and system, and gives what attrib says of it.
    const auto mark = [&](const std::string& name) {
        wine_output(dir.path, {"attrib", "+s", "+h", name});
        const std::string marked = wine_output(dir.path, {"attrib", name});
        // Wine keeps what its file system can hold of the two, at least one.
        EXPECT_NE(marked.substr(0, 10).find_first_of("SH"), std::string::npos) << marked;
        return marked;
    };
    const std::string volume = mark("VOL.0");
    const RunResult result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(wine_output(dir.path, {"attrib", "VOL.0"}), volume);
    EXPECT_TRUE(harness::read_file(dir.at("VOL.0")) == model::expected_outputs({{0, {{0, "sound"}}}}).at("VOL.0"));

    RunOptions reader;
    reader.tool = harness::unglue_path();
    reader.arguments = {"-q", "-d", "out"};
    ASSERT_EQ(run(reader).exit_code, 0);
    put("out/SOUND.0", "changed by the user");
    const std::string extracted = mark("out\\SOUND.0");
    reader.arguments = {"-q", "-o", "-d", "out"};
    EXPECT_EQ(run(reader).exit_code, 0);
    EXPECT_EQ(wine_output(dir.path, {"attrib", "out\\SOUND.0"}), extracted);
    EXPECT_EQ(harness::read_file(dir.at("out/SOUND.0")), "sound");
}

// Leaves in `folder` a lock file of another user's, with `mode`, as a run
// of theirs cut off by a power failure would, in a folder anyone may write.
void leave_another_users_lock_file(const std::string& folder, mode_t mode) {
    constexpr uid_t ANOTHER_USER = 4242;
    const std::string lock = folder + "/.tessvane-lock";
    harness::write_file(lock, "");
    ASSERT_EQ(chown(lock.c_str(), ANOTHER_USER, ANOTHER_USER), 0);
    ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
}

// A folder where no lock can be had, for an ordinary user with a Wine
// prefix of their own: one the user may not write in, a read-only lock
// file left behind, another user's lock file that no run holds, and a
// folder named as the lock file. Each fails at once, touching nothing;
// only a lock really held is waited for.
TEST_F(GlueRun, AFolderThatCannotBeLockedFailsAtOnce) {
    NEEDS_UNPRIVILEGED_USER_UNDER_WINE();
    const struct {
        const char* what;
        std::function<void(const std::string&)> arrange;
    } cases[] = {
        {"a folder the user may not write in",
         [](const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0555), 0); }},
        {"a read-only lock file left behind",
         [](const std::string& folder) {
             harness::write_file(folder + "/.tessvane-lock", "");
             ASSERT_EQ(chmod((folder + "/.tessvane-lock").c_str(), 0444), 0);
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         }},
        {"a folder named as the lock file",
         [](const std::string& folder) {
             ASSERT_EQ(mkdir((folder + "/.tessvane-lock").c_str(), 0755), 0);
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         }},
        // Held by no run: only its owner could remove it.
        {"another user's lock file left behind, readable",
         [](const std::string& folder) { leave_another_users_lock_file(folder, 0644); }},
        {"another user's lock file left behind, unreadable",
         [](const std::string& folder) { leave_another_users_lock_file(folder, 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir folder;
        harness::write_file(folder.at("SOUND.0"), "sound");
        harness::write_file(folder.at("VOL.0"), "earlier");
        ASSERT_EQ(chmod(folder.at("VOL.0").c_str(), 0666), 0);
        c.arrange(folder.path);
        const Snapshot before = harness::snapshot(folder.path);
        RunOptions options;
        options.unprivileged = true;
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = harness::run_tool(folder.path, options);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the run waited";
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, harness::as_printed(model::banner() + "Error.\nCould not lock the directory.\n"));
        EXPECT_EQ(result.err, harness::as_printed("tessvane: the directory's lock: Access denied\n"
                                                  "tessvane: nothing was written\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(folder.path)), "");
        ASSERT_EQ(chmod(folder.path.c_str(), 0700), 0);
    }
}

}  // namespace

namespace {

// A glue killed (SIGKILL; under Wine, the Windows program ended at once)
// at each of its steps: its flag made, its volume begun, its record being
// written, its record in place, and a moment into the moves. A reader then
// finds the earlier set or the new one, whole, and the next glue leaves
// the new set and no name of the dead run.
TEST_F(GlueRun, AGlueKilledAtEachStepLeavesOneSetThatTheNextRunFinishes) {
    model::Resources earlier;
    model::Resources later;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; number += 2) {
            earlier[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number));
            later[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number + 5000));
        }
    }
    const auto ends_with = [](const std::string& name, const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    const struct {
        const char* step;
        std::function<bool(const std::string&)> seen;
        int after_milliseconds;
    } steps[] = {
        {"the flag made", [](const std::string& name) { return name == ".tessvane-begun"; }, 0},
        {"the volume begun", [&](const std::string& name) { return ends_with(name, "-VOL.0"); }, 0},
        {"the record begun", [&](const std::string& name) { return ends_with(name, "-intent"); }, 0},
        {"the record in place", [](const std::string& name) { return name == ".tessvane-intent"; }, 0},
        {"a moment into the moves", [](const std::string& name) { return name == ".tessvane-intent"; }, 2},
    };
    int killed = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        const harness::FolderInPlace row(dir.path);
        put_resources(earlier);
        ASSERT_EQ(run().exit_code, 0);
        put_resources(later);
        std::vector<std::string> command{harness::tool_path()};
        if (harness::under_wine()) {
            command.insert(command.begin(), "wine");
        }
        const std::string folder = dir.path;
        std::chrono::steady_clock::time_point seen_at{};
        const RunResult ended = harness::signalled_when(folder, command, SIGKILL, [&] {
            if (seen_at == std::chrono::steady_clock::time_point{}) {
                if (!any_name(folder, step.seen)) {
                    return false;
                }
                seen_at = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - seen_at >= std::chrono::milliseconds(step.after_milliseconds);
        });
        killed += ended.signal == SIGKILL ? 1 : 0;
        RunOptions reader;
        reader.tool = harness::unglue_path();
        reader.arguments = {"-t"};
        const RunResult tested = run(reader);
        EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
        model::Outputs seen;
        for (const char* name : OUTPUT_NAMES) {
            seen[name] = harness::read_file(dir.at(name));
        }
        EXPECT_TRUE(seen == model::expected_outputs(earlier) || seen == model::expected_outputs(later))
            << "a mix of the two sets";
        const RunResult next = run();
        EXPECT_EQ(next.exit_code, 0) << next.err;
        for (const auto& [name, content] : model::expected_outputs(later)) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == content) << name;
        }
        EXPECT_FALSE(any_name(dir.path, [](const std::string& name) { return name.find(".tessvane-") == 0; }))
            << "a name of the dead run stayed";
    }
    // Most steps are seen before the run is over: the kill did land.
    EXPECT_GE(killed, 4);
}

// A folder at the name of the tools' flag (a user's, never one of ours):
// every glue says once that it is left as it is and what to do, glues,
// and leaves the folder and what it holds alone.
TEST_F(GlueRun, AFolderAtTheFlagsNameIsNamedAndLeftAlone) {
    ASSERT_EQ(mkdir(dir.at(".tessvane-begun").c_str(), 0755), 0);
    put(".tessvane-begun/notes", "the user's");
    put_resources({{0, {{1, "a sound"}}}});
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        const RunResult glued = run();
        EXPECT_EQ(glued.exit_code, 0);
        EXPECT_EQ(glued.out, harness::as_printed(model::complete_output()));
        EXPECT_EQ(glued.err, harness::as_printed("tessvane: .tessvane-begun is a directory, which this tool never "
                                                 "makes under such a name: it is left as it is. Remove or rename "
                                                 "it.\n"));
        EXPECT_EQ(harness::read_file(dir.at(".tessvane-begun/notes")), "the user's");
    }
}

// Ctrl-C at several points of a glue of a full set, over an earlier set
// and in a fresh folder: the exit status tells what is on disk. Ended by
// the break (0xC000013A, 58 as Wine reports it), every file is as it was;
// exit 0, the new set is in place.
TEST_F(GlueRun, CtrlCLeavesTheEarlierSetOrTheNewOneAndTheStatusSaysWhich) {
    if (!harness::under_wine()) GTEST_SKIP() << "the console's Ctrl-C is a Windows matter, tested under Wine";
    model::Resources resources;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; ++number) {
            resources[kind][number] = filled(200, static_cast<unsigned>(kind * 251 + number));
        }
    }
    constexpr int BREAK_STATUS = 0x3A;
    int broken = 0;
    int honoured = 0;
    for (const bool earlier : {false, true}) {
        for (const int milliseconds : {100, 200, 300, 400, 600, 900}) {
            SCOPED_TRACE((earlier ? "over an earlier set, " : "in a fresh folder, ") + std::to_string(milliseconds) +
                         " ms");
            const harness::FolderInPlace row(dir.path);
            put_resources(resources);
            if (earlier) {
                for (const char* name : OUTPUT_NAMES) {
                    put(name, std::string("earlier ") + name);
                }
            }
            const Snapshot before = harness::snapshot(dir.path);
            const RunResult run =
                harness::interrupted(dir.path, {"wine", harness::tool_path()}, std::chrono::milliseconds(milliseconds));
            const int status = run.exit_code;
            const Snapshot after = harness::snapshot(dir.path);
            // A break; or SIGINT before Wine had the program running, which
            // then never printed a line.
            if (status == BREAK_STATUS || status == -1 || run.out.empty()) {
                ++broken;
                // Ended by the break it had begun to report: the program's
                // own honouring of it, not Wine's start cut short.
                honoured += status == BREAK_STATUS && !run.out.empty() ? 1 : 0;
                EXPECT_EQ(harness::describe_difference(before, after), "");
            } else {
                EXPECT_EQ(status, 0);
                for (const auto& [name, content] : model::expected_outputs(resources)) {
                    EXPECT_TRUE(after.count(name) == 1 && after.at(name).content == content) << name;
                }
                for (const auto& [name, state] : after) {
                    EXPECT_EQ(name.find(".tessvane-"), std::string::npos) << name << " was left behind";
                }
            }
        }
    }
    EXPECT_GT(broken, 0) << "no break came in time: the test shows nothing";
    EXPECT_GT(honoured, 0) << "no running glue was ended by its break: Ctrl-C is ignored";
}

}  // namespace
