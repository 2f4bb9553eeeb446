#include "unglue/extract.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "format/names.h"
#include "format/volume_format.h"
#include "platform/platform.h"

namespace {

// Enough fresh names to step past leftovers of earlier runs.
constexpr int NAME_ATTEMPTS = 100;

// Room for a temporary's name beyond the target's path: the prefix, the
// process number, a count and "/PICTURE.250".
constexpr std::size_t TEMPORARY_NAME_ROOM = 64;

// One file on its way: a registered temporary until it is placed. Dropped
// before it is placed, it removes the temporary; placed and then undone,
// it removes the file it placed, which the no-replace move made its own.
struct StagedFile {
    std::string temporary;
    int slot = -1;
    std::string final_path;
    bool placed = false;

    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        if (slot >= 0) {
            static_cast<void>(remove_file(temporary));
            forget_temporary(slot);
        }
    }
};

// A directory that this run made (the staging one, or the target):
// registered, so that a signal removes it, and removed when dropped unless
// it is to stay.
struct MadeDirectory {
    std::string path;
    int slot = -1;
    bool keep = false;

    MadeDirectory() = default;
    MadeDirectory(const MadeDirectory&) = delete;
    MadeDirectory& operator=(const MadeDirectory&) = delete;
    ~MadeDirectory() {
        if (slot >= 0) {
            if (!keep) {
                static_cast<void>(remove_directory(path));
            }
            forget_temporary(slot);
        }
    }
};

// The path of `name` in `target`.
std::string path_in(const std::string& target, const std::string& name) {
    return target == "." ? name : target + "/" + name;
}

// A fresh name that no one can predict: ".tessvane-<process>-<random>-<count>-<name>".
std::string fresh_name(const std::string& name) {
    static const unsigned long process = process_id();
    static std::uint64_t random_part = 0;
    static const bool have_random = random_bits(random_part);
    static unsigned long names_made = 0;
    if (!have_random) {
        throw UnglueFailure{"cannot read the system's random source"};
    }
    ++names_made;
    char own_part[TEMPORARY_NAME_ROOM];
    const int length = std::snprintf(own_part, sizeof own_part, "%s%lu-%016llx-%lu-", TEMPORARY_PREFIX, process,
                                     static_cast<unsigned long long>(random_part), names_made);
    return std::string(own_part, static_cast<std::size_t>(std::max(length, 0))) + name;
}

// Creates `path`, registered as `file`'s temporary; false if the name is
// taken. Throws on any other failure.
bool create_registered(StagedFile& file, const std::string& path, FileHandle& handle) {
    const int slot = register_temporary(path);
    if (slot < 0) {
        throw UnglueFailure{"cannot keep track of the temporary " + path};
    }
    const CreateOutcome created = create_exclusive(path, handle);
    if (created != CreateOutcome::created) {
        forget_temporary(slot);
        if (created == CreateOutcome::failed) {
            throw UnglueFailure{"cannot create " + path};
        }
        return false;
    }
    file.temporary = path;
    file.slot = slot;
    return true;
}

// Writes `size` bytes of `data` into the open `handle` and closes it;
// `shown` names the file in the failure.
void write_and_close(FileHandle& handle, const unsigned char* data, std::size_t size, const std::string& shown) {
    const bool written = write_all(handle, data, size);
    if (!close_file(handle) || !written) {
        throw UnglueFailure{"cannot write " + shown};
    }
}

// Makes a new directory at `path`, registered in `made`; false if the name
// is taken. Signals are held so that none comes between the two.
bool make_registered_directory(MadeDirectory& made, const std::string& path) {
    bool made_now = false;
    hold_signals();
    const bool ready = ensure_directory(path, made_now);
    if (made_now) {
        made.path = path;
        made.slot = register_temporary(path);
    }
    release_signals();
    if (made_now && made.slot < 0) {
        static_cast<void>(remove_directory(path));
        made.path.clear();
        throw UnglueFailure{"cannot keep track of the directory " + path};
    }
    if (!ready) {
        throw UnglueFailure{"cannot make the directory " + path};
    }
    return made_now;
}

// Removes what has been placed so far; the temporaries go with their files.
void undo_placed(const std::vector<std::unique_ptr<StagedFile>>& files) {
    for (const std::unique_ptr<StagedFile>& file : files) {
        if (file->placed && remove_file(file->final_path)) {
            file->placed = false;
        }
    }
}

// Moves every staged file to its final name, each without replacing, all
// or none; signals are held meanwhile.
void place_each(const std::vector<std::unique_ptr<StagedFile>>& files) {
    hold_signals();
    for (const std::unique_ptr<StagedFile>& file : files) {
        const PlaceOutcome outcome = move_no_replace(file->temporary, file->final_path);
        if (outcome != PlaceOutcome::placed) {
            undo_placed(files);
            release_signals();
            throw UnglueFailure{outcome == PlaceOutcome::exists
                                    ? file->final_path + " appeared while extracting; nothing is extracted over it"
                                    : "cannot move a file into place as " + file->final_path};
        }
        file->placed = true;
        forget_temporary(file->slot);
        file->slot = -1;
    }
    release_signals();
}

