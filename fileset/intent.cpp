// The intent record: what makes a commit survive kill -9 and a power cut.
//
// On disk, in every folder a set makes names in, in this order:
//   1. ".tessvane-begun", before the set's first name there: from now on
//      a name with the temporaries' prefix there may be this run's;
//   2. the new files, written and closed by the callers;
//   3. ".tessvane-intent", written under a temporary name, then the flag
//      and every new file, copy and record put on disk, then the record
//      renamed into place and the folder synced: the commit point is on
//      disk before the first move, and names each move of that folder by
//      bare names, with the identity of each new file;
//   4. the moves, then each folder synced;
//   5. the records removed, the kept copies removed, the flags removed.
// A later run that holds the folder's exclusive lock (no live run can then
// own a name there: every run makes names only in folders it holds
// exclusively) finds the flag with one look. Without a record, the dead
// run never reached its moves: its names go. With one, every move is
// finished forward if each new file stands at its name, else undone, and
// then its names go. Only this user's own flags, records and names of the
// temporaries' exact form are acted on, through the folder this run
// opened; a record that is torn, names anything outside its folder or is
// another user's is refused and left alone, with everything beside it.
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
constexpr const char* INTENT_HEADER = "tessvane intent 2\n";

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

// One move of a record. Its names are bare names of the record's own
// folder as read; once the folder is found, paths through it. Its files
// are told by same_identity(): they stand in one folder, so on one file
// system, and the device, which a machine may number otherwise after a
// restart, is not asked.
struct Move {
    enum class How { file, rewrite, folder } how = How::file;
    std::size_t folder = 0;  // the index of its folder among the record's
    std::string target;      // the member's name
    std::string temporary;   // the new file before its move: a name of the run's
    std::string kept;        // rewrite: the copy of the earlier bytes; file: its name, should the move
                             // turn into a rewrite in place (a mount point found only at its move)
    FileFacts fresh;         // the new file (or folder): its inode and birth time
    FileFacts earlier;       // what stood at the target: type, inode and birth time
};

// A folder of a record's set: where it was when the record was written
// (only a hint) and what it is (type and inode), which tells it wherever
// it is now.
struct RecordFolder {
    std::string named;     // its absolute path then
    std::string relative;  // its path then from the record's own folder; empty if none
    std::uint64_t inode = 0;
};

// The parts of an absolute path, "." dropped; false for one that climbs
// with "..", whose parts say nothing plain of where it leads.
bool path_parts(const std::string& path, std::vector<std::string>& parts) {
    std::string part;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        const bool ends = at == path.size() || path[at] == '/' || directory_of(path.substr(at, 1)).size() == 1;
        if (!ends) {
            part += path[at];
            continue;
        }
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return true;
}

// The path of the folder `to` from the folder `from`, both absolute, as
// ".." parts and names: what stays true when a file system is mounted
// elsewhere, or a folder above both is moved. Empty where there is none
// (another drive, or a path that climbs).
std::string relative_path(const std::string& from, const std::string& to) {
    std::vector<std::string> start;
    std::vector<std::string> end;
    if (!path_parts(from, start) || !path_parts(to, end) || start.empty() || end.empty() ||
        start.front() != end.front()) {
        return {};
    }
    std::size_t common = 0;
    while (common < start.size() && common < end.size() && start[common] == end[common]) {
        ++common;
    }
    std::string relative;
    for (std::size_t at = common; at < start.size(); ++at) {
        relative += "../";
    }
    for (std::size_t at = common; at < end.size(); ++at) {
        relative += end[at] + "/";
    }
    return relative.empty() ? std::string("./") : relative;
}

// A record read back: every folder of its set, which of them holds this
// copy, and that folder's moves.
struct Intent {
    std::string run;  // "<process>-<random>", shared by each name of the run
    std::vector<RecordFolder> folders;
    std::size_t here = 0;
    std::vector<Move> moves;
};

