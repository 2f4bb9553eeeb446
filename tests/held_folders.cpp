// A Windows program for the tests of the folders a file set holds. For each
// folder that a set writing one file uses (the folder above an existing
// target, that target, the folder above a new target, a folder the set
// made, the staging folder), it lets the set take that folder, then tries,
// as another program would, to move the folder aside and to remove it,
// and then commits the set. It prints one line per folder: what became of
// the two tries, and where the new file is. Then the same set again, with
// the working folder changed under its relative paths. Run in an empty
// folder.
//   held_folders
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fileset/file_set.h"

namespace {

// What a try at moving or removing a folder of the set came to.
const char* outcome(BOOL done) {
    if (done != 0) {
        return "done";
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? "refused as in use" : "failed otherwise";
}

// Stages the member `file` of `set` with a few bytes and commits the set;
// what came of it, in words.
const char* stage_and_commit(FileSet& set, std::size_t file) {
    const std::string bytes = "new bytes";
    FileHandle handle;
    if (set.verdict(file) != Verdict::usable || !stage_member(set, file, handle) ||
        !write_all(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) || !close_file(handle)) {
        return "not staged";
    }
    std::vector<unsigned char> buffer(4096);
    std::size_t failed = 0;
    return commit_set(set, buffer.data(), buffer.size(), failed) == CommitOutcome::committed ? "committed"
                                                                                             : "not committed";
}

// Which folder of the set is tried.
enum class Tried { parent, target, made, staging };

struct Case {
    const char* what;
    bool exists;  // the target exists; else it is made, in home\a, which is made too
    Tried tried;
};

// Runs one case in the folder `row`, and prints its line.
bool run_case(const Case& row, const std::string& folder) {
    const std::string home = folder + "\\home";
    if (CreateDirectoryA(folder.c_str(), nullptr) == 0 || CreateDirectoryA(home.c_str(), nullptr) == 0 ||
        (row.exists && CreateDirectoryA((home + "\\out").c_str(), nullptr) == 0)) {
        return false;
    }
    const std::string target = row.exists ? home + "\\out" : home + "\\a\\out";
    const char* moved = "";
    const char* removed = "";
    const char* ending = "not staged";
    {
        FileSet set;
        add_lock(set, target, LockMode::exclusive);
        add_lock(set, home, LockMode::exclusive);
        if (lock_set(set) != LockOutcome::locked) {
            return false;
        }
        FileFacts seen;
        std::size_t file = 0;
        FileHandle handle;
        std::string tried;
        if (row.exists) {
            if (look_at_folder(set, target, seen) != FolderLook::directory) {
                return false;
            }
            file = add_member(set, path_in(target, "SOUND.0"), Placement::place_new);
            tried = row.tried == Tried::parent ? home : target;
        } else {
            if (look_at_folder(set, target, seen) != FolderLook::missing || !make_folders(set, home + "\\a")) {
                return false;
            }
            const std::size_t folder_member = add_member(set, target, Placement::new_directory);
            if (!stage_member(set, folder_member, handle)) {
                return false;
            }
            file = add_member(set, path_in(target, "SOUND.0"), Placement::inside, folder_member);
            tried = row.tried == Tried::parent ? home : row.tried == Tried::made ? home + "\\a" : "";
            if (row.tried == Tried::staging) {
                // The set's only folder in home\a: the staging folder.
                WIN32_FIND_DATAA found;
                HANDLE search = FindFirstFileA((home + "\\a\\.tessvane-*").c_str(), &found);
                if (search == INVALID_HANDLE_VALUE) {
                    return false;
                }
                while ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && FindNextFileA(search, &found) != 0) {
                }
                FindClose(search);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    return false;
                }
                tried = home + "\\a\\" + found.cFileName;
            }
        }
        moved = outcome(MoveFileExA(tried.c_str(), (tried + ".moved").c_str(), 0));
        removed = outcome(RemoveDirectoryA(tried.c_str()));
        ending = stage_and_commit(set, file);
    }
    const DWORD landed = GetFileAttributesA(path_in(target, "SOUND.0").c_str());
    std::printf("%s: moving it %s, removing it %s; %s, %s\n", row.what, moved, removed, ending,
                landed != INVALID_FILE_ATTRIBUTES ? "the file at its target" : "no file at its target");
    return true;
}

// Runs the case of a path whose meaning changes after the set has opened
// its folders: the set's paths are relative, and the working folder is
// changed to `decoy`, which holds folders of the same names, once the set
// has staged its folder. Its names still go through the folders it
// opened, so the file lands in `row`, and nothing in `decoy`. Prints the
// case's line.
bool run_working_folder_changed(const std::string& row, const std::string& decoy) {
    char working[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof working, working);
    const std::string home = row + "\\home";
    const std::string target = home + "\\a\\out";
    if (length == 0 || length >= sizeof working || CreateDirectoryA(row.c_str(), nullptr) == 0 ||
        CreateDirectoryA(home.c_str(), nullptr) == 0 || CreateDirectoryA(decoy.c_str(), nullptr) == 0) {
        return false;
    }
    for (const std::string& part : {row, home, home + "\\a", target}) {
        if (CreateDirectoryA((decoy + "\\" + part).c_str(), nullptr) == 0) {
            return false;
        }
    }
    const char* ending = "not staged";
    {
        FileSet set;
        add_lock(set, target, LockMode::exclusive);
        add_lock(set, home, LockMode::exclusive);
        FileFacts seen;
        FileHandle handle;
        if (lock_set(set) != LockOutcome::locked || look_at_folder(set, target, seen) != FolderLook::missing ||
            !make_folders(set, home + "\\a")) {
            return false;
        }
        const std::size_t folder_member = add_member(set, target, Placement::new_directory);
        if (!stage_member(set, folder_member, handle)) {
            return false;
        }
        const std::size_t file = add_member(set, path_in(target, "SOUND.0"), Placement::inside, folder_member);
        if (SetCurrentDirectoryA(decoy.c_str()) == 0) {
            return false;
        }
        ending = stage_and_commit(set, file);
        if (SetCurrentDirectoryA(working) == 0) {
            return false;
        }
    }
    const bool opened = GetFileAttributesA(path_in(target, "SOUND.0").c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool decoyed =
        GetFileAttributesA((decoy + "\\" + path_in(target, "SOUND.0")).c_str()) != INVALID_FILE_ATTRIBUTES;
    const char* where = "the file nowhere";
    if (decoyed) {
        where = "the file in the folders the paths lead to now";
    } else if (opened) {
        where = "the file in the folders the set opened";
    }
    std::printf("the working folder, changed: %s, %s\n", ending, where);
    return true;
}

}  // namespace

int main() {
    const Case cases[] = {
        {"the folder above an existing target", true, Tried::parent},
        {"an existing target", true, Tried::target},
        {"the folder above a new target", false, Tried::parent},
        {"a folder the set made", false, Tried::made},
        {"the staging folder", false, Tried::staging},
    };
    for (std::size_t row = 0; row < sizeof cases / sizeof cases[0]; ++row) {
        if (!run_case(cases[row], "row" + std::to_string(row + 1))) {
            std::printf("%s: could not be set up (error %lu)\n", cases[row].what, GetLastError());
            return 1;
        }
    }
    if (!run_working_folder_changed("row6", "decoy")) {
        std::printf("the working folder, changed: could not be set up (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
