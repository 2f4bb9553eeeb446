// The command line of tessvane-unglue:
//   tessvane-unglue [-C DIR] [-q] [-k] (-l | -1 | -t | -p | -c | [-d DIR] [-o | -n]) [NAME ...]
#ifndef TESSVANE_APP_UNGLUE_OPTIONS_H
#define TESSVANE_APP_UNGLUE_OPTIONS_H

#include <string>
#include <vector>

#include "unglue/extract.h"

// What a run does: extract (the default), list, list names only, test,
// print the bytes, compare with the resource files, or show the usage or
// version.
enum class Mode { extract, list, names, test, print, compare, help, version };

struct Options {
    Mode mode = Mode::extract;
    std::string target = ".";  // -d, without closing slashes
    std::string folder;        // -C: work there
    bool quiet = false;        // -q
    bool keep_going = false;   // -k: act on what passes every check
    Overwrite overwrite = Overwrite::refuse;
    std::vector<std::string> names;  // the resources named, or patterns
    std::string usage_error;         // what was wrong with the command line, if anything
};

// Reads the command line with getopt: combined flags, -dDIR or -d DIR,
// options before or after NAMEs, -- ends them. A command line that cannot
// be understood leaves its one-line reason in `usage_error`.
Options parse_options(int argc, char** argv);

#endif  // TESSVANE_APP_UNGLUE_OPTIONS_H
