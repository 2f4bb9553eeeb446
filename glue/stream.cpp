#include "glue/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "glue/failure.h"
#include "glue/glue_messages.h"

namespace {

// Hands the buffered bytes to the file.
void flush_buffer(OutStream& stream) {
    if (stream.buffered > 0 && !write_all(stream.file, stream.buffer.get(), stream.buffered)) {
        fail_writing(stream.name, last_error_code());
    }
    stream.buffered = 0;
}

}  // namespace

ByteBlock allocate_block(std::size_t size) {
    // malloc(0) may return null; one byte more keeps null meaning failure.
    return ByteBlock(static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size)));
}

void open_out_stream(OutStream& stream, FileHandle file, const char* name, std::size_t block_size) {
    stream.file = std::move(file);
    stream.name = name;
    stream.buffer = allocate_block(block_size);
    if (!stream.buffer) {
        fail(OUT_OF_MEMORY_TEXT);
    }
    stream.block_size = block_size;
    stream.buffered = 0;
    stream.position = 0;
}

void put_byte(OutStream& stream, unsigned value) {
    if (stream.buffered == stream.block_size) {
        flush_buffer(stream);
    }
    stream.buffer.get()[stream.buffered++] = static_cast<unsigned char>(value & 0xFF);
    ++stream.position;
}

void put_word_le(OutStream& stream, unsigned value) {
    put_byte(stream, value & 0xFF);
    put_byte(stream, (value >> 8) & 0xFF);
}

void put_bytes(OutStream& stream, const unsigned char* data, std::size_t size) {
    stream.position += size;
    while (size > 0) {
        if (stream.buffered == stream.block_size) {
            flush_buffer(stream);
        }
        const std::size_t taken = std::min(stream.block_size - stream.buffered, size);
        std::memcpy(stream.buffer.get() + stream.buffered, data, taken);
        stream.buffered += taken;
        data += taken;
        size -= taken;
    }
}

void flush_out_stream(OutStream& stream) { flush_buffer(stream); }

std::uint64_t stream_size(const InStream& stream) { return stream.size; }
