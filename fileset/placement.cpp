#include "fileset/placement.h"

#include "fileset/durability.h"
#include "fileset/temporary.h"

namespace fileset_internal {

namespace {

// Keeps the earlier file of `member` under a fresh name while it is
// replaced: a second name where the file system has hard links, else moved
// aside. Sets `in_place` when the file cannot be linked or moved (another
// file system's file at a mount point).
bool keep_earlier_file(FileSetData& set, Member& member) {
    const std::string directory = directory_of(member.target);
    const std::string own = base_name(member.path);
    bool cross_device = false;
    const SysError error =
        make_with_fresh_name(set, directory, own, member.kept, member.kept_ticket, [&](const std::string& name) {
            SysError linked = calls().link_file(member.target, name);
            if (linked == SysError::none) {
                member.commit = Commit::earlier_linked;
                return linked;
            }
            if (linked == SysError::cross_device) {
                cross_device = true;
                return linked;
            }
            if (linked != SysError::refused && linked != SysError::unsupported) {
                return linked;
            }
            // No hard links here, or none for this user: move it aside,
            // never over a file that stands under the kept name.
            SysError moved = calls().move_no_replace(member.target, name);
            if (moved == SysError::unsupported) {
                // The name's random part keeps it free of anyone else's file.
                moved = calls().move_over(member.target, name);
            }
            if (moved == SysError::none) {
                member.commit = Commit::earlier_aside;
            }
            return moved;
        });
    if (cross_device) {
        member.in_place = true;
    }
    return error == SysError::none;
}

// Writes the earlier bytes of a member rewritten in place back from its
// kept copy, once; a copy that cannot be written back stays and is named.
void restore_from_copy(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    member.commit = Commit::earlier_copied;  // tried once only, whatever comes of it
    bool cut = false;
    if (calls().copy_over_file(member.kept, member.target, member.earlier, buffer, buffer_size, cut) ==
        SysError::none) {
        return;  // the kept copy goes with the set
    }
    note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
    calls().untrack(member.kept_ticket);
    member.kept_ticket = NO_TICKET;
}

// Rewrites the file of `member` with the new bytes where it stands, so that
// every name of it shows them and a file that cannot be moved over is
// replaced too: its earlier bytes are copied beside it first (before the
// moves, where that is known then), and written back if the rewrite
// fails. Allocates nothing.
bool rewrite_in_place(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    member.in_place = true;
    if (member.commit != Commit::earlier_copied) {
        // Found only at its move: its copy goes to disk before the rewrite.
        if (!copy_earlier_bytes(set, member, buffer, buffer_size)) {
            return false;
        }
        if (calls().sync_path(member.kept) != SysError::none) {
            set.error_code = last_error_code();
            return false;
        }
    }
    member.commit = Commit::rewritten;  // from here on the file may hold new bytes
    bool cut = false;
    if (calls().copy_over_file(member.temporary, member.target, member.earlier, buffer, buffer_size, cut) ==
        SysError::none) {
        return true;
    }
    set.error_code = last_error_code();
    if (!cut) {
        // Never cut (another file there, or one in use): it holds its
        // earlier bytes, and its kept copy goes with the set.
        member.commit = Commit::earlier_copied;
        return false;
    }
    restore_from_copy(set, member, buffer, buffer_size);
    return false;
}

// Records a swap of `member`'s new file with what stood at its name: that
// is now under the temporary's name, kept for the undo.
void take_swap(Member& member) {
    member.kept.swap(member.temporary);
    member.kept_ticket = member.temporary_ticket;
    member.temporary_ticket = NO_TICKET;
    member.commit = Commit::placed_over_kept;
}

// Whether what a swap took from the name of `member` (now under its
// temporary's name) is the earlier file inspected. Anything else was put
// there after the look: it is swapped back to its name, and the move
// refused (`error_code` says why); where it cannot go back, the member
// counts as swapped, so that the undo puts it back or names it.
bool swapped_out_earlier(FileSetData& set, Member& member) {
    FileFacts out;
    const SysError looked = calls().look_at(member.temporary, Links::keep, out);
    if (looked == SysError::none && same_file(out, member.earlier)) {
        return true;
    }
    set.error_code = looked == SysError::none ? CHANGED_FILE_CODE : last_error_code();
    if (calls().swap_files(member.temporary, member.target) != SysError::none) {
        take_swap(member);
    }
    return false;
}

// Moves the new file of a `replace` member into place, keeping the earlier one.
bool place_replacing(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    if (member.in_place) {
        return rewrite_in_place(set, member, buffer, buffer_size);
    }
    if (member.earlier.type != FileType::missing) {
        // Swapping in one step is far cheaper than a link and a move over
        // the file, and leaves the earlier file at the temporary's name.
        const SysError swapped = calls().swap_files(member.temporary, member.target);
        if (swapped == SysError::none && !swapped_out_earlier(set, member)) {
            return false;
        }
        if (swapped == SysError::none) {
            take_swap(member);
            return true;
        }
        if ((swapped == SysError::busy || swapped == SysError::cross_device) &&
            member.placement == Placement::replace) {
            return rewrite_in_place(set, member, buffer, buffer_size);  // a mount point
        }
        if (swapped != SysError::unsupported) {
            set.error_code = last_error_code();
            member.failure = swapped;
            return false;
        }
        // Windows: a file another program holds open with write sharing
        // cannot be moved over, but may be written.
        const SysError sharing = calls().probe_sharing(member.target);
        if (sharing == SysError::busy && member.placement == Placement::replace) {
            return rewrite_in_place(set, member, buffer, buffer_size);
        }
        if (sharing != SysError::none) {
            set.error_code = last_error_code();
            member.failure = sharing;
            return false;
        }
        if (!keep_earlier_file(set, member)) {
            return member.in_place && rewrite_in_place(set, member, buffer, buffer_size);
        }
    }
    const SysError moved = calls().move_over(member.temporary, member.target);
    if (moved != SysError::none) {
        set.error_code = last_error_code();
        member.failure = moved;
        return false;
    }
    if (member.earlier.attributes != 0) {
        static_cast<void>(calls().set_file_attributes(member.target, member.earlier.attributes));
    }
    calls().untrack(member.temporary_ticket);
    member.temporary_ticket = NO_TICKET;
    member.commit = member.commit == Commit::waiting ? Commit::placed : Commit::placed_over_kept;
    return true;
}

// Moves `from` to `to` only if nothing stands there; where the system
// cannot in one step, a hard link and the removal of `from` do the same.
SysError move_without_replacing(const std::string& from, const std::string& to) {
    const SysError moved = calls().move_no_replace(from, to);
    if (moved != SysError::unsupported) {
        return moved;
    }
    const SysError linked = calls().link_file(from, to);
    if (linked != SysError::none) {
        return linked;
    }
    if (calls().remove_file(from) != SysError::none) {
        // Both names hold the file; take back the new one, which is ours.
        static_cast<void>(calls().remove_file(to));
        return SysError::other;
    }
    return SysError::none;
}

// Places the staged file of a `place_new` or `inside` member at `final_path`.
bool place_file(FileSetData& set, Member& member, const std::string& final_path) {
    member.failure = move_without_replacing(member.temporary, final_path);
    if (member.failure != SysError::none) {
        set.error_code = last_error_code();
        return false;
    }
    calls().untrack(member.temporary_ticket);
    member.temporary_ticket = NO_TICKET;
    member.commit = Commit::placed;
    member.state = MemberState::placed;
    return true;
}

// The members inside the new_directory member `index`.
template <typename Visit>
void for_each_inside(FileSetData& set, std::size_t index, Visit visit) {
    for (std::size_t at = index + 1; at < set.members.size(); ++at) {
        Member& inside = set.members[at];
        if (inside.placement == Placement::inside && inside.parent == index) {
            visit(inside);
        }
    }
}

// Puts a new folder in place: the staging folder moved in one step; where
// a folder cannot be moved so, the folder made and each file moved in.
bool place_directory(FileSetData& set, std::size_t index) {
    Member& folder = set.members[index];
    SysError whole = calls().move_no_replace(folder.temporary, folder.path);
    if (whole == SysError::unsupported) {
        // Without a move that never replaces, a plain one still moves the
        // folder in one step, so that a crash leaves it whole or absent: it
        // replaces nothing but an empty folder made at the name meanwhile.
        FileFacts standing;
        const SysError looked = calls().look_at(folder.path, Links::keep, standing);
        if (looked != SysError::none) {
            whole = looked;
        } else if (calls().held_signal() != 0) {
            return false;  // came before the move: nothing is placed
        } else if (standing.type == FileType::missing) {
            whole = calls().move_over(folder.temporary, folder.path);
        }
    }
    folder.failure = whole;
    set.error_code = last_error_code();
    if (whole == SysError::none) {
        calls().untrack(folder.temporary_ticket);
        folder.temporary_ticket = NO_TICKET;
        folder.commit = Commit::placed;
        for_each_inside(set, index, [](Member& inside) {
            calls().untrack(inside.temporary_ticket);
            inside.temporary_ticket = NO_TICKET;
            inside.commit = Commit::placed;
            inside.state = MemberState::placed;
        });
        return true;
    }
    // Only a system or file system that cannot move a folder so gets the
    // folder made and the files moved in one by one; any other error fails.
    if (whole != SysError::unsupported || calls().held_signal() != 0) {
        return false;
    }
    // The folder, made now, stays tracked until the set is committed.
    folder.failure = calls().make_directory(folder.path);
    if (folder.failure != SysError::none) {
        return false;
    }
    folder.kept = folder.path;
    folder.kept_ticket = calls().track_for_cleanup(folder.path);
    // The staging folder is left to remove, with the set.
    bool placed = true;
    for_each_inside(set, index, [&](Member& inside) {
        placed = placed && calls().held_signal() == 0 &&
                 place_file(set, inside, path_in(folder.path, base_name(inside.path)));
        if (inside.failure != SysError::none) {
            folder.failure = inside.failure;
        }
    });
    folder.commit = Commit::placed;
    return placed;
}

// Puts back what stood at a `replace` member's name before the moves.
void undo_replacing(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    switch (member.commit) {
        case Commit::rewritten:
            restore_from_copy(set, member, buffer, buffer_size);
            return;
        case Commit::earlier_copied:
        case Commit::waiting:
        case Commit::earlier_linked:
            return;  // untouched at its name; a copy or a second name goes with the set
        case Commit::earlier_aside:
        case Commit::placed_over_kept:
        case Commit::placed:
            break;
    }
    if (member.kept_ticket != NO_TICKET && member.commit != Commit::placed) {
        // Moving over the name also drops the new file that stood there.
        if (calls().move_over(member.kept, member.target) == SysError::none) {
            member.commit = Commit::waiting;
        } else {
            note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
        }
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
        return;
    }
    if (new_at_name(member.commit) && remove_or_note(set, member, member.target)) {
        member.commit = Commit::waiting;  // nothing stood there before: the new file goes
    }
}

// Takes back a new file or folder that this run placed.
void undo_placing(FileSetData& set, std::size_t index) {
    Member& member = set.members[index];
    if (member.placement == Placement::place_new) {
        if (new_at_name(member.commit) && remove_or_note(set, member, member.path)) {
            member.commit = Commit::waiting;
        }
        return;
    }
    if (!new_at_name(member.commit)) {
        return;
    }
    for_each_inside(set, index, [&](Member& inside) {
        if (new_at_name(inside.commit) && remove_or_note(set, inside, path_in(member.path, base_name(inside.path)))) {
            inside.commit = Commit::waiting;
        }
        if (inside.state == MemberState::placed) {
            inside.state = MemberState::staged;  // with its folder, as undo_from() does for the others
        }
    });
    if (remove_or_note(set, member, member.path)) {
        member.commit = Commit::waiting;
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
    }
}

}  // namespace

bool remove_or_note(FileSetData& set, const Member& member, const std::string& path) {
    const bool folder = member.placement == Placement::new_directory;
    const SysError error = folder ? calls().remove_directory(path) : calls().remove_file(path);
    if (error != SysError::none && error != SysError::missing) {
        note_left_behind(set, index_of(set, member), path, LeftBehind::Kind::not_removed);
        return false;
    }
    return true;
}

bool copy_earlier_bytes(FileSetData& set, Member& member, unsigned char* buffer, std::size_t buffer_size) {
    if (member.commit == Commit::waiting && !member.copying.empty()) {
        // The name the record keeps for this copy, which a later run takes
        // for a whole copy: written under another name, put on disk, and
        // only then moved to it, the move on disk too.
        const CleanupTicket partial = calls().track_for_cleanup(member.copying);
        if (partial == NO_TICKET) {
            return false;
        }
        const SysError copied =
            calls().copy_into_new_file(member.target, member.earlier, member.copying, buffer, buffer_size);
        if (copied != SysError::none || calls().sync_path(member.copying) != SysError::none) {
            set.error_code = last_error_code();
            if (copied != SysError::exists) {
                remove_or_note(set, member, member.copying);  // a part copy, if it was made
            }
            calls().untrack(partial);
            return false;
        }
        const CleanupTicket ticket = calls().track_for_cleanup(member.kept);
        SysError moved =
            ticket == NO_TICKET ? SysError::no_memory : calls().move_no_replace(member.copying, member.kept);
        if (moved == SysError::unsupported) {
            moved = calls().move_over(member.copying, member.kept);  // its random part keeps the name ours
        }
        if (moved != SysError::none) {
            set.error_code = last_error_code();
            if (ticket != NO_TICKET) {
                calls().untrack(ticket);
            }
            remove_or_note(set, member, member.copying);
            calls().untrack(partial);
            return false;
        }
        // Under the record's name now: whatever comes next, it goes with
        // the set as a kept copy does, or stays named with its record.
        calls().untrack(partial);
        member.kept_ticket = ticket;
        member.commit = Commit::earlier_copied;
        if (!sync_folders(set)) {
            set.error_code = last_error_code();
            return false;
        }
        return true;
    }
    int copy_code = 0;  // the copy's own failure, before the removal's
    const SysError kept =
        make_with_fresh_name(set, directory_of(member.target), base_name(member.path), member.kept, member.kept_ticket,
                             [&](const std::string& name) {
                                 const SysError copied = calls().copy_into_new_file(member.target, member.earlier, name,
                                                                                    buffer, buffer_size);
                                 copy_code = last_error_code();
                                 if (copied != SysError::none && copied != SysError::exists) {
                                     remove_or_note(set, member, name);  // a part copy, if it was made
                                 }
                                 return copied;
                             });
    if (kept != SysError::none) {
        if (copy_code != 0) {
            set.error_code = copy_code;
        }
        member.kept_ticket = NO_TICKET;
        return false;
    }
    member.commit = Commit::earlier_copied;
    return true;
}

bool place(FileSetData& set, std::size_t index, unsigned char* buffer, std::size_t buffer_size) {
    Member& member = set.members[index];
    bool placed = false;
    switch (member.placement) {
        case Placement::replace:
        case Placement::replace_entry:
            placed = place_replacing(set, member, buffer, buffer_size);
            break;
        case Placement::place_new:
            return place_file(set, member, member.path);
        case Placement::new_directory:
            placed = place_directory(set, index);
            break;
        case Placement::inside:
            return true;  // with its folder
    }
    if (placed) {
        member.state = MemberState::placed;
    }
    return placed;
}

void undo_from(FileSetData& set, std::size_t last, unsigned char* buffer, std::size_t buffer_size) {
    for (std::size_t at = last + 1; at-- > 0;) {
        Member& member = set.members[at];
        if (replaces(member.placement)) {
            undo_replacing(set, member, buffer, buffer_size);
        } else if (member.placement != Placement::inside) {
            undo_placing(set, at);
        }
        if (member.state == MemberState::placed) {
            member.state = MemberState::staged;
        }
    }
}

bool settle(FileSetData& set, Member& member) {
    bool clean = true;
    if (member.temporary_ticket != NO_TICKET) {
        clean = remove_or_note(set, member, member.temporary);
        calls().untrack(member.temporary_ticket);
        member.temporary_ticket = NO_TICKET;
    }
    if (member.kept_ticket != NO_TICKET) {
        if (replaces(member.placement)) {
            if (calls().remove_file(member.kept) != SysError::none) {
                note_left_behind(set, index_of(set, member), member.kept, LeftBehind::Kind::earlier_kept);
                clean = false;
            }
        }
        calls().untrack(member.kept_ticket);
        member.kept_ticket = NO_TICKET;
    }
    member.state = MemberState::committed;
    return clean;
}

bool leave_for_next_run(Member& member) {
    for (CleanupTicket* ticket : {&member.temporary_ticket, &member.kept_ticket}) {
        if (*ticket != NO_TICKET) {
            calls().untrack(*ticket);
            *ticket = NO_TICKET;
        }
    }
    member.state = MemberState::committed;
    return false;
}

}  // namespace fileset_internal
