// tessvane-unglue beside a glue and other users: the folder's lock, the
// shared-folder rule, and what a dead run left that is not this user's.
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
    expect_done(
        unglue({"-l"}, options),
        "  Length  Volume  Position  Name\n--------  ------  --------  ---------\n       3  VOL.0          0  SOUND.0\n"
        "--------                    ---------\n       3                    1 resource\n");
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
    // Judged by what it read, not by when the processes ended: the glue
    // lets go of the folder before its process is gone, so a reader may
    // well end first. One that read during the moves would have listed
    // the new volume through the earlier directory files.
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

}  // namespace unglue_tests
