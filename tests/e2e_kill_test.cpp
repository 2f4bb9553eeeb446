// tessvane killed at each step, or broken off by Ctrl-C: the next run
// finds one whole set, and the status says which.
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

#include "e2e_fixture.h"
#include "support/harness.h"
#include "support/resource_model.h"
#include "support/volume_reader.h"
#include "tool_features.h"

namespace e2e_tests {

namespace {

// A glue killed (SIGKILL; under Wine, the Windows program ended at once)
// at each of its steps: its flag made, its volume begun, its record being
// written, its record in place, and a moment into the moves. A reader then
// finds the earlier set or the new one, whole, and the next glue leaves
// the new set and no name of the dead run.
TEST_F(GlueRun, AGlueKilledAtEachStepLeavesOneSetThatTheNextRunFinishes) {
    model::Resources earlier;
    model::Resources later;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; number += 2) {
            earlier[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number));
            later[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number + 5000));
        }
    }
    const auto ends_with = [](const std::string& name, const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    const struct {
        const char* step;
        std::function<bool(const std::string&)> seen;
        int after_milliseconds;
    } steps[] = {
        {"the flag made", [](const std::string& name) { return name == ".tessvane-begun"; }, 0},
        {"the volume begun", [&](const std::string& name) { return ends_with(name, "-VOL.0"); }, 0},
        {"the record begun", [&](const std::string& name) { return ends_with(name, "-intent"); }, 0},
        {"the record in place", [](const std::string& name) { return name == ".tessvane-intent"; }, 0},
        {"a moment into the moves", [](const std::string& name) { return name == ".tessvane-intent"; }, 2},
    };
    int killed = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        const harness::FolderInPlace row(dir.path);
        put_resources(earlier);
        ASSERT_EQ(run().exit_code, 0);
        put_resources(later);
        std::vector<std::string> command{harness::tool_path()};
        if (harness::under_wine()) {
            command.insert(command.begin(), "wine");
        }
        const std::string folder = dir.path;
        std::chrono::steady_clock::time_point seen_at{};
        const RunResult ended = harness::signalled_when(folder, command, SIGKILL, [&] {
            if (seen_at == std::chrono::steady_clock::time_point{}) {
                if (!any_name(folder, step.seen)) {
                    return false;
                }
                seen_at = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - seen_at >= std::chrono::milliseconds(step.after_milliseconds);
        });
        killed += ended.signal == SIGKILL ? 1 : 0;
        RunOptions reader;
        reader.tool = harness::unglue_path();
        reader.arguments = {"-t"};
        const RunResult tested = run(reader);
        EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
        model::Outputs seen;
        for (const char* name : OUTPUT_NAMES) {
            seen[name] = harness::read_file(dir.at(name));
        }
        EXPECT_TRUE(seen == model::expected_outputs(earlier) || seen == model::expected_outputs(later))
            << "a mix of the two sets";
        const RunResult next = run();
        EXPECT_EQ(next.exit_code, 0) << next.err;
        for (const auto& [name, content] : model::expected_outputs(later)) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == content) << name;
        }
        EXPECT_FALSE(any_name(dir.path, [](const std::string& name) { return name.find(".tessvane-") == 0; }))
            << "a name of the dead run stayed";
    }
    // Most steps are seen before the run is over: the kill did land.
    EXPECT_GE(killed, 4);
}

// A folder at the name of the tools' flag (a user's, never one of ours):
// every glue says once that it is left as it is and what to do, glues,
// and leaves the folder and what it holds alone.
TEST_F(GlueRun, AFolderAtTheFlagsNameIsNamedAndLeftAlone) {
    ASSERT_EQ(mkdir(dir.at(".tessvane-begun").c_str(), 0755), 0);
    put(".tessvane-begun/notes", "the user's");
    put_resources({{0, {{1, "a sound"}}}});
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        const RunResult glued = run();
        EXPECT_EQ(glued.exit_code, 0);
        EXPECT_EQ(glued.out, harness::as_printed(model::complete_output()));
        EXPECT_EQ(glued.err, harness::as_printed("tessvane: .tessvane-begun is a directory, which this tool never "
                                                 "makes under such a name: it is left as it is. Remove or rename "
                                                 "it.\n"));
        EXPECT_EQ(harness::read_file(dir.at(".tessvane-begun/notes")), "the user's");
    }
}

// Ctrl-C at several points of a glue of a full set, over an earlier set
// and in a fresh folder: the exit status tells what is on disk. Ended by
// the break (0xC000013A, 58 as Wine reports it), every file is as it was;
// exit 0, the new set is in place.
TEST_F(GlueRun, CtrlCLeavesTheEarlierSetOrTheNewOneAndTheStatusSaysWhich) {
    if (!harness::under_wine()) GTEST_SKIP() << "the console's Ctrl-C is a Windows matter, tested under Wine";
    model::Resources resources;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; ++number) {
            resources[kind][number] = filled(200, static_cast<unsigned>(kind * 251 + number));
        }
    }
    constexpr int BREAK_STATUS = 0x3A;
    int broken = 0;
    int honoured = 0;
    for (const bool earlier : {false, true}) {
        for (const int milliseconds : {100, 200, 300, 400, 600, 900}) {
            SCOPED_TRACE((earlier ? "over an earlier set, " : "in a fresh folder, ") + std::to_string(milliseconds) +
                         " ms");
            const harness::FolderInPlace row(dir.path);
            put_resources(resources);
            if (earlier) {
                for (const char* name : OUTPUT_NAMES) {
                    put(name, std::string("earlier ") + name);
                }
            }
            const Snapshot before = harness::snapshot(dir.path);
            const RunResult run =
                harness::interrupted(dir.path, {"wine", harness::tool_path()}, std::chrono::milliseconds(milliseconds));
            const int status = run.exit_code;
            const Snapshot after = harness::snapshot(dir.path);
            // A break; or SIGINT before Wine had the program running, which
            // then never printed a line.
            if (status == BREAK_STATUS || status == -1 || run.out.empty()) {
                ++broken;
                // Ended by the break it had begun to report: the program's
                // own honouring of it, not Wine's start cut short.
                honoured += status == BREAK_STATUS && !run.out.empty() ? 1 : 0;
                EXPECT_EQ(harness::describe_difference(before, after), "");
            } else {
                EXPECT_EQ(status, 0);
                for (const auto& [name, content] : model::expected_outputs(resources)) {
                    EXPECT_TRUE(after.count(name) == 1 && after.at(name).content == content) << name;
                }
                for (const auto& [name, state] : after) {
                    EXPECT_EQ(name.find(".tessvane-"), std::string::npos) << name << " was left behind";
                }
            }
        }
    }
    EXPECT_GT(broken, 0) << "no break came in time: the test shows nothing";
    EXPECT_GT(honoured, 0) << "no running glue was ended by its break: Ctrl-C is ignored";
}

}  // namespace

}  // namespace e2e_tests
