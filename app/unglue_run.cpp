#include "app/unglue_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "app/dead_run.h"
#include "app/output.h"
#include "app/unglue_messages.h"
#include "app/unglue_options.h"
#include "fileset/file_set.h"
#include "fileset/input.h"
#include "fileset/link_trust.h"
#include "format/kinds.h"
#include "format/names.h"
#include "format/volume_format.h"
#include "glue/glue_kind.h"
#include "glue/resource_index.h"
#include "platform/platform.h"
#include "unglue/compare.h"
#include "unglue/extract.h"
#include "unglue/packed_set.h"
#include "unglue/select.h"

namespace {

// The exit status of a failure: for a comparison 2, as diff has it, since
// its 1 says that the set differs.
int trouble_status(Mode mode) { return mode == Mode::compare ? 2 : 1; }

// Prints a failure's reason on standard error.
void complain(const std::string& reason) { print_text(stderr, "%s: %s\n", UNGLUE_PROGRAM_NAME, reason.c_str()); }

// Prints each error of `report` on standard error.
void complain_of_errors(const SetReport& report) {
    for (const SetProblem& problem : report.problems) {
        if (!problem.note) {
            complain(problem.text);
        }
    }
}

// What the run could not remove or put back, a line each, allocating
// nothing (it follows an out-of-memory too). After a failure, an earlier
// file that stays under a temporary name is named with the file it was:
// the next run puts it back.
void report_left_behind(const FileSet& written, RunEnding ending) {
    for (std::size_t at = 0; at < written.left_behind_count(); ++at) {
        const LeftBehind& entry = written.left_behind(at);
        const char* path = entry.path.data();
        if (ending == RunEnding::failed && entry.kind == LeftBehind::Kind::earlier_kept) {
            print_text(stderr, "%s: the earlier %s is kept as %s\n", UNGLUE_PROGRAM_NAME,
                       written.path(entry.member).c_str(), path);
        } else if (std::strstr(path, TEMPORARY_PREFIX) == nullptr) {
            print_text(stderr, "%s: warning: could not remove the empty directory %s\n", UNGLUE_PROGRAM_NAME, path);
        } else {
            print_text(stderr, "%s: warning: could not remove %s\n", UNGLUE_PROGRAM_NAME, path);
        }
    }
}

// The volumes in `volumes`, joined by ", " but the last by `last_joiner`:
// "VOL.0, VOL.1 and VOL.3".
std::string volume_names(const std::array<bool, VOLUME_COUNT>& volumes, const char* last_joiner) {
    std::vector<const char*> names;
    for (std::size_t volume = 0; volume < VOLUME_COUNT; ++volume) {
        if (volumes[volume]) {
            names.push_back(VOLUME_FILE_NAMES[volume]);
        }
    }
    std::string text;
    for (std::size_t at = 0; at < names.size(); ++at) {
        text += std::string(at == 0 ? "" : at + 1 == names.size() ? last_joiner : ", ") + names[at];
    }
    return text;
}

// A listing of `records` (in volume and position order, as the test leaves
// them); a set of several volumes gets each one's total before the whole.
void print_listing(const std::vector<PackedRecord>& records, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    print_text(stdout, LISTING_HEADER_TEXT);
    std::array<unsigned long long, VOLUME_COUNT> bytes{};
    std::array<std::size_t, VOLUME_COUNT> counts{};
    for (const PackedRecord& record : records) {
        print_text(stdout, LISTING_LINE_FORMAT, static_cast<unsigned long long>(record.length),
                   VOLUME_FILE_NAMES[record.volume], static_cast<unsigned long long>(record.position),
                   record_name(kinds[record.kind], record.slot).c_str());
        bytes[record.volume] += record.length;
        ++counts[record.volume];
    }
    print_text(stdout, LISTING_RULE_TEXT);
    const bool several = std::count_if(counts.begin(), counts.end(), [](std::size_t count) { return count != 0; }) > 1;
    for (std::size_t volume = 0; several && volume < VOLUME_COUNT; ++volume) {
        if (counts[volume] != 0) {
            print_text(stdout, LISTING_VOLUME_TOTAL_FORMAT, bytes[volume], VOLUME_FILE_NAMES[volume], counts[volume],
                       plural(counts[volume], "resource", "resources"));
        }
    }
    const std::size_t count = records.size();
    const unsigned long long total = std::accumulate(bytes.begin(), bytes.end(), 0ULL);
    print_text(stdout, LISTING_TOTAL_FORMAT, total, count, plural(count, "resource", "resources"));
}

// The names alone, one a line, for scripts.
void print_names(const std::vector<PackedRecord>& records, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    for (const PackedRecord& record : records) {
        print_text(stdout, "%s\n", record_name(kinds[record.kind], record.slot).c_str());
    }
}

// The records' bytes, one after another, as they are.
void print_bytes(const std::vector<PackedRecord>& records, const PackedSet& set) {
    if (!set_binary_stdout()) {
        throw failure_saying("cannot write bytes to standard output: " + error_text(last_error_code()));
    }
    for (const PackedRecord& record : records) {
        const auto length = static_cast<std::size_t>(record.length);
        if (std::fwrite(record_content(set, record), 1, length, stdout) != length) {
            return;  // the flush after the run says so
        }
    }
}

// Prints every problem and the verdict; returns the exit status.
int print_test(const SetReport& report, bool quiet) {
    if (quiet) {
        return report.error_count == 0 ? 0 : 1;
    }
    for (const SetProblem& problem : report.problems) {
        print_text(stdout, "%s\n", problem.text.c_str());
    }
    // VOL.0 is always tested, and any other volume an entry names.
    std::array<bool, VOLUME_COUNT> tested = report.named;
    tested[0] = true;
    const bool several = std::count(tested.begin(), tested.end(), true) > 1;
    const std::string volumes = volume_names(tested, ", ") + (several ? " and their" : " and its");
    if (report.error_count == 0) {
        print_text(stdout, TEST_PASSED_FORMAT, volumes.c_str());
        return 0;
    }
    print_text(stdout, TEST_FAILED_FORMAT, report.error_count, plural(report.error_count, "error", "errors"),
               volumes.c_str());
    return 1;
}

// Takes the locks of `files`: the set's folder shared, for as long as the
// set is read, and an extraction's target exclusively.
void take_locks(FileSet& files) {
    files.on_waiting([] { print_text(stderr, WAITING_FORMAT, LOCK_WAIT_SECONDS); });
    files.on_recovered([](const Recovery& recovery) { complain(recovery_text(recovery)); });
    const LockOutcome locked = lock_set(files);
    if (!files.unfinished().record.empty()) {
        throw failure_saying(unfinished_subject(files.unfinished()) + ": " + unfinished_reason(files.unfinished()));
    }
    if (locked == LockOutcome::timed_out) {
        char reason[128];
        static_cast<void>(std::snprintf(reason, sizeof reason, LOCK_TIMED_OUT_FORMAT, LOCK_WAIT_SECONDS));
        throw failure_saying(reason);
    }
    if (locked != LockOutcome::locked) {
        const std::string& folder = files.lock_failed();
        throw failure_saying(
            std::string(LOCK_FAILED_TEXT) +
            (folder.empty() || folder == "." ? std::string(" the current directory") : " the directory " + folder) +
            ": " + error_text(files.error_code()));
    }
}

// Fails, naming each, when some of the names or patterns match nothing.
void refuse_unmatched(const std::vector<std::string>& unmatched) {
    if (unmatched.empty()) {
        return;
    }
    for (std::size_t at = 0; at + 1 < unmatched.size(); ++at) {
        complain("no resource matches " + unmatched[at]);
    }
    throw failure_saying("no resource matches " + unmatched.back());
}

// The records that `options` name; fails, naming each, when a name or
// pattern matches none: a damaged entry that it names is said to be one.
// For a test (`damaged_match`), a name of a damaged entry is a match.
std::vector<PackedRecord> chosen_records(const Options& options, const SetReport& report,
                                         const std::array<ResourceKind, KIND_COUNT>& kinds,
                                         bool damaged_match = false) {
    std::vector<std::string> unmatched;
    std::vector<PackedRecord> records = select_records(report.records, kinds, options.names, unmatched);
    std::vector<std::string> refused;
    for (const std::string& pattern : unmatched) {
        const auto damaged = std::find_if(report.damaged.begin(), report.damaged.end(), [&](const DamagedEntry& entry) {
            return matches_pattern(pattern, record_name(kinds[entry.kind], entry.slot));
        });
        if (damaged == report.damaged.end()) {
            refused.push_back("no resource matches " + pattern);
        } else if (!damaged_match) {
            refused.push_back(record_name(kinds[damaged->kind], damaged->slot) + " is damaged: " + damaged->line);
        }
    }
    if (!refused.empty()) {
        std::for_each(refused.begin(), refused.end() - 1, complain);
        throw failure_saying(refused.back());
    }
    return records;
}

// The resource files of the working directory that a glue here would take,
// by its own rules, among those some pattern of `patterns` names (each
// that names one marked in `used`); in `left_out`, the notes a glue gives
// of the files it leaves out. Fails where a glue would.
std::vector<FolderResource> folder_resources(const std::vector<std::string>& patterns, std::vector<bool>& used,
                                             std::vector<std::string>& left_out) {
    const std::vector<const char*> base_names = resource_base_names();
    ResourceIndex index;
    if (!list_resources(base_names, index)) {
        throw failure_saying("cannot read the directory: " + error_text(last_error_code()));
    }
    left_out = left_out_notes(index);
    std::vector<FolderResource> resources;
    std::vector<bool> matched(used.size(), false);  // which patterns name the name at hand
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            const std::size_t group = kind * SLOT_COUNT + slot;
            if (index.group_start[group] == index.group_start[group + 1]) {
                continue;  // no file of this name at all
            }
            const std::string name = resource_file_name(base_names[kind], slot);
            std::fill(matched.begin(), matched.end(), false);
            if (!select_name(name, patterns, matched)) {
                continue;
            }
            const ResourceCandidate* chosen = nullptr;
            std::string variants;
            const ResourcePick pick = pick_resource(index, kind, slot, chosen, variants);
            bool known = true;
            if (pick == ResourcePick::chosen && !input_is_regular(chosen->name, chosen->type, known) && known) {
                continue;  // a link to nothing, absent to a glue: no name matches it
            }
            std::transform(used.begin(), used.end(), matched.begin(), used.begin(),
                           [](bool before, bool now) { return before || now; });
            switch (pick) {
                case ResourcePick::chosen:
                    resources.push_back(FolderResource{kind, slot, chosen->name, chosen->type});
                    break;
                case ResourcePick::none:
                    break;
                case ResourcePick::ambiguous:
                    throw failure_saying(
                        std::string("several files could be ").append(name).append(": ").append(variants));
                case ResourcePick::unknown:
                    throw failure_saying(std::string("cannot look at the files that could be ")
                                             .append(name)
                                             .append(": ")
                                             .append(error_text(last_error_code())));
            }
        }
    }
    return resources;
}

