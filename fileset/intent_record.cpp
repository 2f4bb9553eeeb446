/*
 * Builds and reads back the text of an intent record, the basis on which a later run decides what
 * it may move or remove. put_name(), put_number() and checksum() are the writing side, and Parser
 * undoes them byte for byte, so a change to one side's format needs the same change in the other.
 * A record goes from read_record(), which fetches the bytes of the very file looked at, to
 * parse_intent(), which accepts the text as a whole or not at all. Parser moves one position
 * forward through the text, and the first mismatch ends the parse.
 */
#include "fileset/intent_record.h"

#include <algorithm>
#include <cstring>

#include "fileset/set_data.h"
#include "format/names.h"

namespace fileset_internal {

namespace {

// The parts of an absolute path, "." dropped; false for one that climbs
// with "..", whose parts say nothing plain of where it leads.
bool path_parts(const std::string& path, std::vector<std::string>& parts) {
    std::string part;
    // Runs one step past the last character, so that the final part is closed as the others are:
    // "/srv/./a//b" gives "srv", "a", "b".
    for (std::size_t at = 0; at <= path.size(); ++at) {
        // directory_of() on the single character tells whether the platform takes it, too, for a
        // separator.
        const bool ends = at == path.size() || path[at] == '/' || directory_of(path.substr(at, 1)).size() == 1;
        if (!ends) {
            part += path[at];
            continue;
        }
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return true;
}

// Whether `name` is a bare name the set could have written in a folder: no
// folder part, not "." or "..", and none of the tools' own names.
bool member_name(const std::string& name) {
    // A NUL may stand in a record, since names are read by length, but a system call would end the
    // path there and reach another file.
    return !name.empty() && directory_of(name).empty() && !ends_in_dots(name) && name.find('\0') == std::string::npos &&
           name.compare(0, std::strlen(TEMPORARY_PREFIX), TEMPORARY_PREFIX) != 0;
}

// The record's reader: see parse_intent().
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    // Appends to `intent` as it reads, so the caller passes an empty one and uses it only when
    // this returns true.
    bool parse(Intent& intent) {
        const std::size_t header = std::strlen(INTENT_HEADER);
        if (text_.compare(0, header, INTENT_HEADER) != 0) {
            return false;
        }
        at_ = header;
        std::string word;
        // The run is tried inside a made-up name: is_temporary_name() then judges its form by the
        // same rule as the names in the moves.
        if (!take_word(word) || word != "run" || !take(' ') || !take_name(intent.run) || !take('\n') ||
            !is_temporary_name(TEMPORARY_PREFIX + intent.run + "-1-r")) {
            return false;
        }
        bool here = false;
        for (;;) {
            if (!take_word(word)) {
                return false;
            }
            if (word == "end") {
                // take_word() has just passed "end", so three back is where it starts: with "end"
                // at offset 100, at_ is 103 and the sum covers bytes 0 to 99, just what
                // write_intent() summed before it appended the line.
                const std::size_t summed = at_ - 3;
                std::uint64_t sum = 0;
                // Nothing may follow the checksum's line, and a record without its "here" line is
                // refused even when the sum is right.
                return take_number(sum) && take('\n') && at_ == text_.size() && sum == checksum(text_.data(), summed) &&
                       here && intent.here < intent.folders.size() && valid(intent);
            }
            if (word == "folder") {
                RecordFolder folder;
                if (!take_number(folder.inode) || !take(' ') || !take_name(folder.named) || !take(' ') ||
                    !take_name(folder.relative) || !take('\n')) {
                    return false;
                }
                intent.folders.push_back(folder);
                continue;
            }
            if (word == "here") {
                std::uint64_t index = 0;
                if (here || !take_number(index) || !take('\n') || index > intent.folders.size()) {
                    return false;
                }
                intent.here = static_cast<std::size_t>(index);
                here = true;
                continue;
            }
            Move move;
            if (word == "file") {
                move.how = Move::How::file;
            } else if (word == "rewrite") {
                move.how = Move::How::rewrite;
            } else if (word == "folder-new") {
                move.how = Move::How::folder;
            } else {
                return false;
            }
            std::uint64_t type = 0;
            // The order is that of write_intent(). The type is checked against the last FileType
            // here, before the cast below turns it into one.
            if (!take_number(move.fresh.inode) || !take_number(move.fresh.born) || !take_number(type) ||
                type > static_cast<std::uint64_t>(FileType::other) || !take_number(move.earlier.inode) ||
                !take_number(move.earlier.born) || !take(' ') || !take_name(move.target) || !take(' ') ||
                !take_name(move.temporary) || !take(' ') || !take_name(move.kept) || !take('\n')) {
                return false;
            }
            move.fresh.type = move.how == Move::How::folder ? FileType::directory : FileType::regular;
            move.earlier.type = static_cast<FileType>(type);
            intent.moves.push_back(std::move(move));
        }
    }

private:
    // Every name a bare one of the folder, each temporary and copy of the
    // record's own run: nothing else is ever touched by finishing it.
    static bool valid(const Intent& intent) {
        return std::all_of(intent.moves.begin(), intent.moves.end(), [&intent](const Move& move) {
            // Only a rewrite must name a copy, since its earlier bytes are nowhere else; for the
            // others an empty name means that none was drawn.
            const bool kept_ok = move.kept.empty() ? move.how != Move::How::rewrite : run_name(move.kept, intent.run);
            return member_name(move.target) && run_name(move.temporary, intent.run) && kept_ok;
        });
    }

    bool take(char wanted) {
        if (at_ < text_.size() && text_[at_] == wanted) {
            ++at_;
            return true;
        }
        return false;
    }

    bool take_word(std::string& word) {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') {
            ++at_;
        }
        // Takes the hyphenated rest as well, so that "folder-new" is one word and is not mistaken
        // for "folder".
        while (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
            while (at_ < text_.size() && text_[at_] >= 'a' && text_[at_] <= 'z') {
                ++at_;
            }
        }
        word = text_.substr(start, at_ - start);
        return !word.empty();
    }

