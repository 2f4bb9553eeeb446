// The four resource kinds in the order in which they are glued, and the
// fixed names of the files a packed set is made of.
#ifndef TESSVANE_FORMAT_KINDS_H
#define TESSVANE_FORMAT_KINDS_H

#include <array>
#include <cstddef>

// One kind: the base name of its resource files, its directory file, and
// the progress text printed before it is glued. Each progress text ends
// without a line end; the next text opens with the "Done!" that ends it.
struct ResourceKind {
    const char* source_base_name;
    const char* directory_file_name;
    const char* progress_text;
};

constexpr std::size_t KIND_COUNT = 4;

constexpr std::array<ResourceKind, KIND_COUNT> KINDS{{
    {"SOUND", "SNDDIR", "Glueing SNDDIR..."},
    {"PICTURE", "PICDIR", "Done!\nGlueing PICDIR..."},
    {"VIEW", "VIEWDIR", "Done!\nGlueing VIEWDIR..."},
    {"LOGIC", "LOGDIR", "Done!\nGlueing LOGDIR..."},
}};

// A set may keep its records in up to sixteen volume files: a directory
// entry's high four bits and a record header's third byte name the one.
constexpr std::size_t VOLUME_COUNT = 16;
constexpr std::array<const char*, VOLUME_COUNT> VOLUME_FILE_NAMES{
    "VOL.0", "VOL.1", "VOL.2",  "VOL.3",  "VOL.4",  "VOL.5",  "VOL.6",  "VOL.7",
    "VOL.8", "VOL.9", "VOL.10", "VOL.11", "VOL.12", "VOL.13", "VOL.14", "VOL.15"};

// The volume that a glue appends every kind's records to.
constexpr const char* VOLUME_FILE_NAME = VOLUME_FILE_NAMES[0];

// The files of a packed set: the volume, then the directory files in
// kind order.
constexpr std::size_t SET_FILE_COUNT = KIND_COUNT + 1;
constexpr std::array<const char*, SET_FILE_COUNT> SET_FILE_NAMES{
    VOLUME_FILE_NAME, KINDS[0].directory_file_name, KINDS[1].directory_file_name, KINDS[2].directory_file_name,
    KINDS[3].directory_file_name};

#endif  // TESSVANE_FORMAT_KINDS_H