// "SOUND.1", or "SOUND.1 (found as sound.1)".
std::string difference_name(const ResourceDifference& difference, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    std::string name = record_name(kinds[difference.kind], difference.slot);
    if (!difference.found_name.empty() && difference.found_name != name) {
        name += " (found as " + difference.found_name + ")";
    }
    return name;
}

// Compares the records that `options` name, of a set without errors, with
// the resource files beside them; prints each difference and the verdict.
// Returns 0 when a glue here would write them as they stand, 1 when it
// would not.
int compare(const Options& options, const PackedSet& set, const SetReport& report,
            const std::array<ResourceKind, KIND_COUNT>& kinds) {
    std::vector<bool> used(options.names.size(), false);
    std::vector<PackedRecord> records;
    std::copy_if(report.records.begin(), report.records.end(), std::back_inserter(records),
                 [&](const PackedRecord& record) {
                     return select_name(record_name(kinds[record.kind], record.slot), options.names, used);
                 });
    std::vector<std::string> left_out;
    const std::vector<FolderResource> resources = folder_resources(options.names, used, left_out);
    std::vector<std::string> unmatched;
    for (std::size_t at = 0; at < used.size(); ++at) {
        if (!used[at]) {
            unmatched.push_back(options.names[at]);
        }
    }
    refuse_unmatched(unmatched);
    const bool whole = options.names.empty();
    const Comparison comparison = compare_set(set, records, resources, whole);
    if (comparison.too_large) {
        throw failure_saying(comparison.unreadable + " is larger than " + std::to_string(MAX_CONTENT_LENGTH) +
                             " bytes, which no record holds: a glue here fails on it");
    }
    if (!comparison.unreadable.empty()) {
        throw failure_saying("cannot read " + comparison.unreadable + ": " + comparison.reason);
    }
    if (!comparison.volume_full.empty()) {
        throw failure_saying("VOL.0 would be full: " + comparison.volume_full + " would start past byte " +
                             std::to_string(MAX_RECORD_POSITION) + ", on which a glue here fails");
    }
    // A whole comparison holds the set's names against a glue's too.
    // Of the files a glue writes: VOL.0 and the directory files.
    const std::array<const SetFile*, KIND_COUNT + 1> glued{
        set.volumes.data(), set.directories.data(), &set.directories[1], &set.directories[2], &set.directories[3]};
    std::vector<const SetFile*> misnamed;
    std::copy_if(glued.begin(), glued.end(), std::back_inserter(misnamed), [&](const SetFile* file) {
        return whole && file->state != SetFileState::missing && file->found_name != file->name;
    });
    const std::size_t count = comparison.differences.size() + (comparison.laid_out_otherwise ? 1 : 0) + misnamed.size();
    if (options.quiet) {
        return count == 0 ? 0 : 1;
    }
    // What a glue here would leave out, in a whole comparison, after the
    // verdict, as a glue says it after its report.
    const auto tell_left_out = [&] {
        if (whole) {
            std::for_each(left_out.begin(), left_out.end(), complain);
        }
    };
    for (const ResourceDifference& difference : comparison.differences) {
        const char* format = difference.difference == Difference::bytes         ? DIFFERS_FORMAT
                             : difference.difference == Difference::only_in_set ? ONLY_IN_SET_FORMAT
                                                                                : ONLY_IN_FOLDER_FORMAT;
        print_text(stdout, format, difference_name(difference, kinds).c_str());
    }
    if (comparison.laid_out_otherwise) {
        if (comparison.in_other_volumes) {
            print_text(stdout, LAID_OUT_IN_VOLUMES_FORMAT, volume_names(report.named, " and ").c_str());
        } else {
            print_text(stdout, LAID_OUT_OTHERWISE_TEXT);
        }
    }
    for (const SetFile* file : misnamed) {
        print_text(stdout, NAMED_OTHERWISE_FORMAT, file->found_name.c_str(), file->name);
    }
    if (count == 0) {
        print_text(stdout, whole ? COMPARE_SAME_TEXT : COMPARE_NAMED_SAME_TEXT);
        tell_left_out();
        return 0;
    }
    print_text(stdout, COMPARE_DIFFERS_FORMAT, count, plural(count, "difference", "differences"));
    tell_left_out();
    return 1;
}

