#include "unglue/extract.h"

#include <algorithm>
#include <new>
#include <numeric>
#include <vector>

#include "fileset/link_trust.h"
#include "format/names.h"
#include "format/volume_format.h"
#include "platform/platform.h"
#include "platform/system_calls.h"

namespace {

// Looking up names costs about this many bytes of a directory read in one
// pass (ext4: a look-up takes three times an entry's share, an entry some
// 40 bytes); up to FEW_LOOKS, looking up always wins.
constexpr std::uint64_t FOLDER_BYTES_PER_LOOK = 128;
constexpr std::uint64_t FEW_LOOKS = 32;

// Up to this many clashes with what stands in a target are named, each on
// a line of its own; the rest are counted.
constexpr std::size_t MOST_CLASHES_NAMED = 10;

// Room for a tracked path beyond the target's: the prefix, three numbers
// and "/PICTURE.250".
constexpr std::size_t TRACKED_PATH_ROOM = 96;

// "cannot create out/SOUND.0: No space left on device"
Failure system_failure(const std::string& what, int code) {
    return failure_saying(code == 0 ? what : what + ": " + error_text(code));
}

// The records in kind and number order, as they are extracted.
std::vector<PackedRecord> in_extraction_order(std::vector<PackedRecord> records) {
    std::sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
        return left.kind != right.kind ? left.kind < right.kind : left.slot < right.slot;
    });
    return records;
}

// Learns whether `target` is a folder already, with the locks held, and
// what it is (`seen`); fails on anything else that stands there.
bool target_exists(FileSet& files, const std::string& target, FileFacts& seen) {
    switch (look_at_folder(files, target, seen)) {
        case FolderLook::directory:
            return true;
        case FolderLook::missing:
            return false;
        case FolderLook::not_directory:
            throw failure_saying(target + " is not a directory");
        case FolderLook::untrusted: {
            std::string link;
            static_cast<void>(find_untrusted_link(target, link));
            throw failure_saying((link.empty() ? target : link) +
                                 " is another user's link in a shared directory; nothing is extracted");
        }
        case FolderLook::failed:
            break;
    }
    throw system_failure("cannot look at " + target, files.error_code());
}

// How one record meets the target.
enum class Meeting { free, replaces, skipped };

// What stands in the target under one resource's name, in any letter case.
struct Standing {
    bool exact = false;  // the name itself, in upper case
    std::string other;   // else the first other variant by byte value
};

// The failure of an extraction that meets `clashes` (named as they are
// named), `letter_case_clashes` of them with names in another letter case:
// each named, up to a count, and the way out.
Failure clash_failure(const std::vector<std::string>& clashes, std::size_t letter_case_clashes) {
    const bool one = clashes.size() == 1;
    const std::string them = one ? "it" : "them";
    const std::string way_out =
        letter_case_clashes == 0
            ? "-o replaces " + them + ", -n keeps " + them
            : "a file in another letter case is never replaced: rename or remove " + them + ", or -n keeps " + them;
    if (one) {
        return failure_saying(clashes.front() + "; nothing is extracted over it (" + way_out + ")");
    }
    Failure failure = failure_saying("nothing is extracted over these " + std::to_string(clashes.size()) + " files (" +
                                     way_out + ")");
    const std::size_t named = std::min(clashes.size(), MOST_CLASHES_NAMED);
    std::string before;
    for (std::size_t at = 0; at < named; ++at) {
        before += clashes[at] + "\n";
    }
    if (clashes.size() > named) {
        before += "... and " + std::to_string(clashes.size() - named) + " more\n";
    }
    put_failure_text(failure.before, before.data(), before.size());
    return failure;
}

