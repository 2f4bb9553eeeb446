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

// "SNDDIR", or "SNDDIR (found as snddir)".
std::string shown_name(const SetFile& file) {
    if (file.found_name.empty() || file.found_name == file.name) {
        return file.name;
    }
    return std::string(file.name) + " (found as " + file.found_name + ")";
}

// The line that says why `file` could not be tested.
std::string unusable_text(const SetFile& file, SetFileState state) {
    switch (state) {
        case SetFileState::missing:
            return format_line("%s is missing.", file.name);
        case SetFileState::ambiguous:
            return std::string("Several files could be ") + file.name + ": " + file.variants + ".";
        case SetFileState::not_regular:
            return shown_name(file) + " is not a regular file.";
        case SetFileState::unreadable:
        case SetFileState::present:
            break;
    }
    return shown_name(file) + " cannot be read" + (file.reason.empty() ? "" : ": " + file.reason) + ".";
}

// Collects problems and intact records while the entries are checked.
struct Checker {
    const std::array<SetFile, SET_FILE_COUNT>& files;
    const std::array<ResourceKind, KIND_COUNT>& kinds;
    SetReport report;
    std::array<SetFileState, SET_FILE_COUNT> states;  // as the checks take them

    void error(std::string text) {
        report.problems.push_back(SetProblem{false, std::move(text)});
        ++report.error_count;
    }
    void note(std::string text) { report.problems.push_back(SetProblem{true, "Note: " + std::move(text)}); }

    // "SNDDIR entry 5"
    [[nodiscard]] std::string entry_name(std::size_t kind, std::size_t slot) const {
        return format_line("%s entry %zu", kinds[kind].directory_file_name, slot);
    }

    // Why an entry is damaged; entries side by side with one cause share
    // a line.
    enum class Cause { other_volume, past_the_end, header_cut, no_header, record_cut };

    // One damaged entry: its cause, and the line that says it alone.
    struct Damage {
        std::size_t slot = 0;
        Cause cause = Cause::other_volume;
        std::string text;
    };

    // Checks one present entry of `kind` against the volume; a damaged one
    // goes to `damaged`.
    void check_entry(std::size_t kind, std::size_t slot, const unsigned char* entry, std::vector<Damage>& damaged) {
        // Named only for an error: most entries are sound.
        const auto entry_text = [&]() { return entry_name(kind, slot); };
        if (entry_volume(entry) != VOLUME_NUMBER) {
            damaged.push_back(
                Damage{slot, Cause::other_volume,
                       format_line("%s (bytes %zu to %zu) is %02X %02X %02X: volume %u, not %u.", entry_text().c_str(),
                                   slot * ENTRY_SIZE, slot * ENTRY_SIZE + 2, entry[0], entry[1], entry[2],
                                   entry_volume(entry), unsigned{VOLUME_NUMBER})});
            return;
        }
        const SetFile& volume = files[0];
        if (states[0] != SetFileState::present) {
            return;  // the volume's own line says why
        }
        const std::uint64_t position = entry_position(entry);
        if (position >= volume.size) {
            damaged.push_back(Damage{slot, Cause::past_the_end,
                                     format_line("%s points at byte %llu, at or past the end of VOL.0 (%llu bytes).",
                                                 entry_text().c_str(), wide(position), wide(volume.size))});
            return;
        }
        if (position + RECORD_HEADER_SIZE > volume.size) {
            damaged.push_back(Damage{
                slot, Cause::header_cut,
                format_line("%s points at byte %llu, but VOL.0 holds only %llu of its record header's %zu bytes.",
                            entry_text().c_str(), wide(position), wide(volume.size - position), RECORD_HEADER_SIZE)});
            return;
        }
        // Within what was read: a position has 20 bits, the read reaches past them.
        const unsigned char* header = file_data(volume) + position;
        if (header[0] != RECORD_SIGNATURE[0] || header[1] != RECORD_SIGNATURE[1] || header[2] != VOLUME_NUMBER) {
            damaged.push_back(
                Damage{slot, Cause::no_header,
                       format_line("%s points at byte %llu of VOL.0, which holds %02X %02X %02X, not a "
                                   "record header 12 34 00.",
                                   entry_text().c_str(), wide(position), header[0], header[1], header[2])});
            return;
        }
        const std::uint64_t length = header[3] | (std::uint64_t{header[4]} << 8U);
        const std::uint64_t after_header = volume.size - position - RECORD_HEADER_SIZE;
        if (length > after_header) {
            damaged.push_back(Damage{
                slot, Cause::record_cut,
                format_line("%s: the record at byte %llu of VOL.0 states %llu bytes of content, but VOL.0 holds only "
                            "%llu of them.",
                            entry_text().c_str(), wide(position), wide(length), wide(after_header))});
            return;
        }
        report.records.push_back(PackedRecord{kind, slot, position, length});
    }

