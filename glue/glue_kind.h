// The gluer of one resource kind: every present resource becomes a record
// appended to the volume, and every slot an entry of the kind's directory.
#ifndef TESSVANE_GLUE_GLUE_KIND_H
#define TESSVANE_GLUE_GLUE_KIND_H

#include <cstddef>
#include <string>

#include "glue/resource_index.h"
#include "glue/staged_output.h"
#include "glue/stream.h"

// Writes the directory file `directory_file_name` of the kind whose files
// are named `source_base_name`.N, appending its resources to `volume`.
// `resources` must have been made for this base name; `staged` receives
// the staged directory file. Ends the run on any failure.
void glue_kind(const char* source_base_name, const char* directory_file_name, const ResourceIndex& resources,
               OutStream& volume, StagedOutput& staged);

// Appends the resource open in `source`, found as `found_name`, to the
// volume as one record and writes its entry to `directory`.
void glue_resource(InStream& source, OutStream& directory, OutStream& volume, const std::string& found_name);

#endif  // TESSVANE_GLUE_GLUE_KIND_H
