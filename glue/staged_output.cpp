#include "glue/staged_output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// What this run has left behind, in fixed room: recording it must not
// need memory, which may be what ran out.
constexpr std::size_t LEFT_BEHIND_ROOM = 16;
std::array<LeftBehind, LEFT_BEHIND_ROOM> left_behind_list{};
std::size_t left_behind_used = 0;

// Records that `path` stays on disk, for the run's last lines.
void note_left_behind(const char* output_name, const std::string& path, LeftBehind::Kind kind) {
    if (left_behind_used == LEFT_BEHIND_ROOM) {
        return;
    }
    LeftBehind& entry = left_behind_list[left_behind_used++];
    entry.output_name = output_name;
    entry.kind = kind;
    const std::size_t length = std::min(path.size(), entry.path.size() - 1);
    std::memcpy(entry.path.data(), path.data(), length);
    entry.path[length] = '\0';
}

// Removes `path`, or records that it stays.
void remove_or_note(const char* output_name, const std::string& path) {
    if (!remove_file(path)) {
        note_left_behind(output_name, path, LeftBehind::Kind::not_removed);
    }
}

// Enough fresh names to step past leftovers of earlier runs with our number.
constexpr int NAME_ATTEMPTS = 100;

// Counts the names this run has made, so that each is new.
unsigned long names_made = 0;

// Room for a name's own part beyond its directory: the prefix, three
// numbers and the output's name.
constexpr std::size_t NAME_ROOM = 80;

// Writes a new name beside `output`'s target into `name`, without
// allocating when `name` has room for it (see stage_output):
// ".tessvane-<process>-<random>-<count>-VOL.0", the random part in 16
// hexadecimal digits, so that no one can plant a file under a name to come.
// False if the system's random source cannot be read.
bool make_temporary_name(const StagedOutput& output, std::string& name) {
    static const unsigned long process = process_id();
    // Drawn once; the count keeps this run's names apart from each other.
    static std::uint64_t random_part = 0;
    static const bool have_random = random_bits(random_part);
    if (!have_random) {
        return false;
    }
    ++names_made;
    const std::string& path = output.target.path;
    const std::size_t slash = path.rfind('/');
    const std::size_t directory_length = slash == std::string::npos ? 0 : slash + 1;
    char own_part[NAME_ROOM];
    const int length = std::snprintf(own_part, sizeof own_part, "%s%lu-%016llx-%lu-%s", TEMPORARY_PREFIX, process,
                                     static_cast<unsigned long long>(random_part), names_made, output.name);
    name.assign(path, 0, directory_length);
    name.append(own_part, static_cast<std::size_t>(std::max(length, 0)));
    return true;
}

// Keeps the earlier file of `output` reachable under a new name. Runs
// during the moves, so it allocates nothing: the name's room was made when
// the output was staged. Returns how it was kept, or why not.
BackupOutcome keep_earlier_file(StagedOutput& output) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (!make_temporary_name(output, output.backup)) {
            return BackupOutcome::failed;
        }
        const int slot = register_temporary(output.backup);
        if (slot < 0) {
            return BackupOutcome::failed;
        }
        const BackupOutcome outcome = keep_backup(output.target.path, output.backup);
        if (outcome == BackupOutcome::linked || outcome == BackupOutcome::moved) {
            output.backup_slot = slot;
            output.backup_kind = outcome;
            return outcome;
        }
        forget_temporary(slot);
        if (outcome != BackupOutcome::exists) {
            return outcome;
        }
    }
    return BackupOutcome::failed;
}

// Forgets the kept copy of `output`, which then stays where it is.
void release_backup(StagedOutput& output) {
    forget_temporary(output.backup_slot);
    output.backup_slot = -1;
}

// Writes the earlier bytes of an output rewritten in place back from its
// kept copy; a copy that cannot be written back is kept and named.
void restore_from_copy(StagedOutput& output, unsigned char* buffer, std::size_t buffer_size) {
    if (copy_file_bytes(output.backup, output.target.path, true, buffer, buffer_size) == CreateOutcome::created) {
        output.moved = false;
        return;
    }
    note_left_behind(output.name, output.backup, LeftBehind::Kind::earlier_kept);
    release_backup(output);
}

// Puts back what stood at `output`'s name before the moves began. A step
// that fails leaves the kept copy on disk rather than lose it.
void undo_move(StagedOutput& output, unsigned char* buffer, std::size_t buffer_size) {
    if (output.backup_kind == BackupOutcome::copied) {
        if (output.moved) {
            restore_from_copy(output, buffer, buffer_size);
        }
        return;  // the kept copy goes with the output
    }
    const bool has_backup = output.backup_slot >= 0;
    if (has_backup && (output.moved || output.backup_kind == BackupOutcome::moved)) {
        // Renaming over the target also drops the new file that stood there.
        if (replace_file(output.backup, output.target.path)) {
            output.moved = false;
        } else {
            note_left_behind(output.name, output.backup, LeftBehind::Kind::earlier_kept);
        }
        release_backup(output);
        return;
    }
    if (output.moved) {
        // Nothing stood there before: the new file goes.
        remove_or_note(output.name, output.target.path);
        output.moved = false;
    }
    // A hard link beside an untouched target: the destructor removes it.
}

