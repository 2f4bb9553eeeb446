#include "unglue/extract.h"

#include <algorithm>
#include <new>
#include <vector>

#include "format/names.h"
#include "format/volume_format.h"
#include "platform/platform.h"

namespace {

// Room for a tracked path beyond the target's: the prefix, three numbers
// and "/PICTURE.250".
constexpr std::size_t TRACKED_PATH_ROOM = 96;

// The records in kind and number order, as they are extracted.
std::vector<PackedRecord> in_extraction_order(const SetReport& report) {
    std::vector<PackedRecord> records = report.records;
    std::sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
        return left.kind != right.kind ? left.kind < right.kind : left.slot < right.slot;
    });
    return records;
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

// Learns whether `target` is a folder already, with the locks held; fails
// on anything else that stands there.
bool target_exists(const FileSet& files, const std::string& target) {
    switch (look_at_folder(files, target)) {
        case FolderLook::directory:
            return true;
        case FolderLook::missing:
            return false;
        case FolderLook::not_directory:
            throw UnglueFailure{target + " is not a directory"};
        case FolderLook::untrusted:
            throw UnglueFailure{target + " is another user's link in a shared directory; nothing is extracted"};
        case FolderLook::failed:
            break;
    }
    throw UnglueFailure{"cannot look at " + target};
}

// Adds one member per record: a file placed beside its final name, or,
// into a new target, a file of the new folder.
void declare_files(FileSet& files, const std::vector<PackedRecord>& records,
                   const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& target, bool exists) {
    files.members.reserve(records.size() + 1);
    std::size_t folder = 0;
    if (!exists) {
        folder = add_member(files, target, Placement::new_directory);
    }
    for (const PackedRecord& record : records) {
        const std::string final_path = path_in(target, record_name(kinds[record.kind], record.slot));
        const std::size_t member =
            add_member(files, final_path, exists ? Placement::place_new : Placement::inside, folder);
        if (files.members[member].verdict != Verdict::usable) {
            throw UnglueFailure{final_path + " exists; nothing is extracted over it"};
        }
    }
    if (!exists && files.members[folder].verdict != Verdict::usable) {
        throw UnglueFailure{"cannot make the directory " + target};
    }
}

// Stages and writes the file of member `member` with `size` bytes of `data`.
void write_member(FileSet& files, std::size_t member, const unsigned char* data, std::size_t size) {
    const std::string& shown = files.members[member].path;
    FileHandle handle;
    if (!stage_member(files, member, handle)) {
        throw UnglueFailure{"cannot create " + shown};
    }
    const bool written = write_all(handle, data, size);
    if (!close_file(handle) || !written) {
        throw UnglueFailure{"cannot write " + shown};
    }
}

// Stages every file, kind by kind, telling `kind_staged` of each kind.
void stage_files(FileSet& files, const std::vector<PackedRecord>& records, const SetFile& volume, bool exists,
                 const std::function<void(std::size_t kind, std::size_t count)>& kind_staged) {
    std::size_t member = 0;
    if (!exists) {
        FileHandle none;
        if (!stage_member(files, member++, none)) {
            throw UnglueFailure{"cannot make the directory " + files.members.front().path};
        }
    }
    std::size_t at = 0;
    for (std::size_t kind = 0; kind < SET_KIND_COUNT; ++kind) {
        std::size_t of_kind = 0;
        for (; at < records.size() && records[at].kind == kind; ++at, ++of_kind) {
            const PackedRecord& record = records[at];
            write_member(files, member++, volume.bytes.data() + record.position + RECORD_HEADER_SIZE,
                         static_cast<std::size_t>(record.length));
        }
        kind_staged(kind, of_kind);
    }
}

}  // namespace

void lock_target(FileSet& files, const std::string& target) {
    add_lock(files, target, true);
    add_lock(files, directory_of(target), true);
}

std::size_t extract_records(FileSet& files, const SetReport& report, const SetFile& volume,
                            const std::array<SetKind, SET_KIND_COUNT>& kinds, const std::string& target,
                            const std::function<void(std::size_t kind, std::size_t count)>& kind_staged) {
    const std::vector<PackedRecord> records = in_extraction_order(report);
    // Room for the files and two folders: the staging one and the target.
    if (!reserve_cleanup_room(records.size() + 2, target.size() + TRACKED_PATH_ROOM)) {
        throw std::bad_alloc();
    }
    const bool exists = target_exists(files, target);
    if (exists) {
        refuse_clashes(records, kinds, target);
    }
    declare_files(files, records, kinds, target, exists);
    stage_files(files, records, volume, exists, kind_staged);
    std::size_t failed = 0;
    if (commit_set(files, nullptr, 0, failed) == CommitOutcome::rolled_back) {
        const Member& member = files.members[failed];
        throw UnglueFailure{member.failure == SysError::exists
                                ? member.path + " appeared while extracting; nothing is extracted over it"
                                : "cannot move a file into place as " + member.path};
    }
    return records.size();
}