// How each of `records` meets what stands in the existing `target`: a name
// that stands there in any letter case refuses the whole extraction, is
// skipped, or (in its exact case, and no other) is replaced, as `request`
// asks; `shown` gets the name of each file met as it stands. One pass over
// the target `folder`, or for a few records a look-up of each: whichever
// costs less.
std::vector<Meeting> meet_target(const std::vector<PackedRecord>& records, const ExtractRequest& request,
                                 const std::array<ResourceKind, KIND_COUNT>& kinds, const FileFacts& folder,
                                 std::vector<std::string>& shown) {
    std::vector<const char*> base_names(kinds.size());
    std::transform(kinds.begin(), kinds.end(), base_names.begin(),
                   [](const ResourceKind& kind) { return kind.source_base_name; });
    // Only a resource's name in some letter case can meet a record.
    std::vector<Standing> standing(KIND_COUNT * SLOT_COUNT);
    const auto stands = [&](const char* name) {
        std::size_t kind = 0;
        std::size_t slot = 0;
        if (!parse_resource_name(name, base_names, kind, slot)) {
            return;
        }
        Standing& here = standing[kind * SLOT_COUNT + slot];
        if (record_name(kinds[kind], slot) == name) {
            here.exact = true;
        } else if (here.other.empty() || here.other > name) {
            here.other = name;
        }
    };
    // A few records in a crowded folder: each name looked up in every
    // letter case costs less than one pass over all the folder holds.
    const std::size_t looks = std::accumulate(
        records.begin(), records.end(), std::size_t{0}, [&](std::size_t sum, const PackedRecord& record) {
            return sum + letter_case_looks(record_name(kinds[record.kind], record.slot));
        });
    bool read = true;
    if (looks <= std::max<std::uint64_t>(FEW_LOOKS, folder.size / FOLDER_BYTES_PER_LOOK)) {
        for (std::size_t at = 0; at < records.size() && read; ++at) {
            read =
                system_calls().find_letter_cases(request.target, record_name(kinds[records[at].kind], records[at].slot),
                                                 [&](const std::string& name) { stands(name.c_str()); });
        }
    } else {
        read =
            system_calls().list_directory(request.target.c_str(), [&](const char* name, EntryType) { stands(name); });
    }
    if (!read) {
        throw system_failure("cannot read the directory " + request.target, last_error_code());
    }
    std::vector<Meeting> meetings;
    std::vector<std::string> clashes;  // each as it is named
    std::size_t letter_case_clashes = 0;
    shown.assign(records.size(), std::string());
    for (std::size_t at = 0; at < records.size(); ++at) {
        const PackedRecord& record = records[at];
        const Standing& here = standing[record.kind * SLOT_COUNT + record.slot];
        if (!here.exact && here.other.empty()) {
            meetings.push_back(Meeting::free);
            continue;
        }
        // The file met: the exact name, but where another letter case
        // stops a replacement, that one.
        const bool other_stops = request.overwrite == Overwrite::replace || !here.exact;
        shown[at] =
            path_in(request.target,
                    other_stops && !here.other.empty() ? here.other : record_name(kinds[record.kind], record.slot));
        if (request.overwrite == Overwrite::skip) {
            meetings.push_back(Meeting::skipped);
        } else if (request.overwrite == Overwrite::replace && here.other.empty()) {
            meetings.push_back(Meeting::replaces);
        } else {
            // A name in another letter case is never replaced: on a folder
            // that tells letter cases apart, the two would stand side by side.
            const bool other_case = other_stops && !here.other.empty();
            letter_case_clashes += other_case ? 1 : 0;
            clashes.push_back(shown[at] + " exists" +
                              (other_case
                                   ? ", " + record_name(kinds[record.kind], record.slot) + " in another letter case"
                                   : std::string()));
        }
    }
    if (!clashes.empty()) {
        throw clash_failure(clashes, letter_case_clashes);
    }
    return meetings;
}

// Adds one member per record that is written: into an existing target a
// file placed beside its final name (or replacing it), into a new one a
// file of the new folder, which is made with its missing parents.
void declare_files(FileSet& files, const std::vector<PackedRecord>& records, const std::vector<Meeting>& meetings,
                   const ExtractRequest& request, const std::array<ResourceKind, KIND_COUNT>& kinds, bool exists) {
    files.reserve(records.size() + 1);
    std::size_t folder = 0;
    if (!exists) {
        const std::string parent = parent_of(request.target);
        if (!parent.empty() && !make_folders(files, parent)) {
            throw system_failure("cannot make the directory " + parent, files.error_code());
        }
        folder = add_member(files, request.target, Placement::new_directory);
        if (files.verdict(folder) != Verdict::usable) {
            throw failure_saying("cannot make the directory " + request.target + ": " + member_reason(files, folder));
        }
    }
    for (std::size_t at = 0; at < records.size(); ++at) {
        const PackedRecord& record = records[at];
        const std::string placed_path = path_in(request.target, record_name(kinds[record.kind], record.slot));
        Placement placement = Placement::inside;
        if (exists) {
            // The entry, as tar -x and unzip -o replace it: never a file
            // a link leads to, nor the other names of a hard-linked one.
            placement = meetings[at] == Meeting::replaces ? Placement::replace_entry : Placement::place_new;
        }
        const std::size_t member = add_member(files, placed_path, placement, folder);
        if (files.verdict(member) != Verdict::usable) {
            throw failure_saying(placed_path + (meetings[at] == Meeting::replaces
                                                    ? " cannot be replaced: " + member_reason(files, member)
                                                    : std::string(" exists; nothing is extracted over it")));
        }
    }
}

