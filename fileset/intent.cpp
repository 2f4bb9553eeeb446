// The intent record: what makes a commit survive kill -9 and a power cut.
//
// On disk, in every folder a set makes names in, in this order:
//   1. ".tessvane-begun", before the set's first name there: from now on
//      a name with the temporaries' prefix there may be this run's;
//   2. the new files, written and closed by the callers;
//   3. ".tessvane-intent", written under a temporary name, then every new
//      file, copy and record put on disk, then the record renamed into
//      place and the folder synced: the commit point is on disk before the
//      first move, and names every move with the identity of each new file;
//   4. the moves, then each folder synced;
//   5. the records removed, the kept copies removed, the flags removed.
// A later run that holds the folder's exclusive lock (no live run can then
// own a name there: every run makes names only in folders it holds
// exclusively) finds the flag with one look. Without a record, the dead
// run never reached its moves: its names go. With one, every move is
// finished forward if each new file stands at its name, else undone, and
// then its names go. A record that is torn, empty or not ours is refused
// and left alone, with everything beside it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "fileset/file_set_internal.h"
#include "format/names.h"

namespace fileset_internal {

namespace {

// The record's first line and the version it states.
constexpr const char* INTENT_HEADER = "tessvane intent 1\n";

// Up to this many files are put on disk one by one; more, with one call
// for their whole file system.
constexpr std::size_t MOST_FILES_SYNCED_ONE_BY_ONE = 32;

// A record is small: one line a member. Anything larger is not ours.
constexpr std::uint64_t MOST_INTENT_BYTES = std::uint64_t{64} * 1024 * 1024;

// FNV-1a, 64 bits: a record whose sum is wrong was cut short or changed.
std::uint64_t checksum(const char* data, std::size_t size) {
    constexpr std::uint64_t OFFSET = 14695981039346656037ULL;
    constexpr std::uint64_t PRIME = 1099511628211ULL;
    std::uint64_t sum = OFFSET;
    for (std::size_t at = 0; at < size; ++at) {
        sum = (sum ^ static_cast<unsigned char>(data[at])) * PRIME;
    }
    return sum;
}

// A name in a record: its length, a colon, its bytes, so that any byte may
// be in a name.
void put_name(std::string& text, const std::string& name) {
    text += std::to_string(name.size());
    text += ':';
    text += name;
}

void put_number(std::string& text, std::uint64_t number) {
    text += ' ';
    text += std::to_string(number);
}

// One move of a record.
struct Move {
    enum class How { file, rewrite, folder } how = How::file;
    std::string target;     // absolute
    std::string temporary;  // absolute: the new file before its move
    std::string kept;       // rewrite: the copy of the earlier bytes; file: its name, should the move
                            // turn into a rewrite in place (a mount point found only at its move)
    FileFacts fresh;        // the new file (or folder): its inode
    FileFacts earlier;      // what stood at the target: type and inode
};

// A record read back.
struct Intent {
    std::vector<std::string> folders;  // absolute: each holds a copy of the record
    std::vector<Move> moves;
};

// Reads the record text; false if it is not one of ours, whole.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool parse(Intent& intent) {
        const std::size_t header = std::strlen(INTENT_HEADER);
        if (text_.compare(0, header, INTENT_HEADER) != 0) {
            return false;
        }
        at_ = header;
        for (;;) {
            std::string word;
            if (!take_word(word)) {
                return false;
            }
            if (word == "end") {
                const std::size_t summed = at_ - 3;
                std::uint64_t sum = 0;
                return take_number(sum) && take('\n') && at_ == text_.size() && sum == checksum(text_.data(), summed) &&
                       !intent.folders.empty();
            }
            if (word == "folder") {
                std::string folder;
                if (!take(' ') || !take_name(folder) || !take('\n')) {
                    return false;
                }
                intent.folders.push_back(folder);
                continue;
            }
            Move move;
            if (word == "file") {
                move.how = Move::How::file;
            } else if (word == "rewrite") {
                move.how = Move::How::rewrite;
            } else if (word == "folder-new") {
                move.how = Move::How::folder;
            } else {
                return false;
            }
            std::uint64_t type = 0;
            if (!take_number(move.fresh.inode) || !take_number(type) ||
                type > static_cast<std::uint64_t>(FileType::other) || !take_number(move.earlier.inode) || !take(' ') ||
                !take_name(move.target) || !take(' ') || !take_name(move.temporary) || !take(' ') ||
                !take_name(move.kept) || !take('\n')) {
                return false;
            }
            move.fresh.type = move.how == Move::How::folder ? FileType::directory : FileType::regular;
            move.earlier.type = static_cast<FileType>(type);
            intent.moves.push_back(std::move(move));
        }
    }

private:
    bool take(char wanted) {
        if (at_ < text_.size() && text_[at_] == wanted) {
            ++at_;
            return true;
        }
        return false;
    }

