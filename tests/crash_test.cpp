// kill -9 at every system call of a run that writes: a glue over an
// earlier set whose records start at the same places, an -o over an
// earlier extraction, and an extraction into a new folder. After each
// kill, what a reader sees is the earlier set or the new one, never a mix,
// and the next run leaves the new files whole and no name of a dead run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_paths.h"
#include "support/harness.h"
#include "support/resource_model.h"
#include "support/trace.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;

// Two sets whose resources have the same sizes, so that every record of
// the one starts where the other's does: a mix of the two passes every
// check of the layout.
model::Resources resources(unsigned seed) {
    return {{0, {{0, model::filled(100, seed)}, {2, model::filled(7, seed + 1)}}},
            {1, {{1, model::filled(50, seed + 2)}}},
            {2, {{3, model::filled(300, seed + 3)}}},
            {3, {{0, model::filled(10, seed + 4)}, {250, model::filled(1, seed + 5)}}}};
}
const model::Resources EARLIER = resources(1);
const model::Resources LATER = resources(101);

std::string resource_name(int kind, int number) {
    return std::string(model::KINDS[kind].base) + "." + std::to_string(number);
}

// A folder the tests work in: a scratch one, or one on a mounted image.
struct Folder {
    std::string path;
    Folder(const harness::ScratchDir& dir) : path(dir.path) {}  // NOLINT: any scratch folder is one
    explicit Folder(std::string at) : path(std::move(at)) {}
    std::string at(const std::string& name) const { return path + "/" + name; }
};

void write_resources(const Folder& dir, const model::Resources& set) {
    for (const auto& [kind, numbers] : set) {
        for (const auto& [number, content] : numbers) {
            harness::write_file(dir.at(resource_name(kind, number)), content);
        }
    }
}

void remove_resources(const Folder& dir, const model::Resources& set) {
    for (const auto& [kind, numbers] : set) {
        for (const auto& entry : numbers) {
            ASSERT_EQ(unlink(dir.at(resource_name(kind, entry.first)).c_str()), 0);
        }
    }
}

// Glues `set` in `dir` and takes its resource files away again, leaving
// the packed set alone.
void glue_only(const Folder& dir, const model::Resources& set) {
    write_resources(dir, set);
    ASSERT_EQ(harness::run_tool(dir.path).exit_code, 0);
    remove_resources(dir, set);
}

// The five files of a set as they stand; VIEWDIR through its link.
model::Outputs outputs_in(const Folder& dir) {
    model::Outputs found;
    for (const char* name : {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"}) {
        found[name] = harness::read_file(dir.at(name));
    }
    return found;
}

// The resource files in `folder` of `dir`, by name, and only those.
std::map<std::string, std::string> files_in(const Folder& dir, const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const auto& [name, state] : harness::snapshot(dir.at(folder))) {
        if (name.find(".tessvane-") == std::string::npos && state.type == 'f') {
            found[name] = state.content;
        }
    }
    return found;
}

std::map<std::string, std::string> files_of(const model::Resources& set) {
    std::map<std::string, std::string> files;
    for (const auto& [kind, numbers] : set) {
        for (const auto& [number, content] : numbers) {
            files[resource_name(kind, number)] = content;
        }
    }
    return files;
}

// The names a dead run may leave, anywhere in `dir`.
std::vector<std::string> dead_names(const Folder& dir) {
    std::vector<std::string> names;
    for (const auto& entry : harness::snapshot(dir.path)) {
        if (entry.first.find(".tessvane-") != std::string::npos) {
            names.push_back(entry.first);
        }
    }
    return names;
}

RunOptions reader(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.tool = harness::unglue_path();
    options.arguments = arguments;
    return options;
}