    // The line for the damaged entries `first` to `last` of `kind`, side
    // by side with one cause.
    [[nodiscard]] std::string range_text(std::size_t kind, const Damage& first, const Damage& last) const {
        const char* name = kinds[kind].directory_file_name;
        const unsigned long long size = wide(files[0].size);
        switch (first.cause) {
            case Cause::other_volume:
                return format_line("%s entries %zu to %zu name a volume other than %u.", name, first.slot, last.slot,
                                   unsigned{VOLUME_NUMBER});
            case Cause::past_the_end:
                return format_line("%s entries %zu to %zu point at or past the end of VOL.0 (%llu bytes).", name,
                                   first.slot, last.slot, size);
            case Cause::header_cut:
                return format_line("%s entries %zu to %zu point where VOL.0 (%llu bytes) ends within a record header.",
                                   name, first.slot, last.slot, size);
            case Cause::no_header:
                return format_line(
                    "%s entries %zu to %zu point at bytes of VOL.0 that are not a record header 12 34 00.", name,
                    first.slot, last.slot);
            case Cause::record_cut:
                break;
        }
        return format_line("%s entries %zu to %zu: their records run past the end of VOL.0 (%llu bytes).", name,
                           first.slot, last.slot, size);
    }

    // Checks directory file `kind`: its size, then each complete entry,
    // naming every damaged one. One that is no directory file at all (not
    // 753 bytes) is one line: its entries, which may be anything, are not
    // named one by one, and only the sound ones are used.
    void check_directory(std::size_t kind) {
        const SetFile& file = files[kind + 1];
        if (states[kind + 1] != SetFileState::present) {
            error(unusable_text(file, states[kind + 1]));
            return;
        }
        const bool sized = file.size == DIRECTORY_FILE_SIZE;
        if (!sized) {
            error(format_line("%s is %llu bytes long, not %zu.", file.name, wide(file.size), DIRECTORY_FILE_SIZE));
        }
        const std::size_t complete = file_length(file) / ENTRY_SIZE;
        std::vector<Damage> damaged;
        for (std::size_t slot = 0; slot < complete && slot < SLOT_COUNT; ++slot) {
            const unsigned char* entry = file_data(file) + slot * ENTRY_SIZE;
            if (!is_missing_entry(entry)) {
                check_entry(kind, slot, entry, damaged);
            }
        }
        if (!sized) {
            for (const Damage& entry : damaged) {
                report.damaged.push_back(DamagedEntry{kind, entry.slot, report.problems.back().text});
            }
            return;
        }
        for (std::size_t at = 0; at < damaged.size();) {
            std::size_t last = at;
            while (last + 1 < damaged.size() && damaged[last + 1].slot == damaged[last].slot + 1 &&
                   damaged[last + 1].cause == damaged[at].cause) {
                ++last;
            }
            error(last == at ? damaged[at].text : range_text(kind, damaged[at], damaged[last]));
            report.error_count += last - at;  // each entry counts
            for (std::size_t entry = at; entry <= last; ++entry) {
                report.damaged.push_back(DamagedEntry{kind, damaged[entry].slot, report.problems.back().text});
            }
            at = last + 1;
        }
    }

