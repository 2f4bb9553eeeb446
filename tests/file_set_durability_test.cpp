// What reaches the disk before each step relies on it: a journal of the
// steps a run makes, held against a disk that keeps only what was synced.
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
        return note(beneath.sync_file(file), "sync", harness::path_of_descriptor(static_cast<long>(file.native)));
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

}  // namespace

namespace {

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

}  // namespace

}  // namespace file_set_tests