// Stages and writes the file of member `member` with `size` bytes of `data`.
void write_member(FileSet& files, std::size_t member, const unsigned char* data, std::size_t size) {
    const std::string& shown = files.path(member);
    FileHandle handle;
    if (!stage_member(files, member, handle)) {
        throw system_failure("cannot create " + shown, files.error_code());
    }
    const bool written = system_calls().write_all(handle, data, size);
    const int code = last_error_code();
    if (!written && mapped_bytes_lost(code)) {
        throw VolumeShrank{};
    }
    if (!written) {
        throw system_failure("cannot write " + shown, code);
    }
    if (!written_member(files, member, handle)) {
        throw system_failure("cannot write " + shown, files.error_code());
    }
}

// Stages every file, kind by kind, telling the request of each kind.
void stage_files(FileSet& files, const std::vector<PackedRecord>& records, const PackedSet& set, bool exists,
                 const ExtractRequest& request) {
    std::size_t member = 0;
    if (!exists) {
        FileHandle none;
        if (!stage_member(files, member++, none)) {
            throw system_failure("cannot make the directory " + request.target, files.error_code());
        }
    }
    std::size_t at = 0;
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        std::size_t of_kind = 0;
        for (; at < records.size() && records[at].kind == kind; ++at, ++of_kind) {
            const PackedRecord& record = records[at];
            write_member(files, member++, record_content(set, record), static_cast<std::size_t>(record.length));
        }
        if (request.kind_staged) {
            request.kind_staged(kind, of_kind);
        }
    }
}

}  // namespace

void lock_target(FileSet& files, const std::string& target) {
    add_lock(files, target, LockMode::exclusive);
    // A new target is made in the nearest folder above it that exists.
    std::string above = parent_of(target);
    for (FileFacts facts; !above.empty() && system_calls().look_at(above, Links::follow, facts) == SysError::none &&
                          facts.type == FileType::missing;) {
        above = parent_of(above);
    }
    add_lock(files, above, LockMode::exclusive);
}

std::size_t extract_records(FileSet& files, const ExtractRequest& request, const PackedSet& set,
                            const std::array<ResourceKind, KIND_COUNT>& kinds) {
    // Before anything is made: a folder this system would make otherwise.
    const std::string unmakeable = unmakeable_path_reason(request.target);
    if (!unmakeable.empty()) {
        throw failure_saying(request.target + ": " + unmakeable + "; nothing is extracted");
    }
    std::vector<PackedRecord> records = in_extraction_order(request.records);
    // Room for the files, the staging folder, the target and its parents.
    if (!reserve_cleanup_room(records.size() + 2 + request.target.size() / 2,
                              request.target.size() + TRACKED_PATH_ROOM)) {
        throw std::bad_alloc();
    }
    FileFacts folder;
    bool exists = target_exists(files, request.target, folder);
    if (!exists && ends_in_dots(request.target)) {
        // "out/new/.." is a folder once its parts are made, as mkdir -p
        // makes them: the files go into it as into any existing folder.
        if (!make_folders(files, request.target)) {
            throw system_failure("cannot make the directory " + request.target, files.error_code());
        }
        exists = target_exists(files, request.target, folder);
    }
    std::vector<Meeting> meetings(records.size(), Meeting::free);
    if (exists) {
        std::vector<std::string> shown;
        meetings = meet_target(records, request, kinds, folder, shown);
        std::vector<PackedRecord> written;
        std::vector<Meeting> kept;
        for (std::size_t at = 0; at < records.size(); ++at) {
            if (meetings[at] == Meeting::skipped) {
                if (request.skipped) {
                    request.skipped(shown[at]);
                }
                continue;
            }
            written.push_back(records[at]);
            kept.push_back(meetings[at]);
        }
        records.swap(written);
        meetings.swap(kept);
    }
    declare_files(files, records, meetings, request, kinds, exists);
    stage_files(files, records, set, exists, request);
    std::size_t failed = 0;
    // The volumes' bytes are in memory: a block of them carries a file
    // rewritten in place.
    std::vector<unsigned char> block(std::size_t{64} * 1024);
    if (commit_set(files, block.data(), block.size(), failed) == CommitOutcome::rolled_back) {
        if (failed == NO_MEMBER) {
            const std::string& names_folder = files.failed_folder();
            throw system_failure(
                "cannot put the names in " +
                    (names_folder.empty() ? std::string(".") : without_closing_separators(names_folder)) + " on disk",
                files.error_code());
        }
        if (files.failure(failed) == SysError::exists) {
            throw failure_saying(files.path(failed) + " appeared while extracting; nothing is extracted over it");
        }
        if (files.failed_writing()) {
            throw system_failure("cannot write " + files.path(failed), files.error_code());
        }
        throw system_failure("cannot move a file into place as " + files.path(failed), files.error_code());
    }
    return records.size();
}
