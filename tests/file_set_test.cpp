// The file set in process, through its table of system calls: every state
// and transition, each call failed in turn, a second fault during an undo,
// a signal at each move, two members that are one file, a look taken
// before the locks, the random part of the names, and inputs that are not
// regular files. No test here needs strace: the table is the seam.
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
#include "fileset/file_set_internal.h"
#include "fileset/input.h"
#include "support/harness.h"
#include "support/stand_ins.h"
#include "tool_features.h"

namespace {

using harness::Snapshot;

// The platform's own table, kept to call through and to restore.
const SystemCalls REAL = system_calls();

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
Faults faults;

// Counts a call of `name`; true when it is the one to fail.
bool fails(const char* name) {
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
void install_counting_table() {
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
Ending run_scenario(const Scenario& scenario, const harness::ScratchDir& dir) {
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
LockOutcome lock_and_drop(const harness::ScratchDir& dir) {
    FileSet set;
    add_member(set, dir.at("VOL.0"), Placement::replace);
    const LockOutcome outcome = lock_set(set);
    return outcome;
}

// Stages member `file` of the locked `set` with `bytes`, and commits the set.
CommitOutcome stage_and_commit(FileSet& set, std::size_t file, const std::string& bytes) {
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
Snapshot after_commit(const Scenario& scenario, Snapshot expected) {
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
TEST_F(FileSetTest, EachKindOfRefusedStepTakesItsWay) {
    const struct {
        const char* what;
        Placement placement;
        std::map<std::string, SysError> refused;  // each call refused every time, and how
        CommitOutcome outcome;
        SysError failure;  // of the member that failed, on a rollback
    } cases[] = {
        {"a swap across devices",
         Placement::replace,
         {{"swap_files", SysError::cross_device}},
         CommitOutcome::committed,
         SysError::none},
        {"a busy swap", Placement::replace, {{"swap_files", SysError::busy}}, CommitOutcome::committed, SysError::none},
        {"no swap",
         Placement::replace,
         {{"swap_files", SysError::unsupported}},
         CommitOutcome::committed,
         SysError::none},
        {"no swap, no hard link",
         Placement::replace,
         {{"swap_files", SysError::unsupported}, {"link_file", SysError::unsupported}},
         CommitOutcome::committed,
         SysError::none},
        {"a failed swap",
         Placement::replace,
         {{"swap_files", SysError::other}},
         CommitOutcome::rolled_back,
         SysError::other},
        {"a name taken",
         Placement::place_new,
         {{"move_no_replace", SysError::exists}},
         CommitOutcome::rolled_back,
         SysError::exists},
        {"no move that never replaces",
         Placement::place_new,
         {{"move_no_replace", SysError::unsupported}},
         CommitOutcome::committed,
         SysError::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        if (c.placement == Placement::replace) {
            put("A", "earlier A");
            put("B", "earlier B");
        }
        const Snapshot before = harness::snapshot(dir.path);
        Scenario scenario{c.what, {{"A", "new A"}, {"B", "new B"}}, c.placement, nullptr, nullptr};
        faults.refused = c.refused;
        const Ending ending = run_scenario(scenario, dir);
        EXPECT_EQ(ending.outcome, c.outcome);
        EXPECT_EQ(ending.failure, c.failure);
        const Snapshot after = harness::snapshot(dir.path);
        if (c.outcome == CommitOutcome::committed) {
            EXPECT_EQ(harness::describe_difference(after_commit(scenario, before), after), "");
        } else {
            EXPECT_EQ(harness::describe_difference(before, after), "");
        }
        EXPECT_EQ(ending.left, 0U);
        faults = Faults{};
    }
}

std::vector<Scenario> scenarios() {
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

TEST_F(FileSetTest, EveryScenarioCommitsWholeAndLeavesNothingBehind) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.what);
        harness::ScratchDir scratch;
        FileSetTest& test = *this;
        const std::string saved = dir.path;
        dir.path = scratch.path;
        if (scenario.prepare) {
            scenario.prepare(test);
        }
        install_counting_table();
        if (scenario.narrow) {
            scenario.narrow();
        }
        const Snapshot before = harness::snapshot(scratch.path);
        const Ending ending = run_scenario(scenario, scratch);
        Snapshot expected = after_commit(scenario, before);
        if (expected.count("other-name") != 0) {
            expected["other-name"] = expected["VOL.0"];  // every name shows the new bytes
        }
        EXPECT_EQ(ending.outcome, CommitOutcome::committed);
        EXPECT_EQ(ending.left, 0U);
        EXPECT_EQ(harness::describe_difference(expected, harness::snapshot(scratch.path)), "");
        dir.path = saved;
    }
}

// Each call failed in turn gives the one ending of its phase: a failed
// lock or stage leaves everything as it was, a failed move is undone, and
// a kept copy that will not go after the last move is named.
TEST_F(FileSetTest, EachCallFailedInTurnGivesTheEndingOfItsPhase) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.what);
        // A run without faults, to count the calls and learn their phases.
        std::vector<std::string> calls;
        int last_hold_check = 0;
        {
            harness::ScratchDir scratch;
            dir.path.swap(scratch.path);
            if (scenario.prepare) {
                scenario.prepare(*this);
            }
            dir.path.swap(scratch.path);
            install_counting_table();
            faults = Faults{};
            if (scenario.narrow) {
                scenario.narrow();
            }
            ASSERT_EQ(run_scenario(scenario, scratch).outcome, CommitOutcome::committed);
            calls = faults.made;
            last_hold_check = faults.hold_checks;
        }
        ASSERT_GT(last_hold_check, 0);
        for (int nth = 1; nth <= static_cast<int>(calls.size()); ++nth) {
            harness::ScratchDir scratch;
            dir.path.swap(scratch.path);
            if (scenario.prepare) {
                scenario.prepare(*this);
            }
            dir.path.swap(scratch.path);
            const Snapshot before = harness::snapshot(scratch.path);
            install_counting_table();
            faults = Faults{};
            if (scenario.narrow) {
                scenario.narrow();
            }
            faults.fail_at = nth;
            // The phase of the call: before the locks, taking them and
            // looking, staging, moving, or after the last move.
            bool locking = false;
            bool settling = false;
            bool failed_locking = false;
            bool failed_settling = false;
            bool failed_before_moves = false;
            faults.before = [&](const char* name) {
                if (std::strcmp(name, "lock_directories") == 0) {
                    locking = true;
                }
                settling = settling || faults.hold_checks >= last_hold_check;
                if (faults.count + 1 == faults.fail_at) {
                    failed_locking = locking;
                    failed_settling = settling;
                    failed_before_moves = faults.hold_checks == 0;
                }
            };
            const Ending ending = run_scenario(scenario, scratch);
            SCOPED_TRACE("call " + std::to_string(nth) + ": " + faults.failed);
            const Snapshot after = harness::snapshot(scratch.path);
            Snapshot complete = after_commit(scenario, before);
            if (complete.count("other-name") != 0) {
                complete["other-name"] = complete["VOL.0"];
            }
            if (!failed_locking || (faults.failed == "probe_sharing" && failed_before_moves)) {
                // A look that only chose the locks: the locked look decides.
                // The look for another program holding a file open only
                // finds that early; its failure leaves it to the move.
                EXPECT_EQ(ending.outcome, CommitOutcome::committed);
                EXPECT_EQ(harness::describe_difference(complete, after), "");
            } else if (faults.failed == "lock_directories") {
                EXPECT_EQ(ending.locked, LockOutcome::failed);
                EXPECT_EQ(harness::describe_difference(before, after), "");
            } else if (!ending.committed_tried) {
                EXPECT_FALSE(ending.staged);
                EXPECT_EQ(ending.left, 0U);
                EXPECT_EQ(harness::describe_difference(before, after), "");
            } else if (!failed_settling) {
                EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
                EXPECT_EQ(harness::describe_difference(before, after), "");
            } else {
                // After the last move: done, with one named leftover, and
                // the flag (and the record, if it was not what would not
                // go) kept for the next run, which removes them all. A
                // record that will not go keeps beside it what the next
                // run needs to tell a file rewritten in place at its move.
                EXPECT_EQ(ending.outcome, CommitOutcome::committed_kept);
                ASSERT_EQ(ending.left, 1U);
                Snapshot rest = after;
                const std::string path = ending.left_entries.back().path.data();
                EXPECT_EQ(rest.erase(path.substr(scratch.path.size() + 1)), 1U) << path;
                rest.erase(".tessvane-begun");
                rest.erase(".tessvane-intent");
                if (path.find(".tessvane-intent") != std::string::npos &&
                    std::string(scenario.what).find("at its move") != std::string::npos) {
                    for (auto entry = rest.begin(); entry != rest.end();) {
                        entry = entry->first.rfind(".tessvane-", 0) == 0 ? rest.erase(entry) : std::next(entry);
                    }
                }
                EXPECT_EQ(harness::describe_difference(complete, rest), "");
                install_counting_table();
                EXPECT_EQ(lock_and_drop(scratch), LockOutcome::locked);
                EXPECT_EQ(harness::describe_difference(complete, harness::snapshot(scratch.path)), "");
            }
        }
    }
}

// A move fails, and so does the undo of the move before it: the earlier
// file is named, kept under its kept name, and the new one stays.
TEST_F(FileSetTest, ASecondFaultDuringTheUndoNamesTheKeptCopy) {
    put("VOL.0", "earlier volume");
    put("SNDDIR", "earlier sounds");
    // The earlier files kept as hard links: VOL.0 moved into place (the
    // first move), SNDDIR's move fails (the second), and so does putting
    // VOL.0's earlier file back (the third).
    system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::unsupported; };
    // The first move puts the record of the moves in place.
    system_calls().move_over = [](const std::string& from, const std::string& to) {
        return ++faults.moves >= 3 ? faults.kind : REAL.move_over(from, to);
    };
    const Scenario scenario{"", {{"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}}, Placement::replace, {}, {}};
    const Ending ending = run_scenario(scenario, dir);
    EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
    ASSERT_EQ(ending.left, 1U);
    const LeftBehind& left = ending.left_entries.front();
    EXPECT_EQ(left.kind, LeftBehind::Kind::earlier_kept);
    EXPECT_EQ(left.member, 0U) << "VOL.0's";
    EXPECT_EQ(harness::read_file(left.path.data()), "earlier volume");
    EXPECT_EQ(harness::read_file(at("VOL.0")), "new volume");
    EXPECT_EQ(harness::read_file(at("SNDDIR")), "earlier sounds");
    // VOL.0, SNDDIR and the kept copy, with the flag and the record that
    // let the next run finish the undo.
    EXPECT_EQ(harness::snapshot(dir.path).size(), 5U);
    system_calls() = REAL;
    EXPECT_EQ(lock_and_drop(dir), LockOutcome::locked);
    const Snapshot finished = harness::snapshot(dir.path);
    EXPECT_EQ(finished.size(), 2U);
    EXPECT_EQ(harness::read_file(at("VOL.0")), "earlier volume");
    EXPECT_EQ(harness::read_file(at("SNDDIR")), "earlier sounds");
}

// A new file rewritten in place whose write and restore both fail is
// named once, not once per attempt.
TEST_F(FileSetTest, AFailedRestoreInPlaceIsNamedOnce) {
    put("VOL.0", "earlier volume");
    ASSERT_EQ(link(at("VOL.0").c_str(), at("other-name").c_str()), 0);
    system_calls().copy_over_file = [](const std::string&, const std::string&, const FileFacts&, unsigned char*,
                                       std::size_t, bool& cut) {
        cut = true;  // after the cut: part of the new bytes may stand there
        return SysError::other;
    };
    const Ending ending = run_scenario(Scenario{"", {{"VOL.0", "new volume"}}, Placement::replace, {}, {}}, dir);
    EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
    ASSERT_EQ(ending.left, 1U);
    // The kept copy holds the earlier bytes, readable by this user alone.
    const std::string kept = ending.left_entries.front().path.data();
    EXPECT_EQ(harness::read_file(kept), "earlier volume");
    struct stat status {};
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

// A rewrite in place that fails before the file is cut (on Windows, a file
// another program maps) leaves the file as it was: nothing is written back,
// nothing is named as kept, and the kept copy goes with the set.
TEST_F(FileSetTest, ARewriteThatCannotStartLeavesNothingAndClaimsNothing) {
    put("VOL.0", "earlier volume");
    ASSERT_EQ(link(at("VOL.0").c_str(), at("other-name").c_str()), 0);
    const Snapshot before = harness::snapshot(dir.path);
    system_calls().copy_over_file = [](const std::string&, const std::string&, const FileFacts&, unsigned char*,
                                       std::size_t, bool& cut) {
        ++faults.moves;
        cut = false;
        return SysError::busy;
    };
    const Ending ending = run_scenario(Scenario{"", {{"VOL.0", "new volume"}}, Placement::replace, {}, {}}, dir);
    EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
    EXPECT_EQ(ending.left, 0U);
    EXPECT_EQ(faults.moves, 1) << "tried once, and never to write the earlier bytes back";
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// What the folder of a run ended by a signal must show at the ending:
// nothing of the set, and no lock left for the system to close after it.
const harness::ScratchDir* ending_folder = nullptr;
const Snapshot* ending_expected = nullptr;

// Ends as the real call does, or exits 3 if the folder is not yet as the
// ending leaves it.
void end_once_the_folder_is_free(int signal_number) {
    std::vector<FileHandle> locks;
    std::vector<FileFacts> locked;
    std::size_t failed = 0;
    const bool free = lock_directories({LockRequest{ending_folder->path, LockMode::exclusive}}, locks, locked, 0,
                                       failed) == LockOutcome::locked;
    locks.clear();
    if (!free || !harness::describe_difference(*ending_expected, harness::snapshot(ending_folder->path)).empty()) {
        _exit(3);
    }
    REAL.end_by_signal(signal_number);
}

// A signal that comes while the moves are made: before the last one, every
// move is undone and the run ends by it, its folder as it was and free;
// at the last one, nothing is undone and the set is committed.
TEST_F(FileSetTest, ASignalBeforeTheLastMoveUndoesAllAndOneAtItUndoesNothing) {
    const Scenario scenario{"",
                            {{"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}, {"PICDIR", "new pictures"}},
                            Placement::replace,
                            {},
                            {}};
    for (const Placement placement : {Placement::replace, Placement::place_new}) {
        // Check 1 comes once the record of the moves is on disk, before
        // the first move; 2 to 4 after each move.
        for (int check = 1; check <= 4; ++check) {
            SCOPED_TRACE("signal from hold check " + std::to_string(check));
            harness::ScratchDir scratch;
            harness::write_file(scratch.at("VOL.0"), "earlier volume");
            Scenario now = scenario;
            now.placement = placement;
            if (placement == Placement::place_new) {
                unlink(scratch.at("VOL.0").c_str());
            }
            const Snapshot before = harness::snapshot(scratch.path);
            faults.signal_from_hold_check = check;
            faults.hold_checks = 0;
            if (check < 4) {
                ending_folder = &scratch;
                ending_expected = &before;
                system_calls().end_by_signal = end_once_the_folder_is_free;
                EXPECT_EXIT(run_scenario(now, scratch), ::testing::KilledBySignal(SIGTERM), "");
                EXPECT_EQ(harness::describe_difference(before, harness::snapshot(scratch.path)), "");
            } else {
                EXPECT_EQ(run_scenario(now, scratch).outcome, CommitOutcome::committed);
                EXPECT_EQ(harness::describe_difference(after_commit(now, before), harness::snapshot(scratch.path)), "");
            }
        }
    }
}

// The new bytes of the three outputs of a dead run.
const std::vector<std::pair<std::string, std::string>> DEAD_RUN_OUTPUTS{
    {"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}, {"PICDIR", "new pictures"}};

void prepare_earlier(const harness::ScratchDir& dir) {
    harness::write_file(dir.at("VOL.0"), "earlier volume");
    harness::write_file(dir.at("SNDDIR"), "earlier sounds");
    harness::write_file(dir.at("PICDIR"), "earlier pictures");
}

// Replaces the three outputs in `dir` in a child process that dies, as
// kill -9 would, just before its call number `die_at`; the calls in
// `refused` refused every time, and how.
void die_replacing(const harness::ScratchDir& dir, int die_at, const std::map<std::string, SysError>& refused = {}) {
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
::testing::AssertionResult one_whole_set(const harness::ScratchDir& dir) {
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
TEST_F(FileSetTest, EveryCallOfFinishingADeadRunFailedInTurnLeavesItForTheNext) {
    // The calls of a whole run, to die at each.
    std::size_t run_calls = 0;
    {
        harness::ScratchDir scratch;
        prepare_earlier(scratch);
        install_counting_table();
        faults = Faults{};
        ASSERT_EQ(run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, Placement::replace, {}, {}}, scratch).outcome,
                  CommitOutcome::committed);
        run_calls = faults.made.size();
    }
    std::size_t finishing_checked = 0;
    for (int die_at = 1; die_at <= static_cast<int>(run_calls); ++die_at) {
        SCOPED_TRACE("died at call " + std::to_string(die_at));
        // The calls of finishing what it left.
        std::size_t finish_calls = 0;
        {
            harness::ScratchDir scratch;
            prepare_earlier(scratch);
            die_replacing(scratch, die_at);
            install_counting_table();
            faults = Faults{};
            ASSERT_EQ(lock_and_drop(scratch), LockOutcome::locked);
            ASSERT_TRUE(one_whole_set(scratch));
            finish_calls = faults.made.size();
        }
        for (int fail_at = 2; fail_at <= static_cast<int>(finish_calls); ++fail_at) {
            harness::ScratchDir scratch;
            prepare_earlier(scratch);
            die_replacing(scratch, die_at);
            install_counting_table();
            faults = Faults{};
            faults.fail_at = fail_at;
            static_cast<void>(lock_and_drop(scratch));
            SCOPED_TRACE("finishing failed at call " + std::to_string(fail_at) + ": " + faults.failed);
            install_counting_table();
            faults = Faults{};
            EXPECT_EQ(lock_and_drop(scratch), LockOutcome::locked);
            EXPECT_TRUE(one_whole_set(scratch));
            ++finishing_checked;
        }
    }
    EXPECT_GT(finishing_checked, 0U);
}

// A dead run's record names its folder as that run spelt it. The next run
// locks the folder under another name (here through a link), and the
// record's own name for it is swapped for a link elsewhere once the lock
// is held, before or after the record is read: the record's names are
// bare names of the folder it is found in, so the dead run is finished in
// the folder locked either way, and nothing elsewhere is touched, though
// the names there are those of the dead run's files.
TEST_F(FileSetTest, ADeadRunIsFinishedOnlyInTheFolderLockedWhateverTheRecordCallsIt) {
    // The calls of a whole run, to die at: just before its first move, so
    // that the next run undoes every one, or just after its last, so that
    // it finishes them.
    std::size_t first_move = 0;
    std::size_t last_move = 0;
    {
        harness::ScratchDir whole;
        prepare_earlier(whole);
        faults = Faults{};
        ASSERT_EQ(run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, Placement::replace, {}, {}}, whole).outcome,
                  CommitOutcome::committed);
        // A member's move starts with a swap, and where the system has no
        // swap goes on by moves; the record's own move comes before.
        const auto moves = [](const std::string& call) {
            return call == "swap_files" || call == "move_over" || call == "move_no_replace";
        };
        const auto first = std::find(faults.made.begin(), faults.made.end(), std::string("swap_files"));
        const auto last = std::find_if(faults.made.rbegin(), faults.made.rend(), moves);
        ASSERT_NE(first, faults.made.end());
        first_move = static_cast<std::size_t>(first - faults.made.begin());
        last_move = static_cast<std::size_t>(faults.made.rend() - last) - 1;
    }
    const struct {
        const char* what;
        std::size_t die_before;  // the call, counted from 0
        int swapped_at_look;     // the look after the record is read that the swap comes before
        const char* volume;      // once finished
    } cases[] = {
        {"died before the moves, swapped before the record's folders are looked at", first_move, 1, "earlier volume"},
        {"died before the moves, swapped after", first_move, 2, "earlier volume"},
        {"died after the moves, swapped after", last_move + 1, 2, "new volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir set_folder;
        prepare_earlier(set_folder);
        die_replacing(set_folder, static_cast<int>(c.die_before) + 1);
        ASSERT_FALSE(one_whole_set(set_folder)) << "the dead run left nothing to finish";
        const Snapshot left = harness::snapshot(set_folder.path);
        // Elsewhere, files under the names of the dead run's files, but
        // no run's flag or record.
        harness::ScratchDir elsewhere;
        for (const Snapshot::value_type& entry : left) {
            if (entry.first != ".tessvane-begun" && entry.first != ".tessvane-intent") {
                harness::write_file(elsewhere.at(entry.first), "someone else's " + entry.first);
            }
        }
        const Snapshot elsewhere_before = harness::snapshot(elsewhere.path);
        const std::string spelling = set_folder.path + ".spelling";
        ASSERT_EQ(symlink(set_folder.path.c_str(), spelling.c_str()), 0);
        const std::string moved = set_folder.path + ".moved";
        bool read = false;
        int looks = 0;
        bool swapped = false;
        install_counting_table();
        faults = Faults{};
        faults.before = [&](const char* name) {
            read = read || std::strcmp(name, "open_for_reading") == 0;
            if (read && !swapped && std::strcmp(name, "look_at") == 0 && ++looks == c.swapped_at_look) {
                swapped = rename(set_folder.path.c_str(), moved.c_str()) == 0 &&
                          symlink(elsewhere.path.c_str(), set_folder.path.c_str()) == 0;
            }
        };
        {
            FileSet set;
            add_member(set, spelling + "/VOL.0", Placement::replace);
            EXPECT_EQ(lock_set(set), LockOutcome::locked);
        }
        faults.before = nullptr;
        EXPECT_TRUE(swapped);
        EXPECT_EQ(harness::describe_difference(elsewhere_before, harness::snapshot(elsewhere.path)), "");
        // The folder back under its name, for its check and its removal.
        ASSERT_EQ(unlink(spelling.c_str()), 0);
        ASSERT_EQ(unlink(set_folder.path.c_str()), 0);
        ASSERT_EQ(rename(moved.c_str(), set_folder.path.c_str()), 0);
        EXPECT_TRUE(one_whole_set(set_folder));
        EXPECT_EQ(harness::read_file(set_folder.at("VOL.0")), c.volume);
    }
}

// What a run that died before its record left is removed by the next
// run that holds the folder: names of the tools' exact form that are this
// user's files and staging folders. A user's own names with the prefix,
// another user's names, and what the tools never make (a link) stay; the
// last two are told of, each once.
TEST_F(FileSetTest, ADeadRunsLeftoversAreOnlyTheToolsOwnNamesOfThisUser) {
    const std::string run = ".tessvane-77-0123456789abcdef-";
    put(".tessvane-begun", "");
    put(run + "1-VOL.0", "a dead run's temporary");
    ASSERT_EQ(mkdir(at(run + "2-out").c_str(), 0700), 0);
    put(run + "2-out/SOUND.0", "a dead run's extraction");
    put(".tessvane-my-notes", "the user's");
    ASSERT_EQ(mkdir(at(".tessvane-cache").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at(".tessvane-cache/inner").c_str(), 0755), 0);
    put(".tessvane-cache/inner/kept", "the user's");
    put(".tessvane-77-0123456789abcdef-x-VOL.0", "no count: the user's");
    put("elsewhere", "the user's");
    ASSERT_EQ(symlink("elsewhere", at(run + "3-SNDDIR").c_str()), 0);
    const bool root = geteuid() == 0;
    if (root) {
        put(run + "4-PICDIR", "another user's");
        ASSERT_EQ(chown(at(run + "4-PICDIR").c_str(), 65534, 65534), 0);
    }
    Snapshot expected = harness::snapshot(dir.path);
    for (const std::string& gone :
         {run + "1-VOL.0", run + "2-out", run + "2-out/SOUND.0", std::string(".tessvane-begun")}) {
        expected.erase(gone);
    }
    std::vector<std::string> told;
    FileSet set;
    set.on_recovered([&](const Recovery& recovery) {
        told.push_back(recovery.ending == Recovery::Ending::left_alone ? recovery.path
                                                                       : "removed " + std::to_string(recovery.count));
    });
    add_member(set, at("VOL.0"), Placement::replace);
    ASSERT_EQ(lock_set(set), LockOutcome::locked);
    EXPECT_EQ(harness::describe_difference(expected, harness::snapshot(dir.path)), "");
    std::vector<std::string> wanted{at(run + "3-SNDDIR")};
    if (root) {
        wanted.push_back(at(run + "4-PICDIR"));
    }
    wanted.emplace_back("removed 3");
    std::sort(told.begin(), told.end() - 1);
    EXPECT_EQ(told, wanted);
}

// A new folder that the system cannot move in one step is made at its
// name and its files are moved in one by one: the set commits whole and
// no name of the run's stays, flag and record included; a staging folder
// that will not go once emptied is the one name that stays, and is named.
TEST_F(FileSetTest, ANewFolderPlacedFileByFileLeavesOnlyWhatWillNotGoAndNamesIt) {
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "its staging folder removed" : "its staging folder will not go");
        const harness::FolderInPlace row(dir.path);
        install_counting_table();
        faults = Faults{};
        faults.refused = {{"move_no_replace", SysError::unsupported}};
        if (!removable) {
            faults.refused["remove_directory"] = SysError::other;
        }
        system_calls().move_over = [](const std::string& from, const std::string& to) {
            FileFacts facts;
            if (REAL.look_at(from, Links::keep, facts) == SysError::none && facts.type == FileType::directory) {
                return SysError::unsupported;  // a folder is never moved so
            }
            return REAL.move_over(from, to);
        };
        std::string staging;
        std::vector<std::string> left;
        {
            FileSet set;
            const std::size_t folder = add_member(set, at("out"), Placement::new_directory);
            ASSERT_EQ(lock_set(set), LockOutcome::locked);
            FileHandle unused;
            ASSERT_TRUE(stage_member(set, folder, unused));
            staging = fileset_internal::data(set).members[folder].temporary;
            for (const std::string name : {"SOUND.0", "PICTURE.1"}) {
                const std::size_t file = add_member(set, path_in(at("out"), name), Placement::inside, folder);
                FileHandle written;
                ASSERT_TRUE(stage_member(set, file, written));
                ASSERT_TRUE(write_all(written, reinterpret_cast<const unsigned char*>(name.data()), name.size()) &&
                            close_file(written));
            }
            unsigned char buffer[64];
            std::size_t failed = 0;
            EXPECT_EQ(commit_set(set, buffer, sizeof buffer, failed),
                      removable ? CommitOutcome::committed : CommitOutcome::committed_kept);
            drop_set(set);
            for (std::size_t at = 0; at < set.left_behind_count(); ++at) {
                left.emplace_back(set.left_behind(at).path.data());
            }
        }
        // Its names, but for the files' bytes.
        const auto names = [this](const Snapshot& found) {
            EXPECT_EQ(found.at("out/SOUND.0").content, "SOUND.0");
            EXPECT_EQ(found.at("out/PICTURE.1").content, "PICTURE.1");
            Snapshot named = found;
            for (auto& [name, state] : named) {
                state = {};
            }
            return named;
        };
        const Snapshot placed{{"out", {}}, {"out/SOUND.0", {}}, {"out/PICTURE.1", {}}};
        Snapshot expected = placed;
        if (!removable) {
            // With its flag and record, for the next run to finish.
            for (const std::string& name : {staging.substr(dir.path.size() + 1), std::string(".tessvane-begun"),
                                            std::string(".tessvane-intent")}) {
                expected[name] = {};
            }
        }
        EXPECT_EQ(harness::describe_difference(expected, names(harness::snapshot(dir.path))), "");
        EXPECT_EQ(left, removable ? std::vector<std::string>{} : std::vector<std::string>{staging});
        faults = Faults{};
        system_calls() = REAL;
        EXPECT_EQ(lock_and_drop(dir), LockOutcome::locked);
        EXPECT_EQ(harness::describe_difference(placed, names(harness::snapshot(dir.path))), "");
    }
}

// A reader holds its folder's lock shared, beside other readers, so that
// no name there is its to remove: what a dead run left before its record
// (its flag, a temporary, a staging folder) stays for the next run that
// writes there, and the reader reads the set that was never touched.
TEST_F(FileSetTest, AReaderHoldingItsSharedLockRemovesNothingADeadRunLeft) {
    const std::string run = ".tessvane-77-0123456789abcdef-";
    put("VOL.0", "the set");
    put(".tessvane-begun", "");
    put(run + "1-VOL.0", "a dead run's temporary");
    ASSERT_EQ(mkdir(at(run + "2-out").c_str(), 0700), 0);
    put(run + "2-out/SOUND.0", "a dead run's extraction");
    const Snapshot before = harness::snapshot(dir.path);
    std::size_t told = 0;
    {
        FileSet set;
        set.on_recovered([&](const Recovery&) { ++told; });
        add_lock(set, dir.path, LockMode::shared);
        ASSERT_EQ(lock_set(set), LockOutcome::locked);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
    EXPECT_EQ(told, 0U);
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// A dead run's staging folder swapped for a link to another folder after
// the sweep looked at it: the sweep empties the folder it opens, never
// through a link, so the other folder keeps its files.
TEST_F(FileSetTest, TheSweepNeverEmptiesAFolderSwappedInForAStagingFolder) {
    const std::string staging = ".tessvane-77-0123456789abcdef-1-out";
    put(".tessvane-begun", "");
    ASSERT_EQ(mkdir(at(staging).c_str(), 0700), 0);
    put(staging + "/SOUND.0", "a dead run's");
    ASSERT_EQ(mkdir(at("victim").c_str(), 0700), 0);
    put("victim/SOUND.0", "the user's");
    // Swapped right after the sweep's look at the staging folder.
    static bool swapped;
    static std::function<void()> swap;
    swapped = false;
    swap = [&] {
        swapped = rename(at(staging).c_str(), at("moved").c_str()) == 0 &&
                  symlink(at("victim").c_str(), at(staging).c_str()) == 0;
    };
    system_calls().look_at = [](const std::string& path, Links links, FileFacts& facts) {
        const SysError looked = REAL.look_at(path, links, facts);
        if (!swapped && path.find("-1-out") != std::string::npos) {
            swap();
        }
        return looked;
    };
    {
        FileSet set;
        add_member(set, at("VOL.0"), Placement::replace);
        EXPECT_EQ(lock_set(set), LockOutcome::locked);
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(harness::read_file(at("victim/SOUND.0")), "the user's");
    EXPECT_EQ(harness::read_file(at("moved/SOUND.0")), "a dead run's");
}

// The record `text` with its closing sum made right again, as a forger
// would make it.
std::string resummed(const std::string& text) { return harness::with_record_sum(text.substr(0, text.rfind("end "))); }

// The record `text` with its first name `name` (written as its length, a
// colon and its bytes) replaced by `other`.
std::string named_otherwise(const std::string& text, const std::string& name, const std::string& other) {
    const std::string written = " " + std::to_string(name.size()) + ":" + name;
    const std::size_t at = text.find(written);
    EXPECT_NE(at, std::string::npos) << name;
    return text.substr(0, at) + " " + std::to_string(other.size()) + ":" + other + text.substr(at + written.size());
}

// The temporary that the record `text` names for the member `name`.
std::string temporary_named(const std::string& text, const std::string& name) {
    const std::string written = " " + std::to_string(name.size()) + ":" + name + " ";
    const std::size_t at = text.find(written) + written.size();
    const std::size_t colon = text.find(':', at);
    return text.substr(colon + 1, std::stoul(text.substr(at, colon - at)));
}

// A rewrite in place is undone only into the very file it rewrote: a file
// the user put at the member's name since, though it took the inode number
// that the rewritten file freed (as a file system may give it; the look's
// stand-in gives it here), is told from it by its birth time and keeps its
// bytes, and the record stays.
TEST_F(FileSetTest, AnUndoInPlaceWritesOnlyIntoTheFileItRewrote) {
    const std::map<std::string, SysError> busy{{"swap_files", SysError::busy}};
    int after_rewrite = 0;
    {
        harness::ScratchDir scratch;
        prepare_earlier(scratch);
        install_counting_table();
        faults = Faults{};
        faults.refused = busy;
        run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, Placement::replace, {}, {}}, scratch);
        const auto rewrite = std::find(faults.made.begin(), faults.made.end(), "copy_over_file");
        ASSERT_NE(rewrite, faults.made.end());
        after_rewrite = static_cast<int>(rewrite - faults.made.begin()) + 2;
        faults = Faults{};
    }
    harness::ScratchDir scratch;
    prepare_earlier(scratch);
    die_replacing(scratch, after_rewrite, busy);
    EXPECT_EQ(harness::read_file(scratch.at("VOL.0")), "new volume") << "the run died before its rewrite";
    FileFacts rewritten;
    ASSERT_EQ(REAL.look_at(scratch.at("VOL.0"), Links::keep, rewritten), SysError::none);
    if (rewritten.born == 0) GTEST_SKIP() << "this system keeps no birth time";
    ASSERT_EQ(unlink(scratch.at("VOL.0").c_str()), 0);
    harness::write_file(scratch.at("VOL.0"), "the user's own");
    static std::uint64_t freed = 0;
    freed = rewritten.inode;
    system_calls() = REAL;
    system_calls().look_at = [](const std::string& path, Links links, FileFacts& facts) {
        const SysError looked = REAL.look_at(path, links, facts);
        if (facts.type == FileType::regular && path.size() >= 6 && path.compare(path.size() - 6, 6, "/VOL.0") == 0) {
            facts.inode = freed;
        }
        return looked;
    };
    const Snapshot before = harness::snapshot(scratch.path);
    {
        FileSet set;
        add_member(set, scratch.at("VOL.0"), Placement::replace);
        EXPECT_EQ(lock_set(set), LockOutcome::failed);
        EXPECT_EQ(set.unfinished().why, Unfinished::Why::earlier_lost);
    }
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(scratch.path)), "");
}

// One step the file set asked of the system that changes or syncs what is
// on disk, as the durability checks see it.
struct Step {
    std::string call;
    std::string first;    // its path, or the one moved or copied from
    std::string second;   // the one moved or copied to
    bool folder = false;  // a sync of a folder
};
std::vector<Step> journal;
SystemCalls beneath;  // the table the journal passes each call on to

// Records in `journal` each step that changes or syncs what is on disk,
// once it is made, over whatever table is installed.
void install_journal() {
    journal.clear();
    beneath = system_calls();
    SystemCalls& table = system_calls();
    static const auto note = [](SysError result, const char* call, const std::string& first,
                                const std::string& second = std::string()) {
        if (result == SysError::none) {
            journal.push_back(Step{call, first, second, false});
        }
        return result;
    };
    table.create_exclusive = [](const std::string& path, FileHandle& file) {
        return note(beneath.create_exclusive(path, file), "create", path);
    };
    table.copy_into_new_file = [](const std::string& from, const FileFacts& expected, const std::string& to,
                                  unsigned char* buffer, std::size_t size) {
        return note(beneath.copy_into_new_file(from, expected, to, buffer, size), "copy", from, to);
    };
    table.copy_over_file = [](const std::string& from, const std::string& to, const FileFacts& expected,
                              unsigned char* buffer, std::size_t size, bool& cut) {
        return note(beneath.copy_over_file(from, to, expected, buffer, size, cut), "copy_over", from, to);
    };
    table.swap_files = [](const std::string& first, const std::string& second) {
        return note(beneath.swap_files(first, second), "swap", first, second);
    };
    table.move_over = [](const std::string& from, const std::string& to) {
        return note(beneath.move_over(from, to), "move", from, to);
    };
    table.move_no_replace = [](const std::string& from, const std::string& to) {
        return note(beneath.move_no_replace(from, to), "move", from, to);
    };
    table.link_file = [](const std::string& path, const std::string& link_path) {
        return note(beneath.link_file(path, link_path), "link", path, link_path);
    };
    table.remove_file = [](const std::string& path) { return note(beneath.remove_file(path), "remove", path); };
    table.make_directory = [](const std::string& path) {
        return note(beneath.make_directory(path), "make_folder", path);
    };
    table.remove_directory = [](const std::string& path) {
        return note(beneath.remove_directory(path), "remove", path);
    };
    table.sync_path = [](const std::string& path) {
        FileFacts facts;
        const bool folder =
            REAL.look_at(path, Links::follow, facts) == SysError::none && facts.type == FileType::directory;
        const SysError result = note(beneath.sync_path(path), "sync", path);
        if (result == SysError::none) {
            journal.back().folder = folder;
        }
        return result;
    };
    table.sync_file_system = [](const std::string& path) {
        return note(beneath.sync_file_system(path), "sync_all", path);
    };
    // A file synced through its own descriptor: the name it has then.
    table.sync_file = [](const FileHandle& file) {
        char name[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(file.native);
        const ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
        return note(beneath.sync_file(file), "sync",
                    std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0));
    };
}

// `path` without the separators and "." parts that close it.
std::string plain_path(std::string path) {
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        } else if (path.size() > 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
            path.resize(path.size() - 2);
        } else {
            return path;
        }
    }
}

std::string folder_of(const std::string& path) { return plain_path(directory_of(plain_path(path))); }

std::string name_of(const std::string& path) {
    const std::string plain = plain_path(path);
    return plain.substr(plain.rfind('/') + 1);
}

// What a power cut could lose at some step of `steps`: a line for each
// promise broken, empty if none is. The disk is modelled as strictly as
// POSIX promises: a file's bytes are on disk once it is synced, a name
// once its folder is (or once the file system is); copy_over_file syncs
// what it writes, as its contract says. The promises:
//   1. every file the run made is on disk before a record is put in place;
//   2. a folder's record is on disk before the first move of a member there;
//   3. a kept copy of earlier bytes, and its name, are on disk before the
//      member is rewritten in place;
//   4. every change of a member's name in a folder is on disk before a
//      name of the run's there goes: its record, or a file it kept;
//   5. a folder's flag is on disk before any file there is synced (which on
//      some file systems puts the file's name on disk with it);
//   6. a file is on disk before it is moved to another name, where a later
//      run would take it for whole.
// `recovering`: the steps finish a dead run, whose record is on disk already.
std::string durability_faults(const std::vector<Step>& steps, bool recovering) {
    std::map<std::string, int> file_at;                // path -> file
    std::set<int> unsynced;                            // files whose bytes may not be on disk
    std::map<std::string, std::size_t> name_changed;   // path -> the step that last changed it
    std::map<std::string, std::size_t> folder_synced;  // folder -> the step of its last sync
    std::map<std::string, std::size_t> record_placed;  // folder -> the step its record was put in place
    std::map<std::string, int> copy_of;                // member -> the copy of its earlier bytes
    int files = 0;
    std::string faults;
    const auto synced_since = [&](const std::string& folder, std::size_t step) {
        const auto found = folder_synced.find(folder);
        return found != folder_synced.end() && found->second > step;
    };
    const auto is_member = [](const std::string& path) { return name_of(path).rfind(".tessvane-", 0) != 0; };
    const auto other_names = [&](const std::string& path) {
        const auto file = file_at.find(path);
        return file != file_at.end() && std::any_of(file_at.begin(), file_at.end(), [&](const auto& entry) {
                   return entry.first != path && entry.second == file->second;
               });
    };
    const auto before_move = [&](const std::string& path) {
        const std::string folder = folder_of(path);
        const auto record = record_placed.find(folder);
        if (!recovering && is_member(path) &&
            (record == record_placed.end() || !synced_since(folder, record->second))) {
            faults += name_of(path) + " was moved before its folder's record was on disk\n";
        }
    };
    const auto unsynced_moved = [&](const std::string& from, const std::string& to) {
        const auto file = file_at.find(from);
        if (file != file_at.end() && unsynced.count(file->second) != 0) {
            faults += name_of(from) + " was moved to " + name_of(to) + " before its bytes were on disk\n";
        }
    };
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const Step& step = steps[at];
        const std::string first = plain_path(step.first);
        const std::string second = plain_path(step.second);
        if (step.call == "create" || step.call == "copy") {
            const std::string& made = step.call == "create" ? first : second;
            file_at[made] = ++files;
            unsynced.insert(files);
            name_changed[made] = at;
            if (step.call == "copy") {
                copy_of[first] = files;
            }
        } else if (step.call == "make_folder") {
            name_changed[first] = at;
        } else if (step.call == "copy_over") {
            const auto copy = copy_of.find(second);
            if (copy != copy_of.end()) {
                const auto named = std::find_if(file_at.begin(), file_at.end(),
                                                [&](const auto& entry) { return entry.second == copy->second; });
                if (unsynced.count(copy->second) != 0) {
                    faults +=
                        "the copy of " + name_of(second) + "'s earlier bytes was not on disk before its rewrite\n";
                } else if (named == file_at.end() ||
                           !synced_since(folder_of(named->first), name_changed[named->first])) {
                    faults += "the name of the copy of " + name_of(second) + " was not on disk before its rewrite\n";
                }
            }
            before_move(second);
        } else if (step.call == "swap") {
            before_move(first);
            before_move(second);
            unsynced_moved(first, second);
            unsynced_moved(second, first);
            std::swap(file_at[first], file_at[second]);
            name_changed[first] = name_changed[second] = at;
        } else if (step.call == "move" || step.call == "link") {
            if (name_of(second) == ".tessvane-intent") {
                for (const auto& [path, file] : file_at) {
                    if (unsynced.count(file) != 0 && path != first) {
                        faults += name_of(path) + " was not on disk before the record was put in place\n";
                    }
                }
                if (unsynced.count(file_at[first]) != 0) {
                    faults += "the record was put in place before its bytes were on disk\n";
                }
                record_placed[folder_of(second)] = at;
            } else {
                before_move(second);
                unsynced_moved(first, second);
            }
            file_at[second] = file_at[first];
            if (step.call == "move") {
                file_at.erase(first);
                name_changed[first] = at;
            }
            name_changed[second] = at;
        } else if (step.call == "remove") {
            // A name of a file with another (a move made as a link and a
            // removal) loses nothing however the two reach the disk.
            if (!is_member(first) && !other_names(first)) {
                for (const auto& [path, changed] : name_changed) {
                    if (is_member(path) && folder_of(path) == folder_of(first) &&
                        !synced_since(folder_of(first), changed)) {
                        faults +=
                            "the change of " + name_of(path) + " was not on disk before " + name_of(first) + " went\n";
                    }
                }
            }
            file_at.erase(first);
            name_changed[first] = at;
        } else if (step.call == "sync" && step.folder) {
            folder_synced[first] = at;
        } else if (step.call == "sync") {
            const std::string flag = folder_of(first) + "/.tessvane-begun";
            const auto flag_file = file_at.find(flag);
            if (first != flag && flag_file != file_at.end() && unsynced.count(flag_file->second) != 0 &&
                !synced_since(folder_of(first), name_changed[flag])) {
                faults += name_of(first) + " was synced before its folder's flag was on disk\n";
            }
            unsynced.erase(file_at[first]);
        } else if (step.call == "sync_all") {
            unsynced.clear();
            for (const auto& [path, changed] : name_changed) {
                folder_synced[folder_of(path)] = at;
            }
        }
    }
    return faults;
}

// How many steps of the journal are `call`.
std::size_t steps_of(const char* call) {
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(), [call](const Step& step) { return step.call == call; }));
}

// Every file and name a commit, an undo or a recovery relies on is on disk
// before the step that relies on it, whichever way the set is placed: the
// order of the steps the table sees shows it, with no power cut. A commit
// of more than 32 files puts its whole file system on disk with one call
// instead, and one of 32 file by file.
TEST_F(FileSetTest, EveryStepThatReliesOnAFileOrANameFindsItOnDisk) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.what);
        harness::ScratchDir scratch;
        const std::string saved = dir.path;
        dir.path = scratch.path;
        if (scenario.prepare) {
            scenario.prepare(*this);
        }
        install_counting_table();
        if (scenario.narrow) {
            scenario.narrow();
        }
        install_journal();
        EXPECT_EQ(run_scenario(scenario, scratch).outcome, CommitOutcome::committed);
        EXPECT_EQ(durability_faults(journal, false), "");
        EXPECT_EQ(steps_of("sync_all"), 0U);
        dir.path = saved;
        system_calls() = REAL;
    }
    // A commit whose second move fails is undone; a first glue's new file
    // is removed by its undo.
    for (const Placement placement : {Placement::replace, Placement::place_new}) {
        SCOPED_TRACE(placement == Placement::replace ? "an undo of replacing" : "an undo of placing new files");
        harness::ScratchDir scratch;
        if (placement == Placement::replace) {
            prepare_earlier(scratch);
        }
        const Snapshot before = harness::snapshot(scratch.path);
        install_counting_table();
        faults = Faults{};
        static int moves = 0;
        moves = 0;
        faults.before = [](const char* call) {
            const std::string name = call;
            if ((name == "swap_files" || name == "move_no_replace") && ++moves == 2) {
                faults.fail_at = faults.count + 1;
            }
        };
        install_journal();
        EXPECT_EQ(run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, placement, {}, {}}, scratch).outcome,
                  CommitOutcome::rolled_back);
        EXPECT_EQ(durability_faults(journal, false), "");
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(scratch.path)), "");
        faults = Faults{};
        system_calls() = REAL;
    }
    // The set on disk file by file up to 32 files (a flag, the files and a
    // record), with one call for the file system beyond.
    ASSERT_TRUE(reserve_cleanup_room(64, 4096));  // as an extraction reserves it: a place for each name
    for (const std::size_t count : {30U, 31U}) {
        SCOPED_TRACE(count);
        harness::ScratchDir scratch;
        std::vector<std::pair<std::string, std::string>> many;
        for (std::size_t at = 0; at < count; ++at) {
            many.emplace_back("SOUND." + std::to_string(at), "sound " + std::to_string(at));
        }
        install_counting_table();
        install_journal();
        EXPECT_EQ(run_scenario(Scenario{"", many, Placement::place_new, {}, {}}, scratch).outcome,
                  CommitOutcome::committed);
        EXPECT_EQ(durability_faults(journal, false), "");
        // A system without the one call syncs file by file all the same.
        const bool one_call = count == 31 && REAL.sync_file_system(scratch.path) != SysError::unsupported;
        EXPECT_EQ(steps_of("sync_all"), one_call ? 1U : 0U);
        EXPECT_EQ(steps_of("sync"), one_call ? 2U : count + 2 + 2);  // its files; the folder twice
        system_calls() = REAL;
    }
}

