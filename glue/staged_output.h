// The run's outputs are never written in place. Each is written to a new
// temporary beside its target, and commit_outputs() moves all of them into
// place together, or none: if one move fails, the ones already made are
// undone from the earlier files, which stay reachable under a kept name
// until every new file is in place. Where the file system can, a new file
// and the earlier one swap names in one step, so the temporary's name is
// the kept name; elsewhere the earlier file is hard-linked or moved aside.
//
// Temporary and kept names start with TEMPORARY_PREFIX, which no resource
// name can match, carry the process number and are created exclusively,
// so no two runs share one. A StagedOutput removes whatever of it is still
// on disk when it is dropped, so every way out of a failed run cleans up;
// what will not go is recorded for the run's report (left_behind()).
#ifndef TESSVANE_GLUE_STAGED_OUTPUT_H
#define TESSVANE_GLUE_STAGED_OUTPUT_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "format/names.h"
#include "platform/platform.h"

// One output: its fixed name, what stands there now, and its temporary.
struct StagedOutput {
    const char* name = nullptr;
    OutputTarget target;
    bool inspected = false;  // `target` says what stands there
    std::string temporary;
    int temporary_slot = -1;  // registered while the temporary is on disk
    std::string backup;
    int backup_slot = -1;  // registered while the kept copy is on disk
    BackupOutcome backup_kind = BackupOutcome::none;
    bool moved = false;     // the new file (or, in place, its bytes) is at target.path
    bool in_place = false;  // rewritten where it stands, from a kept copy if need be

    StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();
};

// Learns what stands at the output `name` now, following links, so that
// the run can lock the directory its temporary will go to before anything
// is made. Cannot fail: a name that cannot be looked at fails stage_output.
void prepare_output(StagedOutput& output, const char* name);

// Creates the temporary that will replace the prepared output, with the
// permission bits and owner of the file it replaces, and opens it in
// `file`. False if the output could not be looked at, cannot be written
// (a directory, or a file this user may not write) or the temporary cannot
// be created; the caller then ends the run, and dropping `output` removes
// whatever was made.
bool stage_output(StagedOutput& output, FileHandle& file);

// A file that a run meant to remove or put back and could not: it stays
// on disk under `path`, which starts with TEMPORARY_PREFIX.
struct LeftBehind {
    enum class Kind {
        earlier_kept,  // the earlier file of `output_name`, not put back or not removed
        not_removed,   // a temporary, or a new file that should have gone
    };
    const char* output_name = nullptr;
    Kind kind = Kind::not_removed;
    std::array<char, 4096> path{};
};

// What this run has left behind so far, in the order found; recorded in
// fixed room (at most 16), so it never needs memory.
std::size_t left_behind_count();
const LeftBehind& left_behind(std::size_t at);

// How the moves into place ended.
enum class CommitOutcome {
    committed,       // every new file is in place
    committed_kept,  // ... but an earlier copy could not be removed
    rolled_back,     // a move failed; the earlier files are back
};

// Moves every staged output into place, all or none, with signals held.
// On `rolled_back`, `failed_name` tells which output could not be moved,
// and left_behind() what could not be put back; on `committed_kept`,
// left_behind() tells which earlier copies stayed. Once the first output
// is moved it allocates nothing. Never ends the run itself.
// `buffer` carries the bytes of outputs rewritten in place (hard-linked,
// or a mount point); its room is made beforehand, since nothing here
// allocates.
CommitOutcome commit_outputs(StagedOutput* outputs, std::size_t count, const char*& failed_name, unsigned char* buffer,
                             std::size_t buffer_size);

#endif  // TESSVANE_GLUE_STAGED_OUTPUT_H
