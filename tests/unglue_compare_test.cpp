// tessvane-unglue -c: what a glue in the folder would change, its limits
// and trouble; and the names of damaged entries and a break during a job.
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
#include "unglue_fixture.h"

namespace unglue_tests {

namespace {

// The set of the comparison tests: packed, then its resource files put
// back beside it, as after an everyday glue.
const model::Resources COMPARED{{0, {{0, "abc"}, {1, "de"}}}, {1, {{3, "pic"}}}, {3, {{5, "logic"}}}};

// A record as a glue writes it.
std::string record_of(const std::string& content) {
    return model::bytes(
               {0x12, 0x34, 0x00, static_cast<int>(content.size() & 0xFF), static_cast<int>(content.size() >> 8)}) +
           content;
}

// A directory file whose slots in `positions` point at those bytes.
std::string directory_of(const std::map<int, int>& positions) {
    std::string entries = model::empty_directory();
    for (const auto& [slot, position] : positions) {
        entries[slot * 3] = static_cast<char>(position >> 16);
        entries[slot * 3 + 1] = static_cast<char>((position >> 8) & 0xFF);
        entries[slot * 3 + 2] = static_cast<char>(position & 0xFF);
    }
    return entries;
}

class Compare : public Unglue {
public:
    void pack_and_keep() {
        pack(COMPARED);
        for (const auto& [kind, numbers] : COMPARED) {
            for (const auto& [number, content] : numbers) {
                put(resource_name(kind, number), content);
            }
        }
    }

    // Puts views beside the resources of COMPARED so that a glue would
    // start the last record, LOGIC.5's, at byte `start`.
    void put_views_before_the_last_record(std::uint64_t start) {
        constexpr std::uint64_t FULL = 5 + 65535;
        std::uint64_t before = 8 + 7 + 8;  // SOUND.0, SOUND.1, PICTURE.3
        int number = 0;
        for (; start - before > FULL + 5; ++number) {
            put("VIEW." + std::to_string(number), std::string(65535, 'v'));
            before += FULL;
        }
        put("VIEW." + std::to_string(number), std::string(static_cast<std::size_t>(start - before - 5), 'v'));
    }

