// The buffered output stream: bytes in order across block boundaries, and
// the position it reports is the offset of the next byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glue/stream.h"

namespace {

TEST(OutStream, KeepsOrderAndPositionAcrossBlocks) {
    char path[] = "/tmp/tessvane-stream-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FileHandle file;
    file.native = fd;
    OutStream stream;
    open_out_stream(stream, std::move(file), "TEST", 4);  // tiny blocks, many boundaries

    std::string expected;
    put_byte(stream, 0x112);  // only the low 8 bits count
    expected += '\x12';
    put_word_le(stream, 0xABCD1234);  // only the low 16 bits, low byte first
    expected += "\x34\x12";
    EXPECT_EQ(stream.position, 3U);
    std::string block;
    for (int at = 0; at < 37; ++at) {
        block += static_cast<char>('a' + at % 26);
    }
    put_bytes(stream, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    expected += block;
    put_bytes(stream, nullptr, 0);
    EXPECT_EQ(stream.position, expected.size());
    flush_out_stream(stream);
    EXPECT_TRUE(close_file(stream.file));

    std::ifstream written(path, std::ios::binary);
    std::ostringstream content;
    content << written.rdbuf();
    EXPECT_EQ(content.str(), expected);
    unlink(path);
}

// Writes `values` with put_word_le through a stream and returns the file.
std::string words_written(const std::vector<unsigned>& values) {
    char path[] = "/tmp/tessvane-stream-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FileHandle file;
    file.native = fd;
    OutStream stream;
    open_out_stream(stream, std::move(file), "TEST", 3);  // a word may straddle two blocks
    for (const unsigned value : values) {
        put_word_le(stream, value);
    }
    flush_out_stream(stream);
    EXPECT_TRUE(close_file(stream.file));
    std::ifstream written(path, std::ios::binary);
    std::ostringstream content;
    content << written.rdbuf();
    unlink(path);
    return content.str();
}

TEST(PutWordLe, StoresContentLengthsLeastSignificantFirst) {
    const struct {
        unsigned length;
        std::string bytes;
    } cases[] = {
        {0, std::string("\x00\x00", 2)},
        {200, std::string("\xC8\x00", 2)},
        {0x1234, "\x34\x12"},
        {65535, "\xFF\xFF"},  // the longest content a record can state
    };
    for (const auto& c : cases) {
        EXPECT_EQ(words_written({c.length}), c.bytes) << "length " << c.length;
    }
    EXPECT_EQ(words_written({1, 2}), std::string("\x01\x00\x02\x00", 4)) << "across a block boundary";
}

}  // namespace
