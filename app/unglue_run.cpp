#include "app/unglue_run.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/unglue_messages.h"
#include "fileset/file_set.h"
#include "format/kinds.h"
#include "platform/platform.h"
#include "unglue/extract.h"
#include "unglue/packed_set.h"

namespace {

// What the command line asks for.
enum class Mode { extract, list, test, help, version, usage_error };

struct Options {
    Mode mode = Mode::extract;
    std::string target = ".";
};

// Reads the command line; any option twice, two modes, or a stray
// argument is a usage error.
Options parse_options(int argc, const char* const* argv) {
    Options options;
    bool chosen = false;
    for (int at = 1; at < argc; ++at) {
        const char* argument = argv[at];
        Mode mode = Mode::usage_error;
        if (std::strcmp(argument, "-l") == 0) {
            mode = Mode::list;
        } else if (std::strcmp(argument, "-t") == 0) {
            mode = Mode::test;
        } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            mode = Mode::help;
        } else if (std::strcmp(argument, "--version") == 0) {
            mode = Mode::version;
        } else if (std::strcmp(argument, "-d") == 0 && at + 1 < argc && argv[at + 1][0] != '\0') {
            mode = Mode::extract;
            options.target = argv[++at];
            // "out/" is "out": the folder's own name is staged beside it.
            while (options.target.size() > 1 && options.target.back() == '/') {
                options.target.pop_back();
            }
        }
        if (mode == Mode::usage_error || chosen) {
            options.mode = Mode::usage_error;
            return options;
        }
        options.mode = mode;
        chosen = true;
    }
    return options;
}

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

void print_listing(const SetReport& report, const std::array<SetKind, SET_KIND_COUNT>& kinds) {
    static_cast<void>(std::fputs(LISTING_HEADER_TEXT, stdout));
    unsigned long long total = 0;
    for (const PackedRecord& record : report.records) {
        std::printf(LISTING_LINE_FORMAT, static_cast<unsigned long long>(record.length),
                    static_cast<unsigned long long>(record.position),
                    record_name(kinds[record.kind], record.slot).c_str());
        total += record.length;
    }
    static_cast<void>(std::fputs(LISTING_RULE_TEXT, stdout));
    const std::size_t count = report.records.size();
    std::printf(LISTING_TOTAL_FORMAT, total, count, plural(count, "resource", "resources"));
}

// Prints every problem and the verdict; returns the exit status.
int print_test(const SetReport& report) {
    for (const SetProblem& problem : report.problems) {
        std::printf("%s\n", problem.text.c_str());
    }
    if (report.error_count == 0) {
        static_cast<void>(std::fputs(TEST_PASSED_TEXT, stdout));
        return 0;
    }
    std::printf(TEST_FAILED_FORMAT, report.error_count, plural(report.error_count, "error", "errors"));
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
        throw UnglueFailure{LOCK_FAILED_TEXT};
    }
}

// Does what `options` ask; returns the exit status.
int run_mode(const Options& options) {
    const std::array<SetKind, SET_KIND_COUNT> kinds = set_kinds();
    FileSet written;
    add_lock(written, ".", false);
    if (options.mode == Mode::extract) {
        lock_target(written, options.target);
    }
    take_locks(written);
    const std::array<SetFile, SET_FILE_COUNT> files = load_set(".", kinds);
    const SetReport report = check_set(files, kinds);
    if (options.mode == Mode::test) {
        return print_test(report);
    }
    if (report.error_count > 0) {
        complain_of_errors(report);
        complain(options.mode == Mode::list ? LIST_REFUSED_TEXT : EXTRACT_REFUSED_TEXT);
        return 1;
    }
    if (options.mode == Mode::list) {
        print_listing(report, kinds);
        return 0;
    }
    const bool console = stdout_is_terminal();
    const std::size_t placed =
        extract_records(written, report, files[0], kinds, options.target, [&](std::size_t kind, std::size_t count) {
            std::printf(EXTRACT_KIND_FORMAT, kinds[kind].directory_file_name, count, plural(count, "file", "files"));
            if (console) {
                static_cast<void>(std::fflush(stdout));
            }
        });
    std::printf(EXTRACT_DONE_FORMAT, placed, plural(placed, "file", "files"), options.target.c_str());
    for (std::size_t at = 0; at < left_behind_count(); ++at) {
        complain(std::string("warning: could not remove the empty directory ") + left_behind(at).path.data());
    }
    return 0;
}

}  // namespace

int unglue_run(int argc, const char* const* argv) {
    const Options options = parse_options(argc, argv);
    switch (options.mode) {
        case Mode::usage_error:
            static_cast<void>(std::fputs(UNGLUE_USAGE_TEXT, stderr));
            return 2;
        case Mode::help:
            static_cast<void>(std::fputs(UNGLUE_USAGE_TEXT, stdout));
            return std::fflush(stdout) == 0 ? 0 : 1;
        case Mode::version:
            static_cast<void>(std::fputs(UNGLUE_VERSION_TEXT, stdout));
            return std::fflush(stdout) == 0 ? 0 : 1;
        default:
            break;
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
    }
    // The listing and the verdict are the job: a standard output that
    // cannot take them is a failure. An extraction's progress is a report:
    // the files are the job, and they are in place.
    if (options.mode != Mode::extract && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        complain("cannot write to standard output");
        return 1;
    }
    return status;
}