// Extracts `records` as `options` ask, with the progress they allow.
void extract(FileSet& written, const Options& options, const std::vector<PackedRecord>& records, const PackedSet& set,
             const std::array<ResourceKind, KIND_COUNT>& kinds) {
    const bool console = stdout_is_terminal();
    const auto show = [&](auto... values) {
        if (!options.quiet) {
            print_text(stdout, values...);
            if (console) {
                static_cast<void>(std::fflush(stdout));
            }
        }
    };
    ExtractRequest request;
    request.records = records;
    request.target = options.target;
    request.overwrite = options.overwrite;
    request.kind_staged = [&](std::size_t kind, std::size_t count) {
        show(EXTRACT_KIND_FORMAT, kinds[kind].directory_file_name, count, plural(count, "file", "files"));
    };
    request.skipped = [&](const std::string& path) { show(SKIPPED_FORMAT, path.c_str()); };
    const std::size_t placed = extract_records(written, request, set, kinds);
    show(EXTRACT_DONE_FORMAT, placed, plural(placed, "file", "files"), shown_folder(options.target).c_str());
    report_left_behind(written, RunEnding::succeeded);
}

// The line for a mapped volume shortened by another program, naming every
// volume mapped; kept for the run's life.
std::string shrunk_line;  // NOLINT(cert-err58-cpp): empty, it allocates nothing