    bool take_word(std::string& word) {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') {
            ++at_;
        }
        while (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
            while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') {
                ++at_;
            }
        }
        word = text_.substr(start, at_ - start);
        return !word.empty();
    }

    // A space, then digits.
    bool take_number(std::uint64_t& number) {
        if (!take(' ')) {
            return false;
        }
        const std::size_t start = at_;
        number = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 20) {
            number = number * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        return at_ > start;
    }

    bool take_name(std::string& name) {
        std::uint64_t length = 0;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 10) {
            length = length * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        if (at_ == start || !take(':') || length > text_.size() - at_) {
            return false;
        }
        name = text_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// The folder a member's names are made in.
std::string names_folder(const Member& member) {
    return directory_of(replaces(member.placement) ? member.target : member.path);
}

// `path` with its folder made absolute, by `absolute` of that folder.
std::string absolute_in(const std::string& absolute_folder, const std::string& path) {
    return path_in(absolute_folder, base_name(path));
}

// Removes the entries of a dead run's staging folder, then the folder:
// one level deep, as the set makes them. Counts the names removed.
bool remove_folder_of_ours(const std::string& folder, std::size_t& removed) {
    std::vector<std::string> names;
    bool listed = calls().list_directory(folder.c_str(), [&](const char* name, EntryType /*type*/) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            names.emplace_back(name);
        }
    });
    if (!listed) {
        return false;
    }
    for (const std::string& name : names) {
        if (calls().remove_file(path_in(folder, name)) != SysError::none) {
            return false;
        }
        ++removed;
    }
    return calls().remove_directory(folder) == SysError::none;
}

// Every name with the temporaries' prefix in `folder` but the flag, the
// record and the lock file.
bool list_temporaries(const std::string& folder, std::vector<std::string>& names) {
    const std::size_t prefix = std::strlen(TEMPORARY_PREFIX);
    return calls().list_directory(folder.empty() ? "." : folder.c_str(), [&](const char* name, EntryType /*type*/) {
        if (std::strncmp(name, TEMPORARY_PREFIX, prefix) == 0 && std::strcmp(name, BEGUN_NAME) != 0 &&
            std::strcmp(name, INTENT_NAME) != 0 && std::strcmp(name, LOCK_FILE_NAME) != 0) {
            names.emplace_back(name);
        }
    });
}

// Removes what a dead run left in `folder` under the temporaries' prefix,
// this user's (or, shared, the folder owner's) only. False on a failure.
bool sweep(const std::string& folder, const FileFacts& folder_facts, std::size_t& removed) {
    std::vector<std::string> names;
    if (!list_temporaries(folder, names)) {
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = path_in(folder, name);
        FileFacts facts;
        if (calls().look_at(path, Links::keep, facts) != SysError::none) {
            return false;
        }
        if (facts.type == FileType::missing || !trusted(facts, folder_facts)) {
            continue;
        }
        if (facts.type == FileType::directory) {
            if (!remove_folder_of_ours(path, removed)) {
                return false;
            }
        } else if (calls().remove_file(path) != SysError::none) {
            return false;
        }
        ++removed;
    }
    return true;
}