// A record written by hand, as the grammar in intent_record.h describes
// it, names two moves: the next run finishes them forward where both new
// files stand at their names, and undoes both where only one does or none.
TEST_F(FileSetTest, ARecordWrittenByHandIsFinishedAsItSays) {
    const std::string run = "4321-00000000000000cd";
    const auto temporary = [&run](int count, const std::string& own) {
        return ".tessvane-" + run + "-" + std::to_string(count) + "-" + own;
    };
    const auto named = [](const std::string& name) { return std::to_string(name.size()) + ":" + name; };
    const auto identity = [this](const std::string& name) {
        FileFacts facts;
        EXPECT_EQ(REAL.look_at(at(name), Links::keep, facts), SysError::none);
        return std::to_string(facts.inode) + " " + std::to_string(facts.born);
    };
    struct Case {
        const char* what;
        bool sound_moved;    // SNDDIR's new file swapped in, its earlier one under the temporary's name
        bool picture_moved;  // ... and PICDIR's
        Recovery::Ending ending;
    };
    const Case cases[] = {
        {"no move made", false, false, Recovery::Ending::earlier_back},
        {"one move made", true, false, Recovery::Ending::earlier_back},
        {"both moves made", true, true, Recovery::Ending::new_kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        // The earlier files at their names and the new ones under the
        // temporaries' names; a move made is the two swapped.
        std::string moves;
        int count = 1;
        for (const auto& [name, moved] : {std::pair<std::string, bool>{"SNDDIR", c.sound_moved},
                                          std::pair<std::string, bool>{"PICDIR", c.picture_moved}}) {
            const std::string staged = temporary(count++, name);
            harness::write_file(at(moved ? staged : name), "earlier " + name);
            harness::write_file(at(moved ? name : staged), "new " + name);
            const std::string fresh = identity(moved ? name : staged);
            const std::string earlier = identity(moved ? staged : name);
            moves +=
                "file " + fresh + " 1 " + earlier + " " + named(name) + " " + named(staged) + " " + named("") + "\n";
        }
        FileFacts folder;
        ASSERT_EQ(REAL.look_at(dir.path, Links::follow, folder), SysError::none);
        const std::string body = "tessvane intent 2\nrun " + named(run) + "\nfolder " + std::to_string(folder.inode) +
                                 " " + named(dir.path + "/") + " " + named("") + "\nhere 0\n" + moves;
        std::uint64_t sum = 14695981039346656037ULL;  // FNV-1a of all before "end"
        for (const char byte : body) {
            sum = (sum ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
        }
        harness::write_file(at(".tessvane-intent"), body + "end " + std::to_string(sum) + "\n");
        harness::write_file(at(".tessvane-begun"), "");

        std::vector<Recovery> told;
        FileSet set;
        set.on_recovered([&told](const Recovery& recovery) { told.push_back(recovery); });
        add_member(set, at("VOL.0"), Placement::replace);
        ASSERT_EQ(lock_set(set), LockOutcome::locked);
        drop_set(set);
        ASSERT_EQ(told.size(), 1U);
        EXPECT_EQ(told[0].ending, c.ending);
        EXPECT_EQ(told[0].count, 2U);
        const std::string which = c.ending == Recovery::Ending::new_kept ? "new " : "earlier ";
        Snapshot expected;
        expected["SNDDIR"] = harness::snapshot(dir.path).at("SNDDIR");
        expected["SNDDIR"].content = which + "SNDDIR";
        expected["PICDIR"] = harness::snapshot(dir.path).at("PICDIR");
        expected["PICDIR"].content = which + "PICDIR";
        EXPECT_EQ(harness::describe_difference(expected, harness::snapshot(dir.path)), "");
    }
}

// A dead run is finished forward or undone with every change on disk before
// its record goes, and a dead first glue's new files are removed by the
// undo: the folder is as it was before it, but for nothing.
TEST_F(FileSetTest, ADeadRunIsFinishedOnDiskBeforeItsRecordGoes) {
    const struct {
        const char* what;
        Placement placement;
        int moves_made;  // before the run died
    } cases[] = {
        {"replacing, died after its last move", Placement::replace, 3},
        {"replacing, died after its first move", Placement::replace, 1},
        {"a first glue, died after its first move", Placement::place_new, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir scratch;
        if (c.placement == Placement::replace) {
            prepare_earlier(scratch);
        }
        const Snapshot before = harness::snapshot(scratch.path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            install_counting_table();
            faults = Faults{};
            static int moves = 0;
            static int moves_made = 0;
            moves_made = c.moves_made;
            faults.before = [](const char* call) {
                const std::string name = call;
                const bool move = name == "swap_files" || name == "move_no_replace";
                if ((move && moves++ == moves_made) || (moves == moves_made && moves == 3 && name == "sync_path")) {
                    _exit(137);
                }
            };
            run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, c.placement, {}, {}}, scratch);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137);
        ASSERT_NE(harness::read_file(scratch.at(".tessvane-intent")), "") << "the run died before its record";
        install_counting_table();
        install_journal();
        EXPECT_EQ(lock_and_drop(scratch), LockOutcome::locked);
        EXPECT_EQ(durability_faults(journal, true), "");
        const Snapshot after = harness::snapshot(scratch.path);
        if (c.moves_made == 3) {
            Snapshot expected = before;
            for (const auto& [name, bytes] : DEAD_RUN_OUTPUTS) {
                expected[name].content = bytes;
            }
            EXPECT_EQ(harness::describe_difference(expected, after), "");
        } else {
            EXPECT_EQ(harness::describe_difference(before, after), "");
        }
        system_calls() = REAL;
    }
}

// A record that is cut short, empty, changed, not a regular file, another
// user's, or that names anything but a member of its folder and names of
// its own run is never acted on: the lock fails naming it, and nothing
// beside it goes, nor anything it aims at.
TEST_F(FileSetTest, ARecordThatIsTornEmptyOrNotOursIsRefusedAndNamed) {
    // A run that died just before its second move: a record, one move made.
    int second_swap = 0;
    {
        harness::ScratchDir scratch;
        prepare_earlier(scratch);
        install_counting_table();
        faults = Faults{};
        run_scenario(Scenario{"", DEAD_RUN_OUTPUTS, Placement::replace, {}, {}}, scratch);
        int swaps = 0;
        for (std::size_t at = 0; at < faults.made.size() && second_swap == 0; ++at) {
            if (faults.made[at] == "swap_files" && ++swaps == 2) {
                second_swap = static_cast<int>(at) + 1;
            }
        }
        ASSERT_GT(second_swap, 0);
    }
    const struct {
        const char* what;
        std::function<void(const std::string& record, const std::string& text)> spoil;
        Unfinished::Why why;
    } cases[] = {
        {"cut short",
         [](const std::string& record, const std::string& text) {
             harness::write_file(record, text.substr(0, text.size() / 2));
         },
         Unfinished::Why::torn},
        {"empty", [](const std::string& record, const std::string&) { harness::write_file(record, ""); },
         Unfinished::Why::torn},
        {"one byte changed",
         [](const std::string& record, const std::string& text) {
             std::string changed = text;
             changed[changed.size() / 2] ^= 1;
             harness::write_file(record, changed);
         },
         Unfinished::Why::torn},
        {"a directory",
         [](const std::string& record, const std::string&) {
             ASSERT_EQ(unlink(record.c_str()), 0);
             ASSERT_EQ(mkdir(record.c_str(), 0755), 0);
         },
         Unfinished::Why::not_a_file},
        {"a symbolic link to a record elsewhere",
         [](const std::string& record, const std::string& text) {
             harness::write_file(record + ".elsewhere", text);
             ASSERT_EQ(unlink(record.c_str()), 0);
             ASSERT_EQ(symlink((record + ".elsewhere").c_str(), record.c_str()), 0);
         },
         Unfinished::Why::not_a_file},
        {"another user's, in a shared folder",
         [](const std::string& record, const std::string&) {
             ASSERT_EQ(chmod(directory_of(record).c_str(), 01777), 0);
             ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
         },
         Unfinished::Why::not_ours},
        {"another user's, in a folder of this user's",
         [](const std::string& record, const std::string&) { ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0); },
         Unfinished::Why::not_ours},
        // Whole records with a right sum that name what no run of ours
        // would: each is refused whole, and the file they aim at stays.
        {"a member named by a path into a folder below",
         [](const std::string& record, const std::string& text) {
             ASSERT_EQ(mkdir((directory_of(record) + "victim").c_str(), 0755), 0);
             harness::write_file(directory_of(record) + "victim/VOL.0", "victim");
             harness::write_file(record, resummed(named_otherwise(text, "VOL.0", "victim/VOL.0")));
         },
         Unfinished::Why::torn},
        {"a member named by an absolute path",
         [](const std::string& record, const std::string& text) {
             const std::string victim = directory_of(record) + "victim";
             harness::write_file(victim, "victim");
             harness::write_file(record, resummed(named_otherwise(text, "VOL.0", victim)));
         },
         Unfinished::Why::torn},
        {"a member named \"..\"",
         [](const std::string& record, const std::string& text) {
             harness::write_file(record, resummed(named_otherwise(text, "VOL.0", "..")));
         },
         Unfinished::Why::torn},
        {"a temporary that is a user's file",
         [](const std::string& record, const std::string& text) {
             const std::string temporary = temporary_named(text, "VOL.0");
             harness::write_file(directory_of(record) + "notes", "the user's");
             harness::write_file(record, resummed(named_otherwise(text, temporary, "notes")));
         },
         Unfinished::Why::torn},
        {"a temporary of another run's",
         [](const std::string& record, const std::string& text) {
             const std::string temporary = temporary_named(text, "VOL.0");
             const std::string other = ".tessvane-1-0123456789abcdef-1-VOL.0";
             harness::write_file(directory_of(record) + other, "another run's");
             harness::write_file(record, resummed(named_otherwise(text, temporary, other)));
         },
         Unfinished::Why::torn},
        {"the form of the version before",
         [](const std::string& record, const std::string& text) {
             harness::write_file(record, resummed("tessvane intent 1" + text.substr(text.find('\n'))));
         },
         Unfinished::Why::torn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).find("another user") != std::string::npos && geteuid() != 0) {
            continue;  // only root can give a file away
        }
        harness::ScratchDir scratch;
        prepare_earlier(scratch);
        die_replacing(scratch, second_swap);
        const std::string record = scratch.at(".tessvane-intent");
        c.spoil(record, harness::read_file(record));
        const Snapshot before = harness::snapshot(scratch.path);
        system_calls() = REAL;
        FileSet set;
        add_member(set, scratch.at("VOL.0"), Placement::replace);
        EXPECT_EQ(lock_set(set), LockOutcome::failed);
        EXPECT_EQ(set.unfinished().record, record);
        EXPECT_EQ(set.unfinished().why, c.why);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(scratch.path)), "");
    }
}

