// What the tool must write for a set of resource files, built from the
// layout of records and entries and sharing no code with the tool.
#ifndef TESSVANE_TESTS_SUPPORT_RESOURCE_MODEL_H
#define TESSVANE_TESTS_SUPPORT_RESOURCE_MODEL_H

#include <array>
#include <map>
#include <string>

namespace model {

// The kinds in gluing order: base name and directory file.
struct Kind {
    const char* base;
    const char* directory;
};
constexpr std::array<Kind, 4> KINDS{
    {{"SOUND", "SNDDIR"}, {"PICTURE", "PICDIR"}, {"VIEW", "VIEWDIR"}, {"LOGIC", "LOGDIR"}}};

// Resource contents by kind index, then by number.
using Resources = std::map<int, std::map<int, std::string>>;

// The five output files by name.
using Outputs = std::map<std::string, std::string>;

// Builds a string from byte values.
std::string bytes(std::initializer_list<int> values);

// `size` bytes that look random, the same for the same `seed`.
std::string filled(std::size_t size, unsigned seed);

// The bytes of a directory file in which no number is present.
std::string empty_directory();

// VOL.0 and the four directory files for `resources`.
Outputs expected_outputs(const Resources& resources);

// Standard output of a complete run; and of a run that failed in kind
// `kind_index` (0 to 3) with `failure` printed after its progress text.
std::string complete_output();
std::string banner();
std::string failed_output(int kind_index, const std::string& failure);

// Whether `name` is a resource name in some letter case ("picture.1").
bool is_resource_name(const std::string& name);

}  // namespace model

#endif  // TESSVANE_TESTS_SUPPORT_RESOURCE_MODEL_H
