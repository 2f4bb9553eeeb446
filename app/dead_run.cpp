#include "app/dead_run.h"

#include "app/output.h"
#include "app/unglue_messages.h"

namespace {

std::string counted(std::size_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + plural(count, one, more);
}

// What stands at a name, in words: "a directory".
const char* kind_text(FileType type) {
    switch (type) {
        case FileType::directory:
            return "a directory";
        case FileType::link:
            return "a symbolic link";
        case FileType::regular:
            return "a file";
        case FileType::missing:
        case FileType::other:
            break;
    }
    return "not a regular file";
}

// Whose a file is, in words: "user 1000's"; where owners are not
// numbered (Windows), "another user's".
std::string owner_text(std::uint32_t owner) {
    return owners_are_numbered() ? "user " + std::to_string(owner) + "'s" : std::string("another user's");
}

}  // namespace

std::string shown_folder(const std::string& folder) {
    std::string shown = folder;
    while (shown.size() > 2 && shown.compare(shown.size() - 2, 2, "/.") == 0) {
        shown = without_closing_separators(shown.substr(0, shown.size() - 1));
    }
    return shown.empty() || shown == "." ? std::string(CURRENT_FOLDER_TEXT) : shown;
}

std::string recovery_text(const Recovery& recovery) {
    const std::string folder = shown_folder(recovery.folder);
    switch (recovery.ending) {
        case Recovery::Ending::earlier_back:
            return "a run that was stopped had begun to replace " + counted(recovery.count, "file", "files") + " in " +
                   folder + plural(recovery.count, "; the earlier file is back.", "; the earlier files are back.");
        case Recovery::Ending::new_kept:
            return "a run that was stopped had put " + counted(recovery.count, "new file", "new files") + " in " +
                   folder + "; what it left beside " + plural(recovery.count, "it", "them") + " is removed.";
        case Recovery::Ending::left_alone:
            if (!recovery.foreign_kind) {
                return recovery.path + " is " + owner_text(recovery.owner) +
                       ", not this user's: it is left as it is, for a run of that user's there.";
            }
            return recovery.path + " is " + kind_text(recovery.type) +
                   ", which this tool never makes under such a name: it is left as it is. Remove or rename it.";
        case Recovery::Ending::tidied:
            break;
    }
    return "removed " + counted(recovery.count, "file", "files") + " that a run that was stopped left in " + folder +
           ".";
}

void say_what_stays(const char* program, const FileSet& set, const char* untouched) {
    bool not_back = false;
    for (std::size_t at = 0; at < set.left_behind_count(); ++at) {
        not_back = not_back || set.left_behind(at).kind == LeftBehind::Kind::earlier_kept;
    }
    if (not_back) {
        print_text(stderr, "%s: %s\n", program,
                   "some earlier files are not back at their names (see above); the next run there puts them back");
        return;
    }
    print_text(stderr, "%s: %s%s\n", program, untouched,
               set.left_behind_count() == 0 ? "" : "; the next run there removes what this one could not");
}

std::string unfinished_subject(const Unfinished& unfinished) {
    return unfinished.why == Unfinished::Why::unreadable ? shown_folder(unfinished.record) : unfinished.record;
}

std::string unfinished_reason(const Unfinished& unfinished) {
    const std::string opening = "a run that was stopped left files half replaced, and ";
    switch (unfinished.why) {
        case Unfinished::Why::torn:
            return opening +
                   "this record of its moves is cut short or damaged; nothing was changed. Remove it "
                   "once the files beside it are as they should be.";
        case Unfinished::Why::not_ours:
            return opening + "this record of its moves is " + owner_text(unfinished.owner) +
                   ", not this user's; nothing was changed. A run of either tool there by that user finishes "
                   "them.";
        case Unfinished::Why::not_a_file:
            return opening + "the name of its record holds " + kind_text(unfinished.type) +
                   ", not a record; nothing was changed. Remove or rename it once the files beside it are as "
                   "they should be.";
        case Unfinished::Why::folder_gone:
            return "a run that was stopped left files half replaced in this folder and others, and this folder "
                   "of the set is no longer there; nothing was changed. Put it back there, then run again.";
        case Unfinished::Why::unreadable:
            return "a run that was stopped may have left files half replaced here, and what it left cannot be "
                   "read: " +
                   error_text(unfinished.error_code) + "; nothing was changed.";
        case Unfinished::Why::earlier_lost:
            return opening +
                   "the earlier file of one of them is not where this record of its moves says; nothing "
                   "more was changed. Put that file back, or remove the record to keep the files as they "
                   "are.";
        case Unfinished::Why::cannot_finish:
            break;
    }
    const std::string why = unfinished.error_code != 0 ? error_text(unfinished.error_code)
                                                       : std::string("its record names too many folders");
    return opening + "they could not be put right: " + why +
           ". A run of either tool there, by a user who may write in that folder, finishes them.";
}