// Whether two looks found one file. A move's names all stand in one
// folder, so on one file system: the inode tells, and the device, which a
// machine may number otherwise after a restart, is not asked.
bool same_inode(const FileFacts& left, const FileFacts& right) {
    return left.type != FileType::missing && right.type != FileType::missing && left.inode == right.inode;
}

// Whether the two regular files hold the same bytes.
bool same_bytes(const std::string& left, const std::string& right, bool& same) {
    FileHandle one;
    FileHandle other;
    FileFacts one_facts;
    FileFacts other_facts;
    if (calls().open_for_reading(left, Links::keep, one, one_facts) != SysError::none ||
        calls().open_for_reading(right, Links::keep, other, other_facts) != SysError::none) {
        return false;
    }
    same = one_facts.size == other_facts.size;
    constexpr std::size_t BLOCK = std::size_t{64} * 1024;
    std::vector<unsigned char> first(BLOCK);
    std::vector<unsigned char> second(BLOCK);
    for (std::uint64_t left_over = one_facts.size; same && left_over > 0;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left_over, BLOCK));
        if (!read_exact(one, first.data(), size) || !read_exact(other, second.data(), size)) {
            return false;
        }
        same = std::memcmp(first.data(), second.data(), size) == 0;
        left_over -= size;
    }
    return true;
}

// Whether a file move turned into a rewrite in place at its turn: the
// copy of the earlier bytes stands under the name the record keeps for it.
// False in `known` when that cannot be learnt.
bool rewritten_at_move(const Move& move, bool& known) {
    known = true;
    if (move.how != Move::How::file || move.kept.empty()) {
        return false;
    }
    FileFacts kept;
    if (calls().look_at(move.kept, Links::keep, kept) != SysError::none) {
        known = false;
        return false;
    }
    return kept.type == FileType::regular;
}

// Whether the move's new file stands at its target; false in `known` when
// that cannot be learnt.
bool placed(const Move& move, bool& known) {
    known = true;
    FileFacts now;
    if (calls().look_at(move.target, Links::keep, now) != SysError::none) {
        known = false;
        return false;
    }
    if (move.how != Move::How::rewrite) {
        if (same_inode(now, move.fresh)) {
            return true;
        }
        if (!rewritten_at_move(move, known)) {
            return false;  // not moved yet (or, `known` false, not to be learnt)
        }
    }
    FileFacts temporary;
    if (calls().look_at(move.temporary, Links::keep, temporary) != SysError::none) {
        known = false;
        return false;
    }
    if (temporary.type == FileType::missing) {
        return true;  // settled: only done once every move was made
    }
    bool same = false;
    known = same_bytes(move.temporary, move.target, same);
    return same;
}

// Puts back what stood at a move's target before it. False on a failure;
// `lost` when the earlier file is not among the dead run's names.
bool undo(const Move& move, std::size_t& restored, bool& lost) {
    FileFacts now;
    if (calls().look_at(move.target, Links::keep, now) != SysError::none) {
        return false;
    }
    bool known = true;
    if (move.how == Move::How::rewrite ||
        (!same_inode(now, move.fresh) && (rewritten_at_move(move, known) || !known))) {
        if (!known) {
            return false;
        }
        ++restored;
        // Only into the file that was rewritten: the record knows its inode.
        FileFacts rewritten = now;
        rewritten.inode = move.earlier.inode;
        std::vector<unsigned char> block(std::size_t{64} * 1024);
        bool cut = false;
        return calls().copy_over_file(move.kept, move.target, rewritten, block.data(), block.size(), cut) ==
               SysError::none;
    }
    const bool ours_there = same_inode(now, move.fresh);
    const bool earlier_there = move.earlier.type != FileType::missing && same_inode(now, move.earlier);
    if (earlier_there || (!ours_there && move.earlier.type == FileType::missing)) {
        return true;  // never moved, or undone already
    }
    if (move.earlier.type == FileType::missing) {
        ++restored;
        if (move.how == Move::How::folder) {
            std::size_t removed = 0;
            return remove_folder_of_ours(move.target, removed);
        }
        return calls().remove_file(move.target) == SysError::none;
    }
    // The earlier file stands under one of the dead run's names beside it.
    std::vector<std::string> names;
    const std::string folder = directory_of(move.target);
    if (!list_temporaries(folder, names)) {
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = path_in(folder, name);
        FileFacts facts;
        if (calls().look_at(path, Links::keep, facts) == SysError::none && same_inode(facts, move.earlier)) {
            ++restored;
            return calls().move_over(path, move.target) == SysError::none;
        }
    }
    lost = true;  // nowhere to be found: the record stays
    return false;
}

