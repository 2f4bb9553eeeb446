// The intent record's grammar, by records written by hand: one whole
// record and what is read from it, then the same record with one thing
// wrong at a time, each with a checksum that is right for its bytes, so
// that only the grammar can refuse it.
#include "fileset/intent_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using fileset_internal::Intent;
using fileset_internal::Move;
using fileset_internal::parse_intent;

// FNV-1a, 64 bits, written out here so that a change of the sum is caught.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t sum = 14695981039346656037ULL;
    for (const char byte : text) {
        sum = (sum ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
    }
    return sum;
}

// `body` with its closing line, the sum of everything before "end".
std::string with_sum(const std::string& body) { return body + "end " + std::to_string(fnv1a(body)) + "\n"; }

// A name as the record writes it: its length, a colon, its bytes.
std::string named(const std::string& name) { return std::to_string(name.size()) + ":" + name; }

const std::string RUN = "1234-00000000000000ab";
const std::string TEMPORARY = ".tessvane-" + RUN + "-2-SNDDIR";
const std::string COPY = ".tessvane-" + RUN + "-3-VOL.0";
const std::string VOLUME_TEMPORARY = ".tessvane-" + RUN + "-1-VOL.0";

// The lines of a whole record of two moves, one in place; each part can
// be given another way.
struct Lines {
    std::string header = "tessvane intent 2\n";
    std::string run = "run " + named(RUN) + "\n";
    std::string folder = "folder 42 " + named("/tmp/set/") + " " + named("") + "\n";
    std::string here = "here 0\n";
    std::string file = "file 100 5 1 200 6 " + named("SNDDIR") + " " + named(TEMPORARY) + " " + named("") + "\n";
    std::string rewrite =
        "rewrite 101 7 1 101 7 " + named("VOL.0") + " " + named(VOLUME_TEMPORARY) + " " + named(COPY) + "\n";

    [[nodiscard]] std::string body() const { return header + run + folder + here + file + rewrite; }
};

TEST(IntentRecord, AWholeRecordReadsBackAsWritten) {
    Intent intent;
    ASSERT_TRUE(parse_intent(with_sum(Lines{}.body()), intent));
    EXPECT_EQ(intent.run, RUN);
    ASSERT_EQ(intent.folders.size(), 1U);
    EXPECT_EQ(intent.folders[0].inode, 42U);
    EXPECT_EQ(intent.folders[0].named, "/tmp/set/");
    EXPECT_EQ(intent.folders[0].relative, "");
    EXPECT_EQ(intent.here, 0U);
    ASSERT_EQ(intent.moves.size(), 2U);
    const Move& file = intent.moves[0];
    EXPECT_EQ(file.how, Move::How::file);
    EXPECT_EQ(file.target, "SNDDIR");
    EXPECT_EQ(file.temporary, TEMPORARY);
    EXPECT_EQ(file.kept, "");
    EXPECT_EQ(file.fresh.type, FileType::regular);
    EXPECT_EQ(file.fresh.inode, 100U);
    EXPECT_EQ(file.fresh.born, 5U);
    EXPECT_EQ(file.earlier.type, FileType::regular);
    EXPECT_EQ(file.earlier.inode, 200U);
    EXPECT_EQ(file.earlier.born, 6U);
    const Move& rewrite = intent.moves[1];
    EXPECT_EQ(rewrite.how, Move::How::rewrite);
    EXPECT_EQ(rewrite.target, "VOL.0");
    EXPECT_EQ(rewrite.kept, COPY);

    // A new folder, and a name of any bytes but NUL: a space, a colon, a line end.
    Lines odd;
    odd.file = "folder-new 100 5 0 0 0 " + named("a b:\nc") + " " + named(TEMPORARY) + " " + named("") + "\n";
    ASSERT_TRUE(parse_intent(with_sum(odd.body()), intent = Intent{}));
    EXPECT_EQ(intent.moves[0].how, Move::How::folder);
    EXPECT_EQ(intent.moves[0].fresh.type, FileType::directory);
    EXPECT_EQ(intent.moves[0].earlier.type, FileType::missing);
    EXPECT_EQ(intent.moves[0].target, "a b:\nc");
}

TEST(IntentRecord, ARecordWithOneThingWrongIsNoRecord) {
    const Lines whole;
    struct Case {
        const char* what;
        std::string text;
    };
    const auto changed = [&whole](std::string Lines::*part, const std::string& to) {
        Lines lines = whole;
        lines.*part = to;
        return with_sum(lines.body());
    };
    const auto file_line = [](const std::string& numbers, const std::string& target, const std::string& temporary,
                              const std::string& kept) {
        return "file " + numbers + " " + named(target) + " " + named(temporary) + " " + named(kept) + "\n";
    };
    const std::string good = with_sum(whole.body());
    const Case cases[] = {
        {"another version", changed(&Lines::header, "tessvane intent 1\n")},
        {"a wrong sum", whole.body() + "end " + std::to_string(fnv1a(whole.body()) + 1) + "\n"},
        {"no end", whole.body()},
        {"cut inside the end line", good.substr(0, good.size() - 2)},
        {"a byte after the end", good + "x"},
        {"a run name of another form", changed(&Lines::run, "run " + named("1234-ab") + "\n")},
        {"no here", changed(&Lines::here, "")},
        {"two heres", changed(&Lines::here, "here 0\nhere 0\n")},
        {"a here past the folders", changed(&Lines::here, "here 1\n")},
        {"a word of no move", changed(&Lines::file, "move 100 5 1 200 6 " + named("SNDDIR") + "\n")},
        {"a type past the last", changed(&Lines::file, file_line("100 5 9 200 6", "SNDDIR", TEMPORARY, ""))},
        {"a number missing", changed(&Lines::file, file_line("100 5 1 200", "SNDDIR", TEMPORARY, ""))},
        {"a number of 21 digits",
         changed(&Lines::file, file_line("100 5 1 200 123456789012345678901", "SNDDIR", TEMPORARY, ""))},
        {"a target in another folder", changed(&Lines::file, file_line("100 5 1 200 6", "../SNDDIR", TEMPORARY, ""))},
        {"a target that is the folder", changed(&Lines::file, file_line("100 5 1 200 6", "..", TEMPORARY, ""))},
        {"a target of the temporaries' form",
         changed(&Lines::file, file_line("100 5 1 200 6", ".tessvane-SNDDIR", TEMPORARY, ""))},
        {"a target with a NUL",
         changed(&Lines::file, file_line("100 5 1 200 6", std::string("SND\0DIR", 7), TEMPORARY, ""))},
        {"a temporary of another run",
         changed(&Lines::file, file_line("100 5 1 200 6", "SNDDIR", ".tessvane-1234-00000000000000ac-2-SNDDIR", ""))},
        {"a temporary that is no name of a run",
         changed(&Lines::file, file_line("100 5 1 200 6", "SNDDIR", "SNDDIR.new", ""))},
        {"a rewrite with no copy", changed(&Lines::rewrite, "rewrite 101 7 1 101 7 " + named("VOL.0") + " " +
                                                                named(VOLUME_TEMPORARY) + " " + named("") + "\n")},
        {"a name longer than the record",
         changed(&Lines::file, "file 100 5 1 200 6 999999:SNDDIR " + named(TEMPORARY) + " " + named("") + "\n")},
        {"an empty record", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Intent intent;
        EXPECT_FALSE(parse_intent(c.text, intent));
    }
}

}  // namespace
