#include "glue/resource_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include "fileset/file_set.h"
#include "format/names.h"
#include "glue/failure.h"
#include "glue/glue_messages.h"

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

const ResourceCandidate* choose_resource(const ResourceIndex& index, std::size_t kind, std::size_t slot) {
    const std::size_t group = kind * SLOT_COUNT + slot;
    const std::size_t first = index.group_start[group];
    const std::size_t last = index.group_start[group + 1];
    if (first == last) {
        return nullptr;
    }
    if (last - first == 1) {
        return &index.candidates[first];
    }
    std::vector<NameVariant> variants;
    for (std::size_t at = first; at < last; ++at) {
        const ResourceCandidate& candidate = index.candidates[at];
        bool known = true;
        const bool regular = input_is_regular(candidate.name, candidate.type, known);
        if (!known) {
            fail(READ_FAILED_TEXT);
        }
        variants.push_back(NameVariant{&candidate.name, regular});
    }
    const std::string built = resource_file_name(index.base_names[kind], slot);
    std::size_t chosen = 0;
    switch (choose_variant(variants, built.c_str(), chosen)) {
        case VariantChoice::chosen:
            return &index.candidates[first + chosen];
        case VariantChoice::none:
        case VariantChoice::not_regular:
            return nullptr;
        case VariantChoice::ambiguous:
            break;
    }
    std::string listed;
    for (const NameVariant& variant : variants) {
        if (variant.regular) {
            listed += (listed.empty() ? "" : ", ") + *variant.name;
        }
    }
    fail(SEVERAL_FILES_FORMAT, built.c_str(), listed.c_str());
}