    // Whether a glue of the resource files beside the set, in a folder of
    // its own, writes the five files exactly as they stand.
    bool glue_writes_the_set() {
        harness::ScratchDir fresh;
        for (const auto& [name, state] : harness::snapshot(dir.path)) {
            if (state.type == 'f' && model::is_resource_name(name)) {
                harness::write_file(fresh.at(name), state.content);
            }
        }
        EXPECT_EQ(harness::run_tool(fresh.path).exit_code, 0);
        for (const char* name : OUTPUT_NAMES) {
            // A set file under another name is not what the glue writes.
            if (access(dir.at(name).c_str(), F_OK) != 0 ||
                harness::read_file(fresh.at(name)) != harness::read_file(dir.at(name))) {
                return false;
            }
        }
        return true;
    }
};

const char* const UP_TO_DATE = "VOL.0 and its directory files are up to date with the resource files.\n";

// Every way a folder can stand beside its set: exit 0 exactly when a glue
// here would write the five files byte for byte as they are, and nothing
// on disk changes.
TEST_F(Compare, SaysWhatAGlueHereWouldChange) {
    std::string views_only;  // sixteen views added, the last record at the last byte an entry reaches
    for (int number = 0; number < 16; ++number) {
        views_only += "VIEW." + std::to_string(number) + " is only in the folder.\n";
    }
    views_only += "16 differences between the set and the resource files.\n";
    const struct {
        const char* what;
        void (*arrange)(Compare&);
        const char* out;
        int exit_code;
        bool posix_only;
        const char* err = "";  // what a glue would leave out
    } cases[] = {
        {"identical", [](Compare&) {}, UP_TO_DATE, 0, false},
        {"a resource changed at the same size", [](Compare& t) { t.put("SOUND.1", "dx"); },
         "SOUND.1 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource grown", [](Compare& t) { t.put("PICTURE.3", "pict"); },
         "PICTURE.3 differs.\n1 difference between the set and the resource files.\n", 1, false},
        // Its bytes, as far as they go, are its record's.
        {"a resource cut short", [](Compare& t) { t.put("PICTURE.3", "pi"); },
         "PICTURE.3 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource emptied", [](Compare& t) { t.put("LOGIC.5", ""); },
         "LOGIC.5 differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"a resource added", [](Compare& t) { t.put("VIEW.9", "view"); },
         "VIEW.9 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        {"an empty resource added", [](Compare& t) { t.put("VIEW.0", ""); },
         "VIEW.0 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        // The most a record holds; one byte more is trouble (see below).
        {"views added, the last record at byte 1048575",
         [](Compare& t) { t.put_views_before_the_last_record(1048575); }, views_only.c_str(), 1, false},
        {"a resource of 65535 bytes added", [](Compare& t) { t.put("PICTURE.7", std::string(65535, 'p')); },
         "PICTURE.7 is only in the folder.\n1 difference between the set and the resource files.\n", 1, false},
        // A glue writes its own names, beside these.
        {"the set under other letter cases",
         [](Compare& t) {
             ASSERT_EQ(rename(t.dir.at("VOL.0").c_str(), t.dir.at("vol.0").c_str()), 0);
             ASSERT_EQ(rename(t.dir.at("PICDIR").c_str(), t.dir.at("PicDir").c_str()), 0);
         },
         "vol.0 is named otherwise than a glue names it (VOL.0).\n"
         "PicDir is named otherwise than a glue names it (PICDIR).\n"
         "2 differences between the set and the resource files.\n",
         1, true},
        {"a resource removed", [](Compare& t) { unlink(t.dir.at("LOGIC.5").c_str()); },
         "LOGIC.5 is only in the set.\n1 difference between the set and the resource files.\n", 1, false},
        {"found in another letter case",
         [](Compare& t) { ASSERT_EQ(rename(t.dir.at("SOUND.0").c_str(), t.dir.at("sound.0").c_str()), 0); }, UP_TO_DATE,
         0, false},
        {"found in another letter case, changed",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("sound.0", "xyz");
         },
         "SOUND.0 (found as sound.0) differs.\n1 difference between the set and the resource files.\n", 1, false},
        {"names a glue never takes",
         [](Compare& t) {
             t.put("SOUND.007", "x");
             t.put("LOGIC.251", "x");
             t.put("VIEW.01", "x");
         },
         UP_TO_DATE, 0, false,
         "tessvane-unglue: 'LOGIC.251' was left out: resource numbers go from 0 to 250\n"
         "tessvane-unglue: 'SOUND.007' was left out: a resource number has no leading zeros\n"
         "tessvane-unglue: 'VIEW.01' was left out: a resource number has no leading zeros\n"},
        {"a directory under a resource's name",
         [](Compare& t) {
             unlink(t.dir.at("PICTURE.3").c_str());
             ASSERT_EQ(mkdir(t.dir.at("PICTURE.3").c_str(), 0755), 0);
         },
         "PICTURE.3 is only in the set.\n1 difference between the set and the resource files.\n", 1, false},
        {"a FIFO under a resource's name, never opened",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.1").c_str());
             ASSERT_EQ(mkfifo(t.dir.at("SOUND.1").c_str(), 0644), 0);
         },
         "SOUND.1 is only in the set.\n1 difference between the set and the resource files.\n", 1, true},
        {"several, in kind and number order",
         [](Compare& t) {
             t.put("VIEW.9", "view");
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("LOGIC.5", "LOGIC");
             t.put("PICTURE.250", "");
         },
         "SOUND.0 is only in the set.\nPICTURE.250 is only in the folder.\nVIEW.9 is only in the folder.\n"
         "LOGIC.5 differs.\n4 differences between the set and the resource files.\n",
         1, false},
        {"the same records in another order",
         [](Compare& t) {
             t.put("VOL.0", record_of("de") + record_of("abc") + record_of("pic") + record_of("logic"));
             t.put("SNDDIR", directory_of({{0, 7}, {1, 0}}));
             t.put("PICDIR", directory_of({{3, 15}}));
             t.put("LOGDIR", directory_of({{5, 23}}));
         },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
        {"two resources sharing one record",
         [](Compare& t) {
             t.put("SOUND.1", "abc");
             t.put("VOL.0", record_of("abc") + record_of("pic") + record_of("logic"));
             t.put("SNDDIR", directory_of({{0, 0}, {1, 0}}));
             t.put("PICDIR", directory_of({{3, 8}}));
             t.put("LOGDIR", directory_of({{5, 16}}));
         },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
        {"bytes after the last record",
         [](Compare& t) { t.put("VOL.0", harness::read_file(t.dir.at("VOL.0")) + "xy"); },
         "VOL.0 is laid out otherwise than a glue would write it.\n"
         "1 difference between the set and the resource files.\n",
         1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack_and_keep();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = unglue({"-c"});
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        EXPECT_EQ(glue_writes_the_set(), c.exit_code == 0);
        // -q says the same by its status alone.
        const RunResult quiet = unglue({"--compare", "-q"});
        EXPECT_EQ(quiet.exit_code, c.exit_code);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
}

TEST_F(Compare, NamesAndPatternsLimitTheComparison) {
    pack_and_keep();
    put("SOUND.1", "dx");
    put("VIEW.9", "view");
    const struct {
        std::vector<std::string> names;
        const char* out;
        int exit_code;
    } cases[] = {
        {{"sound.*"}, "SOUND.1 differs.\n1 difference between the set and the resource files.\n", 1},
        {{"SOUND.0", "picture.3"}, "The resources named are the same in the set and in the folder.\n", 0},
        // A name only the folder has is one to compare too.
        {{"VIEW.[0-9]"}, "VIEW.9 is only in the folder.\n1 difference between the set and the resource files.\n", 1},
        {{"*.9", "*.1"},
         "SOUND.1 differs.\nVIEW.9 is only in the folder.\n2 differences between the set and the resource files.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        std::vector<std::string> arguments{"-c"};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        const RunResult result = unglue(arguments);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, harness::as_printed(c.out));
        EXPECT_EQ(result.err, "");
    }
    // From another folder, with -C.
    harness::ScratchDir elsewhere;
    RunOptions options;
    options.tool = harness::unglue_path();
    options.arguments = {"-C", dir.path, "-c", "LOGIC.5"};
    const RunResult from_elsewhere = harness::run_tool(elsewhere.path, options);
    EXPECT_EQ(from_elsewhere.exit_code, 0);
    EXPECT_EQ(from_elsewhere.out,
              harness::as_printed("The resources named are the same in the set and in the folder.\n"));
}

// Trouble is 2, as diff has it, with the reason on standard error; and
// nothing changes on disk.
TEST_F(Compare, TroubleEndsWithTwoAndItsReason) {
    const struct {
        const char* what;
        void (*arrange)(Compare&);
        std::vector<std::string> arguments;
        const char* err;
        bool posix_only;
    } cases[] = {
        {"a set with errors, -k or not",
         [](Compare& t) {
             t.put("PICDIR", directory_of({{3, 0x0F0000}}));
         },
         {"-c", "-k"},
         "tessvane-unglue: PICDIR entry 3 points at byte 983040, at or past the end of VOL.0 (33 bytes).\n"
         "tessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is compared\n",
         false},
        {"no set at all",
         [](Compare& t) {
             for (const char* name : OUTPUT_NAMES) {
                 unlink(t.dir.at(name).c_str());
             }
         },
         {"-c"},
         "tessvane-unglue: no packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR\n",
         false},
        {"a name that matches nothing",
         [](Compare&) {},
         {"-c", "SOUND.0", "VIEW.*"},
         "tessvane-unglue: no resource matches VIEW.*\n",
         false},
        // Absent to a glue, as a directory under the name is.
        {"a name that matches only a link to nothing",
         [](Compare& t) { ASSERT_EQ(symlink("nowhere", t.dir.at("VIEW.6").c_str()), 0); },
         {"-c", "VIEW.6"},
         "tessvane-unglue: no resource matches VIEW.6\n",
         true},
        // The last record may start at byte 1,048,575 (see below), not one
        // byte past it.
        {"a record that a glue would start past byte 1048575",
         [](Compare& t) { t.put_views_before_the_last_record(1048576); },
         {"-c"},
         "tessvane-unglue: VOL.0 would be full: LOGIC.5 would start past byte 1048575, on which a glue here "
         "fails\n",
         false},
        {"a resource larger than a record holds, on which a glue fails",
         [](Compare& t) { t.put("PICTURE.7", std::string(65536, 'p')); },
         {"-c"},
         "tessvane-unglue: PICTURE.7 is larger than 65535 bytes, which no record holds: a glue here fails on it\n",
         false},
        {"two files could be a resource, as for a glue",
         [](Compare& t) {
             unlink(t.dir.at("SOUND.0").c_str());
             t.put("sound.0", "abc");
             t.put("Sound.0", "abc");
         },
         {"-c"},
         "tessvane-unglue: several files could be SOUND.0: Sound.0, sound.0\n",
         true},
        {"a job beside -c",
         [](Compare&) {},
         {"-c", "-d", "out"},
         "tessvane-unglue: -c and -d cannot be used together\nTry 'tessvane-unglue --help'.\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        pack_and_keep();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = unglue(c.arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, harness::as_printed(c.err));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// A resource that changes while it is read is no file to compare, as it is
// none to glue: a file of the system's that says 0 bytes and holds more,
// beside a record of 0 bytes, shows it.
TEST_F(Compare, AResourceThatChangesWhileReadIsTrouble) {
    if (harness::under_wine()) GTEST_SKIP() << "/proc is a Linux matter";
    pack({{0, {{0, ""}}}});
    ASSERT_EQ(symlink("/proc/self/status", dir.at("SOUND.0").c_str()), 0);
    const RunResult result = unglue({"-c"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tessvane-unglue: cannot read SOUND.0: it changed while it was read\n");
}

// A name of a damaged entry is one of the set: -t names it by testing the
// whole set, and a job on the intact records (-k) says it is damaged, and
// why, rather than that nothing matches it. No set at all is one line,
// naming the folder -C gave.
TEST_F(Unglue, ANameOfADamagedEntryIsSaidToBeDamaged) {
    pack({{0, {{0, "abc"}}}, {1, {{2, "pic"}}}});
    std::string pictures = harness::read_file(dir.at("PICDIR"));
    pictures[6] = '\x0F';  // entry 2 points past the end
    put("PICDIR", pictures);
    const std::string damage = "PICDIR entry 2 points at byte 983048, at or past the end of VOL.0 (16 bytes).";
    const RunResult tested = unglue({"-t", "PICTURE.2"});
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_EQ(tested.out, harness::as_printed(damage + "\nNote: bytes 8 to 15 of VOL.0 belong to no record.\n"
                                                       "1 error in VOL.0 and its directory files.\n"));
    for (const std::vector<std::string>& job : {std::vector<std::string>{"-k", "-p", "PICTURE.2"},
                                                {"-k", "-l", "PICTURE.*"},
                                                {"-k", "-d", "out", "PICTURE.2"}}) {
        SCOPED_TRACE(job[1]);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult refused = unglue(job);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, harness::as_printed("tessvane-unglue: " + damage +
                                                   "\ntessvane-unglue: PICTURE.2 is "
                                                   "damaged: " +
                                                   damage + "\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
    ASSERT_EQ(mkdir(dir.at("empty").c_str(), 0755), 0);
    const RunResult none = unglue({"-C", "empty", "-t"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, harness::as_printed("No packed set in empty: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.\n"));
    const RunResult listed = unglue({"-C", "empty", "-l"});
    EXPECT_EQ(listed.err,
              harness::as_printed("tessvane-unglue: no packed set in empty: no VOL.0, SNDDIR, PICDIR, VIEWDIR or "
                                  "LOGDIR\n"));
}

// A letter-case twin of a resource file that is taken is left out by a
// glue and named, by the glue and by -c alike; a twin that is no regular
// file is no resource, and is not named.
TEST_F(Compare, ATwinOfATakenResourceIsNamedAsLeftOut) {
    if (harness::under_wine()) GTEST_SKIP() << "a Windows folder holds one of two names that differ in case";
    put("SOUND.1", "taken");
    put("sound.1", "its twin");
    ASSERT_EQ(mkdir(dir.at("Sound.1").c_str(), 0755), 0);
    const std::string note = "'sound.1' was left out: SOUND.1 is taken\n";
    const RunResult glued = harness::run_tool(dir.path);
    EXPECT_EQ(glued.exit_code, 0);
    EXPECT_EQ(glued.err, "tessvane: " + note);
    EXPECT_EQ(harness::read_file(dir.at("VOL.0")), record_of("taken"));
    const RunResult compared = unglue({"-c"});
    EXPECT_EQ(compared.exit_code, 0);
    EXPECT_EQ(compared.out, UP_TO_DATE);
    EXPECT_EQ(compared.err, "tessvane-unglue: " + note);
    const RunResult quiet = unglue({"-c", "-q"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

// A resource file this user may not read fails a glue, and so it is
// trouble for a comparison: exit 2, naming it with the system's reason.
TEST_F(Compare, AnUnreadableResourceIsTrouble) {
    NEEDS_UNPRIVILEGED_USER_ON_EITHER_SYSTEM();
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    pack_and_keep();
    ASSERT_EQ(chmod(dir.at("SOUND.1").c_str(), 0200), 0);
    const Snapshot before = harness::snapshot(dir.path);
    RunOptions options;
    options.unprivileged = true;
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-c"}, {"-c", "SOUND.1"}}) {
        SCOPED_TRACE(arguments.back());
        const RunResult result = unglue(arguments, options);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  harness::as_printed(std::string("tessvane-unglue: cannot read SOUND.1: ") +
                                      (harness::under_wine() ? "Access denied" : "Permission denied") + "\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
    }
}

// Ctrl-C at several points of a large extraction, into a new folder and an
// existing one: the exit status tells what is on disk. Ended by the break
// (exit 0xC000013A, 58 as Wine reports it), nothing is left behind; exit 0,
// every file is in place.
TEST_F(Unglue, CtrlCLeavesAllOrNothingAndTheStatusSaysWhich) {
    if (!harness::under_wine()) GTEST_SKIP() << "the console's Ctrl-C is a Windows matter, tested under Wine";
    model::Resources resources;
    for (int kind = 0; kind < 4; ++kind) {
        for (int number = 0; number < 251; ++number) {
            resources[kind][number] = filled(300, static_cast<unsigned>(kind * 251 + number));
        }
    }
    pack(resources);
    constexpr int BREAK_STATUS = 0x3A;
    int broken = 0;
    int honoured = 0;
    int completed = 0;
    for (const bool existing : {false, true}) {
        for (const int milliseconds : {150, 300, 450, 600, 800, 1100, 1500}) {
            SCOPED_TRACE((existing ? "into an existing folder, " : "into a new folder, ") +
                         std::to_string(milliseconds) + " ms");
            if (existing) {
                ASSERT_EQ(mkdir(dir.at("out").c_str(), 0755), 0);
            }
            const Snapshot before = harness::snapshot(dir.path);
            const RunResult run = harness::interrupted(dir.path, {"wine", harness::unglue_path(), "-d", "out"},
                                                       std::chrono::milliseconds(milliseconds));
            const int status = run.exit_code;
            // A break; or SIGINT before Wine had the program running, which
            // then never printed a line.
            if (status == BREAK_STATUS || status == -1 || run.out.empty()) {
                ++broken;
                // Ended by the break after its first line: the program's
                // own honouring of it, not Wine's start cut short.
                honoured += status == BREAK_STATUS && !run.out.empty() ? 1 : 0;
                EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "")
                    << "exit status " << status << ", signal " << run.signal;
            } else {
                ++completed;
                EXPECT_EQ(status, 0);
                expect_extracted(dir.at("out"), resources);
            }
            ASSERT_EQ(std::system(("rm -rf '" + dir.at("out") + "'").c_str()), 0);
        }
    }
    EXPECT_GT(broken, 0) << "no break came in time: the test shows nothing";
    EXPECT_GT(honoured, 0) << "no running extraction was ended by its break: Ctrl-C is ignored";
    static_cast<void>(completed);
}

}  // namespace

}  // namespace unglue_tests