// Whether `name` is a bare name the set could have written in a folder: no
// folder part, not "." or "..", and none of the tools' own names.
bool member_name(const std::string& name) {
    return !name.empty() && directory_of(name).empty() && !ends_in_dots(name) && name.find('\0') == std::string::npos &&
           name.compare(0, std::strlen(TEMPORARY_PREFIX), TEMPORARY_PREFIX) != 0;
}

// Whether `name` is a name of the run `run` (see is_temporary_name()).
bool run_name(const std::string& name, const std::string& run) {
    std::string its_run;
    return is_temporary_name(name, &its_run) && its_run == run;
}

// Reads the record text; false if it is not one of ours, whole, naming
// only what its own run made or replaced in its own folder.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool parse(Intent& intent) {
        const std::size_t header = std::strlen(INTENT_HEADER);
        if (text_.compare(0, header, INTENT_HEADER) != 0) {
            return false;
        }
        at_ = header;
        std::string word;
        if (!take_word(word) || word != "run" || !take(' ') || !take_name(intent.run) || !take('\n') ||
            !is_temporary_name(TEMPORARY_PREFIX + intent.run + "-1-r")) {
            return false;
        }
        bool here = false;
        for (;;) {
            if (!take_word(word)) {
                return false;
            }
            if (word == "end") {
                const std::size_t summed = at_ - 3;
                std::uint64_t sum = 0;
                return take_number(sum) && take('\n') && at_ == text_.size() && sum == checksum(text_.data(), summed) &&
                       here && intent.here < intent.folders.size() && valid(intent);
            }
            if (word == "folder") {
                RecordFolder folder;
                if (!take_number(folder.inode) || !take(' ') || !take_name(folder.named) || !take(' ') ||
                    !take_name(folder.relative) || !take('\n')) {
                    return false;
                }
                intent.folders.push_back(folder);
                continue;
            }
            if (word == "here") {
                std::uint64_t index = 0;
                if (here || !take_number(index) || !take('\n') || index > intent.folders.size()) {
                    return false;
                }
                intent.here = static_cast<std::size_t>(index);
                here = true;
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
            if (!take_number(move.fresh.inode) || !take_number(move.fresh.born) || !take_number(type) ||
                type > static_cast<std::uint64_t>(FileType::other) || !take_number(move.earlier.inode) ||
                !take_number(move.earlier.born) || !take(' ') || !take_name(move.target) || !take(' ') ||
                !take_name(move.temporary) || !take(' ') || !take_name(move.kept) || !take('\n')) {
                return false;
            }
            move.fresh.type = move.how == Move::How::folder ? FileType::directory : FileType::regular;
            move.earlier.type = static_cast<FileType>(type);
            intent.moves.push_back(std::move(move));
        }
    }

private:
    // Every name a bare one of the folder, each temporary and copy of the
    // record's own run: nothing else is ever touched by finishing it.
    static bool valid(const Intent& intent) {
        return std::all_of(intent.moves.begin(), intent.moves.end(), [&intent](const Move& move) {
            const bool kept_ok = move.kept.empty() ? move.how != Move::How::rewrite : run_name(move.kept, intent.run);
            return member_name(move.target) && run_name(move.temporary, intent.run) && kept_ok;
        });
    }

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

// Removes the entries of a dead run's staging folder `folder`, looked at
// as `facts`, then the folder: one level deep, as the set makes them, and
// through the folder opened without following a link, so that a link or
// another folder put at its name meanwhile leads nowhere. Counts the names
// removed.
bool remove_folder_of_ours(const std::string& folder, const FileFacts& facts, std::size_t& removed) {
    {
        std::vector<std::string> names;
        OpenedFolder opened;
        FileFacts opened_facts;
        const SysError open = calls().open_folder(folder, Links::keep, opened, opened_facts);
        if (open == SysError::missing || open == SysError::loop || open == SysError::not_regular ||
            (open == SysError::none && !same_file(opened_facts, facts))) {
            return true;  // no longer the folder looked at: not ours to empty
        }
        if (open != SysError::none) {
            return false;
        }
        const std::string itself = path_in(folder, "");
        bool listed = calls().list_directory(itself.c_str(), [&](const char* name, EntryType /*type*/) {
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
                names.emplace_back(name);
            }
        });
        if (!listed) {
            return false;
        }
        for (const std::string& name : names) {
            const SysError gone = calls().remove_file(path_in(itself, name));
            if (gone != SysError::none && gone != SysError::missing) {
                return false;
            }
            ++removed;
        }
    }
    const SysError gone = calls().remove_directory(folder);
    return gone == SysError::none || gone == SysError::missing;
}

