// Every way a run can fail once it has started, injected one at a time:
// each system call the tool makes (strace's fault injection), SIGTERM,
// SIGINT, SIGHUP and SIGQUIT at each of them, file-size limits, memory
// refused, two faults in one run and a held lock. Each run must give the
// one ending its fault calls for, never merely some consistent one:
// - exit 0 with exactly the new five files, permission bits kept, where
//   the fault touches nothing the run needs (its report, say);
// - exit 0 with the new files and the named earlier copy left, where only
//   the removal of that copy failed;
// - exit 1 with the failure text for what the call was working on, after
//   the progress of the kind it was in, and every file as it was;
// - ended by that very signal, with every file as it was before the moves
//   began and the new set in place once they had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "fault_paths.h"
#include "support/harness.h"
#include "support/resource_model.h"
#include "support/trace.h"

namespace {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;
using trace::CallCounts;
using trace::count_calls;
using trace::quoted;
using trace::second_quoted;
using trace::strace_injecting;

// The resources of the sweep, and an earlier set with its own permission
// bits: VIEWDIR reached through a symbolic link, LOGDIR not there at all.
const model::Resources RESOURCES{{0, {{0, std::string(100, 's')}, {2, ""}}},
                                 {1, {{1, std::string(50, 'p')}}},
                                 {2, {{3, std::string(4321, 'v')}}},
                                 {3, {{0, "abcdefghij"}}}};

void prepare(const harness::ScratchDir& dir) {
    for (const auto& [kind, numbers] : RESOURCES) {
        for (const auto& [number, content] : numbers) {
            std::string name = std::string(model::KINDS[kind].base) + "." + std::to_string(number);
            if (kind == 1) {
                name = "picture." + std::to_string(number);  // found whatever its letter case
            }
            harness::write_file(dir.at(name), content);
        }
    }
    ASSERT_EQ(mkdir(dir.at("sub").c_str(), 0755), 0);
    const struct {
        const char* path;
        mode_t mode;
    } earlier[] = {{"VOL.0", 0640}, {"SNDDIR", 0600}, {"PICDIR", 0604}, {"sub/view.dir", 0660}};
    for (const auto& file : earlier) {
        harness::write_file(dir.at(file.path), std::string("earlier ") + file.path);
        ASSERT_EQ(chmod(dir.at(file.path).c_str(), file.mode), 0);
    }
    ASSERT_EQ(symlink("sub/view.dir", dir.at("VIEWDIR").c_str()), 0);
}

// The directory after a complete run over the prepared one.
Snapshot expected_after(const Snapshot& before) {
    Snapshot expected = before;
    const model::Outputs outputs = model::expected_outputs(RESOURCES);
    for (const auto& [name, content] : outputs) {
        const std::string path = name == "VIEWDIR" ? "sub/view.dir" : name;
        harness::EntryState state;
        if (expected.count(path) != 0) {
            state = expected[path];
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            state.type = 'f';
            state.mode = 0666 & ~mask;
            state.owner = geteuid();
            state.group = getegid();
        }
        state.content = content;
        expected[path] = state;
    }
    return expected;
}

// The ways the earlier files can be kept during the moves, each forced by
// failing the calls of the ways before it for the whole run.
struct MoveWay {
    const char* what;
    std::vector<std::string> always_failed;  // strace injections for every call
    const char* move_call;                   // the call that moves a new file into place
};
// A build without the one-step swap starts at the hard link.
std::vector<MoveWay> move_ways() {
    if (TOOL_SWAPS_IN_ONE_STEP) {
        return {{"swapped in one step", {}, "renameat2"},
                {"kept as a hard link", {"renameat2:error=EINVAL"}, "rename"},
                {"moved aside", {"renameat2:error=EINVAL", "link:error=EPERM", "linkat:error=EPERM"}, "rename"}};
    }
    return {{"kept as a hard link", {}, "rename"},
            {"moved aside", {"link:error=EPERM", "linkat:error=EPERM"}, "rename"}};
}

// strace, with the injections of `way` and `more`, tracing what they name.
std::vector<std::string> strace_prefix(const MoveWay& way, const std::string& log, const std::string& more = "") {
    std::vector<std::string> injections = way.always_failed;
    if (!more.empty()) {
        injections.push_back(more);
    }
    return strace_injecting(log, injections);
}

// Whether `way` already fails every call of `call`.
bool always_failed(const MoveWay& way, const std::string& call) {
    for (const std::string& injection : way.always_failed) {
        if (injection.compare(0, call.size() + 1, call + ":") == 0) {
            return true;
        }
    }
    return false;
}

CallCounts count_calls(const MoveWay& way) {
    const harness::ScratchDir logs;
    RunOptions options;
    options.prefix = strace_prefix(way, logs.at("calls.log"));
    return count_calls(prepare, options, logs.at("calls.log"));
}

// How a failure of each call is injected: as the kernel would report it.
std::string injected_failure(const std::string& call) {
    if (call == "write") return "error=ENOSPC";
    if (call == "mmap" || call == "mremap") return "error=ENOMEM";
    // The kernel refuses brk by returning an address below the one asked
    // for, never an error number; the C library then falls back to mmap.
    if (call == "brk") return "retval=0";
    return "error=EIO";
}

// Runs the tool once for every call it makes after main(), doing `fault`
// (an strace injection without the call's name) to that call alone.
// The one ending that a fault at one call of the run must give, read off
// the trace of a run without faults: what the call works on (a lock, the
// listing, a resource, an output's temporary, a move) says which text the
// failure prints after which kind's progress, and whether a signal there
// comes before the moves (the earlier set stays) or during them (the new
// set is completed).
struct Ending {
    std::string call;
    int nth = 0;                     // the occurrence of `call`, counted from the process's start
    std::string line;                // as traced, for the test's messages
    bool succeeds = false;           // the run must not notice: exit 0, the new set
    bool may_run_out = false;        // memory: success, or the memory text at this point
    std::string failure;             // else: the whole standard output of the failure
    std::string err;                 // ... and its standard error: the reason, of what failed
    std::string kept_output;         // success with the warning that names this output's kept copy
    bool report_lost = false;        // success, the report being the write that failed
    bool moves_began = false;        // a signal here finds the moves under way: they are undone
    bool last_move_made = false;     // a signal here comes at or after the last move: the run completes
    std::string not_removed;         // success, with the warning that names this record or flag, which stays
    std::vector<std::string> stays;  // ... with these beside it, for the next run to remove
};

// Whether `line` moves a new file to an output's own name (not a kept copy's).
bool moves_to_an_output(const std::string& traced, const std::string& line) {
    const std::string call = trace::plain_call(traced, line);
    return (call == "renameat2" || call == "rename") && second_quoted(line).find(".tessvane-") == std::string::npos;
}

// The output a temporary or kept copy belongs to: ".tessvane-1-2-SNDDIR".
std::string output_of_temporary(const std::string& line) {
    const std::size_t prefix = line.find(".tessvane-");
    const std::size_t end = line.find('"', prefix);
    const std::string name = line.substr(prefix, end - prefix);
    return name.substr(name.rfind('-') + 1);
}

// The kind whose directory file `output` is; -1 for the volume.
int kind_of_output(const std::string& output) {
    for (int kind = 0; kind < 4; ++kind) {
        if (output == model::KINDS[kind].directory) {
            return kind;
        }
    }
    return -1;
}

// The standard output of a failure with `text` while kind `kind` (or, at
// -1, none yet) is glued.
std::string failure_at(int kind, const std::string& text) {
    return kind < 0 ? model::banner() + text : model::failed_output(kind, text);
}

// What an output that cannot be staged prints.
std::string stage_failure(const std::string& output) {
    if (output == "VOL.0") {
        return model::banner() + "Could not open VOL.0\n";
    }
    return model::failed_output(kind_of_output(output), "Error.\nCould not glue " + output + ".\n");
}

const char* const READ_FAILED = "Error.\nCould not read data from file.\n";

// The standard error of a failure of `call` on `subject`: the file or
// folder, and the system's words for the fault injected_failure() makes.
std::string because(const std::string& subject, const std::string& call) {
    return "tessvane: " + subject + (call == "write" ? ": No space left on device\n" : ": Input/output error\n");
}
const char* const LOCK_SUBJECT = "the directory's lock";

std::vector<Ending> expected_endings(const CallCounts& counts) {
    // The prepared outputs by the paths they are looked at under.
    const std::map<std::string, std::string> output_paths{{"VOL.0", "VOL.0"},          {"SNDDIR", "SNDDIR"},
                                                          {"PICDIR", "PICDIR"},        {"VIEWDIR", "VIEWDIR"},
                                                          {"sub/view.dir", "VIEWDIR"}, {"LOGDIR", "LOGDIR"}};
    std::map<int, std::string> roles;  // open descriptors: lock, listing, resource, or an output's name
    std::map<std::string, int> seen = counts.before_main;
    int kind = -1;
    bool moves_began = false;
    bool locking_began = false;       // what comes before only says which directories to lock
    std::string inspected = "VOL.0";  // the output being looked at
    // The point of no return: the last move of a new file to an output's name.
    std::size_t last_move = counts.from_main_lines.size();
    for (std::size_t at = 0; at < counts.from_main_lines.size(); ++at) {
        if (moves_to_an_output(counts.from_main_lines[at].first, counts.from_main_lines[at].second)) {
            last_move = at;
        }
    }
    // The commit's preparation: from the record's temporary (or the kept
    // copy of a file rewritten in place) to the first move. A fault there
    // fails the commit before anything has moved.
    std::size_t first_record = counts.from_main_lines.size();
    std::size_t first_move = counts.from_main_lines.size();
    for (std::size_t at = 0; at < counts.from_main_lines.size(); ++at) {
        const auto& [traced, line] = counts.from_main_lines[at];
        const std::string call = trace::plain_call(traced, line);
        if (first_record == counts.from_main_lines.size() && call == "openat" &&
            line.find("-intent\"") != std::string::npos) {
            first_record = at;
        }
        if (first_move == counts.from_main_lines.size() && at > first_record &&
            (call == "renameat2" || call == "rename" || call == "link") &&
            second_quoted(line).find(".tessvane-intent") == std::string::npos) {
            first_move = at;
        }
    }
    // The flags and records, in the order they are removed once all is in place.
    std::vector<std::string> records;
    std::vector<std::string> flags;
    for (const auto& [traced, line] : counts.from_main_lines) {
        const std::string call = trace::plain_call(traced, line);
        if (call == "unlink" && quoted(line).find(".tessvane-intent") != std::string::npos) {
            records.push_back(quoted(line));
        }
        if (call == "unlink" && quoted(line).find(".tessvane-begun") != std::string::npos) {
            flags.push_back(quoted(line));
        }
    }
    // The output whose temporary is made next after `at`: the one a flag is made for.
    const auto next_temporary = [&](std::size_t at) {
        for (std::size_t later = at + 1; later < counts.from_main_lines.size(); ++later) {
            const auto& [call, line] = counts.from_main_lines[later];  // an open, never through another name
            if (call == "openat" && line.find(".tessvane-") != std::string::npos &&
                line.find(".tessvane-begun") == std::string::npos) {
                return output_of_temporary(line);
            }
        }
        return std::string("VOL.0");
    };
    // The folders opened, by descriptor, as the messages name them; and
    // during the commit's preparation, the file or folder each descriptor
    // is open to put on disk. A failure names the output whose file it
    // is, or the folder for its flag, its record and its own names; a
    // record's making, writing and move name the volume.
    std::map<int, std::string> folders;
    std::map<int, std::string> syncing;
    int absolute_paths = 0;  // each folder of the set made absolute, in turn
    const auto folder_shown = [&](const std::string& line) {
        const std::size_t open_paren = line.find('(');
        if (line.compare(open_paren + 1, 8, "AT_FDCWD") == 0) {
            const std::string path = quoted(line);
            const bool in_working =
                path == "." || path.find('/') == std::string::npos || path.find(".tessvane-") != std::string::npos;
            return in_working && path.find("sub") != 0 ? std::string("the current directory")
                                                       : path.substr(0, path.find('/')) + "/";
        }
        const int folder = std::atoi(line.c_str() + open_paren + 1);
        return folders.count(folder) != 0 ? folders.at(folder) : std::string("?");
    };
    const auto commit_subject = [&](const std::string& call, const std::string& line, int fd, int result) {
        const std::string path = quoted(line);
        if (call == "getcwd") {
            return ++absolute_paths == 1 ? std::string("the current directory") : std::string("sub/");
        }
        if ((call == "openat" && line.find("O_CREAT") == std::string::npos) || call == "newfstatat") {
            const bool folders_own = path.find(".tessvane-") == std::string::npos ||
                                     path.find("-intent") != std::string::npos ||
                                     path.find(".tessvane-begun") != std::string::npos;
            const std::string subject = folders_own ? folder_shown(line) : output_of_temporary(line);
            if (call == "openat") {
                syncing[result] = subject;
            }
            return subject;
        }
        if ((call == "sync_file_range" || call == "fsync" || call == "close") && syncing.count(fd) != 0) {
            const std::string subject = syncing.at(fd);
            if (call == "close") {
                syncing.erase(fd);
            }
            return subject;
        }
        // An output's temporary, synced through the descriptor that wrote it.
        const auto written = roles.find(fd);
        if ((call == "sync_file_range" || call == "fsync" || call == "close") && written != roles.end() &&
            std::any_of(output_paths.begin(), output_paths.end(),
                        [&](const auto& output) { return output.second == written->second; })) {
            return written->second;
        }
        return std::string("VOL.0");
    };
    std::vector<Ending> endings;
    std::size_t index = 0;
    for (const auto& [traced, line] : counts.from_main_lines) {
        const std::string call = trace::plain_call(traced, line);
        const std::size_t here = index;
        const bool last_move_made = index++ >= last_move;
        Ending ending;
        ending.call = traced;
        ending.nth = ++seen[traced];
        ending.line = line;
        const std::size_t equals = line.rfind(" = ");
        const int result = equals == std::string::npos ? -1 : std::atoi(line.c_str() + equals + 3);
        const std::size_t open_paren = line.find('(');
        const int fd = std::atoi(line.c_str() + open_paren + 1);
        const std::string role = roles.count(fd) != 0 ? roles.at(fd) : "";
        const auto fd_failure = [&]() -> std::string {
            if (role == "lock") {
                ending.err = because(LOCK_SUBJECT, ending.call);
                return model::banner() + "Error.\nCould not lock the directory.\n";
            }
            if (role == "listing") {
                ending.err = because(".", ending.call);
                return model::banner() + "Error.\nCould not read the directory.\n";
            }
            if (role.rfind("resource ", 0) == 0) {
                ending.err = because(role.substr(9), ending.call);
                return failure_at(kind, READ_FAILED);
            }
            if (role == "random") {
                ending.err = because("VOL.0", ending.call);
                return stage_failure("VOL.0");  // the first name drawn is the volume's
            }
            if (role.rfind("attributes ", 0) == 0) {
                ending.err = because(role.substr(11), ending.call);
                return stage_failure(role.substr(11));
            }
            return "";
        };
        if (call == "exit_group") {
            continue;
        }
        if (here >= first_move && (call == "renameat2" || call == "rename" || call == "link")) {
            moves_began = true;
        }
        ending.last_move_made = last_move_made;
        const bool memory = call == "brk" || call == "mmap" || call == "munmap" || call == "mremap";
        if (here >= first_record && here < first_move && !memory) {
            // Preparing the commit: nothing has moved.
            ending.moves_began = false;
            const std::string subject = commit_subject(call, line, fd, result);
            ending.failure = failure_at(kind, "Error.\nCould not write data to " + subject + ".\n");
            ending.err = because(subject, call);
            if (call == "close") {
                roles.erase(fd);
            }
            endings.push_back(ending);
            continue;
        }
        if (here > last_move &&
            (call == "fsync" || (call == "openat" && line.find("O_NONBLOCK") != std::string::npos) ||
             (call == "close" && roles.count(fd) == 0))) {
            // The folders synced after the last move: a failure undoes every
            // move, and names the folder.
            ending.moves_began = true;
            if (call == "openat") {
                syncing[result] = folder_shown(line);
            }
            const std::string subject = syncing.count(fd) != 0 && call != "openat" ? syncing.at(fd) : syncing[result];
            ending.failure = failure_at(kind, "Error.\nCould not write data to " + subject + ".\n");
            ending.err = because(subject, call);
            endings.push_back(ending);
            continue;
        }
        if (call == "unlink" && (quoted(line).find(".tessvane-intent") != std::string::npos ||
                                 quoted(line).find(".tessvane-begun") != std::string::npos)) {
            // The run is done; what will not go stays, named, and so do the
            // flags, for the next run.
            const std::string path = quoted(line);
            ending.moves_began = true;
            ending.succeeds = true;
            ending.not_removed = path;
            if (path.find(".tessvane-intent") != std::string::npos) {
                ending.stays = flags;
            }
            endings.push_back(ending);
            continue;
        }
        ending.moves_began = moves_began;
        ending.last_move_made = last_move_made;
        if (call == "openat" && line.find("O_DIRECTORY") != std::string::npos) {
            locking_began = true;
        }
        if (!locking_began && (call == "newfstatat" || call == "readlink")) {
            ending.succeeds = true;  // a look that only chooses the locks: the locked look decides
        } else if (call == "newfstatat" && quoted(line).find(".tessvane-begun") != std::string::npos) {
            // The look for what a dead run left, with the lock held.
            ending.failure = model::banner() + "Error.\nCould not lock the directory.\n";
            const std::string flag = quoted(line);
            const std::string folder = flag.substr(0, flag.rfind('/') + 1);
            ending.err = "tessvane: " + (folder.empty() ? std::string("the current directory") : folder) +
                         ": a run that was stopped may have left files half replaced here, and what it left cannot "
                         "be read: Input/output error; nothing was changed.\n";
        } else if (call == "newfstatat" && here >= first_move && here <= last_move &&
                   quoted(line).find(".tessvane-") != std::string::npos) {
            // The look at what a swap took from an output's name: a failure
            // refuses that output's move, as a failed move does.
            ending.failure = failure_at(kind, "Error.\nCould not write data to " + output_of_temporary(line) + ".\n");
            ending.err = because(output_of_temporary(line), ending.call);
        } else if (call == "openat" && quoted(line).find(".tessvane-begun") != std::string::npos) {
            // The flag made before the first temporary in its folder.
            const std::string output = next_temporary(here);
            roles[result] = "flag " + output;
            ending.failure = stage_failure(output);
            ending.err = because(output, call);
        } else if (call == "close" && role.rfind("flag ", 0) == 0) {
            ending.failure = stage_failure(role.substr(5));
            ending.err = because(role.substr(5), call);
            roles.erase(fd);
        } else if (call == "newfstatat" && model::is_resource_name(quoted(line))) {
            ending.failure = failure_at(-1, READ_FAILED);  // is this input one of the outputs?
            ending.err = because(quoted(line), ending.call);
        } else if (call == "getrandom") {
            ending.failure = stage_failure("VOL.0");  // drawn for the first name, the volume's temporary
            ending.err = because("VOL.0", ending.call);
        } else if (call == "rt_sigaction") {
            ending.failure = model::banner() + "Error.\nCould not set up signal handling.\n";
        } else if (call == "write" && fd == 1) {
            ending.succeeds = true;  // the report is not the job
            ending.report_lost = true;
        } else if (call == "ioctl" || call == "getpid") {
            ending.succeeds = true;  // not a console; a name's number
        } else if (call == "brk" || call == "mmap" || call == "munmap" || call == "mremap") {
            ending.may_run_out = true;
            ending.failure = failure_at(kind, "Error.\nOut of memory.\n");
        } else if ((call == "newfstatat" && line.find("AT_FDCWD") != std::string::npos) || call == "access" ||
                   call == "readlink" || call == "listxattr") {
            // An output's own path, or the directory it stands in, looked at
            // right after it.
            const auto found = output_paths.find(quoted(line));
            if (found != output_paths.end()) {
                inspected = found->second;
            }
            ending.failure = stage_failure(inspected);
            ending.err = because(inspected, ending.call);
        } else if (call == "openat") {
            const std::string path = quoted(line);
            if (line.find("O_DIRECTORY") != std::string::npos) {
                folders[result] = path.back() == '/' ? path : path + "/";
                const bool listing = line.find("O_NONBLOCK") != std::string::npos;
                roles[result] = listing ? "listing" : "lock";
                ending.failure = model::banner() + (listing ? "Error.\nCould not read the directory.\n"
                                                            : "Error.\nCould not lock the directory.\n");
                ending.err = because(listing ? "." : LOCK_SUBJECT, ending.call);
            } else if (path == "/dev/urandom") {
                roles[result] = "random";
                ending.failure = stage_failure("VOL.0");
                ending.err = because("VOL.0", ending.call);
            } else if (line.find("O_PATH") != std::string::npos) {
                // The earlier output in a folder of the set's, opened to
                // read its extended attributes from.
                const auto found = output_paths.find(path);
                if (found != output_paths.end()) {
                    inspected = found->second;
                }
                roles[result] = "attributes " + inspected;
                ending.failure = stage_failure(inspected);
                ending.err = because(inspected, ending.call);
            } else if (path.find(".tessvane-") != std::string::npos) {
                const std::string output = output_of_temporary(line);
                if (output != "VOL.0") {
                    kind = kind_of_output(output);
                }
                roles[result] = output;
                ending.failure = stage_failure(output);
                ending.err = because(output, ending.call);
            } else {
                roles[result] = "resource " + path;
                ending.failure = failure_at(kind, READ_FAILED);
                ending.err = because(path, ending.call);
            }
        } else if (call == "newfstatat" || call == "fchmod" || call == "fchown") {
            ending.failure = fd_failure();
            if (ending.failure.empty()) {
                ending.failure = stage_failure(role);  // the attributes of an output's temporary
                ending.err = because(role, ending.call);
            }
        } else if (call == "flock" || call == "getdents64" || call == "read" || call == "readv") {
            ending.failure = fd_failure();
        } else if (call == "write" || call == "close") {
            if (role == "lock" && call == "close") {
                ending.succeeds = true;  // dropped as the run ends, after the moves
            } else if (role.rfind("attributes ", 0) == 0 && call == "close") {
                ending.succeeds = true;  // only looked through, never written
            } else {
                ending.failure = fd_failure();
                if (ending.failure.empty()) {
                    ending.failure = failure_at(kind, "Error.\nCould not write data to " + role + ".\n");
                    ending.err = because(role, ending.call);
                }
            }
            if (call == "close") {
                roles.erase(fd);
            }
        } else if (call == "renameat2" || call == "rename" || call == "link") {
            ending.failure = failure_at(kind, "Error.\nCould not write data to " + output_of_temporary(line) + ".\n");
            ending.err = because(output_of_temporary(line), ending.call);
        } else if (call == "unlink") {
            ending.succeeds = true;
            ending.kept_output = output_of_temporary(line);  // an earlier copy, once all are in place
            ending.stays = records;                          // ... which keeps the records and flags
            ending.stays.insert(ending.stays.end(), flags.begin(), flags.end());
        } else {
            ADD_FAILURE() << "no ending is known for a fault at: " << line;
            continue;
        }
        if (ending.failure.empty() && !ending.succeeds) {
            ADD_FAILURE() << "no ending is known for a fault at: " << line;
            continue;
        }
        endings.push_back(ending);
    }
    return endings;
}

// The last line of a failed glue over the prepared folder, whose earlier
// set it keeps: that set, once the run has looked at it; before that
// (signals, locks, a dead run's flag) all it knows is that it wrote nothing.
// None where the reason says already that nothing was changed.
std::string stays_after(const std::string& failure, const std::string& reason) {
    if (reason.find("nothing was changed") != std::string::npos) {
        return "";  // said already
    }
    const bool unseen = failure.find("Could not lock the directory.") != std::string::npos ||
                        failure.find("Could not set up signal handling.") != std::string::npos;
    return unseen ? "tessvane: nothing was written\n" : "tessvane: the earlier set is kept\n";
}

// Checks that a run with a fault at `ending` ended as it must; `signal` is
// 0 for an injected failure.
void expect_ending(const Ending& ending, int signal, const RunResult& result, const Snapshot& before,
                   const Snapshot& after) {
    SCOPED_TRACE(ending.line);
    const Snapshot complete = expected_after(before);
    const bool failed = signal == 0 && !ending.succeeds && !ending.may_run_out;
    EXPECT_EQ(result.err, failed ? ending.err + stays_after(ending.failure, ending.err) : "");
    if (signal != 0 && ending.last_move_made) {
        // Past the point of no return: the run completes and says so.
        EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
        EXPECT_EQ(result.out, model::complete_output());
        EXPECT_EQ(harness::describe_difference(complete, after), "");
        return;
    }
    if (signal != 0) {
        // Before it, whether the moves had begun or not: the earlier set whole.
        EXPECT_EQ(result.signal, signal) << "exit " << result.exit_code << ":\n" << result.out;
        EXPECT_EQ(harness::describe_difference(before, after), "");
        return;
    }
    if (ending.may_run_out && result.exit_code == 0) {
        EXPECT_EQ(result.out, model::complete_output());
        EXPECT_EQ(harness::describe_difference(complete, after), "");
        return;
    }
    if (!ending.succeeds) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, ending.failure);
        EXPECT_EQ(harness::describe_difference(before, after), "");
        return;
    }
    EXPECT_EQ(result.exit_code, 0);
    if (!ending.not_removed.empty()) {
        EXPECT_EQ(result.out, model::complete_output() + "Could not remove " + ending.not_removed + ".\n");
        Snapshot left = after;
        EXPECT_EQ(left.erase(ending.not_removed), 1U) << ending.not_removed;
        for (const std::string& path : ending.stays) {
            EXPECT_EQ(left.erase(path), 1U) << path;
        }
        EXPECT_EQ(harness::describe_difference(complete, left), "");
        return;
    }
    if (ending.kept_output.empty()) {
        EXPECT_EQ(result.out, ending.report_lost ? "" : model::complete_output());
        EXPECT_EQ(harness::describe_difference(complete, after), "");
        return;
    }
    // All five in place, and the named earlier copy left with its bytes,
    // the records and flags beside it for the next run.
    Snapshot left = after;
    for (const std::string& path : ending.stays) {
        EXPECT_EQ(left.erase(path), 1U) << path;
    }
    std::string kept;
    for (const auto& [name, state] : left) {
        if (name.find(".tessvane-") != std::string::npos && complete.count(name) == 0) {
            kept = name;
        }
    }
    ASSERT_FALSE(kept.empty()) << "no earlier copy was left";
    EXPECT_EQ(kept.substr(kept.rfind('-') + 1), ending.kept_output);
    EXPECT_EQ(result.out,
              model::complete_output() + "Warning: could not remove the earlier copy kept as " + kept + ".\n");
    left.erase(kept);
    EXPECT_EQ(harness::describe_difference(complete, left), "");
}

