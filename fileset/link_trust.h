// The shared-folder rule for the links on the way to a folder: in a
// shared directory (sticky and writable by all, like /tmp) a link is
// followed only if it is the running user's or the directory owner's.
#ifndef TESSVANE_FILESET_LINK_TRUST_H
#define TESSVANE_FILESET_LINK_TRUST_H

#include <string>

// Finds the first symbolic link on the way to `path` (through its folders
// and the links they lead to, then `path` itself) that the shared-folder
// rule does not trust: another user's, in a shared directory. `untrusted`
// gets its path, or stays empty when there is none (or where the system
// follows links itself). False when a look failed (last_error_code()).
// Throws std::bad_alloc.
bool find_untrusted_link(const std::string& path, std::string& untrusted);

#endif  // TESSVANE_FILESET_LINK_TRUST_H
