// tessvane where systems differ: one folder under two names, names that
// are not ASCII, links and attributes on Windows, a folder that cannot
// be locked.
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

}  // namespace e2e_tests
