#include "fileset/resolution.h"

#include <algorithm>

#include "fileset/link_trust.h"

namespace fileset_internal {

namespace {

// Enough links to follow any chain the system itself would follow.
constexpr int MAX_LINK_HOPS = 40;

// Where the link at `path`, reading `link`, leads.
std::string link_target(const std::string& path, const std::string& link) {
    if (link.front() == '/') {
        return link;
    }
    std::string target = directory_of(path);
    target += link;
    return target;
}

// Follows `path` link by link into `target`, learning what stands there and
// the directory it stands in. In a shared directory a link or file is used
// only if it is this user's or the directory owner's, as the kernel's
// protected links and files would have it, whatever the machine's
// settings: else another user could steer the run into a file of their
// choosing.
Verdict resolve(const std::string& path, std::string& target, FileFacts& earlier, FileFacts& folder, FolderCache& cache,
                int& error_code, Links links = Links::follow) {
    target = path;
    error_code = 0;
    // A call that failed: its number, for the messages.
    const auto failed = [&error_code] {
        error_code = last_error_code();
        return Verdict::unlookable;
    };
    for (int hops = 0;; ++hops) {
        if (calls().look_at(target, Links::keep, earlier) != SysError::none) {
            return failed();
        }
        std::string directory = directory_of(target);
        if (directory.empty()) {
            directory = ".";
        }
        if (!cache.valid || cache.name != directory) {
            cache.valid = false;
            // Without its closing separator, so that a file there shows as
            // one (Windows refuses the name "file\").
            if (calls().look_at(without_closing_separators(directory), Links::follow, cache.facts) != SysError::none) {
                return failed();
            }
            cache.name = directory;
            cache.valid = true;
        }
        folder = cache.facts;
        if (folder.type != FileType::directory) {
            return Verdict::unlookable;
        }
        if (earlier.type == FileType::missing) {
            return Verdict::usable;
        }
        if (!trusted(earlier, folder)) {
            return Verdict::untrusted;
        }
        if (links == Links::keep) {
            return Verdict::usable;  // the entry itself, whatever it leads to
        }
        if (earlier.type != FileType::link) {
            // Windows shows a link as the file it leads to: that file is
            // the one to replace, beside it.
            std::string final;
            if (calls().final_path(target, final) != SysError::none) {
                return failed();
            }
            if (final == target) {
                return Verdict::usable;
            }
            target = final;
            continue;
        }
        std::string link;
        if (hops == MAX_LINK_HOPS) {
            return Verdict::unlookable;
        }
        if (calls().read_link(target, link) != SysError::none) {
            return failed();
        }
        if (link.empty()) {
            return Verdict::unlookable;
        }
        target = link_target(target, link);
    }
}

// Holds the folder at `path`, found there as `seen`, for the set: opened
// once, and locked unless it is one of the set's locked folders already.
// False, with `error_code` set, if it cannot be, or if what is opened or
// locked is not `seen` (another folder put in its place meanwhile).
bool hold_folder(FileSetData& set, const std::string& path, const FileFacts& seen) {
    FileFacts opened;
    if (open_held(set, path, Links::follow, opened) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    if (!same_file(opened, seen)) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    if (is_locked(set, opened)) {
        return true;
    }
    // Appended to the set's locks only once it is held.
    std::size_t failed = 0;
    const LockOutcome outcome = calls().lock_directories({LockRequest{path, LockMode::exclusive}}, set.locks,
                                                         set.locked, LOCK_WAIT_MILLISECONDS, failed);
    if (outcome != LockOutcome::locked) {
        set.error_code = outcome == LockOutcome::failed ? last_error_code() : 0;
        set.lock_failed = path;
        return false;
    }
    if (!is_locked(set, opened)) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    return true;
}

}  // namespace

bool shared_folder(const FileFacts& folder) {
    return (folder.mode & STICKY_BIT) != 0 && (folder.mode & OTHERS_MAY_WRITE) != 0;
}

bool trusted(const FileFacts& file, const FileFacts& folder) {
    return !shared_folder(folder) || file.owner == calls().running_user() || file.owner == folder.owner;
}

std::string directory_to_lock(const std::string& path) {
    // Where links are not seen, nothing is opened without the locks: a
    // look at a file can keep another run from moving it (Windows).
    if (!links_are_seen()) {
        return directory_of(path);
    }
    std::string target = path;
    for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
        FileFacts facts;
        std::string link;
        if (calls().look_at(target, Links::keep, facts) != SysError::none || facts.type != FileType::link ||
            calls().read_link(target, link) != SysError::none || link.empty()) {
            break;
        }
        target = link_target(target, link);
    }
    return directory_of(target);
}

SysError open_held(FileSetData& set, const std::string& path, Links links, FileFacts& facts) {
    const std::string whole = without_closing_separators(path);
    const auto found =
        std::find_if(set.held.begin(), set.held.end(), [&](const HeldFolder& folder) { return folder.path == whole; });
    if (found != set.held.end()) {
        facts = found->facts;
        return SysError::none;
    }
    HeldFolder folder;
    folder.path = whole;
    const SysError opened = calls().open_folder(whole, links, folder.opened, folder.facts);
    if (opened == SysError::none) {
        facts = folder.facts;
        set.held.push_back(std::move(folder));
    }
    return opened;
}

void request_lock(std::vector<LockRequest>& requests, const std::string& directory, LockMode mode) {
    const std::string name = directory.empty() ? "." : directory;
    const auto found = std::find_if(requests.begin(), requests.end(),
                                    [&](const LockRequest& request) { return request.directory == name; });
    if (found == requests.end()) {
        requests.push_back(LockRequest{name, mode});
    } else {
        found->mode = mode == LockMode::exclusive ? mode : found->mode;
    }
}

bool is_locked(const FileSetData& set, const FileFacts& folder) {
    return std::any_of(set.locked.begin(), set.locked.end(),
                       [&](const FileFacts& locked) { return same_file(locked, folder); });
}

void inspect(const FileSetData& set, Member& member, FolderCache& cache) {
    member.state = MemberState::inspected;
    if (member.placement == Placement::inside || member.placement == Placement::place_new) {
        // In a staging folder of ours, or placed by a move that refuses
        // whatever stands at the name when it is made: no look needed.
        member.target = member.path;
        member.verdict = Verdict::usable;
        return;
    }
    const Links links = member.placement == Placement::replace_entry ? Links::keep : Links::follow;
    member.verdict =
        resolve(member.path, member.target, member.earlier, member.folder, cache, member.error_code, links);
    if (member.verdict != Verdict::usable) {
        return;
    }
    if (!is_locked(set, member.folder)) {
        member.verdict = Verdict::not_locked;
        return;
    }
    const FileType type = member.earlier.type;
    if (!replaces(member.placement)) {
        member.verdict = type == FileType::missing ? Verdict::usable : Verdict::not_writable;
        return;
    }
    if (type == FileType::missing || (type == FileType::link && member.placement == Placement::replace_entry)) {
        return;  // a link entry is replaced as it stands, whoever may write what it leads to
    }
    if (type != FileType::regular) {
        member.verdict = Verdict::not_writable;
        return;
    }
    const SysError access = calls().write_access(member.target);
    if (access == SysError::refused || access == SysError::busy) {
        member.verdict = Verdict::not_writable;
    } else if (access != SysError::none) {
        member.error_code = last_error_code();
        member.verdict = Verdict::unlookable;
    } else if (calls().probe_sharing(member.target) == SysError::refused) {
        member.verdict = Verdict::held_open;  // found before anything is made
    }
}

void refuse_if_same_file(FileSetData& set, std::size_t later) {
    Member& member = set.members[later];
    if (member.placement != Placement::replace || member.verdict != Verdict::usable) {
        return;
    }
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
        const Member& other = set.members[earlier];
        if (other.placement != Placement::replace) {
            continue;
        }
        const bool both_missing = member.earlier.type == FileType::missing && other.earlier.type == FileType::missing;
        if (same_file(member.earlier, other.earlier) || (both_missing && member.target == other.target)) {
            member.verdict = Verdict::same_file;
            return;
        }
    }
}

