#include "unglue/packed_set.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "fileset/file_set.h"
#include "fileset/input.h"
#include "format/kinds.h"
#include "format/names.h"
#include "format/volume_format.h"
#include "platform/platform.h"

namespace {

// A formatted line; the longest one has a file name, a few numbers and
// three bytes, far below this.
constexpr std::size_t LINE_ROOM = 256;

template <typename... Values>
std::string format_line(const char* pattern, Values... values) {
    char line[LINE_ROOM];
    const int length = std::snprintf(line, sizeof line, pattern, values...);
    return length < 0 ? std::string() : std::string(line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

unsigned long long wide(std::uint64_t value) { return static_cast<unsigned long long>(value); }

// Reads the start of the file found as `file.found_name`, listed as
// `listed`: at most `cap` bytes.
void read_found_file(const std::string& directory, SetFile& file, EntryType listed, std::uint64_t cap, bool map) {
    const std::string path = path_in(directory, file.found_name);
    FileHandle handle;
    FileFacts facts;
    const InputOutcome opened = open_input(path, listed, handle, facts);
    if (opened != InputOutcome::opened) {
        file.state = opened == InputOutcome::not_regular ? SetFileState::not_regular
                     : opened == InputOutcome::absent    ? SetFileState::missing
                                                         : SetFileState::unreadable;
        if (file.state == SetFileState::unreadable) {
            file.reason = error_text(last_error_code());
        }
        return;
    }
    file.size = facts.size;
    const auto length = static_cast<std::size_t>(std::min(facts.size, cap));
    // A volume reaches a megabyte: mapped, it is neither cleared nor copied.
    const bool mapped = map && map_file(handle, length, file.mapped);
    bool read = mapped;
    if (!mapped) {
        file.bytes.resize(length);
        read = read_exact(handle, file.bytes.data(), file.bytes.size());
    }
    int code = read ? 0 : last_error_code();
    if (!close_file(handle) && read) {
        code = last_error_code();
        read = false;
    }
    if (!read) {
        file.bytes.clear();
        file.mapped = MappedBytes{};
        file.state = SetFileState::unreadable;
        file.reason = error_text(code);
        return;
    }
    file.state = SetFileState::present;
}

// A name of the folder's listing that may be a file of the set.
struct Found {
    std::string name;
    EntryType type;
};

// Settles `file` by the names of the folder equal to its name but for
// letter case (`names`, in any order) and the letter-case rule, reading
// the one chosen at most `reach` bytes far.
void settle_by_variants(const std::string& directory, SetFile& file, std::vector<Found>& names, std::uint64_t reach,
                        bool map) {
    std::sort(names.begin(), names.end(), [](const Found& left, const Found& right) { return left.name < right.name; });
    std::vector<NameVariant> variants;
    for (const Found& one : names) {
        bool known = true;
        const bool regular = input_is_regular(path_in(directory, one.name), one.type, known);
        if (!known) {
            file.found_name = one.name;
            file.state = SetFileState::unreadable;
            file.reason = error_text(last_error_code());
            return;
        }
        variants.push_back(NameVariant{&one.name, regular});
    }
    std::size_t chosen = 0;
    switch (choose_variant(variants, file.name, chosen)) {
        case VariantChoice::none:
            break;  // missing
        case VariantChoice::not_regular:
            file.found_name = names[chosen].name;
            file.state = SetFileState::not_regular;
            break;
        case VariantChoice::ambiguous:
            file.state = SetFileState::ambiguous;
            for (const NameVariant& variant : variants) {
                if (variant.regular) {
                    file.variants += (file.variants.empty() ? "" : ", ") + *variant.name;
                }
            }
            break;
        case VariantChoice::chosen:
            file.found_name = names[chosen].name;
            read_found_file(directory, file, names[chosen].type, reach, map);
            break;
    }
}

// "SNDDIR", or "SNDDIR (found as snddir)".
std::string shown_name(const SetFile& file) {
    if (file.found_name.empty() || file.found_name == file.name) {
        return file.name;
    }
    return std::string(file.name) + " (found as " + file.found_name + ")";
}

// The line that says why `file` could not be tested, without its stop.
std::string unusable_text(const SetFile& file, SetFileState state) {
    switch (state) {
        case SetFileState::missing:
            return format_line("%s is missing", file.name);
        case SetFileState::ambiguous:
            return std::string("Several files could be ") + file.name + ": " + file.variants;
        case SetFileState::not_regular:
            return shown_name(file) + " is not a regular file";
        case SetFileState::unreadable:
        case SetFileState::present:
            break;
    }
    return shown_name(file) + " cannot be read" + (file.reason.empty() ? "" : ": " + file.reason);
}

// How far load_set() reads a file of the set: a volume as far as a record
// can reach, a directory file whole.
constexpr std::uint64_t DIRECTORY_REACH = DIRECTORY_FILE_SIZE;

// How `file` can be used: a file whose bytes fall short of what load_set()
// reads of it would send the checks past its buffer, and counts as
// unreadable.
SetFileState usable_state(const SetFile& file, std::uint64_t reach) {
    const bool short_read = file.state == SetFileState::present && file_length(file) != std::min(file.size, reach);
    return short_read ? SetFileState::unreadable : file.state;
}

// An entry of a directory file: its kind and number.
struct EntryAt {
    std::size_t kind = 0;
    std::size_t slot = 0;
};

// Calls `each` with the number and bytes of every present entry of the
// directory file `file`, read as load_set() reads it: complete, within the
// 251 slots.
template <typename Each>
void for_each_present_entry(const SetFile& file, Each each) {
    const std::size_t complete = std::min(file_length(file) / ENTRY_SIZE, SLOT_COUNT);
    for (std::size_t slot = 0; slot < complete; ++slot) {
        const unsigned char* entry = file_data(file) + slot * ENTRY_SIZE;
        if (!is_missing_entry(entry)) {
            each(slot, entry);
        }
    }
}

// ... and with the kind too, of every directory file of `directories`
// that could be read.
template <typename Each>
void for_each_present_entry(const std::array<SetFile, KIND_COUNT>& directories, Each each) {
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        if (usable_state(directories[kind], DIRECTORY_REACH) == SetFileState::present) {
            for_each_present_entry(directories[kind],
                                   [&](std::size_t slot, const unsigned char* entry) { each(kind, slot, entry); });
        }
    }
}

// The most runs of entries a line names before it counts the rest.
constexpr std::size_t MOST_RUNS_NAMED = 6;

// "SNDDIR entries 0 to 4, SNDDIR entry 9 and LOGDIR entry 2 need it":
// `entries`, in kind and number order, by runs of numbers side by side.
std::string needing_text(const std::vector<EntryAt>& entries, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    std::vector<std::string> runs;
    std::size_t named = 0;  // entries in the runs named
    for (std::size_t at = 0; at < entries.size() && runs.size() < MOST_RUNS_NAMED;) {
        std::size_t last = at;
        while (last + 1 < entries.size() && entries[last + 1].kind == entries[at].kind &&
               entries[last + 1].slot == entries[last].slot + 1) {
            ++last;
        }
        const char* name = kinds[entries[at].kind].directory_file_name;
        runs.push_back(last == at ? format_line("%s entry %zu", name, entries[at].slot)
                                  : format_line("%s entries %zu to %zu", name, entries[at].slot, entries[last].slot));
        named += last - at + 1;
        at = last + 1;
    }
    if (named < entries.size()) {
        runs.push_back(format_line("%zu more entries", entries.size() - named));
    }
    std::string text;
    for (std::size_t at = 0; at < runs.size(); ++at) {
        text += (at == 0 ? "" : at + 1 == runs.size() ? " and " : ", ") + runs[at];
    }
    return text + (entries.size() == 1 ? " needs it" : " need it");
}

// Collects problems and intact records while the entries are checked.
struct Checker {
    const PackedSet& given;
    const std::array<ResourceKind, KIND_COUNT>& kinds;
    SetReport report;
    std::array<SetFileState, KIND_COUNT> directory_states{};  // as the checks take them
    std::array<SetFileState, VOLUME_COUNT> volume_states{};
    std::array<std::string, VOLUME_COUNT> volume_lines;  // the error of a volume named but unusable
    bool several_volumes = false;                        // some entry names a volume other than VOL.0

    void error(std::string text) {
        report.problems.push_back(SetProblem{false, std::move(text)});
        ++report.error_count;
    }
    void note(std::string text) { report.problems.push_back(SetProblem{true, "Note: " + std::move(text)}); }

    // "SNDDIR entry 5"
    [[nodiscard]] std::string entry_name(std::size_t kind, std::size_t slot) const {
        return format_line("%s entry %zu", kinds[kind].directory_file_name, slot);
    }

    // "byte 12", or in a set of several volumes "byte 12 of VOL.1".
    [[nodiscard]] std::string where(std::size_t volume, std::uint64_t position) const {
        return several_volumes ? format_line("byte %llu of %s", wide(position), VOLUME_FILE_NAMES[volume])
                               : format_line("byte %llu", wide(position));
    }

    // Why an entry is damaged; entries side by side with one cause share
    // a line.
    enum class Cause { volume_unusable, past_the_end, header_cut, no_header, other_volume_header, record_cut };

    // One damaged entry: its cause, and the line that says it alone.
    struct Damage {
        std::size_t slot = 0;
        Cause cause = Cause::past_the_end;
        std::size_t volume = 0;      // the volume it names
        unsigned header_volume = 0;  // for `other_volume_header`: what its header says
        std::string text;
    };

    // Checks the volumes: one that an entry names but that cannot be read
    // is one error, naming the entries that need it; VOL.0 is always
    // needed.
    void check_volumes() {
        std::array<std::vector<EntryAt>, VOLUME_COUNT> needing;
        for_each_present_entry(given.directories, [&](std::size_t kind, std::size_t slot, const unsigned char* entry) {
            needing[entry_volume(entry)].push_back(EntryAt{kind, slot});
        });
        for (std::size_t volume = 0; volume < VOLUME_COUNT; ++volume) {
            report.named[volume] = !needing[volume].empty();
            several_volumes = several_volumes || (volume != 0 && report.named[volume]);
            volume_states[volume] = usable_state(given.volumes[volume], VOLUME_REACH);
        }
        for (std::size_t volume = 0; volume < VOLUME_COUNT; ++volume) {
            if (volume_states[volume] == SetFileState::present || (volume != 0 && !report.named[volume])) {
                continue;
            }
            std::string line = unusable_text(given.volumes[volume], volume_states[volume]);
            line += report.named[volume] ? "; " + needing_text(needing[volume], kinds) + "." : ".";
            volume_lines[volume] = line;
            error(std::move(line));
        }
    }

    // Checks one present entry of `kind` against its volume; a damaged one
    // goes to `damaged`.
    void check_entry(std::size_t kind, std::size_t slot, const unsigned char* entry, std::vector<Damage>& damaged) {
        // Named only for an error: most entries are sound.
        const auto entry_text = [&]() { return entry_name(kind, slot); };
        const std::size_t number = entry_volume(entry);
        const SetFile& volume = given.volumes[number];
        const char* name = volume.name;
        if (volume_states[number] != SetFileState::present) {
            // The volume's own line says why.
            damaged.push_back(Damage{slot, Cause::volume_unusable, number, 0, volume_lines[number]});
            return;
        }
        const std::uint64_t position = entry_position(entry);
        if (position >= volume.size) {
            damaged.push_back(Damage{slot, Cause::past_the_end, number, 0,
                                     format_line("%s points at byte %llu, at or past the end of %s (%llu bytes).",
                                                 entry_text().c_str(), wide(position), name, wide(volume.size))});
            return;
        }
        if (position + RECORD_HEADER_SIZE > volume.size) {
            damaged.push_back(
                Damage{slot, Cause::header_cut, number, 0,
                       format_line("%s points at byte %llu, but %s holds only %llu of its record header's %zu bytes.",
                                   entry_text().c_str(), wide(position), name, wide(volume.size - position),
                                   RECORD_HEADER_SIZE)});
            return;
        }
        // Within what was read: a position has 20 bits, the read reaches past them.
        const unsigned char* header = file_data(volume) + position;
        if (header[0] != RECORD_SIGNATURE[0] || header[1] != RECORD_SIGNATURE[1]) {
            damaged.push_back(Damage{
                slot, Cause::no_header, number, 0,
                format_line("%s points at byte %llu of %s, which holds %02X %02X %02X, not a "
                            "record header 12 34 %02zX.",
                            entry_text().c_str(), wide(position), name, header[0], header[1], header[2], number)});
            return;
        }
        if (header_volume(header) != number) {
            damaged.push_back(
                Damage{slot, Cause::other_volume_header, number, header_volume(header),
                       format_line("%s points at byte %llu of %s, whose record header says volume %u, not %zu.",
                                   entry_text().c_str(), wide(position), name, header_volume(header), number)});
            return;
        }
        const std::uint64_t length = header[3] | (std::uint64_t{header[4]} << 8U);
        const std::uint64_t after_header = volume.size - position - RECORD_HEADER_SIZE;
        if (length > after_header) {
            damaged.push_back(Damage{
                slot, Cause::record_cut, number, 0,
                format_line("%s: the record at byte %llu of %s states %llu bytes of content, but %s holds only "
                            "%llu of them.",
                            entry_text().c_str(), wide(position), name, wide(length), name, wide(after_header))});
            return;
        }
        report.records.push_back(PackedRecord{kind, slot, number, position, length});
    }

    // The line for the damaged entries `first` to `last` of `kind`, side
    // by side with one cause in one volume.
    [[nodiscard]] std::string range_text(std::size_t kind, const Damage& first, const Damage& last) const {
        const char* name = kinds[kind].directory_file_name;
        const char* volume = VOLUME_FILE_NAMES[first.volume];
        const unsigned long long size = wide(given.volumes[first.volume].size);
        switch (first.cause) {
            case Cause::volume_unusable:
                return first.text;
            case Cause::past_the_end:
                return format_line("%s entries %zu to %zu point at or past the end of %s (%llu bytes).", name,
                                   first.slot, last.slot, volume, size);
            case Cause::header_cut:
                return format_line("%s entries %zu to %zu point where %s (%llu bytes) ends within a record header.",
                                   name, first.slot, last.slot, volume, size);
            case Cause::no_header:
                return format_line(
                    "%s entries %zu to %zu point at bytes of %s that are not a record header 12 34 %02zX.", name,
                    first.slot, last.slot, volume, first.volume);
            case Cause::other_volume_header:
                return format_line("%s entries %zu to %zu point at record headers in %s that say volume %u, not %zu.",
                                   name, first.slot, last.slot, volume, first.header_volume, first.volume);
            case Cause::record_cut:
                break;
        }
        return format_line("%s entries %zu to %zu: their records run past the end of %s (%llu bytes).", name,
                           first.slot, last.slot, volume, size);
    }

    // Checks directory file `kind`: its size, then each complete entry,
    // naming every damaged one. One that is no directory file at all (not
    // 753 bytes) is one line: its entries, which may be anything, are not
    // named one by one, and only the sound ones are used.
    void check_directory(std::size_t kind) {
        const SetFile& file = given.directories[kind];
        if (directory_states[kind] != SetFileState::present) {
            error(unusable_text(file, directory_states[kind]) + ".");
            return;
        }
        const bool sized = file.size == DIRECTORY_FILE_SIZE;
        if (!sized) {
            error(format_line("%s is %llu bytes long, not %zu.", file.name, wide(file.size), DIRECTORY_FILE_SIZE));
        }
        std::vector<Damage> damaged;
        for_each_present_entry(
            file, [&](std::size_t slot, const unsigned char* entry) { check_entry(kind, slot, entry, damaged); });
        if (!sized) {
            for (const Damage& entry : damaged) {
                report.damaged.push_back(
                    DamagedEntry{kind, entry.slot,
                                 entry.cause == Cause::volume_unusable ? entry.text : report.problems.back().text});
            }
            return;
        }
        for (std::size_t at = 0; at < damaged.size();) {
            std::size_t last = at;
            while (last + 1 < damaged.size() && damaged[last + 1].slot == damaged[last].slot + 1 &&
                   damaged[last + 1].cause == damaged[at].cause && damaged[last + 1].volume == damaged[at].volume &&
                   damaged[last + 1].header_volume == damaged[at].header_volume) {
                ++last;
            }
            // An entry of a volume that cannot be read counts in that
            // volume's one error.
            if (damaged[at].cause != Cause::volume_unusable) {
                error(last == at ? damaged[at].text : range_text(kind, damaged[at], damaged[last]));
                report.error_count += last - at;  // each entry counts
            }
            for (std::size_t entry = at; entry <= last; ++entry) {
                report.damaged.push_back(DamagedEntry{
                    kind, damaged[entry].slot,
                    damaged[at].cause == Cause::volume_unusable ? damaged[at].text : report.problems.back().text});
            }
            at = last + 1;
        }
    }

    // Notes the bytes `from` to `to` of `volume` that belong to no record.
    void note_gap(std::size_t volume, std::uint64_t from, std::uint64_t to) {
        note(format_line("bytes %llu to %llu of %s belong to no record.", wide(from), wide(to),
                         VOLUME_FILE_NAMES[volume]));
    }

    // Notes what a loader reads fine but the packer never writes.
    void note_layout() {
        std::vector<PackedRecord>& records = report.records;
        // In kind and number order, as they were found: each record must
        // lie after the one before in its volume.
        std::array<const PackedRecord*, VOLUME_COUNT> before{};
        for (const PackedRecord& later : records) {
            const PackedRecord* earlier = before[later.volume];
            if (earlier != nullptr && later.position < earlier->position) {
                note(entry_name(later.kind, later.slot) + " at " + where(later.volume, later.position) +
                     " comes before " + entry_name(earlier->kind, earlier->slot) + " at " +
                     where(earlier->volume, earlier->position) + ", out of kind and number order.");
            }
            before[later.volume] = &later;
        }
        // Records at one position keep kind and number order: the key says
        // so, and the sort needs no buffer of its own.
        std::sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
            return std::tie(left.volume, left.position, left.kind, left.slot) <
                   std::tie(right.volume, right.position, right.kind, right.slot);
        });
        // With a directory file unread, bytes may belong to its records,
        // and a volume may be named by its entries.
        const bool every_directory_read =
            std::all_of(directory_states.begin(), directory_states.end(),
                        [](SetFileState state) { return state == SetFileState::present; });
        std::size_t at = 0;
        for (std::size_t volume = 0; volume < VOLUME_COUNT; ++volume) {
            const SetFile& file = given.volumes[volume];
            if (volume != 0 && !report.named[volume]) {
                if (file.state == SetFileState::present && every_directory_read) {
                    note(std::string(file.name) + " is used by no directory entry.");
                } else if (file.state == SetFileState::unreadable) {
                    note(unusable_text(file, file.state) + ".");
                }
                continue;
            }
            std::uint64_t covered = 0;  // bytes before this are in a record
            const std::size_t first = at;
            for (; at < records.size() && records[at].volume == volume; ++at) {
                const PackedRecord& record = records[at];
                const std::uint64_t end = record.position + RECORD_HEADER_SIZE + record.length;
                if (at > first && record.position == records[at - 1].position) {
                    note(entry_name(records[at - 1].kind, records[at - 1].slot) + " and " +
                         entry_name(record.kind, record.slot) + " share the record at " +
                         where(volume, record.position) + ".");
                } else if (record.position < covered) {
                    note("the record of " + entry_name(record.kind, record.slot) + " at " +
                         where(volume, record.position) + " lies inside an earlier record.");
                } else if (record.position > covered && every_directory_read) {
                    note_gap(volume, covered, record.position - 1);
                }
                covered = std::max(covered, end);
            }
            if (volume_states[volume] == SetFileState::present && file.size > covered && every_directory_read) {
                note_gap(volume, covered, file.size - 1);
            }
        }
    }
};

}  // namespace