// Runs `run` in a folder made by `setup`, killed by SIGKILL at each of
// its calls in turn, and hands each folder to `check`. `injected` (strace
// injections, "renameat2:error=EXDEV:when=1") apply to every run; a call
// they name is not killed at, since strace keeps one injection a call.
void kill_at_every_call(const std::function<void(const harness::ScratchDir&)>& setup, const RunOptions& run,
                        const std::function<void(const harness::ScratchDir&)>& check,
                        const std::vector<std::string>& injected = {}) {
    const harness::ScratchDir logs;
    RunOptions counting = run;
    counting.prefix = trace::strace_injecting(logs.at("calls.log"), injected);
    const trace::CallCounts counts = trace::count_calls(setup, counting, logs.at("calls.log"));
    ASSERT_GT(counts.from_main_lines.size(), 20U);
    std::map<std::string, int> seen = counts.before_main;
    for (const auto& [call, line] : counts.from_main_lines) {
        const int nth = ++seen[call];
        const bool named = std::any_of(injected.begin(), injected.end(), [&](const std::string& injection) {
            return injection.compare(0, call.size() + 1, call + ":") == 0;
        });
        if (call == "exit_group" || named) {
            continue;
        }
        SCOPED_TRACE("killed at " + line);
        harness::ScratchDir dir;
        setup(dir);
        RunOptions killed = run;
        std::vector<std::string> injections = injected;
        injections.push_back(call + ":signal=SIGKILL:when=" + std::to_string(nth));
        killed.prefix = trace::strace_injecting("/dev/null", injections);
        const RunResult result = harness::run_tool(dir.path, killed);
        ASSERT_EQ(result.signal, SIGKILL) << "exit " << result.exit_code << ": " << result.err;
        check(dir);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// After a glue of LATER over EARLIER was killed in `dir`: a reader
// finishes what the dead run began and finds one whole set; the next glue
// leaves the new set and nothing of the dead run.
void expect_one_set_then_the_new(const harness::ScratchDir& dir) {
    const RunResult tested = harness::run_tool(dir.path, reader({"-t"}));
    EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    const model::Outputs seen = outputs_in(dir);
    EXPECT_TRUE(seen == model::expected_outputs(EARLIER) || seen == model::expected_outputs(LATER))
        << "a mix of the two sets";
    const RunResult next = harness::run_tool(dir.path);
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_EQ(next.out, model::complete_output());
    EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
    EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
}

TEST(Crash, AGlueKilledAtAnyCallLeavesOneSetAndTheNextRunFinishesIt) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    // VIEWDIR is a link into sub/: the set has two folders.
    const auto setup = [](const harness::ScratchDir& dir) {
        ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
        harness::write_file(dir.at("sub/view.dir"), "");
        ASSERT_EQ(symlink("sub/view.dir", dir.at("VIEWDIR").c_str()), 0);
        glue_only(dir, EARLIER);
        write_resources(dir, LATER);
    };
    kill_at_every_call(setup, RunOptions{}, expect_one_set_then_the_new);
}

// The volume's swap refused across devices (as for a bind-mounted VOL.0
// on the same file system, which no look before the moves can see): the
// volume is rewritten in place at its move, its earlier bytes first copied
// under the name the record keeps for them. A kill at any call after that
// leaves one set, which the next run finishes.
TEST(Crash, AGlueWhoseVolumeIsRewrittenAtItsMoveKilledAtAnyCallLeavesOneSet) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    if (!TOOL_SWAPS_IN_ONE_STEP) GTEST_SKIP() << "no swap on this system";
    const auto setup = [](const harness::ScratchDir& dir) {
        glue_only(dir, EARLIER);
        write_resources(dir, LATER);
    };
    kill_at_every_call(setup, RunOptions{}, expect_one_set_then_the_new, {"renameat2:error=EXDEV:when=1"});
}

TEST(Crash, AnOverwritingExtractionKilledAtAnyCallIsFinishedByTheNext) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    // out/ holds an extraction of the earlier set; the folder holds the new one.
    const auto setup = [](const harness::ScratchDir& dir) {
        glue_only(dir, EARLIER);
        ASSERT_EQ(harness::run_tool(dir.path, reader({"-d", "out"})).exit_code, 0);
        glue_only(dir, LATER);
    };
    const std::map<std::string, std::string> earlier = files_of(EARLIER);
    const std::map<std::string, std::string> later = files_of(LATER);
    kill_at_every_call(setup, reader({"-o", "-d", "out"}), [&](const harness::ScratchDir& dir) {
        // A reader of out/ finishes what the dead run began there first.
        const RunResult listed = harness::run_tool(dir.path, reader({"-C", "out", "-l"}));
        EXPECT_EQ(listed.exit_code, 1) << listed.err;  // out/ holds no set
        const std::map<std::string, std::string> seen = files_in(dir, "out");
        EXPECT_TRUE(seen == earlier || seen == later) << "a mix of the two extractions";
        const RunResult next = harness::run_tool(dir.path, reader({"-o", "-d", "out"}));
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(files_in(dir, "out") == later) << "out/ does not hold the new files";
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
    });
}