bool pass_standing_folder(FileSetData& set, const std::string& folder) {
    FileFacts facts;
    if (calls().look_at(folder, Links::follow, facts) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    return facts.type == FileType::directory && hold_folder(set, folder, facts);
}

bool hold_made_folder(FileSetData& set, const std::string& path, FileFacts& made) {
    if (open_held(set, path, Links::keep, made) != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    if (made.owner != calls().running_user()) {
        set.error_code = CHANGED_FILE_CODE;
        return false;
    }
    return true;
}

}  // namespace fileset_internal

using fileset_internal::calls;
using fileset_internal::MAX_LINK_HOPS;
using fileset_internal::trusted;

bool find_untrusted_link(const std::string& path, std::string& untrusted) {
    untrusted.clear();
    if (!links_are_seen() || path.empty()) {
        return true;  // the system follows links itself
    }
    // The parts still to walk, the next one last; `walked` stays free of
    // links, so that ".." in it is its parent as written.
    std::vector<std::string> parts;
    const auto push_parts = [&parts](const std::string& text) {
        std::vector<std::string> split;
        std::size_t start = 0;
        for (std::size_t end = 0; end <= text.size(); ++end) {
            if (end == text.size() || text[end] == '/') {
                split.push_back(text.substr(start, end - start));
                start = end + 1;
            }
        }
        parts.insert(parts.end(), split.rbegin(), split.rend());
    };
    push_parts(path);
    std::string walked = path.front() == '/' ? "/" : "";
    for (int hops = 0; !parts.empty();) {
        const std::string part = parts.back();
        parts.pop_back();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const bool up_more = walked.empty() || walked == ".." ||
                                 (walked.size() > 2 && walked.compare(walked.size() - 3, 3, "/..") == 0);
            walked = up_more ? path_in(walked, "..") : walked == "/" ? walked : parent_of(walked);
            continue;
        }
        const std::string next = path_in(walked, part);
        FileFacts facts;
        if (calls().look_at(next, Links::keep, facts) != SysError::none) {
            return false;
        }
        if (facts.type == FileType::missing) {
            return true;  // the rest is to be made
        }
        if (facts.type != FileType::link) {
            walked = next;
            continue;
        }
        FileFacts folder;
        if (calls().look_at(walked.empty() ? "." : walked, Links::follow, folder) != SysError::none) {
            return false;
        }
        if (!trusted(facts, folder)) {
            untrusted = next;
            return true;
        }
        std::string link;
        if (++hops > MAX_LINK_HOPS) {
            return true;  // a loop: its use says why
        }
        if (calls().read_link(next, link) != SysError::none) {
            return false;
        }
        if (link.empty()) {
            return true;
        }
        if (link.front() == '/') {
            walked = "/";
        }
        push_parts(link);
    }
    return true;
}

