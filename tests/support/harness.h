// Runs the real tool in a scratch directory and captures what it did:
// its standard output and error, its exit status or signal, and every file
// left in the directory.
#ifndef TESSVANE_TESTS_SUPPORT_HARNESS_H
#define TESSVANE_TESTS_SUPPORT_HARNESS_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Skips a test that runs the tool as an unprivileged user (through
// setpriv) where that cannot be done: under Wine, without root or setpriv;
// in CI, which runs as root, not being root fails it.
#define NEEDS_UNPRIVILEGED_USER()                                                                 \
    do {                                                                                          \
        if (harness::under_wine()) GTEST_SKIP() << "Wine refuses a prefix owned by another user"; \
        if (geteuid() != 0 && harness::in_ci()) FAIL() << "CI runs as root";                      \
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to switch users";                        \
        const std::string why = harness::missing_tools({"setpriv"}, "util-linux");                \
        if (!why.empty()) GTEST_SKIP() << why;                                                    \
    } while (0)

// Skips a Wine test that runs the tool as the unprivileged user, in a
// prefix of that user's own (made by run-under-wine.sh as root), where
// there is none; in CI, which has one, its absence fails the test.
#define NEEDS_UNPRIVILEGED_USER_UNDER_WINE()                                                                      \
    do {                                                                                                          \
        if (!harness::under_wine()) GTEST_SKIP() << "a matter of Windows, tested under Wine";                     \
        if (harness::unprivileged_wine_home().empty() && harness::in_ci()) FAIL() << "CI runs as root";           \
        if (harness::unprivileged_wine_home().empty()) GTEST_SKIP() << "no Wine prefix of the unprivileged user"; \
    } while (0)

// Either of the two above, for a test that runs as the unprivileged user
// natively and under Wine.
#define NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM() \
    do {                                           \
        if (harness::under_wine()) {               \
            NEEDS_UNPRIVILEGED_USER_UNDER_WINE();  \
        } else {                                   \
            NEEDS_UNPRIVILEGED_USER();             \
        }                                          \
    } while (0)

namespace harness {

// The home of the unprivileged user's Wine prefix ("prefix" in it), made by
// run-under-wine.sh when it runs as root; empty when there is none.
std::string unprivileged_wine_home();

// In a child about to run Wine as the unprivileged user: that user's
// prefix, in HOME and WINEPREFIX.
void use_unprivileged_wine_prefix();

// How to start the tool.
struct RunOptions {
    std::vector<std::string> arguments;                            // passed after the program
    std::vector<std::string> prefix;                               // a command the tool runs under (strace ...)
    std::vector<std::string> command;                              // run this instead, when it starts the tool itself
    std::string tool;                                              // this build of the tool instead of tool_path()
    std::vector<std::pair<std::string, std::string>> environment;  // added to the child's
    bool unprivileged = false;                                     // run as nobody, through setpriv
    std::string groups;                                            // ... with these groups besides ("4242,4343")
    long long file_size_limit = -1;                                // RLIMIT_FSIZE in the child
    bool stdout_closed_pipe = false;                               // stdout is a pipe nobody reads
    std::string stdout_path;                                       // stdout goes to this file
};

struct RunResult {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// The tool's path (TESSVANE_BIN) and, under Wine, the runner (TESSVANE_RUNNER).
std::string tool_path();

// The reader's path: TESSVANE_UNGLUE_BIN, else beside the tool, with the
// tool's extension ("build/tessvane-unglue", "tessvane-unglue.exe").
std::string unglue_path();
bool under_wine();

// The path that the open descriptor `fd` of this process names now (Linux's
// /proc/self/fd); empty if it cannot be read.
std::string path_of_descriptor(long fd);

// Waits, up to 20 seconds, until another process holds the lock of the
// folder `path` (flock): a writer's when `exclusive`, else anyone's. False
// if none came. For tests that start a run only once another is inside
// its lock, however slowly that one starts.
bool wait_for_lock_holder(const std::string& path, bool exclusive);

// An environment entry for a run under a tracer: a sanitized build's leak
// check cannot work under ptrace, and would end the run by SIGABRT.
std::pair<std::string, std::string> no_leak_check();

// Stdout of a run with `text` as the tool prints it: with CR LF under Wine.
std::string as_printed(const std::string& text);

// True in CI, where a missing test tool is a failure, not a skip.
bool in_ci();

RunResult run_tool(const std::string& directory, const RunOptions& options = {});

// A fresh directory that is removed again when the object goes.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string at(const std::string& name) const { return path + "/" + name; }
};

// A new empty folder in the place of a test's folder `path` for as long as
// it lives: one row of a table gets a folder of its own, which goes with
// it, and `path` is the test's folder again.
class FolderInPlace {
public:
    explicit FolderInPlace(std::string& path) : path_(path) { std::swap(path_, row_.path); }
    ~FolderInPlace() { std::swap(path_, row_.path); }
    FolderInPlace(const FolderInPlace&) = delete;
    FolderInPlace& operator=(const FolderInPlace&) = delete;

private:
    std::string& path_;
    ScratchDir row_;
};

// Under Wine: another Windows program (the hold_open helper) that holds
// `name` in `folder` open with `sharing` (letters r, w, d; m maps it; a
// folder is opened to list it, or with a, to add files) for as long as
// this lives, run as the unprivileged user if asked (sharing is seen
// within one user's Wine only). held() says whether it does.
class HeldOpen {
public:
    HeldOpen(const std::string& folder, const std::string& name, const std::string& sharing, bool unprivileged = false);
    ~HeldOpen();
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool held() const { return held_; }

private:
    std::string ready_;  // made by the helper once it holds the file
    int holder_ = -1;
    bool held_ = false;
};

// Writes a file with `content`, creating or truncating it.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// Everything that tells one state of a directory entry from another.
struct EntryState {
    char type = '?';  // f file, d directory, l link, p fifo
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    std::string content;  // file bytes, or the link's target
    bool operator==(const EntryState& other) const;
};

// Every entry below `directory`, by relative path.
using Snapshot = std::map<std::string, EntryState>;
Snapshot snapshot(const std::string& directory);

// An intent record's text closed by the line of its sum, as the tools
// close it (and as a forger could): for tests that write records by hand.
std::string with_record_sum(const std::string& text);

// A readable account of how two snapshots differ; empty when they match.
std::string describe_difference(const Snapshot& expected, const Snapshot& actual);

// Whether the command can be found on PATH.
bool have_command(const std::string& name);

// Empty when every command in `commands` is on PATH; else why the test
// cannot run ("strace is missing (Debian package strace)"). In CI, where
// every tool must be installed, a missing one is also a test failure. The
// caller skips on a non-empty answer.
std::string missing_tools(const std::vector<std::string>& commands, const std::string& packages);

// A new empty folder under TMPDIR (or /tmp) named `stem`-XXXXXX; throws
// if it cannot be made. The caller removes it.
std::string make_scratch_folder(const std::string& stem);

// Starts `command` in `directory`, sends it SIGINT after `delay` (under
// Wine: the console's Ctrl-C), and returns how it ended: its exit status
// (-1 if a signal ended it) and standard output.
RunResult interrupted(const std::string& directory, std::vector<std::string> command, std::chrono::milliseconds delay);

// Starts `command` in `directory`, sends it `signal` as soon as `ready`
// answers true (asked every tenth of a millisecond while it runs), and
// returns how it ended.
RunResult signalled_when(const std::string& directory, std::vector<std::string> command, int signal,
                         const std::function<bool()>& ready);

// A FIFO at `path` with a writer waiting for a reader: whoever opens it for
// reading releases the writer, so opened() tells whether anyone did.
struct WatchedFifo {
    std::string path;
    explicit WatchedFifo(const std::string& fifo_path);
    ~WatchedFifo();
    WatchedFifo(const WatchedFifo&) = delete;
    WatchedFifo& operator=(const WatchedFifo&) = delete;
    // Whether a reader has opened it so far (waits a moment for the writer).
    bool opened() const;

private:
    pid_t writer = -1;
};

}  // namespace harness

#endif  // TESSVANE_TESTS_SUPPORT_HARNESS_H