TEST(Crash, AnExtractionIntoANewFolderKilledAtAnyCallLeavesItWholeOrAbsent) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    const auto setup = [](const harness::ScratchDir& dir) { glue_only(dir, LATER); };
    const std::map<std::string, std::string> later = files_of(LATER);
    kill_at_every_call(setup, reader({"-d", "new"}), [&](const harness::ScratchDir& dir) {
        struct stat status {};
        if (stat(dir.at("new").c_str(), &status) == 0) {
            EXPECT_TRUE(files_in(dir, "new") == later) << "a new folder that is not whole";
        }
        // The next extraction in this folder removes what the dead run left.
        const RunResult next = harness::run_tool(dir.path, reader({"-d", "again"}));
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(files_in(dir, "again") == later) << "again/ does not hold the new files";
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
    });
}

// The power cut of ext4 (and XFS): the file system stops at once and
// drops its journal's unwritten part, as if the machine lost power.
constexpr unsigned long GOING_DOWN = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t NO_LOG_FLUSH = 2;

// A glue of a set in two folders (VIEWDIR a link into sub/) killed during
// its moves; then the set's folder is moved, or sub/ is. A folder whose
// record is found where it now stands is finished there, its other folder
// found from it. A folder of the set found nowhere fails the run, naming
// where it was, with nothing changed; once it is back, the next run
// finishes the set.
// The move that puts PICDIR in place in a glue of `folder`, which it
// leaves glued, traced to `log`, as strace injects `action` at it: the
// call that makes it (a swap, or where the build has none a rename) and
// how many of its kind come before ("renameat2:error=EIO:when=3"). Empty
// if the glue failed or moved no PICDIR.
std::string picdir_move(const std::string& folder, const std::string& log, const std::string& action) {
    RunOptions traced;
    traced.prefix = {"strace", "-f", "-qq", "-o", log, "-e", "trace=rename,renameat,renameat2"};
    if (harness::run_tool(folder, traced).exit_code != 0) {
        return {};
    }
    std::map<std::string, int> made;
    std::istringstream lines(harness::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        const std::string call = line.substr(line.find_first_not_of("0123456789 "));
        const std::string name = call.substr(0, call.find('('));
        ++made[name];
        if (call.find("\"PICDIR\"") != std::string::npos) {
            return name + ":" + action + ":when=" + std::to_string(made[name]);
        }
    }
    return {};
}

