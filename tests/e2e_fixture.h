// What the suites of tessvane share: the fixture that runs the real tool
// in scratch folders and the checks of a complete and of a failed run.
#ifndef TESSVANE_TESTS_E2E_FIXTURE_H
#define TESSVANE_TESTS_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/resource_model.h"
#include "support/volume_reader.h"
#include "tool_features.h"

namespace e2e_tests {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;
using model::bytes;

const char* const OUTPUT_NAMES[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

#define SKIP_UNDER_WINE(why)                            \
    do {                                                \
        if (harness::under_wine()) GTEST_SKIP() << why; \
    } while (0)

using model::filled;

// Whether a name in `folder` passes `wanted`: the names only, read while
// a run may be adding and removing them.
inline bool any_name(const std::string& folder, const std::function<bool(const std::string&)>& wanted) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        found = found || wanted(entry->d_name);
    }
    closedir(listing);
    return found;
}

class GlueRun : public ::testing::Test {
public:
    harness::ScratchDir dir;

    void put(const std::string& name, const std::string& content) { harness::write_file(dir.at(name), content); }

    RunResult run(const RunOptions& options = {}) { return harness::run_tool(dir.path, options); }

    // Writes the files of `resources` under their built names.
    void put_resources(const model::Resources& resources) {
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                put(std::string(model::KINDS[kind].base) + "." + std::to_string(number), content);
            }
        }
    }

    // A complete run: the nine lines, exit 0, nothing on standard error,
    // the five outputs exactly as `resources` make them, and every other
    // file as it was in `before`.
    void expect_complete(const RunResult& result, const Snapshot& before, const model::Resources& resources,
                         const std::string& err = "") {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(model::complete_output()));
        EXPECT_EQ(result.err, harness::as_printed(err));
        Snapshot expected = before;
        const Snapshot after = harness::snapshot(dir.path);
        for (const auto& [name, content] : model::expected_outputs(resources)) {
            const auto found = after.find(name);
            ASSERT_NE(found, after.end()) << name << " was not written";
            EXPECT_EQ(found->second.type, 'f') << name;
            EXPECT_TRUE(found->second.content == content) << name << " differs from what the resources make";
            expected[name] = found->second;
        }
        EXPECT_EQ(harness::describe_difference(expected, after), "");
    }

    // A failed run: exactly `output` on standard output and `err` on
    // standard error, exit 1, and every file in the directory as it was in
    // `before`. Last on standard error comes what stays: the earlier set,
    // or nothing written where there was none (unless the failure itself
    // says so, and `tells_what_stays` is false).
    void expect_failed(const RunResult& result, const Snapshot& before, const std::string& output,
                       const std::string& err = "", bool tells_what_stays = true) {
        const bool earlier = std::any_of(std::begin(OUTPUT_NAMES), std::end(OUTPUT_NAMES),
                                         [&](const char* name) { return before.count(name) != 0; });
        const std::string stays =
            std::string("tessvane: ") + (earlier ? "the earlier set is kept" : "nothing was written") + "\n";
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, harness::as_printed(output));
        EXPECT_EQ(result.err, harness::as_printed(err + (tells_what_stays ? stays : std::string())));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }

    // Leaves a complete earlier set in place, so that failures have
    // something to spoil.
    void put_earlier_set() {
        put_resources({{0, {{1, "old sound"}}}, {3, {{0, "old logic"}}}});
        ASSERT_EQ(run().exit_code, 0);
    }
};

}  // namespace e2e_tests

#endif  // TESSVANE_TESTS_E2E_FIXTURE_H
