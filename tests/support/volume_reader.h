// A reader of the volume and its directory files, written from the layout
// alone and sharing no code with the tool, to check what the tool wrote.
#ifndef TESSVANE_TESTS_SUPPORT_VOLUME_READER_H
#define TESSVANE_TESTS_SUPPORT_VOLUME_READER_H

#include <map>
#include <string>

namespace volume_reader {

// Resource contents by directory file name, then by resource number.
using ResourceSet = std::map<std::string, std::map<int, std::string>>;

// Decodes VOL.0 and the four directory files in `directory`. Returns an
// empty string and fills `set`, or describes the first fault found: a bad
// header, an entry that points at no record, a record no entry points at,
// or records out of kind and number order.
std::string decode(const std::string& directory, ResourceSet& set);

}  // namespace volume_reader

#endif  // TESSVANE_TESTS_SUPPORT_VOLUME_READER_H
