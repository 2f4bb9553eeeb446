#include "unglue/compare.h"

#include <algorithm>
#include <cstring>

#include "fileset/file_set.h"
#include "fileset/input.h"
#include "format/volume_format.h"

namespace {

// A slot's place in tables of every kind's slots.
constexpr std::size_t key_of(std::size_t kind, std::size_t slot) { return kind * SLOT_COUNT + slot; }
constexpr std::size_t KEY_COUNT = KIND_COUNT * SLOT_COUNT;

// What a glue would take of one slot's file.
struct FolderFile {
    bool present = false;
    std::uint64_t size = 0;
};

// The header a glue writes before `length` bytes of content.
std::array<unsigned char, RECORD_HEADER_SIZE> record_header(std::uint64_t length) {
    return {RECORD_SIGNATURE[0], RECORD_SIGNATURE[1], VOLUME_NUMBER, static_cast<unsigned char>(length & 0xFF),
            static_cast<unsigned char>((length >> 8) & 0xFF)};
}

// Whether the bytes of `file` at `position` are `expected`.
template <std::size_t Size>
bool bytes_at(const SetFile& file, std::uint64_t position, const std::array<unsigned char, Size>& expected) {
    return position + Size <= file_length(file) && std::memcmp(file_data(file) + position, expected.data(), Size) == 0;
}

// Whether a glue would write VOL.0 and the directory files otherwise,
// given that every file in `folder` has the bytes of its record: a glue
// lays the records end to end from byte 0 of VOL.0 in kind and number
// order.
bool laid_out_otherwise(const PackedSet& set, const std::vector<FolderFile>& folder) {
    const SetFile& volume = set.volumes[0];
    std::uint64_t position = 0;
    for (std::size_t kind = 0; kind < KIND_COUNT; ++kind) {
        const SetFile& directory = set.directories[kind];
        if (directory.size != DIRECTORY_FILE_SIZE) {
            return true;
        }
        for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
            const FolderFile& file = folder[key_of(kind, slot)];
            const std::uint64_t at = slot * ENTRY_SIZE;
            if (!file.present) {
                if (!bytes_at(directory, at, MISSING_ENTRY)) {
                    return true;
                }
                continue;
            }
            if (!bytes_at(directory, at, directory_entry(position)) ||
                !bytes_at(volume, position, record_header(file.size))) {
                return true;
            }
            position += RECORD_HEADER_SIZE + file.size;
        }
    }
    return volume.size != position;
}

// Opens the folder's `resource` as a glue would and, when it is there with
// the length of `record`, reads it into `content` (room for any record)
// and tells in `same` whether its bytes are the record's. False when it
// cannot be read, with `comparison` saying why.
bool look_at_resource(const FolderResource& resource, const PackedRecord* record, const PackedSet& set,
                      std::vector<unsigned char>& content, FolderFile& found, bool& same, Comparison& comparison) {
    FileHandle file;
    FileFacts facts;
    const InputOutcome opened = open_input(resource.name, resource.type, file, facts);
    same = false;
    if (opened != InputOutcome::opened) {
        found = FolderFile{};  // absent to a glue: not there, or not a regular file
        // One that is there but cannot be read fails a glue, as it fails this.
        if (opened == InputOutcome::failed || opened == InputOutcome::refused) {
            comparison.unreadable = resource.name;
            comparison.reason = error_text(last_error_code());
            return false;
        }
        return true;
    }
    found = FolderFile{true, facts.size};
    if (facts.size > MAX_CONTENT_LENGTH) {
        comparison.unreadable = resource.name;
        comparison.too_large = close_file(file);
        comparison.reason = comparison.too_large ? std::string() : error_text(last_error_code());
        return false;
    }
    bool read = true;
    int code = 0;
    if (record != nullptr && facts.size == record->length) {
        if (content.empty()) {
            content.resize(MAX_CONTENT_LENGTH);
        }
        const auto length = static_cast<std::size_t>(facts.size);
        // Read as a glue reads it: one that grows or shrinks meanwhile is
        // no file to compare.
        const ReadEnd end = read_to_end(file, content.data(), length);
        read = end == ReadEnd::exact;
        code = end == ReadEnd::failed ? last_error_code() : CHANGED_WHILE_READ_CODE;
        same = read && std::memcmp(record_content(set, *record), content.data(), length) == 0;
    }
    const bool closed = close_file(file);
    if (read && closed) {
        return true;
    }
    if (read) {
        code = last_error_code();
    }
    comparison.unreadable = resource.name;
    comparison.reason = error_text(code);
    return false;
}

}  // namespace

Comparison compare_set(const PackedSet& set, const std::vector<PackedRecord>& records,
                       const std::vector<FolderResource>& resources, bool whole) {
    std::vector<const PackedRecord*> record_at(KEY_COUNT, nullptr);
    for (const PackedRecord& record : records) {
        record_at[key_of(record.kind, record.slot)] = &record;
    }
    std::vector<const FolderResource*> resource_at(KEY_COUNT, nullptr);
    for (const FolderResource& resource : resources) {
        resource_at[key_of(resource.kind, resource.slot)] = &resource;
    }
    Comparison comparison;
    std::vector<FolderFile> folder(KEY_COUNT);
    std::vector<unsigned char> content;
    for (std::size_t key = 0; key < KEY_COUNT; ++key) {
        const PackedRecord* record = record_at[key];
        const FolderResource* resource = resource_at[key];
        bool same = false;
        if (resource != nullptr && !look_at_resource(*resource, record, set, content, folder[key], same, comparison)) {
            return comparison;
        }
        ResourceDifference difference{key / SLOT_COUNT, key % SLOT_COUNT, Difference::bytes, std::string()};
        if (resource != nullptr && folder[key].present) {
            difference.found_name = resource->name;
            if (record == nullptr) {
                difference.difference = Difference::only_in_folder;
            } else if (same) {
                continue;
            }
        } else if (record != nullptr) {
            difference.difference = Difference::only_in_set;
        } else {
            continue;
        }
        comparison.differences.push_back(std::move(difference));
    }
    // The records as a glue would lay them out, in kind and number order.
    std::uint64_t position = 0;
    for (std::size_t key = 0; whole && key < KEY_COUNT; ++key) {
        if (!folder[key].present) {
            continue;
        }
        if (position > MAX_RECORD_POSITION) {
            comparison.volume_full = resource_at[key]->name;
            return comparison;
        }
        position += RECORD_HEADER_SIZE + folder[key].size;
    }
    // A glue writes VOL.0 alone: records elsewhere are never its layout,
    // whatever else differs.
    comparison.in_other_volumes = whole && std::any_of(records.begin(), records.end(), [](const PackedRecord& record) {
                                      return record.volume != VOLUME_NUMBER;
                                  });
    comparison.laid_out_otherwise =
        comparison.in_other_volumes || (whole && comparison.differences.empty() && laid_out_otherwise(set, folder));
    return comparison;
}