const unsigned char* file_data(const SetFile& file) {
    return file.mapped.data != nullptr ? file.mapped.data : file.bytes.data();
}

std::size_t file_length(const SetFile& file) {
    return file.mapped.data != nullptr ? file.mapped.length : file.bytes.size();
}

std::string record_name(const ResourceKind& kind, std::size_t slot) {
    return resource_file_name(kind.source_base_name, slot);
}

std::array<bool, VOLUME_COUNT> named_volumes(const std::array<SetFile, KIND_COUNT>& directories) {
    std::array<bool, VOLUME_COUNT> named{};
    for_each_present_entry(
        directories, [&](std::size_t, std::size_t, const unsigned char* entry) { named[entry_volume(entry)] = true; });
    return named;
}

PackedSet load_set(const std::string& directory, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    PackedSet set;
    // Every file of the set, directory files first: the order of `sought`.
    constexpr std::size_t FILE_COUNT = KIND_COUNT + VOLUME_COUNT;
    std::array<SetFile*, FILE_COUNT> all{};
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        set.directories[kind].name = kinds[kind].directory_file_name;
        all[kind] = &set.directories[kind];
    }
    for (std::size_t volume = 0; volume < VOLUME_COUNT; ++volume) {
        set.volumes[volume].name = VOLUME_FILE_NAMES[volume];
        all[KIND_COUNT + volume] = &set.volumes[volume];
    }
    const auto reach = [](std::size_t at) { return at < KIND_COUNT ? DIRECTORY_REACH : VOLUME_REACH; };
    // After a glue the files stand under their exact names, which the
    // letter-case rule picks whatever else stands there: read so, a
    // crowded folder need not be listed. A file read so, or that failed
    // to be, is settled; only one that is not there under its exact name,
    // or not as a regular file, is looked for among the names in the
    // folder, listed once for all of them.
    const auto read_by_exact_name = [&](std::size_t at) {
        SetFile& file = *all[at];
        file.found_name = file.name;
        read_found_file(directory, file, EntryType::unknown, reach(at), at >= KIND_COUNT);
        if (file.state == SetFileState::present || file.state == SetFileState::unreadable) {
            return true;
        }
        const char* name = file.name;
        file = SetFile{};
        file.name = name;
        return false;
    };
    bool listed = false;  // the folder's listing was read, or failed to be
    bool read = false;
    std::string listing_reason;
    std::array<std::vector<Found>, FILE_COUNT> found;
    const auto settle = [&](const std::vector<std::size_t>& sought) {
        if (sought.empty()) {
            return;
        }
        if (!listed) {
            listed = true;
            read = list_directory(directory.c_str(), [&](const char* name, EntryType type) {
                for (std::size_t at = 0; at < all.size(); ++at) {
                    if (same_name_ignoring_case(name, all[at]->name)) {
                        found[at].push_back(Found{name, type});
                    }
                }
            });
            listing_reason = read ? std::string() : error_text(last_error_code());
        }
        for (const std::size_t at : sought) {
            if (!read) {
                all[at]->found_name = all[at]->name;
                all[at]->state = SetFileState::unreadable;
                all[at]->reason = listing_reason;
                continue;
            }
            settle_by_variants(directory, *all[at], found[at], reach(at), at >= KIND_COUNT);
        }
    };
    std::vector<std::size_t> sought;
    for (std::size_t at = 0; at <= KIND_COUNT; ++at) {  // the directory files and VOL.0
        if (!read_by_exact_name(at)) {
            sought.push_back(at);
        }
    }
    settle(sought);
    // Another volume is read when an entry names it.
    const std::array<bool, VOLUME_COUNT> named = named_volumes(set.directories);
    sought.clear();
    for (std::size_t volume = 1; volume < VOLUME_COUNT; ++volume) {
        if (named[volume] && !read_by_exact_name(KIND_COUNT + volume)) {
            sought.push_back(KIND_COUNT + volume);
        }
    }
    settle(sought);
    return set;
}