// Reads the record at `path`, looked at as `facts`.
bool read_record(const std::string& path, const FileFacts& facts, std::string& text, int& error_code) {
    FileHandle file;
    FileFacts opened;
    if (calls().open_for_reading(path, Links::keep, file, opened) != SysError::none || !same_file(opened, facts)) {
        error_code = last_error_code();
        return false;
    }
    text.resize(static_cast<std::size_t>(opened.size));
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    const ReadEnd end = calls().read_to_end(file, bytes, text.size());
    if (end == ReadEnd::failed) {
        error_code = last_error_code();
        return false;
    }
    if (end != ReadEnd::exact) {
        text.clear();  // changing under us: not a record of a dead run
    }
    if (!calls().close_file(file)) {
        error_code = last_error_code();
        return false;
    }
    return true;
}

// The name of `folder` that the calls take for the folder opened under
// that name itself, never for what its name leads to now: "out/", or "."
// for the working one.
std::string opened_itself(const std::string& folder) {
    return folder.empty() || folder == "." ? std::string(".") : directory_of(path_in(folder, BEGUN_NAME));
}

// The name this run has for the locked folder `facts`, in the form of
// opened_itself(): the folder it opened, or the working one; `named`
// itself if it has none.
std::string held_spelling(const FileSetData& set, const std::string& named, const FileFacts& facts,
                          const FileFacts& working) {
    const auto found = std::find_if(set.held.begin(), set.held.end(),
                                    [&](const HeldFolder& folder) { return same_file(folder.facts, facts); });
    if (found != set.held.end()) {
        return opened_itself(found->path);
    }
    return same_file(facts, working) ? std::string(".") : named;
}

// Names every path of `intent` in folder `named` as in `spelled` instead.
void respell(Intent& intent, const std::string& named, const std::string& spelled) {
    const std::string folder = without_closing_separators(named);
    const auto respelled = [&](std::string& path) {
        if (!path.empty() && without_closing_separators(directory_of(path)) == folder) {
            path = path_in(spelled, base_name(path));
        }
    };
    for (Move& move : intent.moves) {
        respelled(move.target);
        respelled(move.temporary);
        respelled(move.kept);
    }
}

