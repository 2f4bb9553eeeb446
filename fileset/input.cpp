#include "fileset/input.h"

#include <new>

#include "platform/system_calls.h"

namespace {

// Failures that say an input is not there for this user.
bool means_absent(SysError error) {
    return error == SysError::missing || error == SysError::refused || error == SysError::loop ||
           error == SysError::unsupported;
}

// How an input that could not be looked at or opened counts.
InputOutcome input_failure(SysError error) {
    if (error == SysError::refused) {
        return InputOutcome::refused;
    }
    return means_absent(error) ? InputOutcome::absent : InputOutcome::failed;
}

}  // namespace

InputOutcome open_input(const std::string& path, EntryType listed, FileHandle& file, FileFacts& facts) {
    if (listed == EntryType::other) {
        return InputOutcome::not_regular;
    }
    Links links = Links::keep;
    if (listed == EntryType::unknown) {
        // A link, or a file system that does not say: look before opening.
        const SysError looked = system_calls().look_at(path, Links::follow, facts);
        if (looked != SysError::none) {
            return input_failure(looked);
        }
        if (facts.type == FileType::missing) {
            return InputOutcome::absent;
        }
        if (facts.type != FileType::regular) {
            return InputOutcome::not_regular;
        }
        links = Links::follow;
    }
    // Listed as a regular file: a link that took its place is not followed.
    const SysError opened = system_calls().open_for_reading(path, links, file, facts);
    if (opened == SysError::none) {
        return InputOutcome::opened;
    }
    if (opened == SysError::not_regular) {
        return InputOutcome::not_regular;
    }
    if (opened == SysError::no_memory) {
        throw std::bad_alloc();
    }
    return input_failure(opened);
}

bool look_at_input(const std::string& path, FileFacts& facts) {
    const SysError looked = system_calls().look_at(path, Links::follow, facts);
    if (looked == SysError::none) {
        return true;
    }
    facts = FileFacts{};
    return means_absent(looked);
}

bool input_is_regular(const std::string& path, EntryType listed, bool& known) {
    known = true;
    if (listed != EntryType::unknown) {
        return listed == EntryType::regular;
    }
    FileFacts facts;
    const SysError looked = system_calls().look_at(path, Links::follow, facts);
    if (looked != SysError::none) {
        known = means_absent(looked);
        return false;
    }
    return facts.type == FileType::regular;
}