// Two members that are one file, through a symbolic link, a hard link or
// a link to a file that is not there yet, and a member that is an input:
// refused before anything is made.
TEST_F(FileSetTest, MembersThatAreOneFileAndMembersThatAreInputsAreRefused) {
    const struct {
        const char* what;
        std::function<void(FileSetTest&)> make;
    } cases[] = {
        {"a symbolic link to the other",
         [](FileSetTest& t) {
             t.put("VOL.0", "v");
             ASSERT_EQ(symlink("VOL.0", t.at("SNDDIR").c_str()), 0);
         }},
        {"a hard link of the other",
         [](FileSetTest& t) {
             t.put("VOL.0", "v");
             ASSERT_EQ(link(t.at("VOL.0").c_str(), t.at("SNDDIR").c_str()), 0);
         }},
        {"both links to one file elsewhere",
         [](FileSetTest& t) {
             ASSERT_EQ(mkdir(t.at("elsewhere").c_str(), 0755), 0);
             t.put("elsewhere/file", "f");
             ASSERT_EQ(symlink("elsewhere/file", t.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("elsewhere/./file", t.at("SNDDIR").c_str()), 0);
         }},
        {"both links to one name not there yet",
         [](FileSetTest& t) {
             ASSERT_EQ(symlink("nothing", t.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("nothing", t.at("SNDDIR").c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir scratch;
        dir.path.swap(scratch.path);
        c.make(*this);
        dir.path.swap(scratch.path);
        const Snapshot before = harness::snapshot(scratch.path);
        {
            FileSet set;
            add_member(set, scratch.at("VOL.0"), Placement::replace);
            add_member(set, scratch.at("SNDDIR"), Placement::replace);
            ASSERT_EQ(lock_set(set), LockOutcome::locked);
            EXPECT_EQ(set.verdict(0), Verdict::usable);
            EXPECT_EQ(set.verdict(1), Verdict::same_file);
            EXPECT_EQ(first_conflict(set), 1U);
            FileHandle file;
            EXPECT_FALSE(stage_member(set, 1, file));
        }
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(scratch.path)), "");
    }
    // An input that is a member.
    put("SOUND.1", "input");
    ASSERT_EQ(symlink("SOUND.1", at("VOL.0").c_str()), 0);
    FileSet set;
    add_member(set, at("VOL.0"), Placement::replace);
    ASSERT_EQ(lock_set(set), LockOutcome::locked);
    EXPECT_TRUE(has_aliases(set));
    FileFacts input;
    ASSERT_TRUE(look_at_input(at("SOUND.1"), input));
    EXPECT_EQ(member_of_input(set, input), 0U);
    EXPECT_EQ(set.verdict(0), Verdict::is_input);
    FileFacts other;
    put("SOUND.2", "another input");
    ASSERT_TRUE(look_at_input(at("SOUND.2"), other));
    EXPECT_EQ(member_of_input(set, other), NO_MEMBER);
}

// What was learnt before the lock is never trusted: a file that another
// run put in place while this one waited for the lock is kept, and put
// back when a later move fails.
TEST_F(FileSetTest, AFileThatAppearsWhileTheLockIsAwaitedIsKeptAndPutBack) {
    faults.before = [this](const char* name) {
        if (std::strcmp(name, "lock_directories") == 0) {
            put("VOL.0", "the first run's volume");  // made while this run waited
        }
    };
    system_calls().move_over = [](const std::string& from, const std::string& to) {
        return to.find("SNDDIR") != std::string::npos ? faults.kind : REAL.move_over(from, to);
    };
    system_calls().swap_files = [](const std::string&, const std::string&) { return SysError::unsupported; };
    const Ending ending = run_scenario(
        Scenario{"", {{"VOL.0", "new volume"}, {"SNDDIR", "new sounds"}}, Placement::replace, {}, {}}, dir);
    EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
    EXPECT_EQ(harness::read_file(at("VOL.0")), "the first run's volume");
    EXPECT_EQ(harness::snapshot(dir.path).size(), 1U);
}

// Without a move that never replaces, a new file is placed by a hard link
// and the removal of its temporary: a file that another program puts at
// the name meanwhile is kept as it is, the files placed before are taken
// back, and the member says that its name was taken.
TEST_F(FileSetTest, WithoutANoReplaceMoveAFileThatAppearsIsKept) {
    system_calls().move_no_replace = [](const std::string&, const std::string&) { return SysError::unsupported; };
    static std::string appearing;
    appearing = at("SNDDIR");
    faults.before = [](const char* name) {
        if (std::strcmp(name, "link_file") == 0 && !appearing.empty() && access(appearing.c_str(), F_OK) != 0 &&
            faults.moves++ == 1) {
            harness::write_file(appearing, "another program's");
            appearing.clear();
        }
    };
    const Ending ending =
        run_scenario(Scenario{"", {{"VOL.0", "new"}, {"SNDDIR", "new"}}, Placement::place_new, {}, {}}, dir);
    EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
    EXPECT_EQ(ending.failed, 1U);
    EXPECT_EQ(ending.failure, SysError::exists);
    EXPECT_EQ(ending.left, 0U);
    const Snapshot after = harness::snapshot(dir.path);
    ASSERT_EQ(after.size(), 1U) << harness::describe_difference(Snapshot{}, after);
    EXPECT_EQ(after.at("SNDDIR").content, "another program's");
}

// Names are ".tessvane-<process>-<random>-<count>-<name>"; a name that is
// taken is stepped past, and when every name is, staging fails.
TEST_F(FileSetTest, TakenNamesAreSteppedPastUpToTheLimit) {
    system_calls().random_bits = [](std::uint64_t& value) {
        value = 0x1234;
        return true;
    };
    system_calls().process_id = []() -> unsigned long { return 42; };
    const auto name = [&](int count) {
        return at(".tessvane-42-0000000000001234-" + std::to_string(count) + "-VOL.0");
    };
    for (const int taken : {0, 1, 99, 100}) {
        SCOPED_TRACE(std::to_string(taken) + " names taken");
        for (int count = 1; count <= taken; ++count) {
            harness::write_file(name(count), "planted");
        }
        {
            FileSet set;
            add_member(set, at("VOL.0"), Placement::replace);
            ASSERT_EQ(lock_set(set), LockOutcome::locked);
            FileHandle file;
            const bool staged = stage_member(set, 0, file);
            EXPECT_EQ(staged, taken < 100);
            if (staged) {
                EXPECT_EQ(fileset_internal::data(set).members[0].temporary, name(taken + 1));
                EXPECT_TRUE(close_file(file));
            }
        }
        for (int count = 1; count <= taken; ++count) {
            EXPECT_EQ(harness::read_file(name(count)), "planted");
            unlink(name(count).c_str());
        }
        EXPECT_EQ(harness::snapshot(dir.path).size(), 0U);
    }
}

// A call in a state that does not allow it ends the run with a text of
// its own.
TEST_F(FileSetTest, ACallInTheWrongStateIsAnInternalError) {
    EXPECT_EXIT(
        {
            FileSet set;
            add_member(set, at("VOL.0"), Placement::replace);
            FileHandle file;
            stage_member(set, 0, file);
        },
        ::testing::ExitedWithCode(70), "internal error: stage_member\\(\\) on a file set that is open");
    EXPECT_EXIT(
        {
            FileSet set;
            add_member(set, at("VOL.0"), Placement::replace);
            static_cast<void>(lock_set(set));
            std::size_t failed = 0;
            commit_set(set, nullptr, 0, failed);
        },
        ::testing::ExitedWithCode(70), "internal error: commit_set\\(\\) on a member that is inspected");
    EXPECT_EXIT(
        {
            FileSet set;
            static_cast<void>(lock_set(set));
            static_cast<void>(lock_set(set));
        },
        ::testing::ExitedWithCode(70), "internal error: lock_set\\(\\) on a file set that is locked");
    // A state whose invariants do not hold, found as the set changes state.
    EXPECT_EXIT(
        {
            FileSet set;
            add_member(set, at("VOL.0"), Placement::replace);
            static_cast<void>(lock_set(set));
            FileHandle file;
            static_cast<void>(stage_member(set, 0, file));
            fileset_internal::data(set).members[0].temporary_ticket = NO_TICKET;  // its temporary forgotten
            std::size_t failed = 0;
            commit_set(set, nullptr, 0, failed);
        },
        ::testing::ExitedWithCode(70),
        "internal error: member 0 \\(staged\\) of a file set that is locked has no temporary");
}

// Inputs that are not regular files are never opened: each is looked at
// first, through its links.
TEST_F(FileSetTest, InputsThatAreNotRegularFilesAreNeverOpened) {
    put("regular", "bytes");
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", at("to-device").c_str()), 0);
    ASSERT_EQ(symlink("regular", at("to-regular").c_str()), 0);
    ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);
    ASSERT_EQ(symlink("one", at("two").c_str()), 0);
    ASSERT_EQ(symlink("regular", at("one").c_str()), 0);  // two hops
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = at("socket");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("socket", at("to-socket").c_str()), 0);
    const struct {
        const char* name;
        EntryType listed;
        InputOutcome outcome;
        bool opened;
    } cases[] = {
        {"regular", EntryType::regular, InputOutcome::opened, true},
        {"fifo", EntryType::other, InputOutcome::not_regular, false},
        {"to-device", EntryType::unknown, InputOutcome::not_regular, false},
        {"to-socket", EntryType::unknown, InputOutcome::not_regular, false},
        {"to-regular", EntryType::unknown, InputOutcome::opened, true},
        {"two", EntryType::unknown, InputOutcome::opened, true},
        {"loop", EntryType::unknown, InputOutcome::absent, false},
        {"missing", EntryType::unknown, InputOutcome::absent, false},
        // Listed as a regular file, then replaced by a link: not followed.
        {"to-regular", EntryType::regular, InputOutcome::absent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        faults = Faults{};
        FileHandle file;
        FileFacts facts;
        EXPECT_EQ(open_input(at(c.name), c.listed, file, facts), c.outcome);
        const bool opened = std::find(faults.made.begin(), faults.made.end(), "open_for_reading") != faults.made.end();
        EXPECT_EQ(opened, c.opened);
        if (c.outcome == InputOutcome::opened) {
            EXPECT_EQ(facts.size, 5U);
        }
    }
    close(sock);
}

// Another user's link to an output is followed only where the folder is
// not shared: sticky and writable by others is shared; sticky alone, or
// writable by all without the sticky bit, is not.
TEST_F(FileSetTest, OnlyAStickyFolderThatOthersMayWriteIsShared) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a link to another user";
    }
    const struct {
        mode_t mode;
        Verdict verdict;
    } rows[] = {{01777, Verdict::untrusted}, {01775, Verdict::usable}, {00777, Verdict::usable}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode));
        const harness::FolderInPlace folder(dir.path);
        put("target", "t");
        ASSERT_EQ(symlink("target", at("VOL.0").c_str()), 0);
        ASSERT_EQ(lchown(at("VOL.0").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), row.mode), 0);
        FileSet set;
        const std::size_t member = add_member(set, at("VOL.0"), Placement::replace);
        ASSERT_EQ(lock_set(set), LockOutcome::locked);
        EXPECT_EQ(set.verdict(member), row.verdict);
    }
}