TEST(Crash, ADeadRunIsFinishedWhereverItsFoldersWent) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    const std::string back =
        "tessvane-unglue: a run that was stopped had begun to replace 5 files in the current "
        "directory; the earlier files are back.\n";
    const auto prepare = [](const Folder& dir) {
        ASSERT_EQ(mkdir(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
        harness::write_file(dir.at("sub/view.dir"), "");
        ASSERT_EQ(symlink("sub/view.dir", dir.at("VIEWDIR").c_str()), 0);
        glue_only(dir, EARLIER);
        write_resources(dir, LATER);
    };
    // The move that puts the new PICDIR in place, the third of five, from
    // a glue of its own.
    std::string kill;
    {
        harness::ScratchDir probe;
        prepare(Folder(probe.at("set")));
        kill = picdir_move(probe.at("set"), probe.at("moves.log"), "signal=SIGKILL");
        ASSERT_FALSE(kill.empty()) << "no move of PICDIR";
    }
    for (const bool set_folder_moved : {true, false}) {
        SCOPED_TRACE(set_folder_moved ? "the set's folder moved" : "its other folder moved, then back");
        harness::ScratchDir parent;
        const Folder dir(parent.at("set"));
        prepare(dir);
        RunOptions killed;
        killed.prefix = trace::strace_injecting("/dev/null", {kill});
        harness::run_tool(dir.path, killed);
        ASSERT_FALSE(dead_names(dir).empty()) << "the run was not killed during its moves";
        if (set_folder_moved) {
            const Folder moved(parent.at("moved"));
            ASSERT_EQ(rename(dir.path.c_str(), moved.path.c_str()), 0);
            const RunResult tested = harness::run_tool(moved.path, reader({"-t"}));
            EXPECT_EQ(tested.exit_code, 0) << tested.out;
            EXPECT_EQ(tested.err, back);
            EXPECT_TRUE(outputs_in(moved) == model::expected_outputs(EARLIER)) << "not the earlier set";
            EXPECT_EQ(dead_names(moved), std::vector<std::string>{});
            EXPECT_EQ(dead_names(Folder(moved.at("sub"))), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(rename(dir.at("sub").c_str(), dir.at("sub.moved").c_str()), 0);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult refused = harness::run_tool(dir.path, reader({"-t"}));
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "tessvane-unglue: " + dir.at("sub/") +
                                   ": a run that was stopped left files half replaced in this folder and others, and "
                                   "this folder of the set is no longer there; nothing was changed. Put it back "
                                   "there, then run again.\n");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        ASSERT_EQ(rename(dir.at("sub.moved").c_str(), dir.at("sub").c_str()), 0);
        const RunResult tested = harness::run_tool(dir.path, reader({"-t"}));
        EXPECT_EQ(tested.exit_code, 0) << tested.out;
        EXPECT_EQ(tested.err, back);
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(EARLIER)) << "not the earlier set";
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
        EXPECT_EQ(dead_names(Folder(dir.at("sub"))), std::vector<std::string>{});
    }
}

// Why a power cut of a `kind` file system cannot be tried here; empty if
// it can.
std::string no_power_cut(const std::string& kind = "ext4") {
    if (geteuid() != 0) {
        return "needs root, to mount a file system of its own";
    }
    if (access("/dev/loop-control", F_OK) != 0) {
        return "no loop device";
    }
    return harness::missing_tools({"mkfs." + kind, "mount", "umount"},
                                  kind == "btrfs" ? "btrfs-progs mount" : "e2fsprogs mount");
}

// A small file system of its own, loop-mounted, that can lose power. An
// ext4 one is mounted without its rescue of files cut to nothing and
// written again (noauto_da_alloc), which other file systems do not have:
// only the run's own syncs put its bytes on disk.
class Disk {
public:
    // An ext4 one, or (`kind` "btrfs") a btrfs one, which cuts its power
    // the same way.
    explicit Disk(const std::string& kind = "ext4") : options_(kind == "btrfs" ? "loop" : "loop,noauto_da_alloc") {
        const std::string image = scratch_.at("disk.img");
        mount_point_ = scratch_.at("mnt");
        const std::string make = kind == "btrfs" ? "truncate -s 256M " + image + " && mkfs.btrfs -q -f " + image
                                                 : "truncate -s 64M " + image + " && mkfs.ext4 -q -F " + image;
        ready_ = mkdir(mount_point_.c_str(), 0755) == 0 && shell(make) && mount();
    }
    ~Disk() {
        if (mounted_) {
            shell("umount " + mount_point_);
        }
    }
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    bool ready() const { return ready_; }
    Folder root() const { return Folder(mount_point_); }

    // Everything written so far on disk for good.
    void settle() const { ::sync(); }

    // Loses power now: from here on nothing reaches the disk.
    bool lose_power() const {
        const int fd = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY);
        std::uint32_t how = NO_LOG_FLUSH;
        const bool down = fd >= 0 && ioctl(fd, GOING_DOWN, &how) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return down;
    }

    // Comes back, once nothing runs there: what the journal had committed
    // is what there is. Mounted `elsewhere` (a name beside the first), the
    // folders on it are at other paths from now on.
    bool power_back(const std::string& elsewhere = "") {
        mounted_ = !shell("umount " + mount_point_);
        if (!mounted_ && !elsewhere.empty()) {
            mount_point_ = scratch_.at(elsewhere);
            if (mkdir(mount_point_.c_str(), 0755) != 0) {
                return false;
            }
        }
        return !mounted_ && mount();
    }

    bool power_cut() { return lose_power() && power_back(); }

private:
    static bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    bool mount() {
        mounted_ = shell("mount -o " + options_ + " " + scratch_.at("disk.img") + " " + mount_point_);
        return mounted_;
    }

    harness::ScratchDir scratch_;
    std::string options_;
    std::string mount_point_;
    bool ready_ = false;
    bool mounted_ = false;
};