    // A space, then digits.
    bool take_number(std::uint64_t& number) {
        if (!take(' ')) {
            return false;
        }
        const std::size_t start = at_;
        number = 0;
        // The largest 64-bit number has 20 digits. A 21st stays unread, and the separator expected
        // next then fails the parse.
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 20) {
            number = number * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        return at_ > start;
    }

    bool take_name(std::string& name) {
        std::uint64_t length = 0;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 10) {
            length = length * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        // The length is compared with what is left, not added to at_, so a huge one cannot wrap
        // round. "3:a b" gives the name "a b": spaces and newlines inside a name are never taken
        // for separators.
        if (at_ == start || !take(':') || length > text_.size() - at_) {
            return false;
        }
        name = text_.substr(at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }

    const std::string& text_;
    // Not set back when a take fails, as no caller tries a second reading.
    std::size_t at_ = 0;
};

}  // namespace

std::uint64_t checksum(const char* data, std::size_t size) {
    constexpr std::uint64_t OFFSET = 14695981039346656037ULL;
    constexpr std::uint64_t PRIME = 1099511628211ULL;
    std::uint64_t sum = OFFSET;
    for (std::size_t at = 0; at < size; ++at) {
        // The cast keeps bytes above 127 from being sign-extended, which would give other sums
        // where char is signed. The product wraps modulo 2^64, as the hash intends.
        sum = (sum ^ static_cast<unsigned char>(data[at])) * PRIME;
    }
    return sum;
}

void put_name(std::string& text, const std::string& name) {
    text += std::to_string(name.size());
    text += ':';
    text += name;
}

void put_number(std::string& text, std::uint64_t number) {
    text += ' ';
    text += std::to_string(number);
}

std::string relative_path(const std::string& from, const std::string& to) {
    std::vector<std::string> start;
    std::vector<std::string> end;
    // Paths that differ in their first part, or have no parts at all, get no relative path.
    if (!path_parts(from, start) || !path_parts(to, end) || start.empty() || end.empty() ||
        start.front() != end.front()) {
        return {};
    }
    std::size_t common = 0;
    while (common < start.size() && common < end.size() && start[common] == end[common]) {
        ++common;
    }
    std::string relative;
    // One step up for each part of `from` below the common ones, then down into `to`: from
    // "/srv/a/b" to "/srv/c" one part is common, which gives "../../c/".
    for (std::size_t at = common; at < start.size(); ++at) {
        relative += "../";
    }
    for (std::size_t at = common; at < end.size(); ++at) {
        relative += end[at] + "/";
    }
    // The same folder gives "./", because an empty result already means that there is no such
    // path.
    return relative.empty() ? std::string("./") : relative;
}

bool run_name(const std::string& name, const std::string& run) {
    std::string its_run;
    return is_temporary_name(name, &its_run) && its_run == run;
}

bool parse_intent(const std::string& text, Intent& intent) { return Parser(text).parse(intent); }

bool read_record(const std::string& path, const FileFacts& facts, std::string& text, int& error_code) {
    FileHandle file;
    FileFacts opened;
    // The opened file is compared with the one looked at, as another may have taken the name in
    // between.
    if (calls().open_for_reading(path, Links::keep, file, opened) != SysError::none || !same_file(opened, facts)) {
        error_code = last_error_code();
        return false;
    }
    text.resize(static_cast<std::size_t>(opened.size));
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    const ReadEnd end = calls().read_to_end(file, bytes, text.size());
    if (end == ReadEnd::failed) {
        error_code = last_error_code();
        return false;
    }
    if (end != ReadEnd::exact) {
        // Still returns true: the read itself did not fail, and parse_intent() refuses the empty
        // text for want of a header.
        text.clear();  // changing under us: not a record of a dead run
    }
    if (!calls().close_file(file)) {
        error_code = last_error_code();
        return false;
    }
    return true;
}

}  // namespace fileset_internal