// A folder to write into is looked at under the shared-folder rule.
TEST_F(FileSetTest, FoldersAreLookedAtThroughTheirLinks) {
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("folder", at("link").c_str()), 0);
    put("file", "f");
    FileSet set;
    ASSERT_EQ(lock_set(set), LockOutcome::locked);
    FileFacts seen;
    EXPECT_EQ(look_at_folder(set, at("folder"), seen), FolderLook::directory);
    EXPECT_EQ(seen.type, FileType::directory);
    EXPECT_EQ(look_at_folder(set, at("link"), seen), FolderLook::directory);
    EXPECT_EQ(look_at_folder(set, at("file"), seen), FolderLook::not_directory);
    EXPECT_EQ(look_at_folder(set, at("none"), seen), FolderLook::missing);
    EXPECT_EQ(look_at_folder(set, at("none/deeper"), seen), FolderLook::missing);
    EXPECT_EQ(look_at_folder(set, at("file/deeper"), seen), FolderLook::failed);
}

}  // namespace

namespace {

// A name is found in every letter case it stands in, by looking each up;
// a folder that cannot be looked in says so.
TEST_F(FileSetTest, EveryLetterCaseOfANameIsFoundByLookingItUp) {
    for (const char* name : {"SOUND.0", "sound.0", "Sound.0", "SOUND.00", "other"}) {
        put(name, "x");
    }
    std::vector<std::string> found;
    const auto collect = [&](const std::string& name) { found.push_back(name); };
    ASSERT_TRUE(find_letter_cases(dir.path, "SOUND.0", collect));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"SOUND.0", "Sound.0", "sound.0"}));
    found.clear();
    ASSERT_TRUE(find_letter_cases(dir.path, "VIEW.3", collect));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(find_letter_cases(at("other"), "VIEW.3", collect));  // a file, not a folder
    EXPECT_EQ(letter_case_looks("PICTURE.250"), 128U);
    EXPECT_EQ(letter_case_looks("VIEW.3"), 16U);
    EXPECT_EQ(letter_case_looks("250"), 1U);
}

}  // namespace

