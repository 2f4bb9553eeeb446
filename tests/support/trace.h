// The tool's system calls as strace sees them: a prefix that injects
// faults or signals into chosen calls, and the calls of one run, counted
// and in order, so that a test can hit each of them in turn.
#ifndef TESSVANE_TESTS_SUPPORT_TRACE_H
#define TESSVANE_TESTS_SUPPORT_TRACE_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace trace {

// strace, logging to `log`, with each of `injections` (such as
// "write:error=ENOSPC:when=3") and tracing only the calls they name.
std::vector<std::string> strace_injecting(const std::string& log, const std::vector<std::string>& injections);

// The system calls the tool makes once main() has begun: how often each
// is made before that point, and from it on.
struct CallCounts {
    std::map<std::string, int> before_main;
    std::map<std::string, int> from_main;
    // Each call and its traced line, in order; a name in a folder the run
    // opened shown as AT_FDCWD and the path through that folder
    // ("unlinkat(AT_FDCWD, \"sub/x\", 0)" for "unlinkat(5, \"x\", 0)").
    std::vector<std::pair<std::string, std::string>> from_main_lines;
};

// The plain call that a call through an opened folder stands for
// ("unlinkat" is "unlink", or "rmdir" where it removes a folder;
// "renameat" is "rename"), so that one rule reads both forms; any other
// call as it is.
std::string plain_call(const std::string& call, const std::string& line);

// Counts the calls of one run, in a directory made by `setup`, started as
// `options` say under the strace of their prefix, which logs to `log`.
CallCounts count_calls(const std::function<void(const harness::ScratchDir&)>& setup, harness::RunOptions options,
                       const std::string& log);

// The first quoted text of a traced line.
std::string quoted(const std::string& line);

// The second quoted text of a traced line: the new name of a move.
std::string second_quoted(const std::string& line);

}  // namespace trace

#endif  // TESSVANE_TESTS_SUPPORT_TRACE_H