// The disk's top folder, holding the earlier set (on disk for good), with
// the new set's resources beside it; VIEWDIR a link into sub/. (What a
// run prints is kept beside its folder: off the disk.)
Folder earlier_set_on(Disk& disk) {
    const Folder dir = disk.root();
    EXPECT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
    harness::write_file(dir.at("sub/view.dir"), "");
    EXPECT_EQ(symlink("sub/view.dir", dir.at("VIEWDIR").c_str()), 0);
    glue_only(dir, EARLIER);
    write_resources(dir, LATER);
    disk.settle();
    return dir;
}

// A glue that exited 0, then the power cut: its set is on disk, whether
// its files were moved into place or (VOL.0 with a second name, which
// must show the new bytes too) rewritten where they stand.
TEST(PowerCut, AGlueThatExitedZeroKeepsItsSet) {
    if (const std::string why = no_power_cut(); !why.empty()) GTEST_SKIP() << why;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "VOL.0 rewritten in place" : "every file moved into place");
        Disk disk;
        ASSERT_TRUE(disk.ready());
        const Folder dir = earlier_set_on(disk);
        if (linked) {
            ASSERT_EQ(link(dir.at("VOL.0").c_str(), dir.at("sub/volume-link").c_str()), 0);
            disk.settle();
        }
        const RunResult glued = harness::run_tool(dir.path);
        ASSERT_EQ(glued.exit_code, 0) << glued.err;
        ASSERT_TRUE(disk.power_cut());
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
        // What the run removed after its moves may be back; the next run,
        // even a reader, removes it.
        const RunResult tested = harness::run_tool(dir.path, reader({"-t"}));
        EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
        if (linked) {
            EXPECT_TRUE(harness::read_file(dir.at("sub/volume-link")) == model::expected_outputs(LATER).at("VOL.0"));
        }
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
    }
}

// A glue whose move of PICDIR fails puts the earlier files back and exits
// 1; a power cut right after finds the earlier set on disk, whether VOL.0
// was moved into place or (with a second name) rewritten where it stands
// and written back. The next glue leaves the new set and no name of the
// run's.
TEST(PowerCut, AGlueThatWasUndoneLeavesTheEarlierSetOnDisk) {
    if (const std::string why = no_power_cut(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "VOL.0 rewritten in place" : "every file moved into place");
        Disk disk;
        ASSERT_TRUE(disk.ready());
        const Folder dir = earlier_set_on(disk);
        if (linked) {
            ASSERT_EQ(link(dir.at("VOL.0").c_str(), dir.at("sub/volume-link").c_str()), 0);
            disk.settle();
        }
        // The move that puts PICDIR in place, from a glue of a copy of the
        // folder.
        std::string failing;
        {
            harness::ScratchDir probe;
            ASSERT_EQ(std::system(("cp -a " + dir.path + "/. " + probe.at("set")).c_str()), 0);
            failing = picdir_move(probe.at("set"), probe.at("moves.log"), "error=EIO");
            ASSERT_FALSE(failing.empty()) << "no move of PICDIR";
        }
        RunOptions failed;
        failed.prefix = trace::strace_injecting("/dev/null", {failing});
        const RunResult glued = harness::run_tool(dir.path, failed);
        ASSERT_EQ(glued.exit_code, 1) << glued.out << glued.err;
        ASSERT_TRUE(disk.power_cut());
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(EARLIER)) << "not the earlier set";
        if (linked) {
            EXPECT_TRUE(harness::read_file(dir.at("sub/volume-link")) == model::expected_outputs(EARLIER).at("VOL.0"));
        }
        const RunResult next = harness::run_tool(dir.path);
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
    }
}

TEST(PowerCut, AnOverwritingExtractionThatExitedZeroKeepsItsFiles) {
    if (const std::string why = no_power_cut(); !why.empty()) GTEST_SKIP() << why;
    Disk disk;
    ASSERT_TRUE(disk.ready());
    const Folder dir = earlier_set_on(disk);
    ASSERT_EQ(harness::run_tool(dir.path, reader({"-d", "out"})).exit_code, 0);
    ASSERT_EQ(harness::run_tool(dir.path).exit_code, 0);
    disk.settle();
    const RunResult extracted = harness::run_tool(dir.path, reader({"-o", "-d", "out"}));
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // And a new folder beside it.
    const RunResult fresh = harness::run_tool(dir.path, reader({"-d", "new"}));
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    ASSERT_TRUE(disk.power_cut());
    EXPECT_TRUE(files_in(dir, "out") == files_of(LATER)) << "out/ does not hold the new files";
    EXPECT_TRUE(files_in(dir, "new") == files_of(LATER)) << "new/ does not hold the new files";
    // The next runs in both folders remove what may be back.
    EXPECT_EQ(harness::run_tool(dir.path, reader({"-t"})).exit_code, 0);
    EXPECT_EQ(harness::run_tool(dir.path, reader({"-C", "out", "-l"})).exit_code, 1);  // out/ holds no set
    EXPECT_TRUE(files_in(dir, "out") == files_of(LATER)) << "out/ does not hold the new files";
    EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
}

