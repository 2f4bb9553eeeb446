// The file set in process, through its table of system calls: every state
// and transition, each call failed in turn, a second fault during an undo,
// a signal at each move, two members that are one file, a look taken
// before the locks, the random part of the names, and inputs that are not
// regular files. No test here needs strace: the table is the seam.
// This file: the scenarios, each call failed in turn, undo and signals;
// members that are one file or an input, names, misuse and inputs.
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

#include "file_set_fixture.h"
#include "fileset/file_set.h"
#include "fileset/input.h"
#include "fileset/set_data.h"
#include "support/harness.h"
#include "support/stand_ins.h"
#include "tool_features.h"

namespace file_set_tests {

namespace {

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

}  // namespace

namespace {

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

}  // namespace

namespace {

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

}  // namespace file_set_tests
