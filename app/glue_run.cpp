#include "app/glue_run.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/dead_run.h"
#include "app/messages.h"
#include "app/output.h"
#include "fileset/file_set.h"
#include "fileset/input.h"
#include "format/kinds.h"
#include "glue/failure.h"
#include "glue/glue_kind.h"
#include "glue/glue_messages.h"
#include "glue/resource_index.h"
#include "glue/stream.h"
#include "platform/platform.h"

namespace {

// The volume comes first, then one directory file per kind.
constexpr std::size_t OUTPUT_COUNT = KIND_COUNT + 1;

bool console_output = false;

// Prints a message. Standard output is a report, not the job: a failure to
// write it changes neither the files nor the exit status, so its result is
// not looked at. On a console each message shows at once.
// Prints from our own buffer and allocates nothing, so that it works when
// memory has run out.
void report(const char* text) {
    print_text(stdout, text);
    if (console_output) {
        static_cast<void>(std::fflush(stdout));
    }
}

// Prints `format` filled in with `values` (texts), allocating nothing.
template <typename... Values>
void report_formatted(const char* format, Values... values) {
    print_text(stdout, format, values...);
    if (console_output) {
        static_cast<void>(std::fflush(stdout));
    }
}

// The last lines of a run: what `outputs` could not remove or put back.
void report_left_behind(const FileSet& outputs, RunEnding ending) {
    for (std::size_t at = 0; at < outputs.left_behind_count(); ++at) {
        const LeftBehind& entry = outputs.left_behind(at);
        if (entry.kind != LeftBehind::Kind::earlier_kept) {
            // A temporary, or the copy of an output's new bytes.
            report_formatted(NOT_REMOVED_FORMAT, entry.path.data());
        } else if (ending == RunEnding::failed) {
            report_formatted(EARLIER_KEPT_FORMAT, outputs.path(entry.member).c_str(), entry.path.data());
        } else {
            report_formatted(BACKUP_LEFT_FORMAT, entry.path.data());
        }
    }
}

// The last line of a failed run, on standard error: what is on disk now.
// None where the failure said it already: a dead run's set that could not
// be finished, or a set kept for want of resources.
void end_saying_what_stays(const FileSet& outputs, const char* failure_text) {
    if (!outputs.unfinished().record.empty() || std::strcmp(failure_text, NO_RESOURCES_TEXT) == 0) {
        return;
    }
    bool earlier = false;  // seen: a set never looked at (no lock) is not known to be there
    for (std::size_t at = 0; at < outputs.member_count(); ++at) {
        earlier = earlier || outputs.earlier(at).type != FileType::missing;
    }
    say_what_stays(GLUE_PROGRAM_NAME, outputs, earlier ? EARLIER_SET_KEPT_TEXT : NOTHING_WRITTEN_TEXT);
}

// The last way out, when memory has run out so far that not even a
// failure can be thrown: the one text that says so, no temporary left.
[[noreturn]] void on_terminate() {
    report(OUT_OF_MEMORY_TEXT);
    static_cast<void>(std::fflush(stdout));
    remove_tracked_and_exit(1);
}

// The outputs, all replaced together: the volume, then one directory file
// per kind, in the working directory, which is locked, as is every
// directory a linked output is replaced in.
void declare_outputs(FileSet& outputs) {
    outputs.reserve(OUTPUT_COUNT);
    add_member(outputs, VOLUME_FILE_NAME, Placement::replace);
    for (const ResourceKind& kind : KINDS) {
        add_member(outputs, kind.directory_file_name, Placement::replace);
    }
    add_lock(outputs, ".", LockMode::exclusive);
}

// Refuses an output that is another output or a resource, before anything
// is made. Resources are looked at for it only where one can be an output:
// every resource when an output has other names, else the ones that are
// links (listed of unknown type), which may lead to an output.
void refuse_conflicts(FileSet& outputs, const ResourceIndex& resources) {
    const bool aliases = has_aliases(outputs);
    for (const ResourceCandidate& candidate : resources.candidates) {
        if (aliases || candidate.type == EntryType::unknown) {
            FileFacts facts;
            if (!look_at_input(candidate.name, facts)) {
                fail_reading(candidate.name, last_error_code());
            }
            static_cast<void>(member_of_input(outputs, facts));
        }
    }
    const std::size_t conflict = first_conflict(outputs);
    if (conflict != NO_MEMBER && outputs.verdict(conflict) == Verdict::held_open) {
        // Held open by a program that lets no one write it: found now,
        // before anything is made.
        const char* name = outputs.path(conflict).c_str();
        fail_because(name, HELD_OPEN_TEXT, COULD_NOT_WRITE_FORMAT, name);
    }
    if (conflict != NO_MEMBER) {
        fail_output(outputs, conflict);
    }
}

// Whether the volume that the run would replace holds any record: a set
// with something in it, which an empty set must never replace.
bool earlier_set_holds_records(const FileSet& outputs) {
    const FileFacts& earlier = outputs.earlier(VOLUME_OUTPUT);
    return earlier.type == FileType::regular && earlier.size > 0;
}

// The notes on what was left out, on standard error, each with the
// program's name.
void print_notes(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        print_text(stderr, "%s: %s\n", GLUE_PROGRAM_NAME, note.c_str());
    }
}

