#include "unglue/extract.h"

#include <algorithm>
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

// A target directory that this run made: registered, so that a signal
// removes it, and removed when dropped unless the extraction is complete.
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

// Creates the temporary of `file` beside its final name and writes `data`.
void stage_file(StagedFile& file, const std::string& target, const std::string& name, const unsigned char* data,
                std::size_t size) {
    static const std::string process = std::to_string(process_id());
    static unsigned long names_made = 0;
    FileHandle handle;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !handle.is_open(); ++attempt) {
        ++names_made;
        std::string temporary_name = TEMPORARY_PREFIX;
        temporary_name.append(process).append("-").append(std::to_string(names_made)).append("-").append(name);
        std::string temporary = path_in(target, temporary_name);
        const int slot = register_temporary(temporary);
        if (slot < 0) {
            throw UnglueFailure{"cannot keep track of the temporary for " + path_in(target, name)};
        }
        const CreateOutcome created = create_exclusive(temporary, handle);
        if (created == CreateOutcome::created) {
            file.temporary = std::move(temporary);
            file.slot = slot;
        } else {
            forget_temporary(slot);
            if (created == CreateOutcome::failed) {
                throw UnglueFailure{"cannot create a file in " + target};
            }
        }
    }
    if (!handle.is_open()) {
        throw UnglueFailure{"cannot create a file in " + target};
    }
    const bool written = write_all(handle, data, size);
    if (!close_file(handle) || !written) {
        throw UnglueFailure{"cannot write " + path_in(target, name)};
    }
}

// Removes what has been placed so far; the temporaries go with their files.
void undo_placed(const std::vector<std::unique_ptr<StagedFile>>& files) {
    for (const std::unique_ptr<StagedFile>& file : files) {
        if (file->placed && remove_file(file->final_path)) {
            file->placed = false;
        }
    }
}

}  // namespace

std::size_t extract_records(const SetReport& report, const SetFile& volume,
                            const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& target,
                            const std::function<void(std::size_t kind, std::size_t files)>& kind_staged) {
    // Room for the files, and for the target directory itself.
    if (!reserve_temporaries(SLOT_COUNT * SET_KIND_COUNT + 1, target.size() + TEMPORARY_NAME_ROOM)) {
        throw std::bad_alloc();
    }
    // Declared before the files, so that it goes after them.
    MadeDirectory made_directory;
    bool made = false;
    // Held, so that no signal comes between making it and registering it.
    hold_signals();
    const bool ready = ensure_directory(target, made);
    if (made) {
        made_directory.path = target;
        made_directory.slot = register_temporary(target);
    }
    release_signals();
    if (!ready) {
        throw UnglueFailure{"cannot make the directory " + target};
    }
    if (made && made_directory.slot < 0) {
        static_cast<void>(remove_directory(target));
        throw UnglueFailure{"cannot keep track of the directory " + target};
    }
    std::vector<PackedRecord> records = report.records;
    std::sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
        return left.kind != right.kind ? left.kind < right.kind : left.slot < right.slot;
    });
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
            files.back()->final_path = path_in(target, name);
            stage_file(*files.back(), target, name, volume.bytes.data() + record.position + RECORD_HEADER_SIZE,
                       static_cast<std::size_t>(record.length));
        }
        kind_staged(kind, of_kind);
    }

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
    made_directory.keep = true;
    release_signals();
    return files.size();
}
