#include "support/trace.h"

#include <algorithm>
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