// Rewrites the file of `output` with the new bytes where it stands, so that
// every name of it (hard links) shows them and a file that cannot be moved
// over (a mount point) is replaced too: its earlier bytes are copied beside
// it first, and written back if the rewrite fails. Allocates nothing.
bool rewrite_in_place(StagedOutput& output, unsigned char* buffer, std::size_t buffer_size) {
    bool kept = false;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && !kept; ++attempt) {
        if (!make_temporary_name(output, output.backup)) {
            return false;
        }
        const int slot = register_temporary(output.backup);
        if (slot < 0) {
            return false;
        }
        const CreateOutcome copied = copy_file_bytes(output.target.path, output.backup, false, buffer, buffer_size);
        if (copied == CreateOutcome::created) {
            output.backup_slot = slot;
            output.backup_kind = BackupOutcome::copied;
            kept = true;
        } else if (copied == CreateOutcome::failed) {
            remove_or_note(output.name, output.backup);  // a part copy, if it was made
            forget_temporary(slot);
            return false;
        } else {
            forget_temporary(slot);
        }
    }
    if (!kept) {
        return false;
    }
    output.moved = true;  // from here on the file may hold new bytes
    if (copy_file_bytes(output.temporary, output.target.path, true, buffer, buffer_size) == CreateOutcome::created) {
        return true;
    }
    restore_from_copy(output, buffer, buffer_size);
    return false;
}

// Moves the new file of `output` into place, keeping the earlier one.
bool move_into_place(StagedOutput& output, unsigned char* buffer, std::size_t buffer_size) {
    if (output.in_place) {
        return rewrite_in_place(output, buffer, buffer_size);
    }
    if (output.target.exists) {
        // Swapping in one step is far cheaper than a link and a rename
        // over the file, and leaves the earlier file at the temporary name.
        const ExchangeOutcome swapped = exchange_files(output.temporary, output.target.path);
        if (swapped == ExchangeOutcome::exchanged) {
            output.backup = std::move(output.temporary);
            output.backup_slot = output.temporary_slot;
            output.backup_kind = BackupOutcome::exchanged;
            output.temporary_slot = -1;
            output.moved = true;
            return true;
        }
        if (swapped == ExchangeOutcome::in_place_only) {
            output.in_place = true;
            return rewrite_in_place(output, buffer, buffer_size);
        }
        if (swapped == ExchangeOutcome::failed) {
            return false;
        }
        const BackupOutcome kept = keep_earlier_file(output);
        if (kept == BackupOutcome::in_place_only) {
            output.in_place = true;
            return rewrite_in_place(output, buffer, buffer_size);
        }
        if (kept != BackupOutcome::linked && kept != BackupOutcome::moved) {
            return false;
        }
    }
    if (!replace_file(output.temporary, output.target.path)) {
        return false;
    }
    forget_temporary(output.temporary_slot);
    output.temporary_slot = -1;
    output.moved = true;
    return true;
}

}  // namespace

std::size_t left_behind_count() { return left_behind_used; }

const LeftBehind& left_behind(std::size_t at) { return left_behind_list[at]; }

StagedOutput::~StagedOutput() {
    // On this path a run has failed and its message is on its way; a
    // temporary that will not go keeps the recognisable prefix.
    if (temporary_slot >= 0) {
        remove_or_note(name, temporary);
        forget_temporary(temporary_slot);
    }
    if (backup_slot >= 0) {
        remove_or_note(name, backup);
        forget_temporary(backup_slot);
    }
}

void prepare_output(StagedOutput& output, const char* name) {
    output.name = name;
    output.inspected = inspect_output(name, output.target);
}

bool stage_output(StagedOutput& output, FileHandle& file) {
    if (!output.inspected || (output.target.exists && !output.target.replaceable)) {
        return false;
    }
    // Room for a kept copy's name now, since the moves may not allocate.
    output.backup.reserve(output.target.path.size() + NAME_ROOM);
    // A file with other names is rewritten where it stands, so that every
    // name shows the new bytes, as writing in place would.
    output.in_place = output.target.exists && output.target.links > 1;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        if (!make_temporary_name(output, output.temporary)) {
            return false;
        }
        const int slot = register_temporary(output.temporary);
        if (slot < 0) {
            return false;
        }
        const CreateOutcome outcome = create_exclusive(output.temporary, file);
        if (outcome == CreateOutcome::created) {
            output.temporary_slot = slot;
            return copy_attributes(file, output.target);
        }
        forget_temporary(slot);
        if (outcome == CreateOutcome::failed) {
            return false;
        }
    }
    return false;
}

CommitOutcome commit_outputs(StagedOutput* outputs, std::size_t count, const char*& failed_name, unsigned char* buffer,
                             std::size_t buffer_size) {
    hold_signals();
    std::size_t done = 0;
    while (done < count && move_into_place(outputs[done], buffer, buffer_size)) {
        ++done;
    }
    if (done < count) {
        failed_name = outputs[done].name;
        for (std::size_t undone = done + 1; undone-- > 0;) {
            undo_move(outputs[undone], buffer, buffer_size);
        }
        release_signals();
        return CommitOutcome::rolled_back;
    }
    release_signals();
    CommitOutcome outcome = CommitOutcome::committed;
    for (std::size_t at = 0; at < count; ++at) {
        StagedOutput& output = outputs[at];
        if (output.in_place && output.temporary_slot >= 0) {
            // The new bytes are in the file itself now.
            remove_or_note(output.name, output.temporary);
            forget_temporary(output.temporary_slot);
            output.temporary_slot = -1;
        }
        if (output.backup_slot >= 0) {
            if (!remove_file(output.backup)) {
                note_left_behind(output.name, output.backup, LeftBehind::Kind::earlier_kept);
                outcome = CommitOutcome::committed_kept;
            }
            release_backup(output);
        }
    }
    return outcome;
}
