// What the file set's suites share: the counting table that can fail any
// call, the fixture, the scenarios and their runner, and the dead runs
// they leave.
#ifndef TESSVANE_TESTS_FILE_SET_FIXTURE_H
#define TESSVANE_TESTS_FILE_SET_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fileset/file_set.h"
#include "fileset/input.h"
#include "fileset/set_data.h"
#include "support/harness.h"
#include "support/stand_ins.h"
#include "tool_features.h"

namespace file_set_tests {

using harness::Snapshot;

// The platform's own table, kept to call through and to restore.
inline const SystemCalls REAL = system_calls();

// What the test does to the calls: counts them, and fails the one whose
// count across every call is `fail_at` (0: none), answering `kind` where a
// call says how; and fails every call named in `refused`, each time, with
// its kind, as a file system that refuses a step refuses it each time.
struct Faults {
    int count = 0;
    int fail_at = 0;
    SysError kind = SysError::other;
    std::map<std::string, SysError> refused;
    std::string failed;                       // the call that was failed
    std::vector<std::string> made;            // every call, in order
    std::function<void(const char*)> before;  // run before each call
    int signal_from_hold_check = 0;           // held_signal() answers SIGTERM from this call on (0: never)
    int hold_checks = 0;
    int moves = 0;  // for a test's own count of moves
};
inline Faults faults;

// Counts a call of `name`; true when it is the one to fail.
inline bool fails(const char* name) {
    if (faults.before) {
        faults.before(name);
    }
    faults.made.emplace_back(name);
    const auto refused = faults.refused.find(name);
    if (refused != faults.refused.end()) {
        ++faults.count;
        faults.kind = refused->second;
        return true;
    }
    if (++faults.count == faults.fail_at) {
        faults.failed = name;
        return true;
    }
    return false;
}

// Every entry of the table through fails(): a failed call answers as the
// system would, with its result for failure and an error of `kind` (an I/O
// error unless the test says otherwise).
inline void install_counting_table() {
    stand_ins::install();
    stand_ins::hooks().fails = fails;
    stand_ins::hooks().kind = [] { return faults.kind; };
    SystemCalls& table = system_calls();
    table.lock_directories = [](const std::vector<LockRequest>& requests, std::vector<FileHandle>& locks,
                                std::vector<FileFacts>& locked, long wait_milliseconds, std::size_t& failed) {
        failed = 0;
        if (fails("lock_directories")) {
            errno = EIO;
            return LockOutcome::failed;
        }
        return REAL.lock_directories(requests, locks, locked, wait_milliseconds, failed);
    };
    // A failure comes after the cut, the worse case: the file may hold part
    // of the new bytes.
    table.copy_over_file = [](const std::string& from, const std::string& to, const FileFacts& expected,
                              unsigned char* buffer, std::size_t size, bool& cut) {
        if (fails("copy_over_file")) {
            cut = true;
            errno = EIO;
            return SysError::other;
        }
        return REAL.copy_over_file(from, to, expected, buffer, size, cut);
    };
    table.held_signal = []() {
        ++faults.hold_checks;
        return faults.signal_from_hold_check != 0 && faults.hold_checks >= faults.signal_from_hold_check
                   ? static_cast<int>(SIGTERM)
                   : 0;
    };
    // A test process has no handlers: nothing to hold.
    table.hold_signals = []() {};
}

class FileSetTest : public ::testing::Test {
public:
    harness::ScratchDir dir;

protected:
    void SetUp() override {
        faults = Faults{};
        install_counting_table();
    }
    void TearDown() override { stand_ins::restore(); }

public:
    std::string at(const std::string& name) const { return dir.at(name); }
    void put(const std::string& name, const std::string& content) const { harness::write_file(at(name), content); }
};

// The members of a scenario, their new bytes, and what stood there.
struct Scenario {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name and new bytes
    Placement placement = Placement::replace;
    std::function<void(FileSetTest&)> prepare;
    std::function<void()> narrow;  // takes away ways of the system, to force another path
};

// Steps of one run of a scenario, as far as they got.
struct Ending {
    LockOutcome locked = LockOutcome::failed;
    bool staged = false;
    bool committed_tried = false;
    CommitOutcome outcome = CommitOutcome::rolled_back;
    std::size_t failed = 0;             // on a rollback, the member that could not be placed
    SysError failure = SysError::none;  // ... why
    int error_code = 0;                 // ... and the system's number
    std::size_t left = 0;               // how much the set left behind, once dropped
    std::vector<LeftBehind> left_entries;
};

// Runs `scenario` in `dir`: declare, lock, stage and write, commit.
inline Ending run_scenario(const Scenario& scenario, const harness::ScratchDir& dir) {
    Ending ending;
    {
        FileSet set;
        std::vector<std::size_t> members;
        for (const auto& [name, bytes] : scenario.files) {
            members.push_back(add_member(set, dir.at(name), scenario.placement));
        }
        ending.locked = lock_set(set);
        if (ending.locked != LockOutcome::locked) {
            return ending;
        }
        bool staged = true;
        for (std::size_t at = 0; at < members.size() && staged; ++at) {
            FileHandle file;
            staged = stage_member(set, members[at], file);
            if (staged) {
                const std::string& bytes = scenario.files[at].second;
                staged = write_all(file, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
                         written_member(set, members[at], file);
            }
        }
        ending.staged = staged;
        if (staged) {
            ending.committed_tried = true;
            unsigned char buffer[64];
            ending.outcome = commit_set(set, buffer, sizeof buffer, ending.failed);
            if (ending.outcome == CommitOutcome::rolled_back) {
                ending.failure = ending.failed == NO_MEMBER ? SysError::none : set.failure(ending.failed);
                ending.error_code = set.error_code();
            }
        }
        drop_set(set);
        ending.left = set.left_behind_count();
        for (std::size_t at = 0; at < ending.left; ++at) {
            ending.left_entries.push_back(set.left_behind(at));
        }
    }
    return ending;
}

// A later run in `dir`: locks the folder, which finishes whatever a run
// before it left there, and stops.
inline LockOutcome lock_and_drop(const harness::ScratchDir& dir) {
    FileSet set;
    add_member(set, dir.at("VOL.0"), Placement::replace);
    const LockOutcome outcome = lock_set(set);
    return outcome;
}

// Stages member `file` of the locked `set` with `bytes`, and commits the set.
inline CommitOutcome stage_and_commit(FileSet& set, std::size_t file, const std::string& bytes) {
    FileHandle handle;
    if (!stage_member(set, file, handle) ||
        !write_all(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ||
        !written_member(set, file, handle)) {
        ADD_FAILURE() << "the file could not be staged";
        return CommitOutcome::rolled_back;
    }
    std::vector<unsigned char> buffer(4096);
    std::size_t failed = 0;
    return commit_set(set, buffer.data(), buffer.size(), failed);
}

// The directory after a complete run of `scenario` over `before`.
inline Snapshot after_commit(const Scenario& scenario, Snapshot expected) {
    for (const auto& [name, bytes] : scenario.files) {
        std::string path = name;
        if (expected.count(name) != 0 && expected[name].type == 'l') {
            path = expected[name].content;  // a link: the file it points to is replaced
        }
        harness::EntryState& state = expected[path];
        if (state.type != 'f') {
            const mode_t mask = umask(0);
            umask(mask);
            state = harness::EntryState{'f', 0666 & ~mask, geteuid(), getegid(), ""};
        }
        state.content = bytes;
    }
    return expected;
}

// Each kind of refusal of a move step takes the way it calls for, every
// time the file system refuses it: a swap refused across devices or as
// busy (a bind-mounted file) rewrites the file in place; a swap the file
// system cannot make keeps the earlier file by a hard link, and without
// hard links moves it aside; a name taken meanwhile refuses the set, and
// any other error rolls it back. The files are checked whole either way.

inline std::vector<Scenario> scenarios() {
    const auto with_earlier = [](FileSetTest& test) {
        test.put("VOL.0", "earlier volume");
        ASSERT_EQ(chmod(test.at("VOL.0").c_str(), 0640), 0);
        test.put("SNDDIR", "earlier sounds");
    };
    const std::vector<std::pair<std::string, std::string>> outputs{
        {"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}, {"PICDIR", "new pictures"}};
    return {
        {"replacing, swapped in one step", outputs, Placement::replace, with_earlier, {}},
        {"replacing, the earlier files kept as hard links", outputs, Placement::replace, with_earlier,
         [] {
             system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::unsupported; };
         }},
        {"replacing, the earlier files moved aside", outputs, Placement::replace, with_earlier,
         [] {
             system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::unsupported; };
             system_calls().link_file = [](const std::string&, const std::string&) { return SysError::unsupported; };
         }},
        {"replacing a file with two names, rewritten in place",
         outputs,
         Placement::replace,
         [with_earlier](FileSetTest& test) {
             with_earlier(test);
             ASSERT_EQ(link(test.at("VOL.0").c_str(), test.at("other-name").c_str()), 0);
         },
         {}},
        {"replacing, a swap refused across devices (a mount point), rewritten in place at its move", outputs,
         Placement::replace, with_earlier,
         [] {
             system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::cross_device; };
         }},
        {"replacing, hard links refused to this user (Windows, a FAT volume), moved aside", outputs, Placement::replace,
         with_earlier,
         [] {
             system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::unsupported; };
             system_calls().link_file = [](const std::string&, const std::string&) { return SysError::refused; };
         }},
        {"placing new files", outputs, Placement::place_new, {}, {}},
        {"placing new files without a move that never replaces: a link and a removal",
         outputs,
         Placement::place_new,
         {},
         [] {
             system_calls().move_no_replace = [](const std::string&, const std::string&) {
                 return SysError::unsupported;
             };
         }},
    };
}

// The new bytes of the three outputs of a dead run.
const std::vector<std::pair<std::string, std::string>> DEAD_RUN_OUTPUTS{
    {"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}, {"PICDIR", "new pictures"}};

inline void prepare_earlier(const harness::ScratchDir& dir) {
    harness::write_file(dir.at("VOL.0"), "earlier volume");
    harness::write_file(dir.at("SNDDIR"), "earlier sounds");
    harness::write_file(dir.at("PICDIR"), "earlier pictures");
}

// Replaces the three outputs in `dir` in a child process that dies, as
// kill -9 would, just before its call number `die_at`; the calls in
// `refused` refused every time, and how.
inline void die_replacing(const harness::ScratchDir& dir, int die_at,
                          const std::map<std::string, SysError>& refused = {}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_counting_table();
        faults = Faults{};
        faults.refused = refused;
        faults.before = [die_at](const char* /*name*/) {
            if (faults.count + 1 == die_at) {
                _exit(137);  // no clean-up of any kind
            }
        };
        run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, Placement::replace, {}, {}}, dir);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137) << "the run did not die at call " << die_at;
}

// Whether `dir` holds the earlier three files or the new ones, whole, and
// nothing else.
inline ::testing::AssertionResult one_whole_set(const harness::ScratchDir& dir) {
    const Snapshot found = harness::snapshot(dir.path);
    std::map<std::string, std::string> files;
    for (const auto& [name, state] : found) {
        files[name] = state.content;
    }
    const std::map<std::string, std::string> earlier{
        {"VOL.0", "earlier volume"}, {"SNDDIR", "earlier sounds"}, {"PICDIR", "earlier pictures"}};
    const std::map<std::string, std::string> later(DEAD_RUN_OUTPUTS.begin(), DEAD_RUN_OUTPUTS.end());
    if (files == earlier || files == later) {
        return ::testing::AssertionSuccess();
    }
    std::string listed;
    for (const auto& [name, content] : files) {
        listed += " " + name + "=\"" + content + "\"";
    }
    return ::testing::AssertionFailure() << "neither set, whole:" << listed;
}

// A run killed at each of its calls, and every call of the next run's
// finishing of it failed in turn: the failed finish stops that run with
// the record named, and a run after it still finds one whole set.

}  // namespace file_set_tests

#endif  // TESSVANE_TESTS_FILE_SET_FIXTURE_H
