// tessvane's failures: each says what failed and why, exits 1 and leaves
// the earlier set; the limits on both sides; standard output and the
// console; outputs that are one file or an input; another user's group.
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

TEST_F(GlueRun, InOneLogTheLinesComeInTheOrderTheyWereWritten) {
    const struct {
        const char* what;
        bool lock_held;  // for a second and a half
        std::string log;
    } cases[] = {
        {"a name left out", false,
         model::complete_output() + "tessvane: 'SOUND.007' was left out: a resource number has no leading zeros\n"},
        {"a wait for the lock", true,
         model::banner() + "tessvane: waiting for another run in this folder to finish (at most 10 seconds)\n" +
             model::complete_output().substr(model::banner().size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lock_held && harness::under_wine()) {
            continue;  // the wait is the same code; holding a Windows lock file takes a helper
        }
        const harness::FolderInPlace row(dir.path);
        put("SOUND.0", "sound");
        if (!c.lock_held) {
            put("SOUND.007", "x");
        }
        std::thread letting_go;
        if (c.lock_held) {
            const int held = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            letting_go = std::thread([held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                close(held);
            });
        }
        RunOptions options;
        const std::string tool = (harness::under_wine() ? "wine '" : "'") + harness::tool_path() + "'";
        options.command = {"sh", "-c", tool + " 2>&1"};
        const RunResult result = run(options);
        if (letting_go.joinable()) {
            letting_go.join();
        }
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out, harness::as_printed(c.log));
    }
}

// The earlier set must survive every failure untouched.
TEST_F(GlueRun, FailuresPrintTheirMessageExitOneAndTouchNothing) {
    const struct {
        const char* what;
        bool linux_only;
        std::function<void(GlueRun&)> arrange;
        std::string output;
        std::string err;
    } cases[] = {
        {"VOL.0 is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("VOL.0").c_str(), 0755), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is a directory\n"},
        {"PICDIR is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("PICDIR").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("PICDIR").c_str(), 0755), 0);
         },
         model::failed_output(1, "Error.\nCould not glue PICDIR.\n"), "tessvane: PICDIR: it is a directory\n"},
        {"LOGDIR is a directory", false,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("LOGDIR").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("LOGDIR").c_str(), 0755), 0);
         },
         model::failed_output(3, "Error.\nCould not glue LOGDIR.\n"), "tessvane: LOGDIR: it is a directory\n"},
        {"a resource of 65536 bytes", false, [](GlueRun& t) { t.put("PICTURE.3", filled(65536, 1)); },
         model::failed_output(1, "Error.\nPICTURE.3 is larger than 65535 bytes.\n"), ""},
        {"a large resource named in lower case", false, [](GlueRun& t) { t.put("view.9", filled(70000, 2)); },
         model::failed_output(2, "Error.\nview.9 is larger than 65535 bytes.\n"), ""},
        {"two variants and no exact name", true,
         [](GlueRun& t) {
             t.put("Sound.3", "a");
             t.put("sound.3", "b");
         },
         model::failed_output(0, "Error.\nSeveral files could be SOUND.3: Sound.3, sound.3.\n"), ""},
        {"a symlinked output whose target directory is missing", true,
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VIEWDIR").c_str()), 0);
             ASSERT_EQ(symlink("missing/VIEWDIR", t.dir.at("VIEWDIR").c_str()), 0);
         },
         model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n"),
         "tessvane: VIEWDIR: its links lead nowhere, or round in a circle\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.linux_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.output, c.err);
    }
}

// A resource past 32 bits of size is refused, however its low 32 bits
// read: 4 GiB and one byte would pass as one byte, 4 GiB and 65,535 as a
// full record. Sparse, so that the test writes nothing of it.
TEST_F(GlueRun, AResourcePast32BitsOfSizeIsRefused) {
    for (const long long size : {4294967297LL, 4294967296LL + 65535}) {
        SCOPED_TRACE(size);
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        std::map<std::string, std::string> earlier;
        for (const char* name : OUTPUT_NAMES) {
            earlier[name] = harness::read_file(dir.at(name));
        }
        put("SOUND.2", "");
        ASSERT_EQ(truncate(dir.at("SOUND.2").c_str(), size), 0);
        const RunResult result = run();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out,
                  harness::as_printed(model::failed_output(0, "Error.\nSOUND.2 is larger than 65535 bytes.\n")));
        for (const char* name : OUTPUT_NAMES) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == earlier[name]) << name << " changed";
        }
        EXPECT_FALSE(any_name(dir.path, [](const std::string& name) { return name.find(".tessvane-") == 0; }))
            << "a temporary stayed";
        ASSERT_EQ(unlink(dir.at("SOUND.2").c_str()), 0);
    }
}

