// What the suites of tessvane-unglue share: the fixture that packs sets
// with tessvane itself and runs the reader over them in scratch folders,
// and the texts every job prints.
#ifndef TESSVANE_TESTS_UNGLUE_FIXTURE_H
#define TESSVANE_TESTS_UNGLUE_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/resource_model.h"
#include "support/trace.h"

namespace unglue_tests {

using harness::RunOptions;
using harness::RunResult;
using harness::Snapshot;

const char* const OUTPUT_NAMES[] = {"VOL.0", "SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"};

using model::filled;

// "SOUND.4"
inline std::string resource_name(int kind, int number) {
    return std::string(model::KINDS[kind].base) + "." + std::to_string(number);
}

const char* const USAGE =
    "usage: tessvane-unglue [-C DIR] [-q] [-k] (-l | -1 | -t | -p | -c | [-d DIR] [-o | -n]) [NAME ...]\n"
    "Reads VOL.0 and its directory files SNDDIR, PICDIR, VIEWDIR and LOGDIR in\n"
    "the current directory, and acts on every resource, or on those named (in\n"
    "any letter case; the patterns *, ? and [...] select several).\n"
    "  -l          list the resources in volume order\n"
    "  -1          list their names only, one a line\n"
    "  -t          test the set as a loader would read it\n"
    "  -p          write the resources' bytes to standard output\n"
    "  -c          compare with the resource files here (also --compare)\n"
    "  -d DIR      extract into DIR (made if missing, with its parents)\n"
    "  (none)      extract into the current directory\n"
    "  -o          replace files that exist in the target, all or nothing\n"
    "  -n          never replace: skip files that exist, extract the rest\n"
    "  -C DIR      work in DIR, as if started there\n"
    "  -q          quiet: no progress or summary, and no verdict for -t or -c\n"
    "  -k          keep going: on a set with errors, act on the intact records\n"
    "  -h, --help  show this text\n"
    "  --version   show the version\n";

const char* const NO_ERRORS = "No errors in VOL.0 and its directory files.\n";

class Unglue : public ::testing::Test {
public:
    harness::ScratchDir dir;

    void put(const std::string& name, const std::string& content) { harness::write_file(dir.at(name), content); }

    // Writes `resources` under their built names and packs them with
    // tessvane; then only the packed set is left in the directory.
    void pack(const model::Resources& resources) {
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                put(resource_name(kind, number), content);
            }
        }
        ASSERT_EQ(harness::run_tool(dir.path).exit_code, 0);
        for (const auto& [kind, numbers] : resources) {
            for (const auto& entry : numbers) {
                ASSERT_EQ(unlink(dir.at(resource_name(kind, entry.first)).c_str()), 0);
            }
        }
    }

    RunResult unglue(const std::vector<std::string>& arguments, RunOptions options = {}) {
        options.tool = harness::unglue_path();
        options.arguments = arguments;
        return harness::run_tool(dir.path, options);
    }

    // A run that succeeded with exactly `out` on standard output.
    static void expect_done(const RunResult& result, const std::string& out) {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(out));
        EXPECT_EQ(result.err, "");
    }

    // A run that failed with exactly `err` on standard error, nothing on
    // standard output, and every file as in `before`.
    void expect_refused(const RunResult& result, const Snapshot& before, const std::string& err) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, harness::as_printed(err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }

    // The standard output of an extraction of `resources` into `target`.
    static std::string extraction_output(const model::Resources& resources, const std::string& target) {
        std::string out;
        std::size_t total = 0;
        for (int kind = 0; kind < 4; ++kind) {
            const std::size_t count = resources.count(kind) != 0 ? resources.at(kind).size() : 0;
            out += std::string("Extracting ") + model::KINDS[kind].directory + "..." + std::to_string(count) +
                   (count == 1 ? " file\n" : " files\n");
            total += count;
        }
        return out + "\n" + std::to_string(total) + (total == 1 ? " file" : " files") + " extracted into " + target +
               ".\n";
    }

    // Checks that `folder` holds exactly the files of `resources`.
    static void expect_extracted(const std::string& folder, const model::Resources& resources) {
        Snapshot expected;
        for (const auto& [kind, numbers] : resources) {
            for (const auto& [number, content] : numbers) {
                harness::EntryState state;
                state.type = 'f';
                state.content = content;
                expected[resource_name(kind, number)] = state;
            }
        }
        Snapshot actual = harness::snapshot(folder);
        for (auto& [name, state] : actual) {
            state.mode = state.owner = state.group = 0;  // only names and bytes count here
        }
        EXPECT_EQ(harness::describe_difference(expected, actual), "");
    }
};

}  // namespace unglue_tests

#endif  // TESSVANE_TESTS_UNGLUE_FIXTURE_H
