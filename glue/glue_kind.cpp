#include "glue/glue_kind.h"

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

void glue_resource(InStream& source, OutStream& directory, OutStream& volume, const std::string& found_name) {
    const std::uint64_t position = volume.position;
    if (position > MAX_RECORD_POSITION) {
        fail(VOLUME_FULL_FORMAT, found_name.c_str());
    }
    const std::uint64_t size = stream_size(source);
    if (size > MAX_CONTENT_LENGTH) {
        fail(TOO_LARGE_FORMAT, found_name.c_str());
    }
    const auto length = static_cast<std::size_t>(size);
    {
        const ByteBlock transfer = allocate_block(length);
        if (!transfer) {
            fail(ALLOCATION_FAILED_TEXT);
        }
        if (!read_exact(source.file, transfer.get(), length)) {
            fail(READ_FAILED_TEXT);
        }
        put_byte(volume, RECORD_SIGNATURE[0]);
        put_byte(volume, RECORD_SIGNATURE[1]);
        put_byte(volume, VOLUME_NUMBER);
        put_word_le(volume, static_cast<unsigned>(size));
        put_bytes(volume, transfer.get(), length);
    }
    put_entry(directory, directory_entry(position));
}

void glue_kind(std::size_t kind, const char* directory_file_name, const ResourceIndex& resources, OutStream& volume,
               StagedOutput& staged) {
    FileHandle file;
    if (!stage_output(staged, file)) {
        fail(COULD_NOT_GLUE_FORMAT, directory_file_name);
    }
    OutStream directory;
    open_out_stream(directory, std::move(file), directory_file_name, DIRECTORY_FILE_SIZE);
    std::string found_name;
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (!choose_resource(resources, kind, slot, found_name)) {
            put_entry(directory, MISSING_ENTRY);
            continue;
        }
        InStream source;
        const OpenOutcome opened = open_resource(found_name.c_str(), source.file, source.size);
        if (opened == OpenOutcome::failed) {
            fail(READ_FAILED_TEXT);
        }
        if (opened == OpenOutcome::absent) {
            put_entry(directory, MISSING_ENTRY);
            continue;
        }
        glue_resource(source, directory, volume, found_name);
        if (!close_file(source.file)) {
            fail(READ_FAILED_TEXT);
        }
    }
    close_out_stream(directory);
}