// Names, for a shortened volume, every volume of `set` that is mapped, when
// there is more than VOL.0.
void say_which_volume_shrinks(const PackedSet& set) {
    std::array<bool, VOLUME_COUNT> mapped{};
    std::transform(set.volumes.begin(), set.volumes.end(), mapped.begin(),
                   [](const SetFile& volume) { return volume.mapped.data != nullptr; });
    if (std::find(mapped.begin() + 1, mapped.end(), true) == mapped.end()) {
        return;
    }
    char line[512];
    const int length = std::snprintf(line, sizeof line, VOLUMES_SHRUNK_FORMAT, volume_names(mapped, " or ").c_str());
    shrunk_line.assign(line, static_cast<std::size_t>(std::max(length, 0)));
    static_cast<void>(end_run_if_mapped_file_shrinks(shrunk_line.c_str()));
}

// Does what `options` ask, writing through `written`; returns the exit
// status.
int run_mode(const Options& options, FileSet& written) {
    if (!options.folder.empty()) {
        std::string link;
        if (!find_untrusted_link(options.folder, link)) {
            throw failure_saying("cannot work in " + options.folder + ": " + error_text(last_error_code()));
        }
        if (!link.empty()) {
            throw failure_saying("cannot work in " + options.folder + ": " + link +
                                 " is another user's link in a shared directory");
        }
        if (change_directory(options.folder) != SysError::none) {
            throw failure_saying("cannot work in " + options.folder + ": " + error_text(last_error_code()));
        }
    }
    const std::array<ResourceKind, KIND_COUNT>& kinds = KINDS;
    add_lock(written, ".", LockMode::shared);
    if (options.mode == Mode::extract) {
        lock_target(written, options.target);
    }
    take_locks(written);
    PackedSet set = load_set(".", kinds);
    if (options.mode == Mode::test && !options.quiet) {
        look_at_unnamed_volumes(".", set);  // a test notes those there for nothing; -q shows no note
    }
    honour_break();  // a console break while the set was read
    say_which_volume_shrinks(set);
    const SetReport report = check_set(set, kinds);
    const auto missing = [](const SetFile& file) { return file.state == SetFileState::missing; };
    const bool no_set = std::all_of(set.directories.begin(), set.directories.end(), missing) && missing(set.volumes[0]);
    // Where there is no set: here, or in the folder -C names.
    const std::string where = (options.folder.empty() ? "here" : "in " + options.folder) + NO_SET_CLOSING;
    if (no_set && options.mode != Mode::test) {
        throw failure_saying(NO_SET_OPENING + where);
    }
    if (options.mode == Mode::test) {
        if (no_set) {
            // One line says it all: no set, no count of errors in it.
            if (!options.quiet) {
                print_text(stdout, "%s%s.\n", NO_SET_TEST_OPENING, where.c_str());
            }
            return 1;
        }
        // The test is of the whole set; a name must still be one of it,
        // damaged or not.
        static_cast<void>(chosen_records(options, report, kinds, true));
        return print_test(report, options.quiet);
    }
    const bool damaged = report.error_count > 0;
    const int trouble = trouble_status(options.mode);
    if (damaged) {
        complain_of_errors(report);
        // No glue writes a set with errors: a comparison has nothing to say.
        if (!options.keep_going || options.mode == Mode::compare) {
            complain(options.mode == Mode::extract   ? EXTRACT_REFUSED_TEXT
                     : options.mode == Mode::compare ? COMPARE_REFUSED_TEXT
                                                     : LIST_REFUSED_TEXT);
            return trouble;
        }
    }
    if (options.mode == Mode::compare) {
        return compare(options, set, report, kinds);
    }
    const std::vector<PackedRecord> records = chosen_records(options, report, kinds);
    switch (options.mode) {
        case Mode::list:
            print_listing(records, kinds);
            break;
        case Mode::names:
            print_names(records, kinds);
            break;
        case Mode::print:
            print_bytes(records, set);
            break;
        default:
            if (damaged && records.empty()) {
                complain(NOTHING_INTACT_TEXT);  // and no target is made for nothing
                return 1;
            }
            extract(written, options, records, set, kinds);
            break;
    }
    return damaged ? 1 : 0;
}

}  // namespace