// Builds the five outputs as temporaries and moves them into place
// together, gathering in `notes` what it left out; every failure leaves it
// as a Failure.
void build_and_place_outputs(FileSet& outputs, std::vector<std::string>& notes) {
    declare_outputs(outputs);
    outputs.on_waiting([] { print_text(stderr, WAITING_FORMAT, LOCK_WAIT_SECONDS); });
    outputs.on_recovered([](const Recovery& recovery) {
        print_text(stderr, "%s: %s\n", GLUE_PROGRAM_NAME, recovery_text(recovery).c_str());
    });
    const LockOutcome locked = lock_set(outputs);
    if (!outputs.unfinished().record.empty()) {
        fail_because(unfinished_subject(outputs.unfinished()).c_str(), unfinished_reason(outputs.unfinished()).c_str(),
                     LOCK_FAILED_TEXT);
    }
    if (locked == LockOutcome::timed_out) {
        fail(LOCK_TIMED_OUT_FORMAT, LOCK_WAIT_SECONDS);
    }
    if (locked != LockOutcome::locked) {
        fail_because(LOCK_SUBJECT, error_text(last_error_code()).c_str(), LOCK_FAILED_TEXT);
    }
    const ResourceIndex resources = scan_resources(resource_base_names());
    notes = left_out_notes(resources);
    // Said only once the new set is in place, and allocating nothing then.
    std::string volumes_note = other_volumes_note(resources);
    notes.reserve(notes.size() + 1);
    // Started in the wrong folder, or with a typo: say so before any
    // progress, rather than glue nothing over a set.
    if (resources.candidates.empty() && earlier_set_holds_records(outputs)) {
        fail(NO_RESOURCES_TEXT);
    }
    refuse_conflicts(outputs, resources);

    FileHandle volume_file;
    if (!stage_member(outputs, VOLUME_OUTPUT, volume_file)) {
        fail_output(outputs, VOLUME_OUTPUT);
    }
    OutStream volume;
    open_out_stream(volume, std::move(volume_file), VOLUME_FILE_NAME, VOLUME_BLOCK_SIZE);
    for (std::size_t at = 0; at < KIND_COUNT; ++at) {
        report(KINDS[at].progress_text);
        glue_kind(at, resources, volume, outputs);
    }
    flush_out_stream(volume);
    if (!written_member(outputs, VOLUME_OUTPUT, volume.file)) {
        fail_writing(volume.name, outputs.error_code());
    }
    // Names that looked like resources, but none a glue could take.
    if (volume.position == 0 && earlier_set_holds_records(outputs)) {
        fail(NO_RESOURCES_TEXT);
    }

    std::size_t failed = 0;
    // The volume's block is free now: it carries the bytes of any output
    // that is rewritten in place.
    if (commit_set(outputs, volume.buffer.get(), volume.block_size, failed) == CommitOutcome::rolled_back) {
        fail_writing(failed == NO_MEMBER ? shown_folder(outputs.failed_folder()).c_str() : outputs.path(failed).c_str(),
                     outputs.error_code());
    }
    // From the first move on nothing allocates, and signals are held to
    // the end: a run whose files are in place always says so.
    report(CLOSING_TEXT);
    report_left_behind(outputs, RunEnding::succeeded);
    if (!volumes_note.empty()) {
        notes.push_back(std::move(volumes_note));
    }
}

}  // namespace

int glue_run(bool given_arguments) {
    // First, so that an interrupted run can always clean up after itself.
    const bool signals_ready = install_signal_handlers();
    std::set_terminate(on_terminate);
    console_output = stdout_is_terminal();
    // A buffer of our own spares the C library's allocation and its look at
    // standard output; on a console report() flushes it message by message,
    // rather than line by line. Without it, output still works.
    static char report_buffer[BUFSIZ];
    static_cast<void>(std::setvbuf(stdout, report_buffer, _IOFBF, sizeof report_buffer));
    if (given_arguments) {
        print_text(stderr, "%s\n", ARGUMENTS_IGNORED_TEXT);
    }
    report(BANNER_TEXT);
    // What was left out, for standard error once the report is done.
    std::vector<std::string> notes;
    // Outside the streams, which a failure closes on its way here, before
    // the set removes their temporaries.
    FileSet outputs;
    try {
        if (!signals_ready) {
            fail(SIGNAL_SETUP_FAILED_TEXT);
        }
        build_and_place_outputs(outputs, notes);
    } catch (const Failure& failure) {
        drop_set(outputs);
        report(failure.report);
        report_left_behind(outputs, RunEnding::failed);
        if (failure.reason[0] != '\0') {
            print_text(stderr, "%s: %s\n", GLUE_PROGRAM_NAME, failure.reason);
        }
        print_notes(notes);
        end_saying_what_stays(outputs, failure.report);
        return 1;
    } catch (const std::bad_alloc&) {
        drop_set(outputs);
        report(OUT_OF_MEMORY_TEXT);
        report_left_behind(outputs, RunEnding::failed);
        print_notes(notes);
        end_saying_what_stays(outputs, OUT_OF_MEMORY_TEXT);
        return 1;
    } catch (const Interrupted& interrupted) {
        // Every temporary is closed by now: removed, the run ends as the
        // break asks.
        drop_set(outputs);
        end_by_signal(interrupted.signal_number);
    }
    print_notes(notes);
    return 0;
}
