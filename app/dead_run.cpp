#include "app/dead_run.h"

#include "app/unglue_messages.h"

namespace {

std::string counted(std::size_t count, const char* one, const char* more) {
    return std::to_string(count) + " " + (count == 1 ? one : more);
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
                   folder + "; the earlier files are back.";
        case Recovery::Ending::new_kept:
            return "a run that was stopped had put " + counted(recovery.count, "new file", "new files") + " in " +
                   folder + "; what it left beside them is removed.";
        case Recovery::Ending::tidied:
            break;
    }
    return "removed " + counted(recovery.count, "file", "files") + " that a run that was stopped left in " + folder +
           ".";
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
            return opening +
                   "this record of its moves is not this user's; nothing was changed. Run again as the "
                   "user who owns it.";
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
