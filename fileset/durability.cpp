#include "fileset/durability.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "format/names.h"

namespace fileset_internal {

bool take_written(FileSetData& set, Member& member, FileHandle& file) {
    if (set.written_open < MOST_FILES_SYNCED_ONE_BY_ONE) {
        member.written = std::move(file);
        ++set.written_open;
        return true;
    }
    if (!calls().close_file(file)) {
        set.error_code = last_error_code();
        return false;
    }
    return true;
}

void close_written(FileSetData& set) {
    for (Member& member : set.members) {
        if (member.written.is_open()) {
            static_cast<void>(calls().close_file(member.written));
        }
    }
    set.written_open = 0;
}

bool put_on_disk(FileSetData& set) {
    // Each file, and the member it is of (NO_MEMBER: a flag or a record, of
    // its folder), with the member's written file where the set holds it.
    // The flags first: a file system that puts a synced file's name on disk
    // without the names made before it (btrfs's log) must never hold a
    // temporary whose flag it lost.
    struct ToSync {
        const std::string* path;
        std::size_t member;
        FileHandle* written;
        bool new_bytes;  // a member's new file, as its caller wrote it
    };
    std::vector<ToSync> files;
    for (std::size_t at = 0; at < set.begun_flags.size(); ++at) {
        if (set.begun_tickets[at] != NO_TICKET) {
            files.push_back(ToSync{&set.begun_flags[at], NO_MEMBER, nullptr, false});
        }
    }
    const std::size_t own_flags = files.size();
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        Member& member = set.members[at];
        files.push_back(ToSync{&member.temporary, at, member.written.is_open() ? &member.written : nullptr, true});
        if (member.commit == Commit::earlier_copied) {
            files.push_back(ToSync{&member.kept, at, nullptr, false});
        }
    }
    std::transform(set.intent_records.begin(), set.intent_records.end(), std::back_inserter(files),
                   [](const std::string& record) {
                       return ToSync{&record, NO_MEMBER, nullptr, false};
                   });
    const auto failed_on = [&set](const ToSync& file) {
        set.error_code = last_error_code();
        set.failed_member = file.member;
        set.failed_folder = directory_of(*file.path);
        set.failed_writing = file.new_bytes;
        close_written(set);
        return false;
    };
    // Whether the set still holds the file's written descriptor.
    const auto held = [](const ToSync& file) { return file.written != nullptr && file.written->is_open(); };
    // Closed once its bytes are on disk, or before one sync of them all.
    const auto close_one = [&](const ToSync& file) {
        if (!held(file)) {
            return true;
        }
        --set.written_open;
        return calls().close_file(*file.written) || failed_on(file);
    };
    if (files.size() > MOST_FILES_SYNCED_ONE_BY_ONE) {
        // A close that fails says so before the one sync that counts.
        if (!std::all_of(files.begin(), files.end(), close_one)) {
            return false;
        }
        std::vector<std::uint64_t> devices;
        bool whole = true;
        for (std::size_t at = 0; at < set.begun_folders.size() && whole; ++at) {
            const std::string& folder = set.begun_folders[at];
            FileFacts facts;
            if (calls().look_at(folder.empty() ? "." : folder, Links::follow, facts) != SysError::none) {
                return failed_on(ToSync{&set.begun_flags[at], NO_MEMBER, nullptr, false});
            }
            if (std::find(devices.begin(), devices.end(), facts.device) != devices.end()) {
                continue;
            }
            devices.push_back(facts.device);
            const SysError synced = calls().sync_file_system(folder);
            if (synced != SysError::none && synced != SysError::unsupported) {
                return failed_on(ToSync{&set.begun_flags[at], NO_MEMBER, nullptr, false});
            }
            whole = synced == SysError::none;
        }
        if (whole) {
            return true;
        }
    }
    // A flag is empty: it has no bytes to start writing.
    for (std::size_t at = own_flags; at < files.size(); ++at) {
        const ToSync& file = files[at];
        const SysError started =
            held(file) ? calls().start_file_writeback(*file.written) : calls().start_writeback(*file.path);
        if (started != SysError::none && started != SysError::unsupported) {
            return failed_on(file);
        }
    }
    for (const ToSync& file : files) {
        const SysError synced = held(file) ? calls().sync_file(*file.written) : calls().sync_path(*file.path);
        if (synced != SysError::none) {
            return failed_on(file);
        }
        if (!close_one(file)) {
            return false;
        }
    }
    return true;
}

bool sync_folders(FileSetData& set) {
    for (const std::string& folder : set.begun_folders) {
        if (calls().sync_path(folder.empty() ? "." : folder) != SysError::none) {
            set.error_code = last_error_code();
            set.failed_member = NO_MEMBER;
            set.failed_folder = folder;
            return false;
        }
    }
    return true;
}

}  // namespace fileset_internal
