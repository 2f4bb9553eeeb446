#include "support/trace.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

namespace trace {

std::vector<std::string> strace_injecting(const std::string& log, const std::vector<std::string>& injections) {
    std::vector<std::string> prefix{"strace", "-f", "-qq", "-o", log};
    std::string traced;
    for (const std::string& injection : injections) {
        prefix.insert(prefix.end(), {"-e", "inject=" + injection});
        traced += (traced.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
    }
    if (!traced.empty()) {
        prefix.insert(prefix.end(), {"-e", "trace=" + traced});
    }
    return prefix;
}

namespace {

// `line` with each name in one of `folders` (descriptor, path) shown by
// its path from the working folder.
std::string through_folders(const std::string& line, const std::map<int, std::string>& folders) {
    std::string shown = line;
    for (std::size_t at = shown.find('('); at != std::string::npos && at < shown.size();) {
        std::size_t digits = at + 1;
        while (digits < shown.size() && shown[digits] == ' ') {
            ++digits;
        }
        std::size_t end = digits;
        while (end < shown.size() && std::isdigit(static_cast<unsigned char>(shown[end])) != 0) {
            ++end;
        }
        const bool named = end > digits && shown.compare(end, 3, ", \"") == 0;
        const auto folder = named ? folders.find(std::stoi(shown.substr(digits, end - digits))) : folders.end();
        const std::size_t name_at = end + 3;
        const std::size_t name_end = named ? shown.find('"', name_at) : name_at;
        // An empty name is the descriptor itself (fstat): left as it is.
        if (folder != folders.end() && name_end > name_at) {
            const std::string name = shown.substr(name_at, name_end - name_at);
            const std::string path = name == "." ? folder->second : folder->second + "/" + name;
            shown.replace(digits, name_end - digits, "AT_FDCWD, \"" + path);
            end = digits + 11 + path.size();
        }
        at = shown.find(", ", end);
        if (at != std::string::npos) {
            ++at;  // the next argument starts after ", "
        }
    }
    return shown;
}

}  // namespace

std::string plain_call(const std::string& call, const std::string& line) {
    if (call == "unlinkat") {
        return line.find("AT_REMOVEDIR") != std::string::npos ? "rmdir" : "unlink";
    }
    const std::map<std::string, std::string> plain{
        {"faccessat", "access"}, {"faccessat2", "access"}, {"readlinkat", "readlink"}, {"linkat", "link"},
        {"renameat", "rename"},  {"mkdirat", "mkdir"},     {"statx", "newfstatat"}};
    const auto found = plain.find(call);
    return found == plain.end() ? call : found->second;
}

CallCounts count_calls(const std::function<void(const harness::ScratchDir&)>& setup, harness::RunOptions options,
                       const std::string& log) {
    harness::ScratchDir dir;
    setup(dir);
    // Every call is needed here, not only the injected ones.
    const auto trace = std::find_if(options.prefix.begin(), options.prefix.end(),
                                    [](const std::string& part) { return part.rfind("trace=", 0) == 0; });
    if (trace != options.prefix.end()) {
        options.prefix.erase(trace - 1, trace + 1);
    }
    const harness::RunResult result = harness::run_tool(dir.path, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    CallCounts counts;
    bool in_main = false;
    std::map<int, std::string> folders;  // open folders, by descriptor
    std::istringstream lines(harness::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid;
        std::string call;
        words >> pid >> call;
        const std::size_t paren = call.find('(');
        if (paren == std::string::npos || call[0] == '-' || call[0] == '+' || call[0] == '<') {
            continue;
        }
        call.resize(paren);
        line = through_folders(line, folders);
        const std::size_t equals = line.rfind(" = ");
        const int result = equals == std::string::npos ? -1 : std::atoi(line.c_str() + equals + 3);
        if (call == "openat" && line.find("O_DIRECTORY") != std::string::npos && result >= 0) {
            folders[result] = trace::quoted(line);
        } else if (call == "close") {
            folders.erase(std::atoi(line.c_str() + line.find('(') + 1));
        }
        // The handlers are the first thing the tool's own code sets up.
        in_main = in_main || line.find("rt_sigaction(SIGINT") != std::string::npos;
        ++(in_main ? counts.from_main : counts.before_main)[call];
        if (in_main) {
            counts.from_main_lines.emplace_back(call, line);
        }
    }
    return counts;
}

std::string quoted(const std::string& line) {
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

std::string second_quoted(const std::string& line) {
    const std::size_t first_close = line.find('"', line.find('"') + 1);
    return first_close == std::string::npos ? std::string() : quoted(line.substr(first_close + 1));
}

}  // namespace trace
