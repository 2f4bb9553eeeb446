// What a dead run left, finished by the next: each call of the finishing
// failed in turn, the folder it is found in, whose leftovers go, records
// written by hand, and records that are torn, empty or another's.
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

}  // namespace

namespace {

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

}  // namespace

namespace {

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

}  // namespace

}  // namespace file_set_tests