// Runs the tool once for every call it makes after main() but those that
// `way` always fails, with `fault` (a failure, or `signal`'s injection) at
// that call alone, and checks the one ending it must give.
void sweep(const MoveWay& way, int signal, const std::string& signal_name) {
    SCOPED_TRACE(way.what);
    const CallCounts counts = count_calls(way);
    ASSERT_GT(counts.from_main.count(way.move_call), 0U);
    for (const Ending& ending : expected_endings(counts)) {
        if (always_failed(way, ending.call)) {
            continue;  // it fails already
        }
        const std::string fault = signal == 0 ? injected_failure(ending.call) : "signal=" + signal_name;
        harness::ScratchDir dir;
        prepare(dir);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.prefix =
            strace_prefix(way, "/dev/null", ending.call + ":" + fault + ":when=" + std::to_string(ending.nth));
        const RunResult result = harness::run_tool(dir.path, options);
        expect_ending(ending, signal, result, before, harness::snapshot(dir.path));
    }
}

TEST(FaultSweep, EveryFailedSystemCallGivesItsOneEnding) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    for (const MoveWay& way : move_ways()) {
        sweep(way, 0, "");
    }
}

TEST(FaultSweep, ASignalAtEverySystemCallEndsTheRunByThatSignal) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    const struct {
        int number;
        const char* name;
    } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    for (const MoveWay& way : move_ways()) {
        for (const auto& signal : signals) {
            SCOPED_TRACE(signal.name);
            sweep(way, signal.number, signal.name);
        }
    }
}