void look_at_unnamed_volumes(const std::string& directory, PackedSet& set) {
    const std::array<bool, VOLUME_COUNT> named = named_volumes(set.directories);
    for (std::size_t volume = 1; volume < VOLUME_COUNT; ++volume) {
        SetFile& file = set.volumes[volume];
        if (named[volume]) {
            continue;
        }
        file.found_name = file.name;
        FileFacts facts;
        if (!look_at_input(path_in(directory, file.name), facts)) {
            file.state = SetFileState::unreadable;
            file.reason = error_text(last_error_code());
        } else if (facts.type == FileType::regular) {
            file.state = SetFileState::present;
            file.size = facts.size;
        }
    }
}

const unsigned char* record_content(const PackedSet& set, const PackedRecord& record) {
    return file_data(set.volumes[record.volume]) + record.position + RECORD_HEADER_SIZE;
}

SetReport check_set(const PackedSet& given, const std::array<ResourceKind, KIND_COUNT>& kinds) {
    Checker checker{given, kinds, {}, {}, {}, {}, false};
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        checker.directory_states[kind] = usable_state(given.directories[kind], DIRECTORY_REACH);
    }
    const auto missing = [](const SetFile& file) { return file.state == SetFileState::missing; };
    if (std::all_of(given.directories.begin(), given.directories.end(), missing) && missing(given.volumes[0])) {
        checker.error("No packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.");
        return std::move(checker.report);
    }
    checker.check_volumes();
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        checker.check_directory(kind);
    }
    checker.note_layout();
    return std::move(checker.report);
}