// A name of the temporaries' form found in a folder, with what it is.
struct Leftover {
    std::string path;
    FileFacts facts;
};

// Every name of the temporaries' form in `folder` (in the form of
// opened_itself()), looked at once each, without following links.
bool list_temporaries(const std::string& folder, std::vector<Leftover>& found) {
    std::vector<std::string> names;
    const bool listed = calls().list_directory(folder.c_str(), [&](const char* name, EntryType /*type*/) {
        if (is_temporary_name(name)) {
            names.emplace_back(name);
        }
    });
    if (!listed) {
        return false;
    }
    found.reserve(names.size());
    for (const std::string& name : names) {
        Leftover leftover;
        leftover.path = path_in(folder, name);
        if (calls().look_at(leftover.path, Links::keep, leftover.facts) != SysError::none) {
            return false;
        }
        if (leftover.facts.type != FileType::missing) {
            found.push_back(std::move(leftover));
        }
    }
    return true;
}

// Tells of a name that is left alone: another user's, or (`foreign_kind`)
// of a kind the tools never make under it.
void tell_left_alone(FileSetData& set, const std::string& folder, const std::string& path, const FileFacts& facts,
                     bool foreign_kind) {
    if (!set.recovered) {
        return;
    }
    Recovery told;
    told.ending = Recovery::Ending::left_alone;
    told.folder = folder;
    told.path = path;
    told.type = facts.type;
    told.owner = facts.owner;
    told.foreign_kind = foreign_kind;
    set.recovered(told);
}

// Whether a leftover is one the dead run may have made: this user's, and a
// regular file or (a staging folder) a directory.
bool removable(const Leftover& leftover) {
    const FileType type = leftover.facts.type;
    return (type == FileType::regular || type == FileType::directory) && ours(leftover.path, leftover.facts);
}

// Removes what a dead run left in `folder` under names of the
// temporaries' form, this user's only; another user's, and what the tools
// never make (a link, a FIFO), are named and left. False on a failure.
bool sweep(FileSetData& set, const std::string& folder, std::size_t& removed) {
    std::vector<Leftover> found;
    if (!list_temporaries(folder, found)) {
        return false;
    }
    for (const Leftover& leftover : found) {
        if (!removable(leftover)) {
            tell_left_alone(set, folder, leftover.path, leftover.facts,
                            leftover.facts.type != FileType::regular && leftover.facts.type != FileType::directory);
            continue;
        }
        if (leftover.facts.type == FileType::directory) {
            if (!remove_folder_of_ours(leftover.path, leftover.facts, removed)) {
                return false;
            }
        } else {
            const SysError gone = calls().remove_file(leftover.path);
            if (gone != SysError::none && gone != SysError::missing) {
                return false;
            }
        }
        ++removed;
    }
    return true;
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
// copy of the earlier bytes stands under the name the record keeps for it,
// a regular file of this user's. False in `known` when that cannot be
// learnt.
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
    return kept.type == FileType::regular && ours(move.kept, kept);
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
        if (same_identity(now, move.fresh)) {
            return true;
        }
        if (!rewritten_at_move(move, known)) {
            return false;  // not moved yet (or, `known` false, not to be learnt)
        }
    }
    if (now.type != FileType::regular) {
        return false;  // no file there to have been rewritten
    }
    FileFacts temporary;
    if (calls().look_at(move.temporary, Links::keep, temporary) != SysError::none) {
        known = false;
        return false;
    }
    if (temporary.type == FileType::missing) {
        return true;  // settled: only done once every move was made
    }
    if (temporary.type != FileType::regular || !ours(move.temporary, temporary)) {
        return false;
    }
    bool same = false;
    known = same_bytes(move.temporary, move.target, same);
    return same;
}