// The rewrite in place of a hard-linked VOL.0, failed and signalled at
// every call: exit 1 with every file (both names) as it was, or exit 0
// with the new set under both names; a signal before the last move ends
// the run by that signal with every file as it was, one at or after it
// lets the run complete. Never a half-written volume.
TEST(FaultSweep, TheRewriteInPlaceKeepsThePromiseAtEveryCall) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    const auto setup = [](const harness::ScratchDir& dir) {
        prepare(dir);
        ASSERT_EQ(link(dir.at("VOL.0").c_str(), dir.at("sub/volume-link").c_str()), 0);
    };
    const harness::ScratchDir logs;
    RunOptions counting;
    counting.prefix = strace_injecting(logs.at("calls.log"), {});
    const CallCounts counts = count_calls(setup, counting, logs.at("calls.log"));
    std::map<std::string, int> seen = counts.before_main;
    std::size_t last_move = counts.from_main_lines.size();
    for (std::size_t at = 0; at < counts.from_main_lines.size(); ++at) {
        if (moves_to_an_output(counts.from_main_lines[at].first, counts.from_main_lines[at].second)) {
            last_move = at;
        }
    }
    std::size_t index = 0;
    for (const auto& [call, line] : counts.from_main_lines) {
        const int nth = ++seen[call];
        const bool past_last_move = index++ >= last_move;
        if (call == "exit_group") {
            continue;
        }
        for (const int signal : {0, SIGTERM}) {
            SCOPED_TRACE((signal == 0 ? "failure at " : "SIGTERM at ") + line);
            harness::ScratchDir dir;
            setup(dir);
            const Snapshot before = harness::snapshot(dir.path);
            Snapshot complete = expected_after(before);
            complete["sub/volume-link"] = complete["VOL.0"];
            const std::string fault = signal == 0 ? injected_failure(call) : "signal=SIGTERM";
            RunOptions options;
            options.prefix = strace_injecting("/dev/null", {call + ":" + fault + ":when=" + std::to_string(nth)});
            const RunResult result = harness::run_tool(dir.path, options);
            const Snapshot after = harness::snapshot(dir.path);
            const std::string from_before = harness::describe_difference(before, after);
            const std::string from_complete = harness::describe_difference(complete, after);
            if (signal != 0 && !past_last_move) {
                EXPECT_EQ(result.signal, signal);
                EXPECT_EQ(from_before, "");
            } else if (signal != 0) {
                EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
                EXPECT_EQ(result.out, model::complete_output());
                EXPECT_EQ(from_complete, "");
            } else if (result.exit_code == 1) {
                const std::string volume = "Could not open VOL.0\n";
                const bool volume_failed =
                    result.out.size() >= volume.size() &&
                    result.out.compare(result.out.size() - volume.size(), volume.size(), volume) == 0;
                EXPECT_TRUE(volume_failed || result.out.find("Error.\n") != std::string::npos) << result.out;
                EXPECT_EQ(from_before, "");
            } else {
                EXPECT_EQ(result.exit_code, 0) << result.out;
                // The new set, and at most one copy that would not go,
                // named in the report's last line; beside it the flags and
                // records that let the next run remove it.
                Snapshot left = after;
                std::size_t named = 0;
                for (const auto& [name, state] : after) {
                    if (name.find(".tessvane-") == std::string::npos || complete.count(name) != 0) {
                        continue;
                    }
                    const std::string own = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
                    if (own != ".tessvane-begun" && own != ".tessvane-intent") {
                        EXPECT_NE(result.out.find(name + ".\n"), std::string::npos) << result.out;
                        ++named;
                    }
                    left.erase(name);
                }
                EXPECT_LE(named, 1U);
                EXPECT_EQ(harness::describe_difference(complete, left), "") << result.out;
            }
        }
    }
}

