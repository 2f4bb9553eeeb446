// The gluer of one resource kind: every present resource becomes a record
// appended to the volume, and every slot an entry of the kind's directory.
#ifndef TESSVANE_GLUE_GLUE_KIND_H
#define TESSVANE_GLUE_GLUE_KIND_H

#include <cstddef>
#include <string>
#include <vector>

#include "fileset/file_set.h"
#include "glue/resource_index.h"
#include "glue/stream.h"

// The outputs' places in the run's file set: the volume, then one
// directory file per kind.
constexpr std::size_t VOLUME_OUTPUT = 0;
constexpr std::size_t directory_output(std::size_t kind) { return kind + 1; }

// Ends the run with the failure of output `output` of `outputs` that may
// not be written or staged: "Could not open VOL.0", or "Could not glue
// SNDDIR." for a directory file, with the reason for standard error.
[[noreturn]] void fail_output(const FileSet& outputs, std::size_t output);

// A note for every file of `index` that a glue leaves out though it looks
// like a resource, and why: one that only looks like one ("'SOUND.007' was
// left out: a resource number has no leading zeros"), and a letter-case
// twin of one that is taken ("'sound.1' was left out: SOUND.1 is taken").
// Throws std::bad_alloc.
std::vector<std::string> left_out_notes(const ResourceIndex& index);

// The note, once a glue is in place, on the volume files other than VOL.0
// beside it, which it leaves as they were and its directory files no
// longer name ("VOL.1 and VOL.3 are left as they were; ..."); empty when
// there are none. Throws std::bad_alloc.
std::string other_volumes_note(const ResourceIndex& index);

// Writes the directory file of kind `kind` (its place among the base names
// `resources` was made for) through its member of `outputs`, appending the
// kind's resources to `volume` as records. Returns only when all 251
// entries are written and the file is closed; any failure ends the run (a
// Failure), as do a resource file that is there but cannot be read
// and a resource that is one of the outputs.
void glue_kind(std::size_t kind, const ResourceIndex& resources, OutStream& volume, FileSet& outputs);

// Appends the resource open in `source`, found as `found_name`, to the
// volume as one record and writes its entry to `directory`. Ends the run
// when the resource is too large, the volume is full, or its bytes cannot
// be had or written.
void glue_resource(InStream& source, OutStream& directory, OutStream& volume, const std::string& found_name);

#endif  // TESSVANE_GLUE_GLUE_KIND_H
