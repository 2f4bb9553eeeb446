#include "support/volume_reader.h"

#include <vector>

#include "support/harness.h"

namespace volume_reader {

namespace {

struct Record {
    long start = 0;
    std::string content;
};

unsigned byte_at(const std::string& data, std::size_t at) { return static_cast<unsigned char>(data[at]); }

}  // namespace

std::string decode(const std::string& directory, ResourceSet& set) {
    const std::string volume = harness::read_file(directory + "/VOL.0");
    std::vector<Record> records;
    std::map<long, std::size_t> record_at;
    std::size_t at = 0;
    while (at < volume.size()) {
        if (volume.size() - at < 5) {
            return "VOL.0 ends inside a record header at " + std::to_string(at);
        }
        if (byte_at(volume, at) != 0x12 || byte_at(volume, at + 1) != 0x34 || byte_at(volume, at + 2) != 0) {
            return "bad record header at " + std::to_string(at);
        }
        const std::size_t length = byte_at(volume, at + 3) | (byte_at(volume, at + 4) << 8);
        if (volume.size() - at - 5 < length) {
            return "record at " + std::to_string(at) + " runs past the end of VOL.0";
        }
        record_at[static_cast<long>(at)] = records.size();
        records.push_back(Record{static_cast<long>(at), volume.substr(at + 5, length)});
        at += 5 + length;
    }
    std::size_t next_record = 0;
    for (const char* name : {"SNDDIR", "PICDIR", "VIEWDIR", "LOGDIR"}) {
        const std::string entries = harness::read_file(directory + "/" + name);
        if (entries.size() != 753) {
            return std::string(name) + " is " + std::to_string(entries.size()) + " bytes, not 753";
        }
        for (int slot = 0; slot < 251; ++slot) {
            const unsigned high = byte_at(entries, slot * 3);
            const unsigned middle = byte_at(entries, slot * 3 + 1);
            const unsigned low = byte_at(entries, slot * 3 + 2);
            if (high == 0xFF && middle == 0xFF && low == 0xFF) {
                continue;
            }
            if ((high >> 4) != 0) {
                return std::string(name) + " entry " + std::to_string(slot) + " names a volume other than 0";
            }
            const long position = static_cast<long>(((high & 0x0F) << 16) | (middle << 8) | low);
            const auto found = record_at.find(position);
            if (found == record_at.end()) {
                return std::string(name) + " entry " + std::to_string(slot) + " points at no record";
            }
            if (found->second != next_record) {
                return std::string(name) + " entry " + std::to_string(slot) + " is out of order";
            }
            ++next_record;
            set[name][slot] = records[found->second].content;
        }
    }
    if (next_record != records.size()) {
        return "VOL.0 holds records that no entry points at";
    }
    return "";
}

}  // namespace volume_reader