namespace {

// Every name of a set is used through the folder it was found in or made:
// a link put in place of a folder above the target, of the target, of a
// folder the set made, or of its staging folder, after the set looked (as
// the owner of a folder may do to another user's run there), redirects
// nothing. The file lands in the folder that was looked at, wherever that
// was moved; the folder the link leads to stays empty. A staging folder
// that is no longer at its name is not the one to put in place: the set
// rolls back, and its file goes from the moved folder.
TEST_F(FileSetTest, ALinkSwappedInForAFolderAfterTheLookRedirectsNothing) {
    enum class Swapped { parent, target, made, staging };
    const struct {
        const char* what;
        bool exists;  // else made, in home/a/ which is made too
        Swapped swapped;
        const char* landed;  // where the new file is, once the link stands; "" for nowhere
    } cases[] = {
        {"the folder above an existing target", true, Swapped::parent, "home.moved/out/SOUND.0"},
        {"an existing target", true, Swapped::target, "home/out.moved/SOUND.0"},
        {"the folder above a new target", false, Swapped::parent, "home.moved/a/out/SOUND.0"},
        {"a folder the set made", false, Swapped::made, "home/a.moved/out/SOUND.0"},
        {"the staging folder", false, Swapped::staging, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(mkdir(at("home").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(at("elsewhere").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(at("elsewhere/out").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(at("elsewhere/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(at("elsewhere/a/out").c_str(), 0755), 0);
        if (c.exists) {
            ASSERT_EQ(mkdir(at("home/out").c_str(), 0755), 0);
        }
        const std::string target = at(c.exists ? "home/out" : "home/a/out");
        // Moves `folder` aside and puts a link to its like under elsewhere/ there.
        const auto swap_for_link = [&](const std::string& folder, const std::string& like) {
            ASSERT_EQ(rename(at(folder).c_str(), (at(folder) + ".moved").c_str()), 0);
            ASSERT_EQ(symlink(at(like).c_str(), at(folder).c_str()), 0);
        };
        std::string staging;
        {
            FileSet set;
            add_lock(set, target, LockMode::exclusive);
            add_lock(set, at("home"), LockMode::exclusive);
            ASSERT_EQ(lock_set(set), LockOutcome::locked);
            FileFacts seen;
            std::size_t folder = 0;
            std::size_t file = 0;
            FileHandle handle;
            if (c.exists) {
                ASSERT_EQ(look_at_folder(set, target, seen), FolderLook::directory);
                file = add_member(set, path_in(target, "SOUND.0"), Placement::place_new);
                swap_for_link(c.swapped == Swapped::parent ? "home" : "home/out",
                              c.swapped == Swapped::parent ? "elsewhere" : "elsewhere/out");
            } else {
                ASSERT_EQ(look_at_folder(set, target, seen), FolderLook::missing);
                ASSERT_TRUE(make_folders(set, at("home/a")));
                folder = add_member(set, target, Placement::new_directory);
                ASSERT_TRUE(stage_member(set, folder, handle));
                staging = fileset_internal::data(set).members[folder].temporary.substr(dir.path.size() + 1);
                if (c.swapped == Swapped::parent) {
                    swap_for_link("home", "elsewhere");
                } else if (c.swapped == Swapped::made) {
                    swap_for_link("home/a", "elsewhere/a");
                } else {
                    swap_for_link(staging, "elsewhere/out");
                }
                file = add_member(set, path_in(target, "SOUND.0"), Placement::inside, folder);
            }
            ASSERT_EQ(set.verdict(file), Verdict::usable);
            EXPECT_EQ(stage_and_commit(set, file, "new bytes"),
                      *c.landed != '\0' ? CommitOutcome::committed : CommitOutcome::rolled_back);
        }
        if (*c.landed != '\0') {
            EXPECT_EQ(harness::read_file(at(c.landed)), "new bytes");
        } else {
            EXPECT_TRUE(harness::snapshot(at(staging + ".moved")).empty());
            struct stat standing {};
            EXPECT_EQ(lstat(at(staging).c_str(), &standing), 0);
            EXPECT_TRUE(S_ISLNK(standing.st_mode)) << "the link is not the set's to remove";
        }
        const Snapshot elsewhere = harness::snapshot(at("elsewhere"));
        EXPECT_EQ(elsewhere.size(), 3U) << "nothing but out/, a/ and a/out/";
    }
}

// A replaced file's new one takes the extended attributes of the file
// that was looked at: a folder above it swapped for a link to a folder
// holding a file of the same name, after the look, gives it nothing of
// that other file's.
TEST_F(FileSetTest, AReplacedFilesAttributesComeFromTheFileLookedAt) {
    if (!TOOL_CARRIES_EXTENDED_ATTRIBUTES) GTEST_SKIP() << "this build carries no extended attributes";
    ASSERT_EQ(mkdir(at("home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("home/out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("elsewhere/out").c_str(), 0755), 0);
    harness::write_file(at("home/out/SOUND.0"), "earlier");
    harness::write_file(at("elsewhere/out/SOUND.0"), "other");
    const auto mark = [](const std::string& path, const std::string& whose) {
        return setxattr(path.c_str(), "user.whose", whose.data(), whose.size(), 0) == 0;
    };
    if (!mark(at("home/out/SOUND.0"), "home")) GTEST_SKIP() << "no extended attributes here";
    ASSERT_TRUE(mark(at("elsewhere/out/SOUND.0"), "elsewhere"));
    {
        FileSet set;
        const std::size_t file = add_member(set, at("home/out/SOUND.0"), Placement::replace);
        add_lock(set, at("home/out"), LockMode::exclusive);
        ASSERT_EQ(lock_set(set), LockOutcome::locked);
        ASSERT_EQ(set.verdict(file), Verdict::usable);
        ASSERT_EQ(rename(at("home").c_str(), at("home.moved").c_str()), 0);
        ASSERT_EQ(symlink(at("elsewhere").c_str(), at("home").c_str()), 0);
        ASSERT_EQ(stage_and_commit(set, file, "new bytes"), CommitOutcome::committed);
    }
    EXPECT_EQ(harness::read_file(at("home.moved/out/SOUND.0")), "new bytes");
    char whose[32] = {};
    const ssize_t length = getxattr(at("home.moved/out/SOUND.0").c_str(), "user.whose", whose, sizeof whose);
    EXPECT_EQ(std::string(whose, length > 0 ? static_cast<std::size_t>(length) : 0), "home");
    EXPECT_EQ(harness::read_file(at("elsewhere/out/SOUND.0")), "other");
}

// Missing folders are made as mkdir -p makes them: a folder that another
// program makes between the look and the make is passed through and
// locked; a file there fails the make. Dropped uncommitted, the set takes
// away what it made where it can: a/ holds the other program's entry.
TEST_F(FileSetTest, AFolderThatAppearsBeforeItIsMadeIsPassedThroughAndLocked) {
    const struct {
        const char* what;
        bool folder_appears;  // else a file
    } cases[] = {{"a folder", true}, {"a file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        // The other program acts at the make that follows the set's make of a/.
        static std::string outer;
        static std::string appearing;
        static bool folder_appears = false;
        outer = at("a");
        appearing = at("a/b");
        folder_appears = c.folder_appears;
        faults.before = [](const char* name) {
            if (std::string(name) == "make_directory" && !appearing.empty() && access(outer.c_str(), F_OK) == 0) {
                if (folder_appears) {
                    EXPECT_EQ(mkdir(appearing.c_str(), 0755), 0);
                } else {
                    harness::write_file(appearing, "another program's");
                }
                appearing.clear();
            }
        };
        harness::EntryState left;
        {
            FileSet set;
            add_lock(set, dir.path, LockMode::exclusive);
            ASSERT_EQ(lock_set(set), LockOutcome::locked);
            EXPECT_EQ(make_folders(set, at("a/b/c")), c.folder_appears);
            if (c.folder_appears) {
                // a/b is locked like the folders the set made.
                const std::size_t inner = add_member(set, at("a/b/c/SOUND.0"), Placement::place_new);
                const std::size_t appeared = add_member(set, at("a/b/SOUND.1"), Placement::place_new);
                EXPECT_EQ(set.verdict(inner), Verdict::usable);
                EXPECT_EQ(set.verdict(appeared), Verdict::usable);
            } else {
                EXPECT_EQ(error_text(set.error_code()), "File exists");
            }
            left = harness::snapshot(dir.path).at("a/b");
        }
        const Snapshot after = harness::snapshot(dir.path);
        EXPECT_EQ(after.size(), 2U) << "a/b/c goes; a/ and the other program's a/b stay";
        EXPECT_EQ(after.at("a").type, 'd');
        EXPECT_EQ(after.at("a/b"), left);
        EXPECT_EQ(left.type, c.folder_appears ? 'd' : 'f');
    }
}

}  // namespace

namespace {

// A file rewritten in place (it has a second name) is written only if it
// is the very file looked at: one swapped in after the look (a FIFO, or a
// link to a file the run must not touch) is neither written, nor read,
// nor waited for. The rewrite is refused with its reason; since nothing
// was cut, the kept copy of the earlier bytes goes with the set.
TEST_F(FileSetTest, AFileSwappedInBeforeARewriteInPlaceIsNeverWrittenNorWaitedFor) {
    const struct {
        const char* what;
        const char* swapped_before;  // the call before which the file is swapped
        bool fifo;                   // else a link to "secret"
    } cases[] = {
        {"a FIFO before the copy of the earlier bytes", "copy_into_new_file", true},
        {"a link before the copy of the earlier bytes", "copy_into_new_file", false},
        {"a FIFO before the rewrite", "copy_over_file", true},
        {"a link before the rewrite", "copy_over_file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        put("VOL.0", "earlier volume");
        ASSERT_EQ(link(at("VOL.0").c_str(), at("other-name").c_str()), 0);
        put("secret", "not to be written");
        static const char* swapped_before = nullptr;
        static bool fifo = false;
        static std::string folder;
        static Snapshot planted;
        swapped_before = c.swapped_before;
        fifo = c.fifo;
        folder = dir.path;
        faults.before = [](const char* name) {
            if (swapped_before == nullptr || std::string(name) != swapped_before) {
                return;
            }
            swapped_before = nullptr;
            const std::string volume = folder + "/VOL.0";
            EXPECT_EQ(rename(volume.c_str(), (folder + "/moved-away").c_str()), 0);
            EXPECT_EQ(fifo ? mkfifo(volume.c_str(), 0644) : symlink("secret", volume.c_str()), 0);
            // What the run leaves is all but its own names.
            planted = harness::snapshot(folder);
            for (auto entry = planted.begin(); entry != planted.end();) {
                entry = entry->first.rfind(".tessvane-", 0) == 0 ? planted.erase(entry) : std::next(entry);
            }
        };
        const Ending ending = run_scenario(Scenario{"", {{"VOL.0", "new volume"}}, Placement::replace, {}, {}}, dir);
        EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
        EXPECT_EQ(ending.failed, 0U);
        EXPECT_EQ(error_text(ending.error_code), CHANGED_FILE_TEXT);
        // Everything as the swap left it, and nothing of the run's.
        EXPECT_EQ(ending.left, 0U);
        const Snapshot after = harness::snapshot(dir.path);
        EXPECT_EQ(harness::describe_difference(planted, after), "");
        EXPECT_EQ(after.at("secret").content, "not to be written");
        EXPECT_EQ(after.at("moved-away").content, "earlier volume");
    }
}

}  // namespace

namespace {

// What a swap takes from a member's name must be the file inspected there:
// a folder or another file put at the name after the look is swapped back
// to it, and the move refused; nothing of the run's stays. A folder made
// where the file was removed, taking the inode number the file freed (as a
// file system may give it; the look's stand-in gives it here), is no
// more the file than any other folder.
TEST_F(FileSetTest, WhatASwapTakesMustBeTheFileInspected) {
    {
        const harness::FolderInPlace probe(dir.path);
        put("a", "a");
        put("b", "b");
        if (REAL.swap_files(at("a"), at("b")) == SysError::unsupported) GTEST_SKIP() << "no swap on this system";
    }
    const struct {
        const char* what;
        bool folder;  // else another file
        Placement placement;
        bool reused = false;  // the earlier file removed, and its inode number the folder's
    } cases[] = {
        {"a folder, for an entry", true, Placement::replace_entry},
        {"another file, for an entry", false, Placement::replace_entry},
        {"another file, for a file", false, Placement::replace},
        {"a folder with the inode number the file freed", true, Placement::replace, true},
        // Told from the earlier file by its birth time alone.
        {"another file with the inode number the file freed", false, Placement::replace, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        put("SOUND.0", "earlier");
        FileFacts looked;
        ASSERT_EQ(REAL.look_at(at("SOUND.0"), Links::keep, looked), SysError::none);
        if (c.reused && !c.folder && looked.born == 0) {
            continue;  // a system that keeps no birth time tells such a file by nothing
        }
        static std::string name;
        static bool folder = false;
        static bool reused = false;
        static std::uint64_t freed = 0;
        name = at("SOUND.0");
        folder = c.folder;
        reused = c.reused;
        freed = looked.inode;
        system_calls().look_at = [](const std::string& path, Links links, FileFacts& facts) {
            const SysError looked = REAL.look_at(path, links, facts);
            // What the swap took: the one thing there since the swap.
            if (reused && name.empty() && facts.type != FileType::missing &&
                path.find(".tessvane-") != std::string::npos) {
                facts.inode = freed;
            }
            return looked;
        };
        faults.before = [](const char* call) {
            if (name.empty() || std::string(call) != "swap_files") {
                return;
            }
            EXPECT_EQ(reused ? unlink(name.c_str()) : rename(name.c_str(), (name + "-moved").c_str()), 0);
            if (folder) {
                EXPECT_EQ(mkdir(name.c_str(), 0755), 0);
            } else {
                harness::write_file(name, "put there meanwhile");
            }
            name.clear();
        };
        const Ending ending = run_scenario(Scenario{"", {{"SOUND.0", "new"}}, c.placement, {}, {}}, dir);
        EXPECT_EQ(ending.outcome, CommitOutcome::rolled_back);
        EXPECT_EQ(ending.failed, 0U);
        EXPECT_EQ(error_text(ending.error_code), CHANGED_FILE_TEXT);
        EXPECT_EQ(ending.left, 0U);
        const Snapshot after = harness::snapshot(dir.path);
        ASSERT_EQ(after.size(), c.reused ? 1U : 2U) << harness::describe_difference(Snapshot{}, after);
        EXPECT_EQ(after.at("SOUND.0").type, c.folder ? 'd' : 'f');
        if (!c.folder) {
            EXPECT_EQ(after.at("SOUND.0").content, "put there meanwhile");
        }
        if (!c.reused) {
            EXPECT_EQ(after.at("SOUND.0-moved").content, "earlier");
        }
    }
}

}  // namespace