// Fails if any name that `records` will be written as stands in `target`
// in any letter case.
void refuse_clashes(const std::vector<PackedRecord>& records, const std::array<SetKind, SET_KIND_COUNT>& kinds,
                    const std::string& target) {
    std::vector<std::string> standing;
    if (!list_directory(target.c_str(), [&](const char* name, EntryType) { standing.emplace_back(name); })) {
        throw UnglueFailure{"cannot read the directory " + target};
    }
    for (const PackedRecord& record : records) {
        const std::string name = record_name(kinds[record.kind], record.slot);
        const auto clash = std::find_if(standing.begin(), standing.end(), [&](const std::string& existing) {
            return same_name_ignoring_case(existing.c_str(), name.c_str());
        });
        if (clash != standing.end()) {
            throw UnglueFailure{path_in(target, *clash) + " exists; nothing is extracted over it"};
        }
    }
}

// Forgets the temporaries of files that are now in place.
void forget_all(const std::vector<std::unique_ptr<StagedFile>>& files) {
    for (const std::unique_ptr<StagedFile>& file : files) {
        forget_temporary(file->slot);
        file->slot = -1;
    }
}

}  // namespace

std::size_t extract_records(const SetReport& report, const SetFile& volume,
                            const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& given_target,
                            const std::function<void(std::size_t kind, std::size_t files)>& kind_staged,
                            std::string& left_behind) {
    std::string target = given_target;
    while (target.size() > 1 && target.back() == '/') {
        target.pop_back();
    }
    // Room for the files and two directories: the staging one and the target.
    if (!reserve_temporaries(SLOT_COUNT * SET_KIND_COUNT + 2, target.size() + TEMPORARY_NAME_ROOM)) {
        throw std::bad_alloc();
    }
    std::vector<PackedRecord> records = report.records;
    std::sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
        return left.kind != right.kind ? left.kind < right.kind : left.slot < right.slot;
    });

    // A target that is not there yet is staged whole, as a new directory
    // beside it that holds the final names, and moved into place in one
    // step; into an existing one, each file is staged beside its final name.
    bool target_exists = false;
    if (!path_exists(target, target_exists)) {
        throw UnglueFailure{"cannot look at " + target};
    }
    // Declared before the files, so that they go first.
    MadeDirectory target_made;
    MadeDirectory staging;
    std::string folder = target;
    if (target_exists) {
        refuse_clashes(records, kinds, target);
    } else {
        const std::string parent = directory_of(target);
        const std::string base = target.substr(parent.size());
        for (int attempt = 0; attempt < NAME_ATTEMPTS && staging.slot < 0; ++attempt) {
            static_cast<void>(make_registered_directory(staging, parent + fresh_name(base)));
        }
        if (staging.slot < 0) {
            throw UnglueFailure{"cannot make a directory beside " + target};
        }
        folder = staging.path;
    }

    // Unique pointers keep each file's address while the list grows.
    std::vector<std::unique_ptr<StagedFile>> files;
    files.reserve(records.size());
    std::size_t at = 0;
    for (std::size_t kind = 0; kind < SET_KIND_COUNT; ++kind) {
        std::size_t of_kind = 0;
        for (; at < records.size() && records[at].kind == kind; ++at, ++of_kind) {
            const PackedRecord& record = records[at];
            const std::string name = record_name(kinds[kind], record.slot);
            files.push_back(std::make_unique<StagedFile>());
            StagedFile& file = *files.back();
            file.final_path = path_in(target, name);
            FileHandle handle;
            bool created = false;
            for (int attempt = 0; attempt < NAME_ATTEMPTS && !created; ++attempt) {
                // In the staging directory, which is ours, the final name is free.
                created = create_registered(file, path_in(folder, target_exists ? fresh_name(name) : name), handle);
            }
            if (!created) {
                throw UnglueFailure{"cannot create a file in " + folder};
            }
            write_and_close(handle, volume.bytes.data() + record.position + RECORD_HEADER_SIZE,
                            static_cast<std::size_t>(record.length), file.final_path);
        }
        kind_staged(kind, of_kind);
    }

    if (target_exists) {
        place_each(files);
        return files.size();
    }
    hold_signals();
    const PlaceOutcome whole = move_no_replace(staging.path, target);
    if (whole == PlaceOutcome::placed) {
        forget_all(files);
        staging.keep = true;
        release_signals();
        return files.size();
    }
    release_signals();
    if (whole == PlaceOutcome::exists) {
        throw UnglueFailure{target + " appeared while extracting; nothing is extracted over it"};
    }
    // A system or file system that cannot move a directory without
    // replacing: make the target and move the files into it one by one.
    if (!make_registered_directory(target_made, target)) {
        throw UnglueFailure{target + " appeared while extracting; nothing is extracted over it"};
    }
    place_each(files);
    target_made.keep = true;
    // Empty now; one that will not go is named, and the files stay placed.
    staging.keep = true;
    if (!remove_directory(staging.path)) {
        left_behind = staging.path;
    }
    return files.size();
}