void end_out_of_memory() {
    static_cast<void>(std::fflush(stdout));
    print_text(stderr, "%s: %s\n", UNGLUE_PROGRAM_NAME, OUT_OF_MEMORY_REASON);  // short: no memory of its own
    static_cast<void>(std::fflush(stderr));
    remove_tracked_and_exit(1);
}

int unglue_run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (!options.usage_error.empty()) {
        complain(options.usage_error);
        print_text(stderr, TRY_HELP_TEXT);
        return 2;
    }
    if (options.mode == Mode::help || options.mode == Mode::version) {
        print_text(stdout, options.mode == Mode::help ? UNGLUE_USAGE_TEXT : UNGLUE_VERSION_TEXT);
        if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
            return 0;
        }
        complain(std::string("cannot write to standard output: ") + std::strerror(errno));
        return 1;
    }
    if (!install_signal_handlers() || !end_run_if_mapped_file_shrinks(VOLUME_SHRUNK_TEXT)) {
        complain("cannot set up signal handling");
        return 1;
    }
    const int trouble = trouble_status(options.mode);
    int status = 1;
    // Outside the files a failure closes on its way here, before the set
    // removes them.
    FileSet written;
    try {
        status = run_mode(options, written);
    } catch (const Failure& failure) {
        drop_set(written);
        for (const char* line = failure.before; *line != '\0';) {
            const std::size_t length = std::strcspn(line, "\n");
            complain(std::string(line, length));
            line += line[length] == '\n' ? length + 1 : length;
        }
        complain(failure.reason);
        report_left_behind(written, RunEnding::failed);
        // An extraction that had begun says last what is on disk.
        if (options.mode == Mode::extract && written.member_count() != 0) {
            say_what_stays(UNGLUE_PROGRAM_NAME, written, NOTHING_EXTRACTED_TEXT);
        }
        return trouble;
    } catch (const VolumeShrank&) {
        drop_set(written);
        print_text(stderr, "%s", shrunk_line.empty() ? VOLUME_SHRUNK_TEXT : shrunk_line.c_str());
        report_left_behind(written, RunEnding::failed);
        return trouble;
    } catch (const std::bad_alloc&) {
        drop_set(written);
        complain(OUT_OF_MEMORY_REASON);
        report_left_behind(written, RunEnding::failed);
        return trouble;
    } catch (const Interrupted& interrupted) {
        // Every file it made is closed by now: removed, the run ends as
        // the break asks.
        drop_set(written);
        end_by_signal(interrupted.signal_number);
    }
    // A listing, the names, the bytes and the verdict are the job: a
    // standard output that cannot take them is a failure, but for a reader
    // that has read all it wanted (`| head`). An extraction's progress is
    // a report: the files are the job, and they are in place.
    if (options.mode != Mode::extract && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        const int code = errno;
        if (closed_pipe(code)) {
            end_by_closed_pipe();
        }
        if (mapped_bytes_lost(code)) {
            print_text(stderr, "%s", shrunk_line.empty() ? VOLUME_SHRUNK_TEXT : shrunk_line.c_str());
            return trouble;
        }
        complain(std::string("cannot write to standard output: ") + std::strerror(code));
        return trouble;
    }
    return status;
}
