#include "app/unglue_options.h"

#include <getopt.h>

#include <cstring>

#include "platform/platform.h"

namespace {

// The option that chose a mode, in messages: "-l".
std::string flag(char letter) { return std::string("-") + letter; }

// The mode that option `letter` asks for.
Mode mode_of(char letter) {
    switch (letter) {
        case 'l':
            return Mode::list;
        case '1':
            return Mode::names;
        case 't':
            return Mode::test;
        case 'p':
            return Mode::print;
        case 'c':
            return Mode::compare;
        default:
            return Mode::extract;
    }
}

// Remembers the option that chose the mode, or says why two cannot go
// together: only options of one mode may be combined, and -d, -o and -n
// are all the extraction's.
void choose(Options& options, char& chosen_by, char letter) {
    if (options.mode == Mode::help || options.mode == Mode::version || !options.usage_error.empty()) {
        return;
    }
    const Mode mode = mode_of(letter);
    if (chosen_by != 0 &&
        (mode != options.mode || (letter == 'o' && chosen_by == 'n') || (letter == 'n' && chosen_by == 'o'))) {
        options.usage_error = flag(chosen_by) + " and " + flag(letter) + " cannot be used together";
        return;
    }
    if (chosen_by == 0 || mode != Mode::extract || chosen_by == 'd') {
        chosen_by = letter;
    }
    options.mode = mode;
}

// A folder given to -d or -C: a next argument that is empty or looks like
// an option is no folder.
bool take_folder(Options& options, char letter, const char* value, std::string& into) {
    if (value == nullptr || *value == '\0' || *value == '-') {
        options.usage_error = flag(letter) + " needs a directory";
        return false;
    }
    // "out/" is "out": the folder's own name is staged beside it.
    into = without_closing_separators(value);
    return true;
}

}  // namespace

Options parse_options(int argc, char** argv) {
    constexpr int HELP = 256;
    constexpr int VERSION = 257;
    static const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, HELP},
                                          {"version", no_argument, nullptr, VERSION},
                                          {"compare", no_argument, nullptr, 'c'},
                                          {nullptr, 0, nullptr, 0}};
    Options options;
    char chosen_by = 0;
    opterr = 0;  // the messages are ours
    optind = 1;
    // Options may follow NAMEs, as unzip takes them; `--` ends them. ':': a
    // missing value is told apart from an unknown option.
    for (;;) {
        const int letter = getopt_long(argc, argv, ":C:qkl1tpcd:onh", LONG_OPTIONS, nullptr);
        if (letter == -1) {
            break;
        }
        if (!options.usage_error.empty()) {
            continue;
        }
        switch (letter) {
            case HELP:
            case 'h':
                options.mode = Mode::help;
                break;
            case VERSION:
                if (options.mode != Mode::help) {
                    options.mode = Mode::version;
                }
                break;
            case 'C':
                take_folder(options, 'C', optarg, options.folder);
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'k':
                options.keep_going = true;
                break;
            case 'd':
                if (take_folder(options, 'd', optarg, options.target)) {
                    choose(options, chosen_by, 'd');
                }
                break;
            case 'o':
            case 'n':
                options.overwrite = letter == 'o' ? Overwrite::replace : Overwrite::skip;
                choose(options, chosen_by, static_cast<char>(letter));
                break;
            case 'l':
            case '1':
            case 't':
            case 'p':
            case 'c':
                choose(options, chosen_by, static_cast<char>(letter));
                break;
            case ':':
                options.usage_error = flag(static_cast<char>(optopt)) + " needs a directory";
                break;
            default:
                options.usage_error = optopt != 0 ? "unknown option " + flag(static_cast<char>(optopt))
                                                  : std::string("unknown option ") + argv[optind - 1];
                break;
        }
    }
    for (int at = optind; at < argc; ++at) {
        options.names.emplace_back(argv[at]);
    }
    return options;
}
