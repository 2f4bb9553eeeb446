#include "glue/resource_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "format/names.h"
#include "glue/failure.h"
#include "glue/glue_messages.h"

namespace {

// Parses a resource number written as the tool builds it: no sign, no
// leading zero, at most SLOT_COUNT - 1.
bool parse_slot(const char* digits, std::size_t& slot) {
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) {
        return false;
    }
    std::size_t value = 0;
    for (const char* digit = digits; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || digit - digits >= 3) {
            return false;
        }
        value = value * 10 + static_cast<std::size_t>(*digit - '0');
    }
    if (value >= SLOT_COUNT) {
        return false;
    }
    slot = value;
    return true;
}

}  // namespace

std::string resource_file_name(const char* base_name, std::size_t slot) {
    return std::string(base_name) + "." + std::to_string(slot);
}

bool parse_resource_name(const char* name, const std::vector<const char*>& base_names, std::size_t& kind,
                         std::size_t& slot) {
    for (std::size_t candidate_kind = 0; candidate_kind < base_names.size(); ++candidate_kind) {
        const char* base = base_names[candidate_kind];
        std::size_t length = 0;
        while (base[length] != '\0' && fold_ascii(name[length]) == base[length]) {
            ++length;
        }
        if (base[length] == '\0' && name[length] == '.' && parse_slot(name + length + 1, slot)) {
            kind = candidate_kind;
            return true;
        }
    }
    return false;
}

ResourceIndex scan_resources(const std::vector<const char*>& base_names) {
    ResourceIndex index;
    index.base_names = base_names;
    bool out_of_memory = false;
    const bool complete = list_directory(".", [&](const char* name, EntryType type) {
        std::size_t kind = 0;
        std::size_t slot = 0;
        if (out_of_memory || type == EntryType::other || !parse_resource_name(name, base_names, kind, slot)) {
            return;
        }
        try {
            index.candidates.push_back(ResourceCandidate{kind, slot, name, type});
        } catch (const std::bad_alloc&) {
            out_of_memory = true;  // the listing itself must still be closed
        }
    });
    if (out_of_memory) {
        fail(OUT_OF_MEMORY_TEXT);
    }
    if (!complete) {
        fail(DIRECTORY_READ_FAILED_TEXT);
    }
    std::sort(index.candidates.begin(), index.candidates.end(),
              [](const ResourceCandidate& left, const ResourceCandidate& right) {
                  return std::tie(left.kind, left.slot, left.name) < std::tie(right.kind, right.slot, right.name);
              });
    const std::size_t groups = base_names.size() * SLOT_COUNT;
    index.group_start.assign(groups + 1, 0);
    std::size_t next = 0;
    for (std::size_t group = 0; group < groups; ++group) {
        index.group_start[group] = next;
        while (next < index.candidates.size() &&
               index.candidates[next].kind * SLOT_COUNT + index.candidates[next].slot == group) {
            ++next;
        }
    }
    index.group_start[groups] = next;
    return index;
}

bool choose_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot, std::string& chosen) {
    const std::size_t group = kind * SLOT_COUNT + slot;
    const std::size_t first = index.group_start[group];
    const std::size_t last = index.group_start[group + 1];
    if (first == last) {
        return false;
    }
    if (last - first == 1) {
        // Opening it tells whether it is a regular file; no need to ask twice.
        chosen = index.candidates[first].name;
        return true;
    }
    const std::string built = resource_file_name(index.base_names[kind], slot);
    std::vector<const std::string*> regular_files;
    for (std::size_t at = first; at < last; ++at) {
        const ResourceCandidate& candidate = index.candidates[at];
        bool regular = candidate.type == EntryType::regular;
        if (candidate.type == EntryType::unknown && !query_regular_file(candidate.name.c_str(), regular)) {
            fail(READ_FAILED_TEXT);
        }
        if (!regular) {
            continue;
        }
        if (candidate.name == built) {
            chosen = built;
            return true;
        }
        regular_files.push_back(&candidate.name);
    }
    if (regular_files.empty()) {
        return false;
    }
    if (regular_files.size() == 1) {
        chosen = *regular_files.front();
        return true;
    }
    std::string listed;
    for (const std::string* name : regular_files) {
        listed += (listed.empty() ? "" : ", ") + *name;
    }
    fail(SEVERAL_FILES_FORMAT, built.c_str(), listed.c_str());
}