TEST_F(GlueRun, VolumeFullIsRefusedPastByte1048575) {
    // Fifteen records of 65,540 bytes and one of 65,475 end at 1,048,575:
    // a record may start there, and the one after it may not.
    model::Resources resources;
    for (int number = 0; number < 15; ++number) {
        resources[0][number] = filled(65535, static_cast<unsigned>(number));
    }
    resources[0][15] = filled(65470, 99);
    resources[1][0] = "last";
    put_resources(resources);
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, resources);
    EXPECT_EQ(harness::read_file(dir.at("PICDIR")).substr(0, 3), bytes({0x0F, 0xFF, 0xFF}));

    put("Picture.1", "one too many");
    const Snapshot full = harness::snapshot(dir.path);
    expect_failed(run(), full,
                  model::failed_output(1, "Error.\nVOL.0 is full: Picture.1 would start past byte 1048575.\n"));

    // One byte less in SOUND.15 and the picture would start at exactly
    // 1,048,576, the first position an entry cannot hold.
    const harness::FolderInPlace at_the_edge_folder(dir.path);
    resources[0][15] = filled(65471, 99);
    put_resources(resources);
    const Snapshot at_the_edge = harness::snapshot(dir.path);
    expect_failed(run(), at_the_edge,
                  model::failed_output(1, "Error.\nVOL.0 is full: PICTURE.0 would start past byte 1048575.\n"));
}

// A disk that is full before the first write: the output whose bytes go
// first is the one named. The volume goes out a block of 65,536 bytes at a
// time and each directory file whole as its kind ends, so a first kind
// that fills exactly one block leaves its directory file first; one byte
// more sends the volume's block first.
TEST_F(GlueRun, ADiskFullAtTheFirstWriteNamesTheOutputThatWentFirst) {
    if (geteuid() != 0 && harness::in_ci()) FAIL() << "CI runs as root";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system of its own";
    const struct {
        const char* folder;
        std::size_t sound_size;  // with its 5-byte header, the volume's bytes of the first kind
        const char* output;
    } cases[] = {
        {"one_block", 65531, "SNDDIR"},
        {"one_byte_more", 65532, "VOL.0"},
    };
    const std::string reason = harness::under_wine() ? "Disk full" : "No space left on device";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The folder is a small disk of its own, filled up once the
        // resources are on it.
        const std::string folder = dir.at(c.folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(std::system(("mount -t tmpfs -o size=1m tmpfs '" + folder + "'").c_str()), 0);
        struct Unmount {
            std::string path;
            ~Unmount() { static_cast<void>(std::system(("umount '" + path + "'").c_str())); }
        } unmount{folder};
        harness::write_file(folder + "/SOUND.0", filled(c.sound_size, 7));
        harness::write_file(folder + "/PICTURE.0", "picture");
        const int filler = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(close(filler), 0);
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult result = harness::run_tool(folder);
        expect_failed(result, before,
                      model::failed_output(0, std::string("Error.\nCould not write data to ") + c.output + ".\n"),
                      std::string("tessvane: ") + c.output + ": " + reason + "\n");
    }
}