    // Notes what a loader reads fine but the packer never writes.
    void note_layout() {
        std::vector<PackedRecord>& records = report.records;
        // In kind and number order, as they were found: each record must
        // lie after the one before.
        for (std::size_t at = 1; at < records.size(); ++at) {
            const PackedRecord& earlier = records[at - 1];
            const PackedRecord& later = records[at];
            if (later.position < earlier.position) {
                note(format_line("%s at byte %llu comes before %s at byte %llu, out of kind and number order.",
                                 entry_name(later.kind, later.slot).c_str(), wide(later.position),
                                 entry_name(earlier.kind, earlier.slot).c_str(), wide(earlier.position)));
            }
        }
        std::stable_sort(records.begin(), records.end(), [](const PackedRecord& left, const PackedRecord& right) {
            return left.position < right.position;
        });
        // With a directory file unread, bytes may belong to its records.
        const bool every_directory_read = std::all_of(
            states.begin() + 1, states.end(), [](SetFileState state) { return state == SetFileState::present; });
        std::uint64_t covered = 0;  // bytes before this are in a record
        for (std::size_t at = 0; at < records.size(); ++at) {
            const PackedRecord& record = records[at];
            const std::uint64_t end = record.position + RECORD_HEADER_SIZE + record.length;
            if (at > 0 && record.position == records[at - 1].position) {
                note(format_line("%s and %s share the record at byte %llu.",
                                 entry_name(records[at - 1].kind, records[at - 1].slot).c_str(),
                                 entry_name(record.kind, record.slot).c_str(), wide(record.position)));
            } else if (record.position < covered) {
                note(format_line("the record of %s at byte %llu lies inside an earlier record.",
                                 entry_name(record.kind, record.slot).c_str(), wide(record.position)));
            } else if (record.position > covered && every_directory_read) {
                note(format_line("bytes %llu to %llu of VOL.0 belong to no record.", wide(covered),
                                 wide(record.position - 1)));
            }
            covered = std::max(covered, end);
        }
        const SetFile& volume = files[0];
        if (states[0] == SetFileState::present && volume.size > covered && every_directory_read) {
            note(format_line("bytes %llu to %llu of VOL.0 belong to no record.", wide(covered), wide(volume.size - 1)));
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

std::array<SetFile, SET_FILE_COUNT> load_set(const std::string& directory,
                                             const std::array<ResourceKind, KIND_COUNT>& kinds) {
    std::array<SetFile, SET_FILE_COUNT> files;
    files[0].name = VOLUME_FILE_NAME;
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        files[kind + 1].name = kinds[kind].directory_file_name;
    }
    // After a glue the five stand under their exact names, which the
    // letter-case rule picks whatever else stands there: read so, a
    // crowded folder need not be listed.
    // A file read so, or that failed to be, is settled; only one that is
    // not there under its exact name, or not as a regular file, is looked
    // for among the names in the folder.
    std::array<bool, SET_FILE_COUNT> settled{};
    for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
        files[at].found_name = files[at].name;
        read_found_file(directory, files[at], EntryType::unknown, at == 0 ? VOLUME_REACH : DIRECTORY_FILE_SIZE,
                        at == 0);
        settled[at] = files[at].state == SetFileState::present || files[at].state == SetFileState::unreadable;
        if (!settled[at]) {
            const char* name = files[at].name;
            files[at] = SetFile{};
            files[at].name = name;
        }
    }
    if (std::all_of(settled.begin(), settled.end(), [](bool one) { return one; })) {
        return files;
    }
    struct Found {
        std::string name;
        EntryType type;
    };
    std::array<std::vector<Found>, SET_FILE_COUNT> found;
    const bool listed = list_directory(directory.c_str(), [&](const char* name, EntryType type) {
        for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
            if (!settled[at] && same_name_ignoring_case(name, files[at].name)) {
                found[at].push_back(Found{name, type});
            }
        }
    });
    const std::string listing_reason = listed ? std::string() : error_text(last_error_code());
    for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
        SetFile& file = files[at];
        if (settled[at]) {
            continue;
        }
        if (!listed) {
            file.found_name = file.name;
            file.state = SetFileState::unreadable;
            file.reason = listing_reason;
            continue;
        }
        std::vector<Found>& names = found[at];
        std::sort(names.begin(), names.end(),
                  [](const Found& left, const Found& right) { return left.name < right.name; });
        std::vector<NameVariant> variants;
        for (const Found& one : names) {
            bool known = true;
            const bool regular = input_is_regular(path_in(directory, one.name), one.type, known);
            if (!known) {
                file.found_name = one.name;
                file.state = SetFileState::unreadable;
                file.reason = error_text(last_error_code());
                break;
            }
            variants.push_back(NameVariant{&one.name, regular});
        }
        if (file.state == SetFileState::unreadable) {
            continue;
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
                read_found_file(directory, file, names[chosen].type, at == 0 ? VOLUME_REACH : DIRECTORY_FILE_SIZE,
                                at == 0);
                break;
        }
    }
    return files;
}

SetReport check_set(const std::array<SetFile, SET_FILE_COUNT>& given,
                    const std::array<ResourceKind, KIND_COUNT>& kinds) {
    Checker checker{given, kinds, {}, {}};
    for (std::size_t at = 0; at < SET_FILE_COUNT; ++at) {
        // A file whose bytes fall short of what load_set() reads of it would
        // send the checks past its buffer: it counts as unreadable.
        const SetFile& file = given[at];
        const std::uint64_t cap = at == 0 ? VOLUME_REACH : DIRECTORY_FILE_SIZE;
        const bool short_read = file.state == SetFileState::present && file_length(file) != std::min(file.size, cap);
        checker.states[at] = short_read ? SetFileState::unreadable : file.state;
    }
    const bool none = std::all_of(given.begin(), given.end(),
                                  [](const SetFile& file) { return file.state == SetFileState::missing; });
    if (none) {
        checker.error("No packed set here: no VOL.0, SNDDIR, PICDIR, VIEWDIR or LOGDIR.");
        return std::move(checker.report);
    }
    if (checker.states[0] != SetFileState::present) {
        checker.error(unusable_text(given[0], checker.states[0]));
    }
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        checker.check_directory(kind);
    }
    checker.note_layout();
    return std::move(checker.report);
}