FolderLook fileset_internal::look_at_folder_in(FileSetData& set, const std::string& path, FileFacts& seen) {
    std::string target;
    FileFacts& facts = seen;
    facts = FileFacts{};
    FileFacts folder;
    std::string untrusted;
    // A look that failed: its number, for the messages.
    const auto failed = [&set] {
        set.error_code = last_error_code();
        return FolderLook::failed;
    };
    if (!find_untrusted_link(path, untrusted)) {
        return failed();
    }
    if (!untrusted.empty()) {
        return FolderLook::untrusted;  // on the way to it, or the path itself
    }
    // Nothing there, and perhaps no folder above it either: a folder to make.
    if (calls().look_at(path, Links::keep, facts) != SysError::none) {
        return failed();
    }
    if (facts.type == FileType::missing) {
        return FolderLook::missing;
    }
    FolderCache cache;
    int error_code = 0;
    const Verdict verdict = resolve(path, target, facts, folder, cache, error_code);
    if (verdict == Verdict::untrusted) {
        return FolderLook::untrusted;
    }
    if (verdict != Verdict::usable) {
        set.error_code = error_code;
        return FolderLook::failed;
    }
    if (facts.type == FileType::missing) {
        return FolderLook::missing;
    }
    if (facts.type != FileType::directory) {
        return FolderLook::not_directory;
    }
    // The folder the walk trusted is the one written through.
    return hold_folder(set, path, facts) ? FolderLook::directory : FolderLook::failed;
}