TEST_F(GlueRun, OutputsThisUserMayNotWriteAreRefused) {
    NEEDS_UNPRIVILEGED_USER();
    const struct {
        const char* what;
        std::function<void(GlueRun&)> arrange;
        std::string output;
        std::string err;
        bool set_seen = true;  // the earlier set kept, as the last line says
    } cases[] = {
        {"read-only VOL.0", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.at("VOL.0").c_str(), 0444), 0); },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: this user may not write it\n"},
        {"read-only VIEWDIR", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.at("VIEWDIR").c_str(), 0444), 0); },
         model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n"),
         "tessvane: VIEWDIR: this user may not write it\n"},
        {"a directory the user may not write in", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.path.c_str(), 0555), 0); },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: Permission denied\n"},
        // Never locked, the set was never looked at: all the run knows is
        // that it wrote nothing.
        {"a directory the user may not read", [](GlueRun& t) { ASSERT_EQ(chmod(t.dir.path.c_str(), 0333), 0); },
         model::banner() + "Error.\nCould not lock the directory.\n",
         "tessvane: the directory's lock: Permission denied\ntessvane: nothing was written\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        put_earlier_set();
        put("SOUND.9", "new");
        for (const char* name : OUTPUT_NAMES) {
            ASSERT_EQ(chmod(dir.at(name).c_str(), 0666), 0);
        }
        c.arrange(*this);
        const Snapshot before = harness::snapshot(dir.path);
        RunOptions options;
        options.unprivileged = true;
        expect_failed(run(options), before, c.output, c.err, c.set_seen);
    }
}

// Windows: an output with the read-only attribute (Wine gives it to a file
// no one may write) is refused, never moved over, whoever runs the glue;
// POSIX refuses by the user's rights, above.
TEST_F(GlueRun, ReadOnlyOutputsAreRefusedOnWindows) {
    if (!harness::under_wine()) GTEST_SKIP() << "the read-only attribute is Windows's, tested under Wine";
    const struct {
        const char* output;
        std::string out;
    } cases[] = {
        {"VOL.0", model::banner() + "Could not open VOL.0\n"},
        {"VIEWDIR", model::failed_output(2, "Error.\nCould not glue VIEWDIR.\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        put("SOUND.9", "new");
        ASSERT_EQ(chmod(dir.at(c.output).c_str(), 0444), 0);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.out, std::string("tessvane: ") + c.output + ": this user may not write it\n");
    }
}

TEST_F(GlueRun, StandardOutputThatCannotBeWrittenChangesNothing) {
    SKIP_UNDER_WINE("closed pipes and /dev/full are tested natively");
    const model::Resources resources{{0, {{0, "s"}}}, {3, {{9, "l"}}}};
    put_resources(resources);
    const model::Outputs expected = model::expected_outputs(resources);
    for (const bool closed_pipe : {true, false}) {
        SCOPED_TRACE(closed_pipe ? "closed pipe" : "/dev/full");
        for (const char* name : OUTPUT_NAMES) {
            unlink(dir.at(name).c_str());
        }
        RunOptions options;
        options.stdout_closed_pipe = closed_pipe;
        options.stdout_path = closed_pipe ? "" : "/dev/full";
        const RunResult result = run(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "");
        for (const auto& [name, content] : expected) {
            EXPECT_TRUE(harness::read_file(dir.at(name)) == content) << name;
        }
    }
}

// Each message reaches a console as soon as it is printed, in one write;
// into a pipe the whole report goes in one write at the end.
TEST_F(GlueRun, EachMessageIsFlushedAtOnceOnAConsole) {
    SKIP_UNDER_WINE("Wine adds escape codes on a terminal");
    if (const std::string why = harness::missing_tools({"script", "strace"}, "bsdutils, strace"); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string log = dir.at("writes.log");
    const std::string traced = "strace -qq -s 1000 -o " + log + " -e trace=write -e signal=none ";
    // The writes to standard output, one a line, as strace shows them.
    const auto stdout_writes = [&] {
        std::string writes;
        std::istringstream lines(harness::read_file(log));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("write(1, ", 0) == 0) {
                writes += line.substr(9, line.rfind("\", ") - 8) + "\n";
            }
        }
        unlink(log.c_str());
        return writes;
    };

    RunOptions console;
    console.environment = {harness::no_leak_check()};
    console.command = {"script", "-q", "-e", "-c", traced + harness::tool_path(), "/dev/null"};
    const RunResult result = run(console);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(stdout_writes(),
              "\"Tessvane Version 0.01\\nGlues resource files into one volume and its four directory "
              "files.\\n\\n\"\n"
              "\"Glueing SNDDIR...\"\n"
              "\"Done!\\nGlueing PICDIR...\"\n"
              "\"Done!\\nGlueing VIEWDIR...\"\n"
              "\"Done!\\nGlueing LOGDIR...\"\n"
              "\"Done!\\n\\nNew VOL.0 file glued.\\n\"\n");
    std::string crlf;  // the terminal turns each line end into CR LF
    for (const char letter : model::complete_output()) {
        crlf += letter == '\n' ? "\r\n" : std::string(1, letter);
    }
    EXPECT_EQ(result.out, crlf);

    RunOptions piped;
    piped.environment = {harness::no_leak_check()};
    piped.prefix = {"strace", "-qq", "-s", "1000", "-o", log, "-e", "trace=write", "-e", "signal=none"};
    EXPECT_EQ(run(piped).out, model::complete_output());
    EXPECT_EQ(stdout_writes(),
              "\"Tessvane Version 0.01\\nGlues resource files into one volume and its four directory "
              "files.\\n\\nGlueing SNDDIR...Done!\\nGlueing PICDIR...Done!\\nGlueing VIEWDIR...Done!\\n"
              "Glueing LOGDIR...Done!\\n\\nNew VOL.0 file glued.\\n\"\n");
}

}  // namespace

