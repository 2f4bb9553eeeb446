// Buffered output files and the byte-level helpers that records and
// directory entries are written with.
#ifndef TESSVANE_GLUE_STREAM_H
#define TESSVANE_GLUE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"

// The volume is written in blocks of this size.
constexpr std::size_t VOLUME_BLOCK_SIZE = std::size_t{64} * 1024;

// Releases a block obtained with std::malloc.
struct FreeBlock {
    void operator()(unsigned char* block) const { std::free(block); }
};

// A block of bytes that is written before it is read, so it need not be
// cleared when it is obtained.
using ByteBlock = std::unique_ptr<unsigned char, FreeBlock>;

// Obtains a block of `size` bytes (0 is allowed); null when there is no
// memory for it. Does not end the run.
ByteBlock allocate_block(std::size_t size);

// An output file written through a fixed buffer, so that single bytes cost
// no system call and the file receives large blocks. A block that cannot be
// written ends the run with "Could not write data to <name>".
struct OutStream {
    FileHandle file;
    const char* name = nullptr;  // the output's name in messages
    ByteBlock buffer;            // one block
    std::size_t block_size = 0;
    std::size_t buffered = 0;    // bytes waiting in the block
    std::uint64_t position = 0;  // offset of the next byte in the file
};

// An input file opened for one resource, with the size learnt at open.
struct InStream {
    FileHandle file;
    std::uint64_t size = 0;
};

// Prepares `stream` to write to `file`, in blocks of `block_size` bytes.
// Ends the run with "Out of memory." when the block cannot be had.
void open_out_stream(OutStream& stream, FileHandle file, const char* name, std::size_t block_size);

// Writes the low 8 bits of `value`. Ends the run if a full block cannot be
// written (as do the two below).
void put_byte(OutStream& stream, unsigned value);

// Writes the low 16 bits of `value`, least significant byte first.
void put_word_le(OutStream& stream, unsigned value);

// Writes `size` bytes.
void put_bytes(OutStream& stream, const unsigned char* data, std::size_t size);

// Writes what is buffered, leaving the file open for whoever takes it
// next; ends the run with "Could not write data to <name>." on failure.
void flush_out_stream(OutStream& stream);

// The size of the resource in bytes, as learnt when it was opened; cannot
// fail.
std::uint64_t stream_size(const InStream& stream);

#endif  // TESSVANE_GLUE_STREAM_H
