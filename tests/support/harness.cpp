#include "support/harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness {

namespace {

// The user that unprivileged runs switch to.
constexpr const char* NOBODY_ID = "65534";

std::string environment_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// In a child: runs `command` in place of this process, or ends it with 127.
[[noreturn]] void exec_command(std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads a pipe to its end and closes it.
std::string drain(int fd) {
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

void remove_tree(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* directory = opendir(path.c_str())) {
            while (const dirent* entry = readdir(directory)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    remove_tree(path + "/" + name);
                }
            }
            closedir(directory);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void snapshot_into(const std::string& root, const std::string& relative, Snapshot& out) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        throw std::runtime_error("cannot list " + path);
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(directory);
    for (const std::string& name : names) {
        const std::string key = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + key;
        struct stat status {};
        if (lstat(full.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat " + full);
        }
        EntryState state;
        state.mode = status.st_mode & 07777;
        state.owner = status.st_uid;
        state.group = status.st_gid;
        if (S_ISREG(status.st_mode)) {
            state.type = 'f';
            state.content = read_file(full);
        } else if (S_ISDIR(status.st_mode)) {
            state.type = 'd';
        } else if (S_ISLNK(status.st_mode)) {
            state.type = 'l';
            char target[4096];
            const ssize_t length = readlink(full.c_str(), target, sizeof target);
            state.content.assign(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (S_ISFIFO(status.st_mode)) {
            state.type = 'p';
        }
        out[key] = state;
        if (state.type == 'd') {
            snapshot_into(root, key, out);
        }
    }
}

std::string describe(const EntryState& state) {
    std::ostringstream text;
    text << state.type << " mode " << std::oct << state.mode << std::dec << " owner " << state.owner << ":"
         << state.group << " " << state.content.size() << " bytes";
    return text.str();
}

// A copy of `tool` that the unprivileged user can reach, wherever the
// build lives (a checkout under /root may be out of its reach); removed
// when the tests end.
struct ToolCopy {
    std::string folder;
    std::string path;
    explicit ToolCopy(const std::string& tool) {
        folder = make_scratch_folder("tessvane-tool");
        if (chmod(folder.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make a folder for the tool's copy");
        }
        path = folder + "/" + tool.substr(tool.rfind('/') + 1);
        write_file(path, read_file(tool));
        if (chmod(path.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot make the tool's copy executable");
        }
    }
    ~ToolCopy() {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    ToolCopy(const ToolCopy&) = delete;
    ToolCopy& operator=(const ToolCopy&) = delete;
};

std::string reachable_tool_copy(const std::string& tool) {
    static std::map<std::string, std::unique_ptr<ToolCopy>> copies;
    std::unique_ptr<ToolCopy>& copy = copies[tool];
    if (copy == nullptr) {
        copy = std::make_unique<ToolCopy>(tool);
    }
    return copy->path;
}

}  // namespace

std::string tool_path() {
    const std::string given = environment_or("TESSVANE_BIN", "");
    if (given.empty()) {
        // Once, rather than a failure in every case.
        std::fprintf(stderr,
                     "TESSVANE_BIN is not set: point it at the tessvane executable to test "
                     "(ctest sets it; under Wine, tests/run-under-wine.sh does)\n");
        std::exit(2);
    }
    return given;
}

std::string unglue_path() {
    const std::string given = environment_or("TESSVANE_UNGLUE_BIN", "");
    if (!given.empty()) {
        return given;
    }
    const std::string tool = tool_path();
    const std::size_t name = tool.rfind('/') == std::string::npos ? 0 : tool.rfind('/') + 1;
    const std::size_t dot = tool.find('.', name);
    const std::string extension = dot == std::string::npos ? "" : tool.substr(dot);
    return tool.substr(0, name) + "tessvane-unglue" + extension;
}

bool wait_for_lock_holder(const std::string& path, bool exclusive) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // A shared lock is refused only beside a writer; an exclusive one
        // beside anyone.
        const bool held = flock(fd, (exclusive ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);  // drops the probe's own lock, if it got one
        if (held) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string path_of_descriptor(long fd) {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), name, sizeof name - 1);
    return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool under_wine() { return !environment_or("TESSVANE_RUNNER", "").empty(); }

std::pair<std::string, std::string> no_leak_check() {
    return {"ASAN_OPTIONS", environment_or("ASAN_OPTIONS", "") + ":detect_leaks=0"};
}

std::string as_printed(const std::string& text) {
    if (!under_wine()) {
        return text;
    }
    std::string printed;
    for (const char letter : text) {
        if (letter == '\n') {
            printed += '\r';
        }
        printed += letter;
    }
    return printed;
}

bool in_ci() { return environment_or("CI", "") == "true"; }

std::string unprivileged_wine_home() { return environment_or("TESSVANE_WINE_UNPRIVILEGED_HOME", ""); }

// In a child about to run Wine as the unprivileged user: that user's prefix.
void use_unprivileged_wine_prefix() {
    const std::string home = unprivileged_wine_home();
    setenv("HOME", home.c_str(), 1);
    setenv("WINEPREFIX", (home + "/prefix").c_str(), 1);
}

RunResult run_tool(const std::string& directory, const RunOptions& options) {
    std::vector<std::string> command = options.prefix;
    if (options.unprivileged) {
        for (const char* part : {"setpriv", "--reuid", NOBODY_ID, "--regid", NOBODY_ID}) {
            command.emplace_back(part);
        }
        if (options.groups.empty()) {
            command.emplace_back("--clear-groups");
        } else {
            command.emplace_back("--groups");
            command.push_back(options.groups);
        }
        command.emplace_back("--");
    }
    const std::string runner = environment_or("TESSVANE_RUNNER", "");
    if (!runner.empty()) {
        command.push_back(runner);
    }
    const std::string tool = options.tool.empty() ? tool_path() : options.tool;
    command.push_back(options.unprivileged ? reachable_tool_copy(tool) : tool);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    if (!options.command.empty()) {
        command = options.command;
    }

    // Standard output and error go to files beside the scratch directory,
    // not to pipes: helpers that Wine starts keep inherited pipes open
    // long after the tool has ended.
    // Numbered, so that runs at once in one directory keep theirs apart.
    static std::atomic<unsigned> runs_made{0};
    const std::string run_number = std::to_string(++runs_made);
    const std::string out_path = directory + "." + run_number + ".stdout";
    const std::string err_path = directory + "." + run_number + ".stderr";
    // A file-size limit would cut a file short, so then standard output
    // goes to a pipe.
    const bool stdout_pipe = options.stdout_closed_pipe || options.file_size_limit >= 0;
    int out_pipe[2] = {-1, -1};
    if (stdout_pipe && pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.stdout_closed_pipe) {
        close(out_pipe[0]);  // before the child starts: its every write fails with EPIPE
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        const std::string stdout_target = options.stdout_path.empty() ? out_path : options.stdout_path;
        if (stdout_pipe && !options.stdout_closed_pipe) {
            close(out_pipe[0]);
        }
        const int out_fd = stdout_pipe ? out_pipe[1] : open(stdout_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0) {
            _exit(126);
        }
        close(out_fd);
        close(err_fd);
        if (options.unprivileged && under_wine()) {
            use_unprivileged_wine_prefix();
        }
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // A run ended by SIGQUIT must leave no core file among the outputs.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(SIGPIPE, SIG_DFL);
        exec_command(command);
    }
    RunResult result;
    if (stdout_pipe) {
        close(out_pipe[1]);
        if (!options.stdout_closed_pipe) {
            result.out = drain(out_pipe[0]);  // no Wine here: the pipe ends with the tool
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    if (!stdout_pipe && options.stdout_path.empty()) {
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

std::string make_scratch_folder(const std::string& stem) {
    std::string pattern = environment_or("TMPDIR", "/tmp") + ("/" + stem + "-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    return pattern;
}

ScratchDir::ScratchDir() : path(make_scratch_folder("tessvane-test")) {}

ScratchDir::~ScratchDir() { remove_tree(path); }

void write_file(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool EntryState::operator==(const EntryState& other) const {
    return type == other.type && mode == other.mode && owner == other.owner && group == other.group &&
           content == other.content;
}

std::string with_record_sum(const std::string& text) {
    std::uint64_t sum = 14695981039346656037ULL;  // FNV-1a, 64 bits
    for (const char byte : text) {
        sum = (sum ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
    }
    return text + "end " + std::to_string(sum) + "\n";
}

Snapshot snapshot(const std::string& directory) {
    Snapshot out;
    snapshot_into(directory, "", out);
    return out;
}

std::string describe_difference(const Snapshot& expected, const Snapshot& actual) {
    std::string text;
    for (const auto& [name, state] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            text += "missing: " + name + "\n";
        } else if (!(found->second == state)) {
            text += "changed: " + name + ": expected " + describe(state) + ", got " + describe(found->second) + "\n";
        }
    }
    for (const auto& [name, state] : actual) {
        if (expected.count(name) == 0) {
            text += "unexpected: " + name + " (" + describe(state) + ")\n";
        }
    }
    return text;
}

bool have_command(const std::string& name) {
    const std::string path = environment_or("PATH", "/usr/bin:/bin");
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, ':')) {
        if (access((part + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string missing_tools(const std::vector<std::string>& commands, const std::string& packages) {
    for (const std::string& command : commands) {
        if (!have_command(command)) {
            const std::string why = command + " is missing (Debian packages: " + packages + ")";
            if (in_ci()) {
                ADD_FAILURE() << why;
            }
            return why;
        }
    }
    return "";
}

}  // namespace harness

harness::WatchedFifo::WatchedFifo(const std::string& fifo_path) : path(fifo_path) {
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make the FIFO " + path);
    }
    writer = fork();
    if (writer == 0) {
        // Blocks until someone opens the FIFO for reading.
        const int fd = open(path.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
}

bool harness::WatchedFifo::opened() const {
    for (int wait = 0; wait < 20; ++wait) {
        int status = 0;
        if (waitpid(writer, &status, WNOHANG) == writer) {
            const_cast<WatchedFifo*>(this)->writer = -1;
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

harness::WatchedFifo::~WatchedFifo() {
    if (writer > 0) {
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
    }
}

harness::HeldOpen::HeldOpen(const std::string& folder, const std::string& name, const std::string& sharing,
                            bool unprivileged)
    : ready_(folder + ".ready") {
    const char* helper = std::getenv("TESSVANE_HOLD_OPEN_BIN");
    if (helper == nullptr) {
        throw std::runtime_error("run-under-wine.sh names the helper in TESSVANE_HOLD_OPEN_BIN");
    }
    unlink(ready_.c_str());
    const std::string ready_name = "../" + ready_.substr(ready_.rfind('/') + 1);
    holder_ = fork();
    if (holder_ == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        if (unprivileged) {
            use_unprivileged_wine_prefix();
            execlp("setpriv", "setpriv", "--reuid", NOBODY_ID, "--regid", NOBODY_ID, "--clear-groups", "--", "wine",
                   helper, name.c_str(), sharing.c_str(), ready_name.c_str(), "60", static_cast<char*>(nullptr));
        } else {
            execlp("wine", "wine", helper, name.c_str(), sharing.c_str(), ready_name.c_str(), "60",
                   static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    for (int waited = 0; waited < 600 && holder_ > 0; ++waited) {
        if (access(ready_.c_str(), F_OK) == 0) {
            held_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

harness::HeldOpen::~HeldOpen() {
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        int status = 0;
        waitpid(holder_, &status, 0);
    }
    unlink(ready_.c_str());
}

harness::RunResult harness::interrupted(const std::string& directory, std::vector<std::string> command,
                                        std::chrono::milliseconds delay) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(out[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(out[0]);
        exec_command(command);
    }
    close(out[1]);
    std::this_thread::sleep_for(delay);
    kill(child, SIGINT);
    RunResult result;
    result.out = drain(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

harness::RunResult harness::signalled_when(const std::string& directory, std::vector<std::string> command, int signal,
                                           const std::function<bool()>& ready) {
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        exec_command(command);
    }
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ready()) {
            kill(child, signal);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}