// The earlier files a dead run may have moved aside in one folder, by
// inode: the regular files and folders of this user's under names of the
// run's, listed once however many moves there are.
using AsideTable = std::vector<std::pair<std::uint64_t, const Leftover*>>;

// Puts back what stood at a move's target before it. False on a failure;
// `lost` when the earlier file is not among the dead run's names.
bool undo(const Move& move, const AsideTable& aside, std::size_t& restored, bool& lost) {
    FileFacts now;
    if (calls().look_at(move.target, Links::keep, now) != SysError::none) {
        return false;
    }
    bool known = true;
    if (move.how == Move::How::rewrite ||
        (!same_identity(now, move.fresh) && (rewritten_at_move(move, known) || !known))) {
        if (!known) {
            return false;
        }
        // Only into the very file that was rewritten, and only from a copy
        // of the run's own: the record knows the file's inode.
        FileFacts kept;
        if (now.type != FileType::regular || !same_identity(now, move.earlier) ||
            calls().look_at(move.kept, Links::keep, kept) != SysError::none || kept.type != FileType::regular ||
            !ours(move.kept, kept)) {
            lost = true;
            return false;
        }
        ++restored;
        std::vector<unsigned char> block(std::size_t{64} * 1024);
        bool cut = false;
        return calls().copy_over_file(move.kept, move.target, now, block.data(), block.size(), cut) == SysError::none;
    }
    const bool ours_there = same_identity(now, move.fresh);
    const bool earlier_there = move.earlier.type != FileType::missing && same_identity(now, move.earlier);
    if (earlier_there || (!ours_there && move.earlier.type == FileType::missing)) {
        return true;  // never moved, or undone already
    }
    if (move.earlier.type == FileType::missing) {
        ++restored;
        if (move.how == Move::How::folder) {
            std::size_t removed = 0;
            return remove_folder_of_ours(move.target, now, removed);
        }
        return calls().remove_file(move.target) == SysError::none;
    }
    // The earlier file stands under one of the dead run's names beside it.
    const auto found = std::lower_bound(aside.begin(), aside.end(), move.earlier.inode,
                                        [](const auto& entry, std::uint64_t inode) { return entry.first < inode; });
    for (auto at = found; at != aside.end() && at->first == move.earlier.inode; ++at) {
        if (same_identity(at->second->facts, move.earlier)) {
            ++restored;
            return calls().move_over(at->second->path, move.target) == SysError::none;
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

// The name this run has for the folder of a record that is `inode`, in
// the form of opened_itself(): a folder it opened, or the working one;
// empty if it has none.
std::string held_spelling(const FileSetData& set, std::uint64_t inode, const FileFacts& working) {
    const auto found = std::find_if(set.held.begin(), set.held.end(), [&](const HeldFolder& folder) {
        return folder.facts.type == FileType::directory && folder.facts.inode == inode;
    });
    if (found != set.held.end()) {
        return opened_itself(found->path);
    }
    return working.type == FileType::directory && working.inode == inode ? std::string(".") : std::string();
}

// Fails the lock on the record at `path`; `facts`, where given, are what
// stands there.
DeadRun refuse(FileSetData& set, const std::string& path, Unfinished::Why why, int error_code,
               const FileFacts& facts = FileFacts{}) {
    set.unfinished.record = path;
    set.unfinished.why = why;
    set.unfinished.error_code = error_code;
    set.unfinished.owner = facts.owner;
    set.unfinished.type = facts.type;
    return DeadRun::refused;
}

// Looks at the record at `path`: `missing`, or DeadRun::none for one this
// run may act on, in `facts`; anything else refuses it.
DeadRun look_at_record(FileSetData& set, const std::string& path, const std::string& shown, FileFacts& facts,
                       bool& missing) {
    missing = false;
    if (calls().look_at(path, Links::keep, facts) != SysError::none) {
        return refuse(set, shown, Unfinished::Why::unreadable, last_error_code());
    }
    if (facts.type == FileType::missing) {
        missing = true;
        return DeadRun::none;
    }
    if (facts.type != FileType::regular) {
        return refuse(set, path, Unfinished::Why::not_a_file, 0, facts);
    }
    if (!ours(path, facts)) {
        return refuse(set, path, Unfinished::Why::not_ours, 0, facts);
    }
    if (facts.size > MOST_INTENT_BYTES) {
        return refuse(set, path, Unfinished::Why::torn, 0, facts);
    }
    return DeadRun::none;
}

// Reads and parses the record at `path`, looked at as `facts`.
DeadRun read_intent(FileSetData& set, const std::string& path, const std::string& shown, const FileFacts& facts,
                    Intent& intent) {
    std::string text;
    int error_code = 0;
    if (!read_record(path, facts, text, error_code)) {
        return refuse(set, shown, Unfinished::Why::unreadable, error_code);
    }
    if (!Parser(text).parse(intent)) {
        return refuse(set, path, Unfinished::Why::torn, 0, facts);
    }
    return DeadRun::none;
}

// Tells of a flag that is not this user's or no file, once a set.
void tell_flag_left_alone(FileSetData& set, const std::string& folder, const std::string& path,
                          const FileFacts& facts) {
    if (std::find(set.told_alone.begin(), set.told_alone.end(), path) == set.told_alone.end()) {
        set.told_alone.push_back(path);
        tell_left_alone(set, folder, path, facts, facts.type != FileType::regular);
    }
}

// Removes what this user's dead run left in `folder` (in the form of
// opened_itself()), counting it in `removed`, then the folder's flag,
// looked at as `flag`, if it is this user's own; another's, or one that is
// no file, is named and stays.
DeadRun tidy_folder(FileSetData& set, const std::string& folder, const FileFacts& flag, std::size_t& removed) {
    const std::string flag_path = path_in(folder, BEGUN_NAME);
    const bool own_flag = flag.type == FileType::regular && ours(flag_path, flag);
    if (!own_flag && flag.type != FileType::missing) {
        tell_flag_left_alone(set, folder, flag_path, flag);
    }
    if (!sweep(set, folder, removed)) {
        return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    const SysError flag_gone = own_flag ? calls().remove_file(flag_path) : SysError::none;
    if (flag_gone != SysError::none && flag_gone != SysError::missing) {
        return refuse(set, flag_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    return DeadRun::finished;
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
    // Each file, and the member it is of (NO_MEMBER: a flag or a record, of
    // its folder). The flags first: a file system that puts a synced
    // file's name on disk without the names made before it (btrfs's log)
    // must never hold a temporary whose flag it lost.
    std::vector<std::pair<const std::string*, std::size_t>> paths;
    for (std::size_t at = 0; at < set.begun_flags.size(); ++at) {
        if (set.begun_tickets[at] != NO_TICKET) {
            paths.emplace_back(&set.begun_flags[at], NO_MEMBER);
        }
    }
    const std::size_t own_flags = paths.size();
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        const Member& member = set.members[at];
        paths.emplace_back(&member.temporary, at);
        if (member.kept_how == Kept::copied) {
            paths.emplace_back(&member.kept, at);
        }
    }
    std::transform(set.intent_records.begin(), set.intent_records.end(), std::back_inserter(paths),
                   [](const std::string& record) { return std::make_pair(&record, NO_MEMBER); });
    const auto failed_on = [&set](std::size_t member, const std::string& path) {
        set.error_code = last_error_code();
        set.failed_member = member;
        set.failed_folder = directory_of(path);
        return false;
    };
    if (paths.size() > MOST_FILES_SYNCED_ONE_BY_ONE) {
        std::vector<std::uint64_t> devices;
        bool whole = true;
        for (std::size_t at = 0; at < set.begun_folders.size() && whole; ++at) {
            const std::string& folder = set.begun_folders[at];
            FileFacts facts;
            if (calls().look_at(folder.empty() ? "." : folder, Links::follow, facts) != SysError::none) {
                return failed_on(NO_MEMBER, path_in(folder, BEGUN_NAME));
            }
            if (std::find(devices.begin(), devices.end(), facts.device) != devices.end()) {
                continue;
            }
            devices.push_back(facts.device);
            const SysError synced = calls().sync_file_system(folder);
            if (synced != SysError::none && synced != SysError::unsupported) {
                return failed_on(NO_MEMBER, path_in(folder, BEGUN_NAME));
            }
            whole = synced == SysError::none;
        }
        if (whole) {
            return true;
        }
    }
    // A flag is empty: it has no bytes to start writing.
    for (std::size_t at = own_flags; at < paths.size(); ++at) {
        const auto& [path, member] = paths[at];
        const SysError started = calls().start_writeback(*path);
        if (started != SysError::none && started != SysError::unsupported) {
            return failed_on(member, *path);
        }
    }
    for (const auto& [path, member] : paths) {
        if (calls().sync_path(*path) != SysError::none) {
            return failed_on(member, *path);
        }
    }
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
        FileFacts fresh;
        if (calls().look_at(member.temporary, Links::keep, fresh) != SysError::none) {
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
    const std::string record_path = path_in(folder, INTENT_NAME);
    FileFacts record;
    bool no_record = false;
    if (look_at_record(set, record_path, shown, record, no_record) == DeadRun::refused) {
        return DeadRun::refused;
    }
    Recovery told;
    told.folder = folder;
    if (no_record) {
        if (mode != LockMode::exclusive) {
            return DeadRun::none;  // its set was never touched: readers may read it
        }
        // A flag that is not this user's own stays, but this user's names
        // beside it are still this user's dead run's: every run makes
        // names only in a folder it holds exclusively, as this one does.
        if (tidy_folder(set, itself, flag, told.count) == DeadRun::refused) {
            return DeadRun::refused;
        }
        if (told.count != 0 && set.recovered) {
            set.recovered(told);
        }
        return DeadRun::finished;
    }
    if (mode != LockMode::exclusive) {
        return DeadRun::exclusive;
    }
    Intent intent;
    if (read_intent(set, record_path, shown, record, intent) == DeadRun::refused) {
        return DeadRun::refused;
    }
    // Every folder of the dead run's set, found by what it is: this one
    // wherever it is now, the others among the folders this run holds or
    // else where the record last saw them. Each must be locked before any
    // is touched, and each is used through the folder this run opened.
    FileFacts working;
    if (calls().look_at(".", Links::follow, working) != SysError::none) {
        return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
    }
    std::vector<std::string> spelled(intent.folders.size());
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        if (at == intent.here) {
            spelled[at] = itself;
            continue;
        }
        spelled[at] = held_spelling(set, intent.folders[at].inode, working);
        if (!spelled[at].empty()) {
            continue;
        }
        // Where it stands from this folder first, which holds when their
        // file system is mounted elsewhere; then where it was.
        const RecordFolder& wanted = intent.folders[at];
        std::string found;
        for (const std::string& named :
             {wanted.relative.empty() ? std::string() : path_in(itself, wanted.relative), wanted.named}) {
            FileFacts facts;
            if (!named.empty() && calls().look_at(named, Links::follow, facts) == SysError::none &&
                facts.type == FileType::directory && facts.inode == wanted.inode) {
                found = named;
                break;
            }
        }
        if (found.empty()) {
            return refuse(set, wanted.named, Unfinished::Why::folder_gone, 0);
        }
        more.push_back(found);
    }
    if (!more.empty()) {
        return DeadRun::more_locks;
    }
    // The moves of every folder's record, each named through its folder. A
    // folder whose record is gone was finished already, as all were.
    std::vector<Move> moves;
    std::vector<bool> recorded(intent.folders.size(), false);
    for (std::size_t at = 0; at < intent.folders.size(); ++at) {
        Intent part;
        if (at == intent.here) {
            part.moves.swap(intent.moves);
        } else {
            const std::string path = path_in(spelled[at], INTENT_NAME);
            FileFacts facts;
            bool missing = false;
            if (look_at_record(set, path, path, facts, missing) == DeadRun::refused) {
                return DeadRun::refused;
            }
            if (missing) {
                continue;
            }
            if (read_intent(set, path, path, facts, part) == DeadRun::refused) {
                return DeadRun::refused;
            }
            if (part.run != intent.run || part.here != at || part.folders.size() != intent.folders.size()) {
                return refuse(set, path, Unfinished::Why::torn, 0, facts);  // another run's, or changed
            }
        }
        recorded[at] = true;
        for (Move& move : part.moves) {
            move.folder = at;
            move.target = path_in(spelled[at], move.target);
            move.temporary = path_in(spelled[at], move.temporary);
            if (!move.kept.empty()) {
                move.kept = path_in(spelled[at], move.kept);
            }
            moves.push_back(std::move(move));
        }
    }
    bool forward = true;
    for (const Move& move : moves) {
        bool known = true;
        forward = placed(move, known) && forward;
        if (!known) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    told.ending = forward ? Recovery::Ending::new_kept : Recovery::Ending::earlier_back;
    told.count = moves.size();
    if (!forward) {
        // What the dead run moved aside, listed once a folder.
        std::vector<std::vector<Leftover>> leftovers(intent.folders.size());
        std::vector<AsideTable> aside(intent.folders.size());
        for (std::size_t at = 0; at < intent.folders.size(); ++at) {
            if (!recorded[at]) {
                continue;
            }
            if (!list_temporaries(spelled[at], leftovers[at])) {
                return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
            }
            for (const Leftover& leftover : leftovers[at]) {
                if (removable(leftover) && run_name(base_name(leftover.path), intent.run)) {
                    aside[at].emplace_back(leftover.facts.inode, &leftover);
                }
            }
            std::sort(aside[at].begin(), aside[at].end(),
                      [](const auto& left, const auto& right) { return left.first < right.first; });
        }
        std::size_t restored = 0;
        for (const Move& move : moves) {
            bool lost = false;
            if (!undo(move, aside[move.folder], restored, lost)) {
                return refuse(set, record_path, lost ? Unfinished::Why::earlier_lost : Unfinished::Why::cannot_finish,
                              lost ? 0 : last_error_code());
            }
        }
    }
    // The earlier or the new set is whole and on disk before the record goes.
    for (const std::string& named : spelled) {
        if (calls().sync_path(named) != SysError::none) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (std::size_t at = 0; at < spelled.size(); ++at) {
        const SysError removed = recorded[at] ? calls().remove_file(path_in(spelled[at], INTENT_NAME)) : SysError::none;
        if (removed != SysError::none && removed != SysError::missing) {
            return refuse(set, record_path, Unfinished::Why::cannot_finish, last_error_code());
        }
    }
    for (const std::string& named : spelled) {
        std::size_t removed = 0;
        FileFacts flag_there;
        if (calls().look_at(path_in(named, BEGUN_NAME), Links::keep, flag_there) != SysError::none) {
            return refuse(set, path_in(named, BEGUN_NAME), Unfinished::Why::cannot_finish, last_error_code());
        }
        if (tidy_folder(set, named, flag_there, removed) == DeadRun::refused) {
            return DeadRun::refused;
        }
    }
    if (set.recovered) {
        set.recovered(told);
    }
    return DeadRun::finished;
}

}  // namespace fileset_internal
