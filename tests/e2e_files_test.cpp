// tessvane and the files it replaces and the folders it works in: links,
// permission bits, attributes, hard links and mount points, files other
// programs hold, readers beside it, shared folders and planted names.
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

}  // namespace

}  // namespace e2e_tests