TEST(FaultSweep, FileSizeLimitsAreWriteFailures) {
    const std::size_t volume_size = model::expected_outputs(RESOURCES).at("VOL.0").size();
    const std::string sound_failed = model::failed_output(0, "Error.\nCould not write data to SNDDIR.\n");
    const std::string volume_failed = model::failed_output(3, "Error.\nCould not write data to VOL.0.\n");
    // A directory file is 753 bytes, written as SNDDIR's kind ends; the
    // volume goes out after the last kind.
    const struct {
        long long limit;
        std::string out;
    } cases[] = {
        {0, sound_failed},
        {1, sound_failed},
        {752, sound_failed},
        {753, volume_failed},
        {1000, volume_failed},
        {static_cast<long long>(volume_size) - 1, volume_failed},
        {static_cast<long long>(volume_size), model::complete_output()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("file size limit " + std::to_string(c.limit));
        harness::ScratchDir dir;
        prepare(dir);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.file_size_limit = c.limit;
        const RunResult result = harness::run_tool(dir.path, options);
        const bool complete = c.out == model::complete_output();
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exit_code, complete ? 0 : 1);
        EXPECT_EQ(harness::describe_difference(complete ? expected_after(before) : before, harness::snapshot(dir.path)),
                  "");
    }
}

TEST(FaultSweep, AFailedTransferBufferIsReported) {
    harness::ScratchDir dir;
    prepare(dir);
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.tool = DYNAMIC_TOOL_PATH;  // a static executable loads no library
    options.environment = {{"LD_PRELOAD", FAIL_MALLOC_PATH}, {"TESSVANE_FAIL_MALLOC_SIZE", "4321"}};  // VIEW.3's size
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.out, model::failed_output(2, "Error.\nCould not allocate memory for transfer.\n"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "tessvane: the earlier set is kept\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// Every way running out of memory can end a run: the new set in place and
// the full report, or exactly the memory text that the refused request
// calls for (the transfer's, for a resource's buffer), after the banner or
// a kind's progress text, with every file as it was, and the line that
// says so: the earlier set kept once a kind has begun, before that (the
// set perhaps not looked at yet) that or nothing written; none where not
// even a failure could be thrown, and the last way out says only that.
void expect_memory_ending(const std::string& what, const RunResult& result, const Snapshot& before,
                          const Snapshot& complete, const Snapshot& after, bool transfer) {
    SCOPED_TRACE(what);
    const std::string kept = "tessvane: the earlier set is kept\n";
    const bool at_banner = result.out.find("Glueing") == std::string::npos;
    EXPECT_TRUE(result.err.empty() || (result.exit_code != 0 && result.err == kept) ||
                (result.exit_code != 0 && at_banner && result.err == "tessvane: nothing was written\n"))
        << result.err;
    if (result.exit_code == 0) {
        EXPECT_EQ(result.out, model::complete_output());
        EXPECT_EQ(harness::describe_difference(complete, after), "");
        return;
    }
    ASSERT_EQ(result.exit_code, 1) << "signal " << result.signal << "\n" << result.out;
    const char* text = transfer ? "Error.\nCould not allocate memory for transfer.\n" : "Error.\nOut of memory.\n";
    std::set<std::string> endings{model::banner() + text};
    for (int kind = 0; kind < 4; ++kind) {
        endings.insert(model::failed_output(kind, text));
    }
    EXPECT_EQ(endings.count(result.out), 1U) << "unexpected output:\n" << result.out;
    EXPECT_EQ(harness::describe_difference(before, after), "");
}

TEST(FaultSweep, RunningOutOfMemoryAlwaysGivesItsMessage) {
    // The sizes of the resources' buffers (an empty one takes one byte).
    std::set<std::size_t> transfer_sizes;
    for (const auto& [kind, numbers] : RESOURCES) {
        for (const auto& [number, content] : numbers) {
            transfer_sizes.insert(content.empty() ? 1 : content.size());
        }
    }
    // An ordinary set, and one whose VOL.0 has a second name and is
    // rewritten in place.
    const std::function<void(const harness::ScratchDir&)> setups[] = {
        prepare, [](const harness::ScratchDir& dir) {
            prepare(dir);
            ASSERT_EQ(link(dir.at("VOL.0").c_str(), dir.at("sub/volume-link").c_str()), 0);
        }};
    for (std::size_t way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "every output replaced" : "VOL.0 rewritten in place");
        const harness::ScratchDir logs;
        std::vector<std::size_t> sizes;
        {
            harness::ScratchDir dir;
            setups[way](dir);
            RunOptions options;
            options.tool = DYNAMIC_TOOL_PATH;
            options.environment = {{"LD_PRELOAD", FAIL_MALLOC_PATH}, {"TESSVANE_COUNT_MALLOC", logs.at("count")}};
            ASSERT_EQ(harness::run_tool(dir.path, options).exit_code, 0);
            std::istringstream counted(harness::read_file(logs.at("count")));
            std::size_t requests = 0;
            counted >> requests;
            for (std::size_t size = 0; counted >> size;) {
                sizes.push_back(size);
            }
            ASSERT_EQ(sizes.size(), requests);
        }
        ASSERT_GT(sizes.size(), 10U);
        std::size_t failures = 0;
        // Memory gone for good from the nth request on, and only the nth refused.
        for (const char* setting : {"TESSVANE_FAIL_MALLOC_FROM", "TESSVANE_FAIL_MALLOC_ONLY"}) {
            for (std::size_t nth = 1; nth <= sizes.size() + 1; ++nth) {
                harness::ScratchDir dir;
                setups[way](dir);
                const Snapshot before = harness::snapshot(dir.path);
                Snapshot complete = expected_after(before);
                if (way == 1) {
                    complete["sub/volume-link"] = complete["VOL.0"];
                }
                RunOptions options;
                options.tool = DYNAMIC_TOOL_PATH;
                options.environment = {{"LD_PRELOAD", FAIL_MALLOC_PATH}, {setting, std::to_string(nth)}};
                const RunResult result = harness::run_tool(dir.path, options);
                failures += result.exit_code == 1 ? 1 : 0;
                const bool transfer = nth <= sizes.size() && transfer_sizes.count(sizes[nth - 1]) != 0;
                expect_memory_ending(std::string(setting) + "=" + std::to_string(nth), result, before, complete,
                                     harness::snapshot(dir.path), transfer);
            }
        }
        EXPECT_GT(failures, 0U) << "no refused request was ever noticed";
    }
}

// The path that the one line after the failure text `failed` names, between
// `opening` and ".\n"; empty, with a failure recorded, when the output is
// not exactly that.
std::string path_after_failure(const std::string& out, const std::string& failed, const std::string& opening) {
    const std::string start = failed + opening;
    const bool shaped = out.compare(0, start.size(), start) == 0 && out.size() >= start.size() + 2 &&
                        out.compare(out.size() - 2, 2, ".\n") == 0 && out.find('\n', start.size()) == out.size() - 1;
    if (!shaped) {
        ADD_FAILURE() << "expected the failure, then one line starting \"" << opening << "\"; got:\n" << out;
        return "";
    }
    return out.substr(start.size(), out.size() - start.size() - 2);
}

// Two faults in one run: PICDIR cannot be moved into place, and then
// SNDDIR's earlier file cannot be put back. The run says so, names the
// kept copy, and leaves everything else as it was.
TEST(FaultSweep, AFailedUndoNamesTheKeptCopy) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare(dir);
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    // The first rename puts the record of the moves in place in this
    // folder (sub/'s goes through that folder: a renameat). With the swap,
    // moves swap (VOL.0, SNDDIR, PICDIR...) and an undo renames back;
    // without it, moves rename over the earlier files (4th: PICDIR) and the
    // first undo, SNDDIR's, is the 5th rename.
    options.prefix = TOOL_SWAPS_IN_ONE_STEP
                         ? strace_injecting("/dev/null", {"renameat2:error=EIO:when=3", "rename:error=EIO:when=2"})
                         : strace_injecting("/dev/null", {"rename:error=EIO:when=4..5"});
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 1);
    const std::string kept =
        path_after_failure(result.out, model::failed_output(3, "Error.\nCould not write data to PICDIR.\n"),
                           "The earlier SNDDIR is kept as ");
    ASSERT_EQ(kept.rfind(".tessvane-", 0), 0U) << kept;
    EXPECT_EQ(result.err,
              "tessvane: PICDIR: Input/output error\ntessvane: some earlier files are not back at their names (see "
              "above); the next run there puts them back\n");

    // SNDDIR holds the new bytes, the kept copy the earlier file; the flag
    // and the record stay for the next run; nothing else changed.
    Snapshot expected = before;
    expected[kept] = before.at("SNDDIR");
    expected["SNDDIR"].content = model::expected_outputs(RESOURCES).at("SNDDIR");
    Snapshot after = harness::snapshot(dir.path);
    for (const char* name : {".tessvane-begun", ".tessvane-intent", "sub/.tessvane-begun", "sub/.tessvane-intent"}) {
        EXPECT_EQ(after.erase(name), 1U) << name;
    }
    EXPECT_EQ(harness::describe_difference(expected, after), "");

    // The next run, a reader, finishes the undo before it reads.
    RunOptions reader;
    reader.tool = harness::unglue_path();
    reader.arguments = {"-t"};
    const RunResult next = harness::run_tool(dir.path, reader);
    EXPECT_EQ(next.err,
              "tessvane-unglue: a run that was stopped had begun to replace 5 files in the current "
              "directory; the earlier files are back.\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

TEST(FaultSweep, ATemporaryThatWillNotGoIsNamed) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare(dir);
    harness::write_file(dir.at("PICTURE.7"), std::string(70000, 'x'));
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    // A resource too large ends the run in PICDIR; the first temporary to
    // be removed on the way out, PICDIR's own, will not go.
    options.prefix = strace_injecting("/dev/null", {"unlink:error=EIO:when=1"});
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 1);
    const std::string left = path_after_failure(
        result.out, model::failed_output(1, "Error.\nPICTURE.7 is larger than 65535 bytes.\n"), "Could not remove ");
    ASSERT_EQ(left.rfind(".tessvane-", 0), 0U) << left;
    EXPECT_NE(left.find("-PICDIR"), std::string::npos) << left;
    EXPECT_EQ(result.err, "tessvane: the earlier set is kept; the next run there removes what this one could not\n");
    Snapshot after = harness::snapshot(dir.path);
    ASSERT_EQ(after.count(left), 1U) << "the named temporary is not there";
    after.erase(left);
    EXPECT_EQ(after.erase(".tessvane-begun"), 1U) << "the flag that lets the next run remove it";
    EXPECT_EQ(harness::describe_difference(before, after), "");

    // The next glue removes it, says so, and leaves only its own set.
    ASSERT_EQ(unlink(dir.at("PICTURE.7").c_str()), 0);
    const RunResult next = harness::run_tool(dir.path);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, "tessvane: removed 1 file that a run that was stopped left in the current directory.\n");
    const Snapshot finished = harness::snapshot(dir.path);
    EXPECT_TRUE(std::none_of(finished.begin(), finished.end(),
                             [](const auto& entry) { return entry.first.find(".tessvane-") != std::string::npos; }));
}

