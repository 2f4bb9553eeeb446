// tessvane-unglue's NAME patterns, printing, replacing and skipping, the
// clashes of an extraction, and the ways a job fails on a set or a folder.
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
    put("SNDDIR", std::string(753, '?'));  // every entry names volume 3, which is not there: one line names them all
    const std::string lines = "VOL.3 is missing; SNDDIR entries 0 to 250 need it.\n";
    const RunResult tested = unglue({"-t"});
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_EQ(tested.out, harness::as_printed(lines + "Note: bytes 0 to 7 of VOL.0 belong to no record.\n"
                                                      "1 error in VOL.0, VOL.3 and their directory files.\n"));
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
    EXPECT_EQ(result.out,
              harness::as_printed("VOL.0 cannot be read: " + reason +
                                  "; SNDDIR entry 0 needs it.\n1 error in VOL.0 and its directory files.\n"));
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
        const std::string error = std::string(name) + " cannot be read: Sharing violation" +
                                  (name == std::string("VOL.0") ? "; SNDDIR entry 0 needs it." : ".");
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

}  // namespace unglue_tests
