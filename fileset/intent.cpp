// Writing the intent record, and the flags, copies and syncs around it
// (see intent_record.h for what the disk shows and when).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "fileset/durability.h"
#include "fileset/intent_record.h"
#include "fileset/resolution.h"
#include "fileset/set_data.h"
#include "fileset/temporary.h"
#include "format/names.h"

namespace fileset_internal {

namespace {

// The folder a member's names are made in.
std::string names_folder(const Member& member) {
    return directory_of(replaces(member.placement) ? member.target : member.path);
}

// Makes the record's file in `folder` under a name of the set's, tracked
// and listed among the set's records.
bool make_record_file(FileSetData& set, const std::string& folder, FileHandle& file) {
    std::string name;
    if (!make_name(set, folder, "intent", name)) {
        return false;
    }
    set.intent_records.reserve(set.intent_records.size() + 1);
    set.intent_tickets.reserve(set.intent_tickets.size() + 1);
    const CleanupTicket ticket = calls().track_for_cleanup(name);
    if (ticket == NO_TICKET) {
        return false;
    }
    if (calls().create_exclusive(name, file) != SysError::none) {
        set.error_code = last_error_code();
        calls().untrack(ticket);
        return false;
    }
    set.intent_records.push_back(std::move(name));
    set.intent_tickets.push_back(ticket);
    return true;
}

// Removes each of `paths` (latest first) unless the set leaves something
// behind, untracks them all, and forgets them; false, naming it, where one
// will not go. A NO_TICKET path is another's and stays.
bool remove_tracked(FileSetData& set, std::vector<std::string>& paths, std::vector<CleanupTicket>& tickets) {
    const bool keep = set.left_used > set.left_before;
    bool removed = true;
    for (std::size_t at = paths.size(); at-- > 0;) {
        if (tickets[at] == NO_TICKET) {
            continue;
        }
        if (!keep && calls().remove_file(paths[at]) != SysError::none) {
            note_left_behind(set, NO_MEMBER, paths[at], LeftBehind::Kind::not_removed);
            removed = false;
        }
        calls().untrack(tickets[at]);
    }
    paths.clear();
    tickets.clear();
    return removed;
}

}  // namespace

std::string opened_itself(const std::string& folder) {
    return folder.empty() || folder == "." ? std::string(".") : directory_of(path_in(folder, BEGUN_NAME));
}

bool mark_begun(FileSetData& set, const std::string& directory) {
    if (std::find(set.begun_folders.begin(), set.begun_folders.end(), directory) != set.begun_folders.end()) {
        return true;
    }
    // Listed first: once the flag exists, nothing may fail before the set
    // knows of it.
    std::string folder = directory;
    std::string named = directory + BEGUN_NAME;
    set.begun_folders.reserve(set.begun_folders.size() + 1);
    set.begun_flags.reserve(set.begun_flags.size() + 1);
    set.begun_tickets.reserve(set.begun_tickets.size() + 1);
    set.begun_folders.push_back(std::move(folder));
    set.begun_flags.push_back(std::move(named));
    set.begun_tickets.push_back(NO_TICKET);
    const std::string& flag = set.begun_flags.back();
    const auto unlisted = [&set] {
        set.begun_folders.pop_back();
        set.begun_flags.pop_back();
        set.begun_tickets.pop_back();
        return false;
    };
    const CleanupTicket ticket = calls().track_for_cleanup(flag);
    if (ticket == NO_TICKET) {
        return unlisted();
    }
    FileHandle file;
    const SysError made = calls().create_exclusive(flag, file);
    if (made == SysError::exists) {
        // Another user's in a shared folder, which is not ours to remove.
        calls().untrack(ticket);
        return true;
    }
    if (made != SysError::none) {
        set.error_code = last_error_code();
        calls().untrack(ticket);
        return unlisted();
    }
    if (!calls().close_file(file)) {
        set.error_code = last_error_code();
        static_cast<void>(calls().remove_file(flag));
        calls().untrack(ticket);
        return unlisted();
    }
    set.begun_tickets.back() = ticket;
    return true;
}

bool drop_begun(FileSetData& set) {
    const bool removed = remove_tracked(set, set.begun_flags, set.begun_tickets);
    set.begun_folders.clear();
    return removed;
}

bool write_intent(FileSetData& set) {
    if (set.begun_folders.empty()) {
        return true;  // nothing staged: nothing will move
    }
    // The first record's file, before anything else: a failure from here
    // to the first move fails the commit with nothing moved.
    FileHandle first;
    if (!make_record_file(set, set.begun_folders.front(), first)) {
        return false;
    }
    // Each folder that holds names of the set, made absolute once, and
    // what it is: a record tells its folders by their inodes, wherever
    // they are by then, and by the names they had only as a hint.
    std::vector<std::string> absolute(set.begun_folders.size());
    std::vector<FileFacts> facts(set.begun_folders.size());
    for (std::size_t at = 0; at < absolute.size(); ++at) {
        const std::string& folder = set.begun_folders[at];
        if (calls().absolute_path(folder, absolute[at]) != SysError::none ||
            calls().look_at(opened_itself(folder), Links::follow, facts[at]) != SysError::none) {
            set.error_code = last_error_code();
            set.failed_member = NO_MEMBER;
            set.failed_folder = folder;
            return false;
        }
    }
    std::string run;  // the record's own name is of the run's form: every name of the run shares it
    static_cast<void>(is_temporary_name(base_name(set.intent_records.front()), &run));
    std::vector<std::string> texts(set.begun_folders.size());
    for (std::size_t here = 0; here < texts.size(); ++here) {
        std::string& text = texts[here];
        text = INTENT_HEADER;
        text += "run ";
        put_name(text, run);
        text += '\n';
        for (std::size_t at = 0; at < absolute.size(); ++at) {
            text += "folder";
            put_number(text, facts[at].inode);
            text += ' ';
            put_name(text, absolute[at]);
            text += ' ';
            put_name(text, at == here ? std::string() : relative_path(absolute[here], absolute[at]));
            text += '\n';
        }
        text += "here";
        put_number(text, here);
        text += '\n';
    }
    for (Member& member : set.members) {
        if (member.placement == Placement::inside) {
            continue;
        }
        const auto found = std::find(set.begun_folders.begin(), set.begun_folders.end(), names_folder(member));
        std::string& text = texts[static_cast<std::size_t>(found - set.begun_folders.begin())];
        // A file replaced by a move may turn out at its move to need a
        // rewrite in place (a mount point the look could not see): the
        // name its earlier bytes would be copied to is drawn now, so that
        // the record knows it.
        const bool may_turn =
            member.placement == Placement::replace && !member.in_place && member.earlier.type == FileType::regular;
        if (may_turn && member.kept.empty() &&
            (!make_name(set, names_folder(member), base_name(member.path), member.kept) ||
             !make_name(set, names_folder(member), base_name(member.path), member.copying))) {
            return false;
        }
        FileFacts& fresh = member.fresh;  // learnt as it was made, where its attributes were given
        if (fresh.type == FileType::missing &&
            calls().look_at(member.temporary, Links::keep, fresh) != SysError::none) {
            set.error_code = last_error_code();
            set.failed_member = index_of(set, member);
            return false;
        }
        const bool rewrite = replaces(member.placement) && member.in_place;
        member.recorded_in_place = rewrite;
        text += member.placement == Placement::new_directory ? "folder-new" : rewrite ? "rewrite" : "file";
        put_number(text, fresh.inode);
        put_number(text, fresh.born);
        put_number(text, static_cast<std::uint64_t>(member.earlier.type));
        put_number(text, member.earlier.inode);
        put_number(text, member.earlier.born);
        text += ' ';
        put_name(text, base_name(replaces(member.placement) ? member.target : member.path));
        text += ' ';
        put_name(text, base_name(member.temporary));
        text += ' ';
        put_name(text, rewrite || !member.kept.empty() ? base_name(member.kept) : std::string());
        text += '\n';
    }
    for (std::string& text : texts) {
        const std::uint64_t sum = checksum(text.data(), text.size());
        text += "end";
        put_number(text, sum);
        text += '\n';
    }

    // One record a folder, each first under a name of the set's.
    const auto write_record = [&](FileHandle& file, const std::string& text) {
        if (!calls().write_all(file, reinterpret_cast<const unsigned char*>(text.data()), text.size()) ||
            !calls().close_file(file)) {
            set.error_code = last_error_code();
            return false;
        }
        return true;
    };
    if (!write_record(first, texts.front())) {
        return false;
    }
    for (std::size_t at = 1; at < set.begun_folders.size(); ++at) {
        FileHandle file;
        if (!make_record_file(set, set.begun_folders[at], file) || !write_record(file, texts[at])) {
            return false;
        }
    }
    if (!put_on_disk(set)) {
        return false;
    }
    // The records in place, then their folders on disk: the commit point.
    for (std::size_t at = 0; at < set.intent_records.size(); ++at) {
        const std::string record = set.begun_folders[at] + INTENT_NAME;
        const CleanupTicket ticket = calls().track_for_cleanup(record);
        if (ticket == NO_TICKET) {
            return false;
        }
        if (calls().move_over(set.intent_records[at], record) != SysError::none) {
            set.error_code = last_error_code();
            calls().untrack(ticket);
            return false;
        }
        calls().untrack(set.intent_tickets[at]);
        set.intent_records[at] = record;
        set.intent_tickets[at] = ticket;
    }
    return sync_folders(set);
}

bool drop_intent(FileSetData& set) { return remove_tracked(set, set.intent_records, set.intent_tickets); }

}  // namespace fileset_internal