TEST(FaultSweep, ASecondRunWaitsForTheFirst) {
    harness::ScratchDir dir;
    prepare(dir);
    const Snapshot before = harness::snapshot(dir.path);
    // Stand in for a first run: hold the directory's lock.
    const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunResult result;
    std::thread second([&] { result = harness::run_tool(dir.path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Snapshot while_waiting = harness::snapshot(dir.path);
    ASSERT_EQ(flock(held, LOCK_UN), 0);
    close(held);
    second.join();
    EXPECT_EQ(harness::describe_difference(before, while_waiting), "") << "the second run did not wait";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, model::complete_output());
    EXPECT_EQ(harness::describe_difference(expected_after(before), harness::snapshot(dir.path)), "");
}

// Whether another process can take the lock of `path` without waiting.
bool lock_is_free(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

TEST(FaultSweep, EveryDirectoryThatReceivesATemporaryIsLockedThroughTheRun) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare(dir);  // VIEWDIR is a link into sub/, where its temporary goes
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    // Stall the first move for 1.5 seconds: the run is then past every
    // write, with all its temporaries made.
    const std::string move = move_ways().front().move_call;
    options.prefix = strace_injecting("/dev/null", {move + ":delay_enter=1500000:when=1"});
    RunResult result;
    std::thread run([&] { result = harness::run_tool(dir.path, options); });
    // Inside its lock, then on to the stalled move.
    EXPECT_TRUE(harness::wait_for_lock_holder(dir.path, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool working_free = lock_is_free(dir.path);
    const bool linked_free = lock_is_free(dir.at("sub"));
    run.join();
    EXPECT_FALSE(working_free) << "the working directory was not locked";
    EXPECT_FALSE(linked_free) << "the directory a linked output is replaced in was not locked";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, model::complete_output());
    EXPECT_EQ(harness::describe_difference(expected_after(before), harness::snapshot(dir.path)), "");
    EXPECT_TRUE(lock_is_free(dir.path) && lock_is_free(dir.at("sub"))) << "a lock outlived the run";
}

// The wait for the locks is ten seconds in all, however many there are
// and whichever is let go meanwhile: a run whose every lock is free by
// then goes on, one whose last lock is still held at ten seconds fails
// then, touching nothing.
TEST(FaultSweep, ALockHeldForTenSecondsEndsTheWait) {
    const struct {
        const char* what;
        int working_for;  // seconds the working directory's lock is held; 0: never
        int linked_for;   // ... and the linked output's directory's (-1: throughout)
        bool completes;
    } cases[] = {
        {"one lock held throughout", 0, -1, false},
        // A wait of ten seconds for each would fail at sixteen.
        {"the first lock let go after six seconds, the other held", 6, -1, false},
        {"the last lock let go after eight seconds", 3, 8, true},
    };
    std::vector<std::thread> rows;
    std::vector<std::string> failures(std::size(cases));
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        rows.emplace_back([&, at] {
            const auto& c = cases[at];
            harness::ScratchDir dir;
            prepare(dir);
            const Snapshot before = harness::snapshot(dir.path);
            // Stray holders: the linked output's directory too, so that the
            // wait covers every lock, not only the working directory's.
            std::vector<std::thread> letting_go;
            const auto hold = [&](const std::string& folder, int seconds) {
                // Close-on-exec: a tool started meanwhile must not hold it too.
                const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (held < 0 || flock(held, LOCK_EX) != 0) {
                    failures[at] += "could not hold " + folder + "\n";
                    return;
                }
                letting_go.emplace_back([held, seconds] {
                    std::this_thread::sleep_for(std::chrono::seconds(seconds < 0 ? 13 : seconds));
                    close(held);
                });
            };
            if (c.working_for > 0) {
                hold(dir.path, c.working_for);
            }
            hold(dir.at("sub"), c.linked_for);
            const auto start = std::chrono::steady_clock::now();
            const RunResult result = harness::run_tool(dir.path);
            const auto waited = std::chrono::steady_clock::now() - start;
            for (std::thread& thread : letting_go) {
                thread.join();
            }
            std::ostringstream found;
            found << c.what << ": exit " << result.exit_code << " after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n"
                  << result.out;
            const std::string wanted_out =
                c.completes ? model::complete_output()
                            : model::banner() + "Error.\nAnother run has held the directory for 10 seconds.\n";
            const bool timely = c.completes ? waited >= std::chrono::seconds(c.linked_for) &&
                                                  waited < std::chrono::seconds(c.linked_for + 2)
                                            : waited >= std::chrono::seconds(10) && waited < std::chrono::seconds(12);
            const Snapshot after = harness::snapshot(dir.path);
            const bool on_disk = c.completes ? harness::describe_difference(expected_after(before), after).empty()
                                             : harness::describe_difference(before, after).empty();
            if (result.exit_code != (c.completes ? 0 : 1) || result.out != wanted_out || !timely || !on_disk) {
                failures[at] += found.str();
            }
        });
    }
    for (std::thread& row : rows) {
        row.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

}  // namespace

namespace {

// A failure of one call on one path, and the exact report it must give.
TEST(FaultSweep, FailuresOfResourceAndDirectoryCallsSayWhatFailed) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    const std::string read_failed = model::failed_output(0, "Error.\nCould not read data from file.\n");
    const struct {
        const char* what;
        std::vector<std::string> strace;
        std::string output;
    } cases[] = {
        // Not "absent": an I/O error must not drop the resource silently.
        {"opening SOUND.0", {"-P", "SOUND.0", "-e", "trace=openat", "-e", "inject=openat:error=EIO"}, read_failed},
        {"opening SOUND.0, too many files",
         {"-P", "SOUND.0", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE"},
         read_failed},
        // An output is a link (VIEWDIR), so each input is looked at first:
        // is it one of the outputs?
        {"looking at SOUND.0 before anything is made",
         {"-P", "SOUND.0", "-e", "trace=newfstatat,fstat,statx", "-e",
          "inject=newfstatat,fstat,statx:error=EIO:when=1"},
         model::banner() + "Error.\nCould not read data from file.\n"},
        {"learning the size of SOUND.0",
         {"-P", "SOUND.0", "-e", "trace=newfstatat,fstat,statx", "-e",
          "inject=newfstatat,fstat,statx:error=EIO:when=2"},
         read_failed},
        {"reading SOUND.0", {"-P", "SOUND.0", "-e", "trace=readv", "-e", "inject=readv:error=EIO"}, read_failed},
        {"closing SOUND.0", {"-P", "SOUND.0", "-e", "trace=close", "-e", "inject=close:error=EIO"}, read_failed},
        {"reading the directory",
         {"-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO"},
         model::banner() + "Error.\nCould not read the directory.\n"},
        {"setting up the signal handlers",
         {"-e", "trace=rt_sigaction", "-e", "inject=rt_sigaction:error=EINVAL"},
         model::banner() + "Error.\nCould not set up signal handling.\n"},
        {"locking the directory",
         {"-e", "trace=flock", "-e", "inject=flock:error=EIO"},
         model::banner() + "Error.\nCould not lock the directory.\n"},
        // (Without the swap, the first rename puts the record of the moves
        // in place here; sub/'s goes through that folder, a renameat.)
        {"moving PICDIR into place",
         {"-e", std::string("trace=") + move_ways().front().move_call, "-e",
          std::string("inject=") + move_ways().front().move_call +
              (TOOL_SWAPS_IN_ONE_STEP ? ":error=EIO:when=3" : ":error=EIO:when=4")},
         model::failed_output(3, "Error.\nCould not write data to PICDIR.\n")},
        {"writing VOL.0",
         {"-e", "trace=write", "-e", "inject=write:error=ENOSPC:when=5"},
         model::failed_output(3, "Error.\nCould not write data to VOL.0.\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::ScratchDir dir;
        prepare(dir);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.prefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
        options.prefix.insert(options.prefix.end(), c.strace.begin(), c.strace.end());
        const RunResult result = harness::run_tool(dir.path, options);
        EXPECT_EQ(result.out, c.output);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

}  // namespace

namespace {

// The extraction of tessvane-unglue, failed and signalled at each of its
// calls: it ends with its failure and every file as it was, or by the
// signal with every file as it was or, during the moves, all in place.
const model::Resources UNGLUE_RESOURCES{{0, {{0, "abc"}, {3, std::string(3000, 's')}}}, {2, {{9, ""}}}};

// A packed set of UNGLUE_RESOURCES, with the resource files gone.
void prepare_packed(const harness::ScratchDir& dir) {
    for (const auto& [kind, numbers] : UNGLUE_RESOURCES) {
        for (const auto& [number, content] : numbers) {
            harness::write_file(dir.at(std::string(model::KINDS[kind].base) + "." + std::to_string(number)), content);
        }
    }
    ASSERT_EQ(harness::run_tool(dir.path).exit_code, 0);
    for (const auto& [kind, numbers] : UNGLUE_RESOURCES) {
        for (const auto& entry : numbers) {
            unlink(dir.at(std::string(model::KINDS[kind].base) + "." + std::to_string(entry.first)).c_str());
        }
    }
}

// The directory after a complete extraction into "out".
Snapshot extracted(const Snapshot& before) {
    Snapshot expected = before;
    const mode_t mask = umask(0);
    umask(mask);
    if (expected.count("out") == 0) {
        expected["out"] = harness::EntryState{'d', 0777 & ~mask, geteuid(), getegid(), ""};
    }
    for (const auto& [kind, numbers] : UNGLUE_RESOURCES) {
        for (const auto& [number, content] : numbers) {
            const std::string name = std::string("out/") + model::KINDS[kind].base + "." + std::to_string(number);
            expected[name] = harness::EntryState{'f', 0666 & ~mask, geteuid(), getegid(), content};
        }
    }
    return expected;
}

// The one ending of a fault in an extraction, read off the call it hits.
struct ExtractionEnding {
    bool completes = false;    // exit 0 with every file extracted
    bool may_run_out = false;  // memory: completes, or fails with nothing changed
    bool warns = false;        // completes, naming the empty staging folder that would not go
    std::string not_removed;   // completes, naming this record or flag, which stays with the flags
};

// Extracts into "out" under `prefix` and checks that the run ended as
// `ending` says; `signal_number` is 0 for an injected failure.
void extract_and_check(const std::string& what, const std::vector<std::string>& prefix, int signal_number,
                       bool target_exists, const ExtractionEnding& ending) {
    SCOPED_TRACE(what);
    harness::ScratchDir dir;
    prepare_packed(dir);
    if (target_exists) {
        ASSERT_EQ(mkdir(dir.at("out").c_str(), 0750), 0);
    }
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.prefix = prefix;
    options.tool = harness::unglue_path();
    options.arguments = {"-d", "out"};
    const RunResult result = harness::run_tool(dir.path, options);
    const Snapshot after = harness::snapshot(dir.path);
    if (ending.may_run_out && result.exit_code == 1) {
        EXPECT_EQ(result.err, "tessvane-unglue: out of memory\n");
        EXPECT_EQ(harness::describe_difference(before, after), "");
        return;
    }
    if (!ending.completes) {
        if (signal_number != 0) {
            EXPECT_EQ(result.signal, signal_number) << "exit " << result.exit_code << ": " << result.err;
        } else {
            EXPECT_EQ(result.exit_code, 1) << result.out;
            EXPECT_EQ(result.err.rfind("tessvane-unglue: ", 0), 0U) << result.err;
            EXPECT_EQ(result.err.find(".tessvane-"), std::string::npos) << result.err;
        }
        EXPECT_EQ(harness::describe_difference(before, after), "");
        return;
    }
    ASSERT_EQ(result.exit_code, 0) << "signal " << result.signal << ": " << result.out << result.err;
    if (!ending.not_removed.empty()) {
        EXPECT_EQ(result.err, "tessvane-unglue: warning: could not remove " + ending.not_removed + "\n");
        Snapshot left = after;
        EXPECT_EQ(left.erase(ending.not_removed), 1U);
        // The flag stays beside what stays.
        left.erase(ending.not_removed.substr(0, ending.not_removed.rfind('/') + 1) + ".tessvane-begun");
        EXPECT_EQ(harness::describe_difference(extracted(before), left), "");
        return;
    }
    if (!ending.warns) {
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(harness::describe_difference(extracted(before), after), "");
        return;
    }
    // Every file placed, and the empty staging folder that would not go,
    // named on standard error.
    Snapshot left = after;
    std::string kept;
    for (const auto& [name, state] : after) {
        if (name.rfind(".tessvane-", 0) == 0 && state.type == 'd') {
            kept = name;
        }
    }
    EXPECT_EQ(result.err, "tessvane-unglue: warning: could not remove the empty directory " + kept + "\n");
    left.erase(kept);
    EXPECT_EQ(harness::describe_difference(extracted(before), left), "");
}

// The ending of a failure or signal at each call of an extraction: before
// the point of no return (the last move of a file or of the new folder to
// its final name) a failure ends the run with its reason and a signal by
// that signal, with nothing changed; at or after it, the run completes.
std::vector<ExtractionEnding> extraction_endings(const CallCounts& counts, bool signal) {
    const auto& lines = counts.from_main_lines;
    std::size_t last_move = lines.size();
    // Each call as the plain call it stands for.
    std::vector<std::string> calls;
    for (const auto& [traced, line] : lines) {
        calls.push_back(trace::plain_call(traced, line));
    }
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& call = calls[at];
        if ((call == "renameat2" || call == "rename" || call == "link") &&
            second_quoted(lines[at].second).find(".tessvane-") == std::string::npos) {
            last_move = at;
        }
    }
    // A move by a hard link ends with the removal of the staged name; the
    // folders synced after it fail the run if they fail.
    std::size_t no_return = last_move;
    if (last_move < lines.size() && calls[last_move] == "link") {
        while (no_return < lines.size() && calls[no_return] != "unlink") {
            ++no_return;
        }
    }
    for (std::size_t at = no_return; at < lines.size(); ++at) {
        if (lines[at].first == "fsync") {
            no_return = at + 1;  // and the close after it
        }
    }
    std::vector<ExtractionEnding> endings;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string& call = calls[at];
        const std::string& line = lines[at].second;
        ExtractionEnding ending;
        if (signal) {
            ending.completes = at >= last_move;
        } else if (call == "brk" || call == "mmap" || call == "munmap" || call == "mremap") {
            ending.may_run_out = true;
            ending.completes = true;
        } else if (((call == "write" || call == "newfstatat") && line.find("(1,") != std::string::npos) ||
                   call == "ioctl" || call == "getpid") {
            ending.completes = true;  // the report and its stream, or not a console, or a name's number
        } else if (at > no_return) {
            ending.completes = true;
            ending.warns = call == "rmdir";  // the emptied staging folder
            if (call == "unlink" && (quoted(line).find(".tessvane-intent") != std::string::npos ||
                                     quoted(line).find(".tessvane-begun") != std::string::npos)) {
                ending.not_removed = quoted(line);  // named, and the flags stay beside it
            }
        }
        endings.push_back(ending);
    }
    return endings;
}

// Memory refused at each request of an extraction, from it on and it
// alone, into a new folder and over an existing one's files: the run
// either completes, every file in place, or says "out of memory" with
// nothing changed. Once a file has moved into place nothing allocates, so
// a run whose files are in place always succeeds.
TEST(UnglueFaultSweep, RunningOutOfMemoryChangesNothingOrCompletes) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "-o over an existing folder's files" : "into a new folder");
        const auto setup = [&](const harness::ScratchDir& dir) {
            prepare_packed(dir);
            if (replacing) {
                ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
                harness::write_file(dir.at("out/SOUND.0"), "earlier sound");
            }
        };
        RunOptions options;
        options.tool = DYNAMIC_READER_PATH;
        options.arguments = {"-d", "out"};
        if (replacing) {
            options.arguments.emplace_back("-o");
        }
        const harness::ScratchDir logs;
        std::size_t requests = 0;
        std::string complete_out;
        {
            harness::ScratchDir dir;
            setup(dir);
            RunOptions counting = options;
            counting.environment = {{"LD_PRELOAD", FAIL_MALLOC_PATH}, {"TESSVANE_COUNT_MALLOC", logs.at("count")}};
            const RunResult result = harness::run_tool(dir.path, counting);
            ASSERT_EQ(result.exit_code, 0) << result.err;
            complete_out = result.out;
            std::istringstream counted(harness::read_file(logs.at("count")));
            counted >> requests;
        }
        ASSERT_GT(requests, 10U);
        std::size_t failures = 0;
        for (const char* setting : {"TESSVANE_FAIL_MALLOC_FROM", "TESSVANE_FAIL_MALLOC_ONLY"}) {
            for (std::size_t nth = 1; nth <= requests + 1; ++nth) {
                SCOPED_TRACE(std::string(setting) + "=" + std::to_string(nth));
                harness::ScratchDir dir;
                setup(dir);
                const Snapshot before = harness::snapshot(dir.path);
                RunOptions refused = options;
                refused.environment = {{"LD_PRELOAD", FAIL_MALLOC_PATH}, {setting, std::to_string(nth)}};
                const RunResult result = harness::run_tool(dir.path, refused);
                const Snapshot after = harness::snapshot(dir.path);
                if (result.exit_code == 0) {
                    EXPECT_EQ(result.out, complete_out);
                    EXPECT_EQ(result.err, "");
                    EXPECT_EQ(harness::describe_difference(extracted(before), after), "");
                    continue;
                }
                ++failures;
                EXPECT_EQ(result.exit_code, 1) << "signal " << result.signal;
                EXPECT_EQ(complete_out.rfind(result.out, 0), 0U) << "not the progress so far:\n" << result.out;
                EXPECT_EQ(result.err, "tessvane-unglue: out of memory\n");
                EXPECT_EQ(harness::describe_difference(before, after), "");
            }
        }
        EXPECT_GT(failures, 0U) << "no refused request was ever noticed";
    }
}

TEST(UnglueFaultSweep, EveryFailedCallAndSignalGivesItsOneEnding) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    // A new target is staged whole and moved in one step; an existing one
    // gets each file staged beside its final name.
    for (const bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "into an existing directory" : "into a new directory");
        const harness::ScratchDir logs;
        RunOptions options;
        options.prefix = strace_injecting(logs.at("calls.log"), {});
        options.tool = harness::unglue_path();
        options.arguments = {"-d", "out"};
        const auto setup = [&](const harness::ScratchDir& dir) {
            prepare_packed(dir);
            if (target_exists) {
                mkdir(dir.at("out").c_str(), 0750);
            }
        };
        const CallCounts counts = count_calls(setup, options, logs.at("calls.log"));
        // Without the swap, a new folder is moved by a plain rename, and
        // files into an existing one by a hard link, through that folder.
        ASSERT_GT(counts.from_main.count(TOOL_SWAPS_IN_ONE_STEP ? "renameat2"
                                         : target_exists        ? "linkat"
                                                                : "rename"),
                  0U);
        const struct {
            const char* name;
            int number;
        } signals[] = {{"", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}};
        for (const auto& signal : signals) {
            const std::vector<ExtractionEnding> endings = extraction_endings(counts, signal.number != 0);
            std::map<std::string, int> seen = counts.before_main;
            for (std::size_t at = 0; at < counts.from_main_lines.size(); ++at) {
                const auto& [call, line] = counts.from_main_lines[at];
                const int nth = ++seen[call];
                if (call == "exit_group") {
                    continue;
                }
                const std::string fault =
                    signal.number == 0 ? injected_failure(call) : "signal=" + std::string(signal.name);
                const std::string injection = call + ":" + fault + ":when=" + std::to_string(nth);
                extract_and_check((signal.number == 0 ? "failure" : signal.name) + std::string(" at ") + line,
                                  strace_injecting("/dev/null", {injection}), signal.number, target_exists,
                                  endings[at]);
            }
        }
    }
}

}  // namespace