namespace {

// Two outputs that are one file, or an output that is one of the inputs,
// whatever the links: refused with that output's failure before anything
// is made, and nothing touched.
TEST_F(GlueRun, OutputsThatAreOneFileOrAnInputAreRefused) {
    const struct {
        const char* what;
        std::function<void(GlueRun&)> plant;
        std::string out;
        std::string err;
        // Wine shows a link made on the Linux side as the file it leads to.
        bool posix_only = false;
    } cases[] = {
        {"SNDDIR a symbolic link to VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SNDDIR").c_str()), 0);
             ASSERT_EQ(symlink("VOL.0", t.dir.at("SNDDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue SNDDIR.\n",
         "tessvane: SNDDIR: it is one file with another output\n"},
        {"SNDDIR a hard link of VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SNDDIR").c_str()), 0);
             ASSERT_EQ(link(t.dir.at("VOL.0").c_str(), t.dir.at("SNDDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue SNDDIR.\n",
         "tessvane: SNDDIR: it is one file with another output\n"},
        {"VOL.0 and PICDIR links to one file elsewhere",
         [](GlueRun& t) {
             ASSERT_EQ(mkdir(t.dir.at("elsewhere").c_str(), 0755), 0);
             t.put("elsewhere/file", "shared");
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("elsewhere/file", t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(unlink(t.dir.at("PICDIR").c_str()), 0);
             ASSERT_EQ(symlink("./elsewhere/file", t.dir.at("PICDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue PICDIR.\n",
         "tessvane: PICDIR: it is one file with another output\n"},
        {"VOL.0 a symbolic link to the input SOUND.1",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(symlink("SOUND.1", t.dir.at("VOL.0").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n"},
        {"VOL.0 a hard link of the input SOUND.1",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.0").c_str()), 0);
             ASSERT_EQ(link(t.dir.at("SOUND.1").c_str(), t.dir.at("VOL.0").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n"},
        // A resource that leads to an output: found before any temporary.
        {"the input SOUND.1 a symbolic link to VOL.0",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("SOUND.1").c_str()), 0);
             ASSERT_EQ(symlink("VOL.0", t.dir.at("SOUND.1").c_str()), 0);
         },
         model::banner() + "Could not open VOL.0\n", "tessvane: VOL.0: it is one of the files this run reads\n", true},
        {"the input LOGIC.0 a symbolic link to PICDIR",
         [](GlueRun& t) {
             ASSERT_EQ(unlink(t.dir.at("LOGIC.0").c_str()), 0);
             ASSERT_EQ(symlink("PICDIR", t.dir.at("LOGIC.0").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue PICDIR.\n",
         "tessvane: PICDIR: it is one of the files this run reads\n", true},
        {"LOGDIR a link, two hops, to the input sound.1",
         [](GlueRun& t) {
             ASSERT_EQ(rename(t.dir.at("SOUND.1").c_str(), t.dir.at("sound.1").c_str()), 0);
             ASSERT_EQ(symlink("sound.1", t.dir.at("hop").c_str()), 0);
             ASSERT_EQ(unlink(t.dir.at("LOGDIR").c_str()), 0);
             ASSERT_EQ(symlink("hop", t.dir.at("LOGDIR").c_str()), 0);
         },
         model::banner() + "Error.\nCould not glue LOGDIR.\n",
         "tessvane: LOGDIR: it is one of the files this run reads\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.posix_only && harness::under_wine()) {
            continue;
        }
        const harness::FolderInPlace row(dir.path);
        put_earlier_set();
        c.plant(*this);
        const Snapshot before = harness::snapshot(dir.path);
        expect_failed(run(), before, c.out, c.err);
    }
}

// A resource name that is a link to a FIFO, a device or a socket, or to
// itself, is absent, and is never opened: a FIFO's waiting writer shows
// whether anyone opened it.
TEST_F(GlueRun, ResourcesThatAreNotRegularFilesAreNeverOpened) {
    SKIP_UNDER_WINE("FIFOs and devices are a POSIX matter");
    const harness::WatchedFifo fifo(dir.at("fifo"));
    ASSERT_EQ(symlink("fifo", dir.at("SOUND.0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.at("PICTURE.0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dir.at("VIEW.0").c_str()), 0);
    ASSERT_EQ(symlink("LOGIC.0", dir.at("LOGIC.0").c_str()), 0);
    put("SOUND.1", "a sound");
    const Snapshot before = harness::snapshot(dir.path);
    expect_complete(run(), before, {{0, {{1, "a sound"}}}});
    EXPECT_FALSE(fifo.opened()) << "the FIFO behind SOUND.0 was opened";
}

}  // namespace

namespace {

// An ordinary user's replaced file keeps its group, even where a new file
// would get another (a set-group-ID directory), when the group is one the
// user may give: the user's own file's, or a group the user is in. Another
// group cannot be given, and the file gets what a plain create gives.
// Only root may give a file away: the new file is the runner's.
TEST_F(GlueRun, AnOrdinaryUsersReplacedFileKeepsItsGroup) {
    NEEDS_UNPRIVILEGED_USER();
    constexpr unsigned NOBODY = 65534;
    constexpr unsigned OTHER_USER = 1234;
    constexpr unsigned RUNNERS_GROUP = 4242;
    constexpr unsigned NOT_RUNNERS_GROUP = 5555;
    constexpr unsigned DIRECTORY_GROUP = 100;
    const struct {
        const char* what;
        unsigned owner;
        unsigned group;
        unsigned kept_group;
    } cases[] = {
        {"the runner's own file", NOBODY, NOBODY, NOBODY},
        {"another user's, in a group of the runner's", OTHER_USER, RUNNERS_GROUP, RUNNERS_GROUP},
        {"another user's, in a group not the runner's", OTHER_USER, NOT_RUNNERS_GROUP, DIRECTORY_GROUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        ASSERT_EQ(chown(dir.path.c_str(), 0, DIRECTORY_GROUP), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), 02777), 0);
        put("SOUND.0", "sound");
        put("VOL.0", "earlier");
        ASSERT_EQ(chown(dir.at("VOL.0").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(dir.at("VOL.0").c_str(), 0666), 0);
        RunOptions options;
        options.unprivileged = true;
        options.groups = std::to_string(RUNNERS_GROUP);
        const RunResult result = run(options);
        EXPECT_EQ(result.exit_code, 0) << result.out;
        const Snapshot after = harness::snapshot(dir.path);
        EXPECT_EQ(after.at("VOL.0").owner, NOBODY);
        EXPECT_EQ(after.at("VOL.0").group, c.kept_group);
        EXPECT_EQ(after.at("VOL.0").mode, 0666U);
        EXPECT_EQ(after.at("SNDDIR").group, DIRECTORY_GROUP) << "a new file gets what a plain create gives";
        ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    }
}

}  // namespace

}  // namespace e2e_tests
