#include "glue/glue_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fileset/input.h"
#include "format/kinds.h"
#include "format/volume_format.h"
#include "glue/failure.h"
#include "glue/glue_messages.h"

namespace {

// Writes the three bytes of an entry.
void put_entry(OutStream& directory, const std::array<std::uint8_t, ENTRY_SIZE>& entry) {
    for (const std::uint8_t byte : entry) {
        put_byte(directory, byte);
    }
}

}  // namespace

std::string other_volumes_note(const ResourceIndex& index) {
    const std::vector<std::string>& names = index.other_volumes;
    if (names.empty()) {
        return {};
    }
    std::string joined;
    for (std::size_t at = 0; at < names.size(); ++at) {
        joined += (at == 0 ? "" : at + 1 == names.size() ? " and " : ", ") + names[at];
    }
    const bool one = names.size() == 1;
    std::vector<char> note(joined.size() + std::strlen(OTHER_VOLUMES_FORMAT) + 16);
    const int length = std::snprintf(note.data(), note.size(), OTHER_VOLUMES_FORMAT, joined.c_str(), one ? "is" : "are",
                                     one ? "it was" : "they were", one ? "it" : "them");
    return {note.data(), static_cast<std::size_t>(std::max(length, 0))};
}

std::vector<std::string> left_out_notes(const ResourceIndex& index) {
    const auto left_out = [](const std::string& name, const std::string& why) {
        std::string note = "'";
        note.append(name).append("' ").append(LEFT_OUT_TEXT).append(why);
        return note;
    };
    std::vector<std::pair<std::string, std::string>> named;  // each file's name and its note
    for (const NearMissName& near : index.near_misses) {
        const char* why = near.why == NearMiss::leading_zero  ? LEADING_ZERO_TEXT
                          : near.why == NearMiss::above_range ? ABOVE_RANGE_TEXT
                          : near.why == NearMiss::no_dot      ? NO_DOT_TEXT
                                                              : SPACES_TEXT;
        named.emplace_back(near.name, left_out(near.name, why));
    }
    // Only a name with letter-case twins can leave a regular file out; one
    // whose twins cannot be told apart fails the glue there instead.
    for (std::size_t group = 0; group + 1 < index.group_start.size(); ++group) {
        if (index.group_start[group + 1] - index.group_start[group] < 2) {
            continue;
        }
        const ResourceCandidate* chosen = nullptr;
        std::string variants;
        if (pick_resource(index, group / SLOT_COUNT, group % SLOT_COUNT, chosen, variants) != ResourcePick::chosen) {
            continue;
        }
        for (std::size_t at = index.group_start[group]; at < index.group_start[group + 1]; ++at) {
            const ResourceCandidate& twin = index.candidates[at];
            bool known = true;
            if (&twin != chosen && input_is_regular(twin.name, twin.type, known) && known) {
                named.emplace_back(twin.name, left_out(twin.name, chosen->name + TAKEN_TEXT));
            }
        }
    }
    // In byte order of the names, whatever the reason.
    std::sort(named.begin(), named.end());
    std::vector<std::string> notes;
    notes.reserve(named.size());
    for (auto& [name, note] : named) {
        notes.push_back(std::move(note));
    }
    return notes;
}

void fail_output(const FileSet& outputs, std::size_t output) {
    const std::string why = member_reason(outputs, output);
    const char* name = outputs.path(output).c_str();
    if (output == VOLUME_OUTPUT) {
        fail_because(name, why.c_str(), VOLUME_OPEN_FAILED_TEXT);
    }
    fail_because(name, why.c_str(), COULD_NOT_GLUE_FORMAT, KINDS[output - 1].directory_file_name);
}

void glue_resource(InStream& source, OutStream& directory, OutStream& volume, const std::string& found_name) {
    const std::uint64_t position = volume.position;
    if (position > MAX_RECORD_POSITION) {
        fail(VOLUME_FULL_FORMAT, found_name.c_str(), static_cast<unsigned long long>(MAX_RECORD_POSITION));
    }
    const std::uint64_t size = stream_size(source);
    if (size > MAX_CONTENT_LENGTH) {
        fail(TOO_LARGE_FORMAT, found_name.c_str(), static_cast<unsigned long long>(MAX_CONTENT_LENGTH));
    }
    const auto length = static_cast<std::size_t>(size);
    {
        const ByteBlock transfer = allocate_block(length);
        if (!transfer) {
            fail(ALLOCATION_FAILED_TEXT);
        }
        switch (read_to_end(source.file, transfer.get(), length)) {
            case ReadEnd::exact:
                break;
            case ReadEnd::failed:
                fail_reading(found_name, last_error_code());
            case ReadEnd::shrank:
            case ReadEnd::grew:
                // Glued as it stood when sized, it would be glued wrong.
                fail_reading(found_name, CHANGED_WHILE_READ_CODE);
        }
        put_byte(volume, RECORD_SIGNATURE[0]);
        put_byte(volume, RECORD_SIGNATURE[1]);
        put_byte(volume, VOLUME_NUMBER);
        put_word_le(volume, static_cast<unsigned>(size));
        put_bytes(volume, transfer.get(), length);
    }
    put_entry(directory, directory_entry(position));
}

void glue_kind(std::size_t kind, const ResourceIndex& resources, OutStream& volume, FileSet& outputs) {
    const std::size_t output = directory_output(kind);
    FileHandle file;
    if (!stage_member(outputs, output, file)) {
        fail_output(outputs, output);
    }
    OutStream directory;
    open_out_stream(directory, std::move(file), KINDS[kind].directory_file_name, DIRECTORY_FILE_SIZE);
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        honour_break();  // a console break, at the next resource
        const ResourceCandidate* chosen = choose_resource(resources, kind, slot);
        if (chosen == nullptr) {
            put_entry(directory, MISSING_ENTRY);
            continue;
        }
        InStream source;
        FileFacts facts;
        const InputOutcome opened = open_input(chosen->name, chosen->type, source.file, facts);
        // A file that is there but cannot be read is no absent resource: a
        // set without it would be a false success.
        if (opened == InputOutcome::failed || opened == InputOutcome::refused) {
            fail_reading(chosen->name, last_error_code());
        }
        if (opened != InputOutcome::opened) {
            put_entry(directory, MISSING_ENTRY);
            continue;
        }
        const std::size_t same = member_of_input(outputs, facts);
        if (same != NO_MEMBER) {
            fail_output(outputs, same);  // writing it would destroy the input being read
        }
        source.size = facts.size;
        glue_resource(source, directory, volume, chosen->name);
        if (!close_file(source.file)) {
            fail_reading(chosen->name, last_error_code());
        }
    }
    flush_out_stream(directory);
    if (!written_member(outputs, output, directory.file)) {
        fail_writing(directory.name, outputs.error_code());
    }
}