namespace {

// Two runs start in a fresh folder; the second waits for the first's lock,
// and meanwhile the first puts its VOL.0 in place. The second looks at the
// outputs only once it holds the lock, so it keeps that VOL.0 and puts it
// back when its own move of SNDDIR fails.
TEST(FaultSweep, ARunThatWaitedForTheLockKeepsWhatTheFirstRunPlaced) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    harness::write_file(dir.at("SOUND.0"), "the second run's sound");
    const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunOptions options;
    // SNDDIR's move: the first plain rename where VOL.0 is swapped in one
    // step, the second where VOL.0 is kept by a link and then moved over.
    // (The first rename puts the record of the moves in place.)
    options.prefix =
        strace_injecting("/dev/null", {TOOL_SWAPS_IN_ONE_STEP ? "rename:error=EIO:when=2" : "rename:error=EIO:when=3"});
    RunResult result;
    std::thread second([&] { result = harness::run_tool(dir.path, options); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The first run's VOL.0, in place while the second waits.
    harness::write_file(dir.at("VOL.0"), "the first run's volume");
    const Snapshot before = harness::snapshot(dir.path);
    ASSERT_EQ(flock(held, LOCK_UN), 0);
    close(held);
    second.join();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, model::failed_output(3, "Error.\nCould not write data to SNDDIR.\n"));
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

}  // namespace

namespace {

// A set file that cannot be closed after it was read cannot be trusted:
// the test says so.
TEST(UnglueFaultSweep, ASetFileThatFailsToCloseIsAnError) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare_packed(dir);
    RunOptions options;
    options.prefix = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-P",
                      dir.at("VOL.0"),
                      "-e",
                      "trace=close",
                      "-e",
                      "inject=close:error=EIO"};
    options.tool = harness::unglue_path();
    options.arguments = {"-t"};
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out,
              "VOL.0 cannot be read: Input/output error; SNDDIR entry 0, SNDDIR entry 3 and VIEWDIR entry 9 need it.\n"
              "1 error in VOL.0 and its directory files.\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace

namespace {

// An extraction with -o over an earlier one whose second move fails: the
// first file is put back too, and every file is as it was.
TEST(UnglueFaultSweep, AReplacingExtractionThatFailsMidwayPutsEveryFileBack) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare_packed(dir);
    ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
    for (const char* name : {"SOUND.0", "SOUND.3", "VIEW.9"}) {
        harness::write_file(dir.at(std::string("out/") + name), std::string("earlier ") + name);
    }
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.tool = harness::unglue_path();
    options.arguments = {"-d", "out", "-o"};
    // The second file's move: a swap where the system has one, else the
    // move over the earlier file, which is kept by a hard link (after the
    // rename that puts the record of the moves in place), each through the
    // opened out/.
    options.prefix = strace_injecting(
        "/dev/null", {TOOL_SWAPS_IN_ONE_STEP ? "renameat2:error=EIO:when=2" : "renameat:error=EIO:when=3"});
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "tessvane-unglue: cannot move a file into place as out/SOUND.3: Input/output error\n"
              "tessvane-unglue: nothing was extracted\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

// Two faults in one extraction: SOUND.3 cannot be moved into place, and
// then SOUND.0's earlier file cannot be put back. The run names the kept
// copy, as the gluer does, and the next run puts it back.
TEST(UnglueFaultSweep, AFailedUndoNamesTheKeptCopy) {
    if (const std::string why = harness::missing_tools({"strace"}, "strace"); !why.empty()) GTEST_SKIP() << why;
    harness::ScratchDir dir;
    prepare_packed(dir);
    ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
    for (const char* name : {"SOUND.0", "SOUND.3", "VIEW.9"}) {
        harness::write_file(dir.at(std::string("out/") + name), std::string("earlier ") + name);
    }
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.tool = harness::unglue_path();
    options.arguments = {"-d", "out", "-o"};
    // The second move, and the rename that undoes the first (after the
    // rename that puts the record of the moves in place), each through
    // the opened out/.
    options.prefix = TOOL_SWAPS_IN_ONE_STEP
                         ? strace_injecting("/dev/null", {"renameat2:error=EIO:when=2", "renameat:error=EIO:when=2"})
                         : strace_injecting("/dev/null", {"renameat:error=EIO:when=3..4"});
    const RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 1);
    const std::string opening =
        "tessvane-unglue: cannot move a file into place as out/SOUND.3: Input/output error\n"
        "tessvane-unglue: the earlier out/SOUND.0 is kept as ";
    ASSERT_EQ(result.err.rfind(opening, 0), 0U) << result.err;
    const std::string closing =
        "\ntessvane-unglue: some earlier files are not back at their names (see above); the "
        "next run there puts them back\n";
    ASSERT_GT(result.err.size(), opening.size() + closing.size());
    EXPECT_EQ(result.err.substr(result.err.size() - closing.size()), closing);
    const std::string kept = result.err.substr(opening.size(), result.err.size() - opening.size() - closing.size());
    ASSERT_EQ(kept.rfind("out/.tessvane-", 0), 0U) << kept;

