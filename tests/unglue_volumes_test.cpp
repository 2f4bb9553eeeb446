// tessvane-unglue on sets whose records lie in several volumes, VOL.0 to
// VOL.15, as sets made elsewhere keep them: every job on each, and the
// shapes of a damaged one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/resource_model.h"
#include "unglue_fixture.h"

namespace unglue_tests {

namespace {

// One resource of a set and the volume its record lies in.
struct Spread {
    int kind = 0;
    int number = 0;
    int volume = 0;
    std::string content;
};

// A record of volume `volume`: its header says so.
std::string record_in(int volume, const std::string& content) {
    return model::bytes(
               {0x12, 0x34, volume, static_cast<int>(content.size() & 0xFF), static_cast<int>(content.size() >> 8)}) +
           content;
}

// `count` resources of every kind in kind and number order, resource i
// in volume i % `volumes`: the same bytes whichever number of volumes
// holds them.
std::vector<Spread> spread_over(int volumes, int count) {
    std::vector<Spread> spread;
    for (int at = 0; at < count; ++at) {
        const int kind = at * 4 / count;
        spread.push_back(Spread{kind, at * 7 % 251, 0, model::filled(1 + at * 37 % 300, at)});
    }
    std::sort(spread.begin(), spread.end(), [](const Spread& left, const Spread& right) {
        return std::make_pair(left.kind, left.number) < std::make_pair(right.kind, right.number);
    });
    for (int at = 0; at < count; ++at) {
        spread[at].volume = at % volumes;
    }
    return spread;
}

// The volume files and directory files of `spread`: each volume's records
// in the order given.
std::map<std::string, std::string> spread_files(const std::vector<Spread>& spread) {
    std::map<std::string, std::string> files;
    std::vector<std::string> directories(4, model::empty_directory());
    files["VOL.0"] = "";
    for (const Spread& one : spread) {
        std::string& volume = files["VOL." + std::to_string(one.volume)];
        const std::size_t position = volume.size();
        volume += record_in(one.volume, one.content);
        std::string& entries = directories[one.kind];
        entries[one.number * 3] = static_cast<char>((one.volume << 4) | static_cast<int>(position >> 16));
        entries[one.number * 3 + 1] = static_cast<char>((position >> 8) & 0xFF);
        entries[one.number * 3 + 2] = static_cast<char>(position & 0xFF);
    }
    for (int kind = 0; kind < 4; ++kind) {
        files[model::KINDS[kind].directory] = directories[kind];
    }
    return files;
}

// The resources of `spread` as the model has them.
model::Resources resources_of(const std::vector<Spread>& spread) {
    model::Resources resources;
    for (const Spread& one : spread) {
        resources[one.kind][one.number] = one.content;
    }
    return resources;
}

// What -l prints of `spread`, laid out by spread_files().
std::string listing_of(const std::vector<Spread>& spread) {
    std::map<int, std::vector<std::string>> lines;  // by volume, in position order
    std::map<int, std::size_t> positions;
    std::map<int, std::size_t> bytes;
    std::size_t total = 0;
    for (const Spread& one : spread) {
        char line[128];
        std::snprintf(line, sizeof line, "%8zu  %-6s  %8zu  %s\n", one.content.size(),
                      ("VOL." + std::to_string(one.volume)).c_str(), positions[one.volume],
                      resource_name(one.kind, one.number).c_str());
        lines[one.volume].emplace_back(line);
        positions[one.volume] += 5 + one.content.size();
        bytes[one.volume] += one.content.size();
        total += one.content.size();
    }
    std::string out = "  Length  Volume  Position  Name\n--------  ------  --------  ---------\n";
    for (const auto& [volume, its] : lines) {
        for (const std::string& line : its) {
            out += line;
        }
    }
    out += "--------                    ---------\n";
    const auto plural = [](std::size_t count) { return count == 1 ? " resource\n" : " resources\n"; };
    for (const auto& [volume, its] : lines) {
        char line[128];
        std::snprintf(line, sizeof line, "%8zu  %-6s            %zu", bytes[volume],
                      ("VOL." + std::to_string(volume)).c_str(), its.size());
        out += line + std::string(plural(its.size()));
    }
    char line[128];
    std::snprintf(line, sizeof line, "%8zu                    %zu", total, spread.size());
    return out + line + plural(spread.size());
}

// "VOL.0, VOL.1, VOL.2" for the first `volumes` volumes; `last` before
// the last name.
std::string volume_list(int volumes, const std::string& last) {
    std::string text = "VOL.0";
    for (int volume = 1; volume < volumes; ++volume) {
        text += (volume + 1 == volumes ? last : ", ") + "VOL." + std::to_string(volume);
    }
    return text;
}

class Volumes : public Unglue {
public:
    void put_set(const std::map<std::string, std::string>& files) {
        for (const auto& [name, bytes] : files) {
            put(name, bytes);
        }
    }
};

// Every job on sets of two, four and sixteen volumes: the listing, the
// names, the test, the bytes, each kind of extraction, a comparison, and
// NAME patterns, each with its one right output and the files byte for
// byte.
TEST_F(Volumes, EveryJobWorksOnASetOfSeveralVolumes) {
    for (const int volumes : {2, 4, 16}) {
        SCOPED_TRACE(std::to_string(volumes) + " volumes");
        const harness::FolderInPlace row(dir.path);
        const std::vector<Spread> spread = spread_over(volumes, 40);
        const model::Resources resources = resources_of(spread);
        put_set(spread_files(spread));
        const Snapshot packed = harness::snapshot(dir.path);

        expect_done(unglue({"-l"}), listing_of(spread));
        expect_done(unglue({"-t"}), "No errors in " + volume_list(volumes, ", ") + " and their directory files.\n");
        std::string names;
        for (int volume = 0; volume < volumes; ++volume) {
            for (const Spread& one : spread) {
                names += one.volume == volume ? resource_name(one.kind, one.number) + "\n" : "";
            }
        }
        expect_done(unglue({"-1"}), names);
        const Spread& last = spread.back();
        const RunResult printed = unglue({"-p", resource_name(last.kind, last.number)});
        EXPECT_EQ(printed.exit_code, 0);
        EXPECT_EQ(printed.out, last.content);

        expect_done(unglue({"-d", "out"}), extraction_output(resources, "out"));
        expect_extracted(dir.at("out"), resources);
        harness::write_file(dir.at("out/" + resource_name(2, resources.at(2).begin()->first)), "earlier");
        expect_done(unglue({"-o", "-d", "out", "VIEW.*"}), extraction_output(
                                                               [&] {
                                                                   model::Resources views;
                                                                   views[2] = resources.at(2);
                                                                   return views;
                                                               }(),
                                                               "out"));
        expect_extracted(dir.at("out"), resources);
        // -n takes back only what is missing, whichever volume holds it.
        const std::string kept = "out/" + resource_name(spread.front().kind, spread.front().number);
        const std::string gone = "out/" + resource_name(last.kind, last.number);
        harness::write_file(dir.at(kept), "changed");
        ASSERT_EQ(unlink(dir.at(gone).c_str()), 0);
        expect_done(unglue({"-q", "-n", "-d", "out"}), "");
        EXPECT_EQ(harness::read_file(dir.at(kept)), "changed");
        EXPECT_EQ(harness::read_file(dir.at(gone)), last.content);
        harness::write_file(dir.at(kept), spread.front().content);

        // A glue writes VOL.0 alone: the same resources beside the set are
        // never its layout.
        for (const auto& [name, bytes] : spread_files(spread)) {
            put("out/" + name, bytes);
        }
        const RunResult compared = unglue({"-C", "out", "-c"});
        EXPECT_EQ(compared.exit_code, 1);
        EXPECT_EQ(compared.out, harness::as_printed("The records lie in " + volume_list(volumes, " and ") +
                                                    "; a glue writes them all in VOL.0.\n"
                                                    "1 difference between the set and the resource files.\n"));
        EXPECT_EQ(compared.err, "");
        const RunResult named = unglue({"-C", "out", "-c", "SOUND.*"});
        EXPECT_EQ(named.exit_code, 0);
        EXPECT_EQ(named.out, harness::as_printed("The resources named are the same in the set and in the folder.\n"));
        Snapshot after = harness::snapshot(dir.path);
        for (auto entry = after.begin(); entry != after.end();) {
            entry = entry->first.rfind("out", 0) == 0 ? after.erase(entry) : std::next(entry);
        }
        EXPECT_EQ(harness::describe_difference(packed, after), "");
    }
}

// A set of several volumes that is damaged: each shape's exact report,
// one error a volume that cannot be used; an extraction refuses it with
// nothing made, and -k extracts the intact records alone.
TEST_F(Volumes, EachDamagedShapeIsToldAndKeepsTheIntactRecords) {
    // SOUND.0 in VOL.0, PICTURE.1 in VOL.1, VIEW.2 in VOL.2, LOGIC.3 in VOL.3.
    const std::vector<Spread> spread{{0, 0, 0, "zero"}, {1, 1, 1, "one"}, {2, 2, 2, "two"}, {3, 3, 3, "three"}};
    const struct {
        const char* what;
        std::function<void(Volumes&)> spoil;
        std::string lines;
        std::vector<int> intact;  // of `spread`
    } cases[] = {
        {"a missing VOL.3",
         [](Volumes& t) { ASSERT_EQ(unlink(t.dir.at("VOL.3").c_str()), 0); },
         "VOL.3 is missing; LOGDIR entry 3 needs it.\n",
         {0, 1, 2}},
        {"a header saying volume 1 in VOL.2",
         [](Volumes& t) { t.put("VOL.2", record_in(1, "two")); },
         "VIEWDIR entry 2 points at byte 0 of VOL.2, whose record header says volume 1, not 2.\n"
         "Note: bytes 0 to 7 of VOL.2 belong to no record.\n",
         {0, 1, 3}},
        {"an entry past the end of VOL.1",
         [](Volumes& t) { t.put("VOL.1", "ab"); },
         "PICDIR entry 1 points at byte 0, but VOL.1 holds only 2 of its record header's 5 bytes.\n"
         "Note: bytes 0 to 1 of VOL.1 belong to no record.\n",
         {0, 2, 3}},
        {"a volume file that is a directory",
         [](Volumes& t) {
             ASSERT_EQ(unlink(t.dir.at("VOL.2").c_str()), 0);
             ASSERT_EQ(mkdir(t.dir.at("VOL.2").c_str(), 0755), 0);
         },
         "VOL.2 is not a regular file; VIEWDIR entry 2 needs it.\n",
         {0, 1, 3}},
        {"a shorter VOL.3",
         [](Volumes& t) { t.put("VOL.3", record_in(3, "three").substr(0, 8)); },
         "LOGDIR entry 3: the record at byte 0 of VOL.3 states 5 bytes of content, but VOL.3 holds only 3 of them.\n"
         "Note: bytes 0 to 7 of VOL.3 belong to no record.\n",
         {0, 1, 2}},
        {"VOL.1 and VOL.2 swapped",
         [](Volumes& t) {
             ASSERT_EQ(rename(t.dir.at("VOL.1").c_str(), t.dir.at("swap").c_str()), 0);
             ASSERT_EQ(rename(t.dir.at("VOL.2").c_str(), t.dir.at("VOL.1").c_str()), 0);
             ASSERT_EQ(rename(t.dir.at("swap").c_str(), t.dir.at("VOL.2").c_str()), 0);
         },
         "PICDIR entry 1 points at byte 0 of VOL.1, whose record header says volume 2, not 1.\n"
         "VIEWDIR entry 2 points at byte 0 of VOL.2, whose record header says volume 1, not 2.\n"
         "Note: bytes 0 to 7 of VOL.1 belong to no record.\n"
         "Note: bytes 0 to 7 of VOL.2 belong to no record.\n",
         {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const harness::FolderInPlace row(dir.path);
        put_set(spread_files(spread));
        c.spoil(*this);
        std::size_t errors = 0;
        std::string err;
        for (std::size_t from = 0, end = c.lines.find('\n'); end != std::string::npos;
             from = end + 1, end = c.lines.find('\n', from)) {
            const std::string line = c.lines.substr(from, end + 1 - from);
            if (line.rfind("Note: ", 0) != 0) {
                ++errors;
                err += "tessvane-unglue: " + line;
            }
        }
        const RunResult tested = unglue({"-t"});
        EXPECT_EQ(tested.exit_code, 1);
        EXPECT_EQ(tested.out,
                  harness::as_printed(c.lines + std::to_string(errors) + (errors == 1 ? " error" : " errors") +
                                      " in VOL.0, VOL.1, VOL.2, VOL.3 and their directory files.\n"));
        const Snapshot before = harness::snapshot(dir.path);
        const RunResult refused = unglue({"-d", "out"});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  harness::as_printed(err + "tessvane-unglue: the set has errors (see tessvane-unglue -t); nothing is "
                                            "extracted (-k extracts the intact records)\n"));
        EXPECT_EQ(harness::describe_difference(before, harness::snapshot(dir.path)), "");
        const RunResult rescued = unglue({"-q", "-k", "-d", "out"});
        EXPECT_EQ(rescued.exit_code, 1);
        model::Resources intact;
        for (const int at : c.intact) {
            intact[spread[at].kind][spread[at].number] = spread[at].content;
        }
        expect_extracted(dir.at("out"), intact);
        // A resource whose record is lost is named as damaged, and why.
        for (std::size_t at = 0; at < spread.size(); ++at) {
            if (std::find(c.intact.begin(), c.intact.end(), static_cast<int>(at)) != c.intact.end()) {
                continue;
            }
            const std::string name = resource_name(spread[at].kind, spread[at].number);
            const std::string line = c.lines.substr(0, c.lines.find('\n'));
            const RunResult named = unglue({"-k", "-p", name});
            EXPECT_EQ(named.exit_code, 1);
            EXPECT_EQ(named.out, "");
            if (c.intact.size() == 3) {  // one damaged entry: the first line is its own
                EXPECT_EQ(named.err,
                          harness::as_printed(err + "tessvane-unglue: " + name + " is damaged: " + line + "\n"));
            }
        }
    }
}

// Volume files beside the set: one found in another letter case as VOL.0
// is; one that no entry names is a note of a test, and nothing else.
TEST_F(Volumes, VolumesAreFoundByTheLetterCaseRuleAndAnUnusedOneIsANote) {
    const std::vector<Spread> spread{{0, 0, 0, "zero"}, {2, 5, 1, "one"}};
    put_set(spread_files(spread));
    ASSERT_EQ(rename(dir.at("VOL.1").c_str(), dir.at("vol.1").c_str()), 0);
    put("VOL.7", record_in(7, "stray"));
    expect_done(unglue({"-t"}),
                "Note: VOL.7 is used by no directory entry.\n"
                "No errors in VOL.0, VOL.1 and their directory files.\n");
    expect_done(unglue({"-q", "-t"}), "");  // a note is no error
    expect_done(unglue({"-l"}), listing_of(spread));
    const RunResult printed = unglue({"-p", "VIEW.5"});
    EXPECT_EQ(printed.exit_code, 0);
    EXPECT_EQ(printed.out, "one");
}

}  // namespace

}  // namespace unglue_tests