// A glue in `dir` on `disk` whose power goes while the call that
// `delayed` names ("fsync:when=3") waits; the disk comes back mounted
// `elsewhere` if that is given.
void glue_losing_power(Disk& disk, const Folder& dir, const std::string& delayed, const std::string& elsewhere = "") {
    RunOptions slowed;
    const std::size_t colon = delayed.find(':');
    slowed.prefix = trace::strace_injecting(
        "/dev/null", {delayed.substr(0, colon) + ":delay_enter=1500000" + delayed.substr(colon)});
    std::thread glue([&] { harness::run_tool(dir.path, slowed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const bool lost = disk.lose_power();
    glue.join();
    ASSERT_TRUE(lost);
    ASSERT_TRUE(disk.power_back(elsewhere));
}

// A glue whose power goes while the third of its five moves waits; the
// disk comes back mounted `elsewhere` if that is given.
void cut_during_the_moves(const std::string& elsewhere) {
    Disk disk;
    ASSERT_TRUE(disk.ready());
    glue_losing_power(disk, earlier_set_on(disk), "renameat2:when=3", elsewhere);
    const Folder dir = disk.root();
    const RunResult tested = harness::run_tool(dir.path, reader({"-t"}));
    EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    const model::Outputs seen = outputs_in(dir);
    EXPECT_TRUE(seen == model::expected_outputs(EARLIER) || seen == model::expected_outputs(LATER))
        << "a mix of the two sets";
    const RunResult next = harness::run_tool(dir.path);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
    EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
}

// The power goes while a glue puts its files on disk one by one, the
// third sync waiting: on ext4, and on btrfs, whose sync of a file puts
// that file's name on disk without the names made before it. The next run
// finds the earlier set, and the glue after it leaves no name of the dead
// run, whatever of it reached the disk.
TEST(PowerCut, DuringTheSyncsNoNameOfTheDeadRunOutlivesTheNextGlue) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    for (const char* kind : {"ext4", "btrfs"}) {
        SCOPED_TRACE(kind);
        if (const std::string why = no_power_cut(kind); !why.empty()) {
            if (std::string(kind) == "ext4") GTEST_SKIP() << why;
            if (harness::in_ci()) ADD_FAILURE() << why;
            continue;
        }
        Disk disk(kind);
        if (!disk.ready() && std::string(kind) == "btrfs") {
            std::cerr << "skipped btrfs: this kernel cannot mount it\n";
            continue;
        }
        ASSERT_TRUE(disk.ready());
        const Folder dir = earlier_set_on(disk);
        glue_losing_power(disk, dir, "fsync:when=3");
        const RunResult tested = harness::run_tool(dir.path, reader({"-t"}));
        EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(EARLIER)) << "not the earlier set";
        const RunResult next = harness::run_tool(dir.path);
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(outputs_in(dir) == model::expected_outputs(LATER)) << "not the new set";
        EXPECT_EQ(dead_names(dir), std::vector<std::string>{});
    }
}

// The power goes while the third of the five moves waits: the next run
// finds the earlier set or the new one, whole, and finishes it, with the
// disk mounted where it was or elsewhere (the set's two folders then at
// other paths than its record saw them at).
TEST(PowerCut, DuringTheMovesTheNextRunFindsOneSetAndFinishesIt) {
    if (const std::string why = no_power_cut(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    for (const char* mounted_at : {"", "elsewhere"}) {
        SCOPED_TRACE(*mounted_at == '\0' ? "mounted where it was" : "mounted elsewhere");
        cut_during_the_moves(mounted_at);
    }
}

}  // namespace
