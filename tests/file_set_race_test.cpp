// The file set against what other programs do meanwhile: names looked
// up in every letter case, links and files swapped in after the look,
// folders that appear before they are made.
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

}  // namespace file_set_tests
