#include "app/unglue_run.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/unglue_messages.h"
#include "app/unglue_options.h"
#include "fileset/file_set.h"
#include "format/kinds.h"
#include "format/volume_format.h"
#include "platform/platform.h"
#include "unglue/extract.h"
#include "unglue/packed_set.h"
#include "unglue/select.h"

namespace {

// The kinds as the reader names them.
std::array<SetKind, SET_KIND_COUNT> set_kinds() {
    static_assert(KIND_COUNT == SET_KIND_COUNT, "a set has one directory file per kind");
    std::array<SetKind, SET_KIND_COUNT> kinds{};
    for (std::size_t at = 0; at < KIND_COUNT; ++at) {
        kinds[at] = SetKind{KINDS[at].source_base_name, KINDS[at].directory_file_name};
    }
    return kinds;
}

// "1 resource", "2 resources".
const char* plural(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

// Prints a failure's reason on standard error.
void complain(const std::string& reason) {
    static_cast<void>(std::fprintf(stderr, "%s: %s\n", UNGLUE_PROGRAM_NAME, reason.c_str()));
}

// Prints each error of `report` on standard error.
void complain_of_errors(const SetReport& report) {
    for (const SetProblem& problem : report.problems) {
        if (!problem.note) {
            complain(problem.text);
        }
    }
}

void print_listing(const std::vector<PackedRecord>& records, const std::array<SetKind, SET_KIND_COUNT>& kinds) {
    static_cast<void>(std::fputs(LISTING_HEADER_TEXT, stdout));
    unsigned long long total = 0;
    for (const PackedRecord& record : records) {
        static_cast<void>(std::printf(LISTING_LINE_FORMAT, static_cast<unsigned long long>(record.length),
                                      static_cast<unsigned long long>(record.position),
                                      record_name(kinds[record.kind], record.slot).c_str()));
        total += record.length;
    }
    static_cast<void>(std::fputs(LISTING_RULE_TEXT, stdout));
    const std::size_t count = records.size();
    static_cast<void>(std::printf(LISTING_TOTAL_FORMAT, total, count, plural(count, "resource", "resources")));
}

// The names alone, one a line, for scripts.
void print_names(const std::vector<PackedRecord>& records, const std::array<SetKind, SET_KIND_COUNT>& kinds) {
    for (const PackedRecord& record : records) {
        static_cast<void>(std::printf("%s\n", record_name(kinds[record.kind], record.slot).c_str()));
    }
}

// The records' bytes, one after another, as they are.
void print_bytes(const std::vector<PackedRecord>& records, const SetFile& volume) {
    if (!set_binary_stdout()) {
        throw UnglueFailure{"cannot write bytes to standard output"};
    }
    for (const PackedRecord& record : records) {
        const auto length = static_cast<std::size_t>(record.length);
        if (std::fwrite(file_data(volume) + record.position + RECORD_HEADER_SIZE, 1, length, stdout) != length) {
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
        static_cast<void>(std::printf("%s\n", problem.text.c_str()));
    }
    if (report.error_count == 0) {
        static_cast<void>(std::fputs(TEST_PASSED_TEXT, stdout));
        return 0;
    }
    static_cast<void>(
        std::printf(TEST_FAILED_FORMAT, report.error_count, plural(report.error_count, "error", "errors")));
    return 1;
}

// Takes the locks of `files`: the set's folder shared, for as long as the
// set is read, and an extraction's target exclusively.
void take_locks(FileSet& files) {
    const LockOutcome locked = lock_set(files);
    if (locked == LockOutcome::timed_out) {
        char reason[128];
        static_cast<void>(std::snprintf(reason, sizeof reason, LOCK_TIMED_OUT_FORMAT, LOCK_WAIT_SECONDS));
        throw UnglueFailure{reason};
    }
    if (locked != LockOutcome::locked) {
        throw UnglueFailure{std::string(LOCK_FAILED_TEXT) + ": " + error_text(last_error_code())};
    }
}

// The records that `options` name; fails, naming each, when a name or
// pattern matches none.
std::vector<PackedRecord> chosen_records(const Options& options, const SetReport& report,
                                         const std::array<SetKind, SET_KIND_COUNT>& kinds) {
    std::vector<std::string> unmatched;
    std::vector<PackedRecord> records = select_records(report.records, kinds, options.names, unmatched);
    if (unmatched.empty()) {
        return records;
    }
    for (std::size_t at = 0; at + 1 < unmatched.size(); ++at) {
        complain("no resource matches " + unmatched[at]);
    }
    throw UnglueFailure{"no resource matches " + unmatched.back()};
}

// Extracts `records` as `options` ask, with the progress they allow.
void extract(FileSet& written, const Options& options, const std::vector<PackedRecord>& records, const SetFile& volume,
             const std::array<SetKind, SET_KIND_COUNT>& kinds) {
    const bool console = stdout_is_terminal();
    const auto show = [&](auto... values) {
        if (!options.quiet) {
            static_cast<void>(std::printf(values...));
            if (console) {
                static_cast<void>(std::fflush(stdout));
            }
        }
    };
    ExtractRequest request;
    request.records = records;
    request.target = options.target;
    request.clash = options.overwrite == Overwrite::replace ? Clash::replace
                    : options.overwrite == Overwrite::skip  ? Clash::skip
                                                            : Clash::refuse;
    request.kind_staged = [&](std::size_t kind, std::size_t count) {
        show(EXTRACT_KIND_FORMAT, kinds[kind].directory_file_name, count, plural(count, "file", "files"));
    };
    request.skipped = [&](const std::string& path) { show(SKIPPED_FORMAT, path.c_str()); };
    const std::size_t placed = extract_records(written, request, volume, kinds);
    show(EXTRACT_DONE_FORMAT, placed, plural(placed, "file", "files"), options.target.c_str());
    for (std::size_t at = 0; at < left_behind_count(); ++at) {
        complain(std::string("warning: could not remove the empty directory ") + left_behind(at).path.data());
    }
}

// Does what `options` ask; returns the exit status.
int run_mode(const Options& options) {
    if (!options.folder.empty() && change_directory(options.folder) != SysError::none) {
        throw UnglueFailure{"cannot work in " + options.folder + ": " + error_text(last_error_code())};
    }
    const std::array<SetKind, SET_KIND_COUNT> kinds = set_kinds();
    FileSet written;
    add_lock(written, ".", false);
    if (options.mode == Mode::extract) {
        lock_target(written, options.target);
    }
    take_locks(written);
    const std::array<SetFile, SET_FILE_COUNT> files = load_set(".", kinds);
    honour_break();  // a console break while the set was read
    const SetReport report = check_set(files, kinds);
    if (options.mode == Mode::test) {
        // The test is of the whole set; a name must still be one of it.
        static_cast<void>(chosen_records(options, report, kinds));
        return print_test(report, options.quiet);
    }
    const bool damaged = report.error_count > 0;
    if (damaged) {
        complain_of_errors(report);
        if (!options.keep_going) {
            complain(options.mode == Mode::extract ? EXTRACT_REFUSED_TEXT : LIST_REFUSED_TEXT);
            return 1;
        }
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
            print_bytes(records, files[0]);
            break;
        default:
            extract(written, options, records, files[0], kinds);
            break;
    }
    return damaged ? 1 : 0;
}

}  // namespace

int unglue_run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (!options.usage_error.empty()) {
        complain(options.usage_error);
        static_cast<void>(std::fputs(TRY_HELP_TEXT, stderr));
        return 2;
    }
    if (options.mode == Mode::help || options.mode == Mode::version) {
        static_cast<void>(std::fputs(options.mode == Mode::help ? UNGLUE_USAGE_TEXT : UNGLUE_VERSION_TEXT, stdout));
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!install_signal_handlers()) {
        complain("cannot set up signal handling");
        return 1;
    }
    int status = 1;
    try {
        status = run_mode(options);
    } catch (const UnglueFailure& failure) {
        complain(failure.reason);
        return 1;
    } catch (const std::bad_alloc&) {
        complain("out of memory");
        return 1;
    } catch (const Interrupted& interrupted) {
        // Every file it made is closed and removed by now.
        end_by_signal(interrupted.signal_number);
    }
    // A listing, the names, the bytes and the verdict are the job: a
    // standard output that cannot take them is a failure. An extraction's
    // progress is a report: the files are the job, and they are in place.
    if (options.mode != Mode::extract && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        complain("cannot write to standard output");
        return 1;
    }
    return status;
}
