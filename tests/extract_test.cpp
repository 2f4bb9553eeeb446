// The extraction in process, with its own calls failed through the file
// set's table: each failure ends it with its reason and every file as it
// was.
#include "unglue/extract.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "format/kinds.h"
#include "platform/system_calls.h"
#include "support/harness.h"
#include "support/resource_model.h"

namespace {

using harness::Snapshot;

const SystemCalls REAL = system_calls();

// How the extraction's own calls are failed.
enum class Fault {
    none,
    looking_up,      // every letter-case look-up fails
    listing,         // the listing fails at once
    listing_midway,  // the listing sees every name, then fails to read to the end
    writing,         // every write of a file fails
    closing,         // the close of the first file written fails
};
Fault fault = Fault::none;
bool written = false;  // a file was written and not yet closed

// Whether `file` is one the extraction writes, not the set's own record.
bool extracted_file(const FileHandle& file) {
    const std::string path = harness::path_of_descriptor(static_cast<long>(file.native));
    const std::string record = "-intent";
    return path.size() < record.size() || path.compare(path.size() - record.size(), record.size(), record) != 0;
}

void install_faulty_table() {
    SystemCalls& table = system_calls();
    table.find_letter_cases = [](const std::string& directory, const std::string& name,
                                 const std::function<void(const std::string&)>& found) {
        if (fault == Fault::looking_up) {
            errno = EIO;
            return false;
        }
        return REAL.find_letter_cases(directory, name, found);
    };
    table.list_directory = [](const char* path, const std::function<void(const char*, EntryType)>& visit) {
        if (fault == Fault::listing) {
            errno = EIO;
            return false;
        }
        const bool listed = REAL.list_directory(path, visit);
        if (fault == Fault::listing_midway) {
            errno = EIO;
            return false;
        }
        return listed;
    };
    table.write_all = [](const FileHandle& file, const unsigned char* data, std::size_t size) {
        if (fault == Fault::writing) {
            errno = EIO;
            return false;
        }
        written = written || extracted_file(file);
        return REAL.write_all(file, data, size);
    };
    table.close_file = [](FileHandle& file) {
        const bool extracted = extracted_file(file);
        const bool closed = REAL.close_file(file);
        if (fault == Fault::closing && written && extracted) {
            errno = EIO;
            return false;
        }
        return closed;
    };
}

class ExtractTest : public ::testing::Test {
public:
    harness::ScratchDir dir;

protected:
    void SetUp() override {
        fault = Fault::none;
        written = false;
        install_faulty_table();
    }
    void TearDown() override { system_calls() = REAL; }

    // Packs `resources` into the scratch folder as a glue would.
    void pack(const model::Resources& resources) {
        for (const auto& [name, content] : model::expected_outputs(resources)) {
            harness::write_file(dir.at(name), content);
        }
    }

    // Extracts every record of the packed set into `target`, as asked;
    // the failure's reason, or "" when it succeeded.
    std::string extract(const std::string& target, Overwrite overwrite) {
        FileSet set;
        add_lock(set, dir.path, LockMode::shared);
        lock_target(set, target);
        EXPECT_EQ(lock_set(set), LockOutcome::locked);
        const PackedSet files = load_set(dir.path, KINDS);
        const SetReport report = check_set(files, KINDS);
        EXPECT_EQ(report.error_count, 0U);
        ExtractRequest request;
        request.records = report.records;
        request.target = target;
        request.overwrite = overwrite;
        std::string reason;
        try {
            static_cast<void>(extract_records(set, request, files, KINDS));
        } catch (const Failure& failure) {
            reason = failure.reason;
        }
        drop_set(set);
        EXPECT_EQ(set.left_behind_count(), 0U);
        return reason;
    }
};

// Each call of the extraction's own failed: the run ends with the reason
// that names the target or the file, and every file is as it was. One
// record is looked up in each letter case; three go by one listing.
TEST_F(ExtractTest, EachFailedCallEndsTheExtractionWithItsReasonAndChangesNothing) {
    const model::Resources one{{0, {{0, "sound"}}}};
    const model::Resources three{{0, {{0, "sound"}, {1, "more"}}}, {2, {{4, "view"}}}};
    const struct {
        const char* what;
        Fault fault;
        const model::Resources& resources;
        bool existing;  // the target is a folder already
        Overwrite overwrite;
        const char* doing;    // what could not be done ...
        const char* subject;  // ... to which name in the scratch folder
    } cases[] = {
        {"looking up the names", Fault::looking_up, one, true, Overwrite::refuse, "cannot read the directory ", "out"},
        {"listing the folder", Fault::listing, three, true, Overwrite::refuse, "cannot read the directory ", "out"},
        {"listing it only in part", Fault::listing_midway, three, true, Overwrite::replace,
         "cannot read the directory ", "out"},
        {"writing into an existing folder", Fault::writing, three, true, Overwrite::refuse, "cannot write ",
         "out/SOUND.0"},
        {"closing in an existing folder", Fault::closing, three, true, Overwrite::skip, "cannot write ", "out/SOUND.0"},
        {"writing into a new folder", Fault::writing, one, false, Overwrite::refuse, "cannot write ", "out/SOUND.0"},
        {"closing in a new folder", Fault::closing, three, false, Overwrite::refuse, "cannot write ", "out/SOUND.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        pack(c.resources);
        if (c.existing) {
            ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
            harness::write_file(dir.at("out/notes.txt"), "notes");
        }
        const Snapshot before = harness::snapshot(dir.path);
        fault = c.fault;
        written = false;
        EXPECT_EQ(extract(dir.at("out"), c.overwrite), c.doing + dir.at(c.subject) + ": Input/output error");
        fault = Fault::none;
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

}  // namespace
