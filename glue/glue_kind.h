// The gluer of one resource kind: every present resource becomes a record
// appended to the volume, and every slot an entry of the kind's directory.
#ifndef TESSVANE_GLUE_GLUE_KIND_H
#define TESSVANE_GLUE_GLUE_KIND_H

#include <cstddef>
#include <string>

#include "glue/resource_index.h"
#include "glue/staged_output.h"
#include "glue/stream.h"

// Writes the directory file `directory_file_name` of kind `kind` (its place
// among the base names `resources` was made for), appending the kind's
// resources to `volume` as records; `staged`, prepared for this file,
// receives its temporary. Returns only when all 251 entries are written and the file is
// closed; any failure ends the run (a GlueFailure).
void glue_kind(std::size_t kind, const char* directory_file_name, const ResourceIndex& resources, OutStream& volume,
               StagedOutput& staged);

// Appends the resource open in `source`, found as `found_name`, to the
// volume as one record and writes its entry to `directory`. Ends the run
// when the resource is too large, the volume is full, or its bytes cannot
// be had or written.
void glue_resource(InStream& source, OutStream& directory, OutStream& volume, const std::string& found_name);

#endif  // TESSVANE_GLUE_GLUE_KIND_H