    // out/SOUND.0 holds the new bytes, the kept copy the earlier file; the
    // flag and the record stay for the next run; nothing else changed.
    Snapshot expected = before;
    expected[kept] = before.at("out/SOUND.0");
    Snapshot after = harness::snapshot(dir.path);
    expected["out/SOUND.0"] = after.at("out/SOUND.0");
    EXPECT_NE(after.at("out/SOUND.0").content, before.at("out/SOUND.0").content);
    for (const char* name : {"out/.tessvane-begun", "out/.tessvane-intent"}) {
        EXPECT_EQ(after.erase(name), 1U) << name;
    }
    EXPECT_EQ(harness::describe_difference(expected, after), "");

    RunOptions next;
    next.tool = harness::unglue_path();
    // The next extraction into out puts the earlier file back first, and
    // then refuses, since the files stand there.
    next.arguments = {"-d", "out"};
    const RunResult refused = harness::run_tool(dir.path, next);
    EXPECT_EQ(refused.err,
              "tessvane-unglue: a run that was stopped had begun to replace 3 files in out; the earlier files are "
              "back.\n"
              "tessvane-unglue: out/SOUND.0 exists\ntessvane-unglue: out/SOUND.3 exists\ntessvane-unglue: out/VIEW.9 "
              "exists\ntessvane-unglue: nothing is extracted over these 3 files (-o replaces them, -n keeps them)\n");
    EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
}

}  // namespace