// Fails the lock on the record at `path`.
DeadRun refuse(FileSetData& set, const std::string& path, Unfinished::Why why, int error_code) {
    set.unfinished.record = path;
    set.unfinished.why = why;
    set.unfinished.error_code = error_code;
    return DeadRun::refused;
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

// Puts every new file, kept copy, staging folder and record of the set on
// disk: file by file, their writeback started together so that the file
// system can commit them at once; or, for many files, with one call a file
// system where there is one, which also waits for whatever else was
// written there.
bool put_on_disk(FileSetData& set) {
    std::vector<const std::string*> paths;
    for (const Member& member : set.members) {
        paths.push_back(&member.temporary);
        if (member.kept_how == Kept::copied) {
            paths.push_back(&member.kept);
        }
    }
    std::transform(set.intent_records.begin(), set.intent_records.end(), std::back_inserter(paths),
                   [](const std::string& record) { return &record; });
    if (paths.size() > MOST_FILES_SYNCED_ONE_BY_ONE) {
        std::vector<std::uint64_t> devices;
        bool whole = true;
        for (std::size_t at = 0; at < set.begun_folders.size() && whole; ++at) {
            const std::string& folder = set.begun_folders[at];
            FileFacts facts;
            if (calls().look_at(folder.empty() ? "." : folder, Links::follow, facts) != SysError::none) {
                set.error_code = last_error_code();
                return false;
            }
            if (std::find(devices.begin(), devices.end(), facts.device) != devices.end()) {
                continue;
            }
            devices.push_back(facts.device);
            const SysError synced = calls().sync_file_system(folder);
            if (synced != SysError::none && synced != SysError::unsupported) {
                set.error_code = last_error_code();
                return false;
            }
            whole = synced == SysError::none;
        }
        if (whole) {
            return true;
        }
    }
    for (const std::string* path : paths) {
        const SysError started = calls().start_writeback(*path);
        if (started != SysError::none && started != SysError::unsupported) {
            set.error_code = last_error_code();
            return false;
        }
    }
    const bool synced = std::all_of(paths.begin(), paths.end(),
                                    [](const std::string* path) { return calls().sync_path(*path) == SysError::none; });
    if (!synced) {
        set.error_code = last_error_code();
    }
    return synced;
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
    // Each folder that holds names of the set, made absolute once.
    std::vector<std::string> absolute(set.begun_folders.size());
    for (std::size_t at = 0; at < absolute.size(); ++at) {
        if (calls().absolute_path(set.begun_folders[at], absolute[at]) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
    }
    const auto absolute_of = [&](const std::string& folder) -> const std::string& {
        const auto found = std::find(set.begun_folders.begin(), set.begun_folders.end(), folder);
        return absolute[static_cast<std::size_t>(found - set.begun_folders.begin())];
    };
    std::string text = INTENT_HEADER;
    for (const std::string& folder : absolute) {
        text += "folder ";
        put_name(text, folder);
        text += '\n';
    }
    for (Member& member : set.members) {
        if (member.placement == Placement::inside) {
            continue;
        }
        const std::string& folder = absolute_of(names_folder(member));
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
        FileFacts fresh;
        if (calls().look_at(member.temporary, Links::keep, fresh) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
        const bool rewrite = replaces(member.placement) && member.in_place;
        member.recorded_in_place = rewrite;
        text += member.placement == Placement::new_directory ? "folder-new" : rewrite ? "rewrite" : "file";
        put_number(text, fresh.inode);
        put_number(text, static_cast<std::uint64_t>(member.earlier.type));
        put_number(text, member.earlier.inode);
        text += ' ';
        put_name(text, absolute_in(folder, replaces(member.placement) ? member.target : member.path));
        text += ' ';
        put_name(text, absolute_in(folder, member.temporary));
        text += ' ';
        put_name(text, rewrite || !member.kept.empty() ? absolute_in(folder, member.kept) : std::string());
        text += '\n';
    }
    const std::uint64_t sum = checksum(text.data(), text.size());
    text += "end";
    put_number(text, sum);
    text += '\n';

    // One record a folder, each first under a name of the set's.
    const auto write_record = [&](FileHandle& file) {
        if (!calls().write_all(file, reinterpret_cast<const unsigned char*>(text.data()), text.size()) ||
            !calls().close_file(file)) {
            set.error_code = last_error_code();
            return false;
        }
        return true;
    };
    if (!write_record(first)) {
        return false;
    }
    for (std::size_t at = 1; at < set.begun_folders.size(); ++at) {
        FileHandle file;
        if (!make_record_file(set, set.begun_folders[at], file) || !write_record(file)) {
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

bool sync_folders(FileSetData& set) {
    for (const std::string& folder : set.begun_folders) {
        if (calls().sync_path(folder.empty() ? "." : folder) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
    }
    return true;
}

bool drop_intent(FileSetData& set) { return remove_tracked(set, set.intent_records, set.intent_tickets); }

DeadRun finish_dead_run(FileSetData& set, const std::string& folder, LockMode mode, std::vector<std::string>& more) {
    const std::string shown = folder.empty() ? "." : folder;
    FileFacts flag;
    const std::string flag_path = path_in(folder, BEGUN_NAME);
    // What cannot be looked at is named by its folder: it may not be there.
    // A folder that is no folder (a part of it a file) holds no flag: what
    // is wrong with it is for its use to say.
    const SysError looked = calls().look_at(flag_path, Links::keep, flag);
    if (looked == SysError::missing) {
        return DeadRun::none;
    }
    if (looked != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (flag.type == FileType::missing) {
        return DeadRun::none;
    }
    const std::string itself = opened_itself(folder);
    FileFacts folder_facts;
    if (calls().look_at(itself, Links::follow, folder_facts) != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (!trusted(flag, folder_facts)) {
        return DeadRun::none;  // another user's flag in a shared folder: not ours to act on
    }
    const std::string record_path = path_in(folder, INTENT_NAME);
    FileFacts record;
    if (calls().look_at(record_path, Links::keep, record) != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    Recovery told;
    told.folder = folder;
    if (record.type == FileType::missing) {
        if (mode != LockMode::exclusive) {
            return DeadRun::none;  // its set was never touched: readers may read it
        }
        if (!sweep(itself, folder_facts, told.count) || calls().remove_file(flag_path) != SysError::none) {
            return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
        }
        if (told.count != 0 && set.recovered) {
            set.recovered(told);
        }
        return DeadRun::finished;
    }
    if (record.type != FileType::regular || !trusted(record, folder_facts) || record.size > MOST_INTENT_BYTES) {
        return refuse(set, record_path, Unfinished::Why::not_ours, 0);
    }
    if (mode != LockMode::exclusive) {
        return DeadRun::exclusive;
    }
    std::string text;
    int error_code = 0;
    if (!read_record(record_path, record, text, error_code)) {
        return refuse(set, shown, Unfinished::Why::unreadable, error_code);
    }
    Intent intent;
    if (!Parser(text).parse(intent)) {
        return refuse(set, record_path, Unfinished::Why::torn, 0);
    }
    // Every folder of the dead run's set must be locked before any is touched.
    std::vector<FileFacts> folders(intent.folders.size());
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        const std::string& named = intent.folders[at];
        if (calls().look_at(named, Links::follow, folders[at]) != SysError::none ||
            folders[at].type != FileType::directory) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
        if (!is_locked(set, folders[at])) {
            more.push_back(named);
        }
    }
    if (!more.empty()) {
        return DeadRun::more_locks;
    }
    // From here on each of them is used through the folder this run opened
    // and locked, whatever the record calls it: a folder above it swapped
    // meanwhile redirects nothing.
    FileFacts working;
    if (calls().look_at(".", Links::follow, working) != SysError::none) {
        return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        const std::string spelled = held_spelling(set, intent.folders[at], folders[at], working);
        respell(intent, intent.folders[at], spelled);
        intent.folders[at] = spelled;
    }
    bool forward = true;
    for (const Move& move : intent.moves) {
        bool known = true;
        forward = placed(move, known) && forward;
        if (!known) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    told.ending = forward ? Recovery::Ending::new_kept : Recovery::Ending::earlier_back;
    told.count = intent.moves.size();
    if (!forward) {
        std::size_t restored = 0;
        for (const Move& move : intent.moves) {
            bool lost = false;
            if (!undo(move, restored, lost)) {
                return refuse(set, record_path, lost ? Unfinished::Why::earlier_lost : Unfinished::Why::cannot_finish,
                              lost ? 0 : last_error_code());
            }
        }
    }
    // The earlier or the new set is whole and on disk before the record goes.
    for (const std::string& named : intent.folders) {
        if (calls().sync_path(named) != SysError::none) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (const std::string& named : intent.folders) {
        const SysError removed = calls().remove_file(path_in(named, INTENT_NAME));
        if (removed != SysError::none && removed != SysError::missing) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (const std::string& named : intent.folders) {
        FileFacts facts;
        std::size_t removed = 0;
        const SysError flag_gone =
            calls().look_at(named, Links::follow, facts) == SysError::none && sweep(named, facts, removed)
                ? calls().remove_file(path_in(named, BEGUN_NAME))
                : SysError::other;
        if (flag_gone != SysError::none && flag_gone != SysError::missing) {
            return refuse(set, path_in(named, BEGUN_NAME), Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    if (set.recovered) {
        set.recovered(told);
    }
    return DeadRun::finished;
}

}  // namespace fileset_internal
