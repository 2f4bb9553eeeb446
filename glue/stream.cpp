#include "glue/stream.h"

#include <algorithm>
#include <utility>

#include "app/messages.h"
#include "glue/failure.h"

namespace {

// Hands the buffered bytes to the file.
void flush_buffer(OutStream& stream) {
    if (!stream.buffer.empty() && !write_all(stream.file, stream.buffer.data(), stream.buffer.size())) {
        fail(could_not_write_text(stream.name));
    }
    stream.buffer.clear();
}

}  // namespace

void open_out_stream(OutStream& stream, FileHandle file, const char* name, std::size_t block_size) {
    stream.file = std::move(file);
    stream.name = name;
    stream.buffer.reserve(block_size);
    stream.position = 0;
}

void put_byte(OutStream& stream, unsigned value) {
    const auto byte = static_cast<unsigned char>(value & 0xFF);
    put_bytes(stream, &byte, 1);
}

void put_word_le(OutStream& stream, unsigned value) {
    put_byte(stream, value & 0xFF);
    put_byte(stream, (value >> 8) & 0xFF);
}

void put_bytes(OutStream& stream, const unsigned char* data, std::size_t size) {
    stream.position += size;
    while (size > 0) {
        const std::size_t room = stream.buffer.capacity() - stream.buffer.size();
        const std::size_t taken = std::min(room, size);
        stream.buffer.insert(stream.buffer.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (stream.buffer.size() == stream.buffer.capacity()) {
            flush_buffer(stream);
        }
    }
}

void close_out_stream(OutStream& stream) {
    flush_buffer(stream);
    if (!close_file(stream.file)) {
        fail(could_not_write_text(stream.name));
    }
}

std::uint64_t stream_size(const InStream& stream) { return stream.size; }
