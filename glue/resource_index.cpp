#include "glue/resource_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "fileset/file_set.h"
#include "fileset/input.h"
#include "format/kinds.h"
#include "format/names.h"
#include "glue/failure.h"
#include "glue/glue_messages.h"

std::vector<const char*> resource_base_names() {
    std::vector<const char*> base_names(KINDS.size());
    std::transform(KINDS.begin(), KINDS.end(), base_names.begin(),
                   [](const ResourceKind& kind) { return kind.source_base_name; });
    return base_names;
}

bool list_resources(const std::vector<const char*>& base_names, ResourceIndex& index) {
    index = ResourceIndex{};
    index.base_names = base_names;
    bool out_of_memory = false;
    const bool complete = list_directory(".", [&](const char* name, EntryType type) {
        if (out_of_memory || type == EntryType::other) {
            return;
        }
        try {
            std::size_t kind = 0;
            std::size_t slot = 0;
            if (parse_resource_name(name, base_names, kind, slot)) {
                index.candidates.push_back(ResourceCandidate{kind, slot, name, type});
            } else if (const NearMiss why = near_miss(name, base_names); why != NearMiss::none) {
                index.near_misses.push_back(NearMissName{name, why});
            } else if (std::any_of(VOLUME_FILE_NAMES.begin() + 1, VOLUME_FILE_NAMES.end(),
                                   [&](const char* volume) { return same_name_ignoring_case(name, volume); })) {
                index.other_volumes.emplace_back(name);
            }
        } catch (const std::bad_alloc&) {
            out_of_memory = true;  // the listing itself must still be closed
        }
    });
    if (out_of_memory) {
        throw std::bad_alloc();
    }
    if (!complete) {
        return false;
    }
    std::sort(index.candidates.begin(), index.candidates.end(),
              [](const ResourceCandidate& left, const ResourceCandidate& right) {
                  return std::tie(left.kind, left.slot, left.name) < std::tie(right.kind, right.slot, right.name);
              });
    std::sort(index.near_misses.begin(), index.near_misses.end(),
              [](const NearMissName& left, const NearMissName& right) { return left.name < right.name; });
    std::sort(index.other_volumes.begin(), index.other_volumes.end());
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
    return true;
}

ResourceIndex scan_resources(const std::vector<const char*>& base_names) {
    ResourceIndex index;
    bool listed = false;
    try {
        listed = list_resources(base_names, index);
    } catch (const std::bad_alloc&) {
        fail(OUT_OF_MEMORY_TEXT);
    }
    const int code = last_error_code();
    if (!listed) {
        fail_because(".", error_text(code).c_str(), DIRECTORY_READ_FAILED_TEXT);
    }
    return index;
}

ResourcePick pick_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot,
                           const ResourceCandidate*& chosen, std::string& variants) {
    const std::size_t group = kind * SLOT_COUNT + slot;
    const std::size_t first = index.group_start[group];
    const std::size_t last = index.group_start[group + 1];
    chosen = nullptr;
    if (first == last) {
        return ResourcePick::none;
    }
    if (last - first == 1) {
        chosen = &index.candidates[first];
        return ResourcePick::chosen;
    }
    std::vector<NameVariant> found;
    for (std::size_t at = first; at < last; ++at) {
        const ResourceCandidate& candidate = index.candidates[at];
        bool known = true;
        const bool regular = input_is_regular(candidate.name, candidate.type, known);
        if (!known) {
            return ResourcePick::unknown;
        }
        found.push_back(NameVariant{&candidate.name, regular});
    }
    const std::string built = resource_file_name(index.base_names[kind], slot);
    std::size_t at = 0;
    switch (choose_variant(found, built.c_str(), at)) {
        case VariantChoice::chosen:
            chosen = &index.candidates[first + at];
            return ResourcePick::chosen;
        case VariantChoice::none:
        case VariantChoice::not_regular:
            return ResourcePick::none;
        case VariantChoice::ambiguous:
            break;
    }
    variants.clear();
    for (const NameVariant& variant : found) {
        if (variant.regular) {
            variants += (variants.empty() ? "" : ", ") + *variant.name;
        }
    }
    return ResourcePick::ambiguous;
}

const ResourceCandidate* choose_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot) {
    const ResourceCandidate* chosen = nullptr;
    std::string variants;
    switch (pick_resource(index, kind, slot, chosen, variants)) {
        case ResourcePick::chosen:
        case ResourcePick::none:
            return chosen;
        case ResourcePick::unknown: {
            const int code = last_error_code();
            fail_reading(resource_file_name(index.base_names[kind], slot), code);
        }
        case ResourcePick::ambiguous:
            break;
    }
    fail(SEVERAL_FILES_FORMAT, resource_file_name(index.base_names[kind], slot).c_str(), variants.c_str());
}
