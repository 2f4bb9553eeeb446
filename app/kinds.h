// The four resource kinds, in the order in which they are glued.
#ifndef TESSVANE_APP_KINDS_H
#define TESSVANE_APP_KINDS_H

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

// The volume that every kind's records are appended to.
constexpr const char* VOLUME_FILE_NAME = "VOL.0";

// The volume is written in blocks of this size.
constexpr std::size_t VOLUME_BLOCK_SIZE = std::size_t{64} * 1024;

#endif  // TESSVANE_APP_KINDS_H
