// The lines both tools print of a run that died, whose counts must read
// right for one and for more.
#include <gtest/gtest.h>

#include <string>

#include "app/dead_run.h"

namespace {

// Each counted line, for one file and for two, in the working folder and
// in another.
TEST(DeadRunText, EachCountReadsRightForOneAndForMore) {
    const struct {
        Recovery::Ending ending;
        std::size_t count;
        const char* folder;
        const char* text;
    } cases[] = {
        {Recovery::Ending::earlier_back, 1, "",
         "a run that was stopped had begun to replace 1 file in the current directory; the earlier file is back."},
        {Recovery::Ending::earlier_back, 2, "out/",
         "a run that was stopped had begun to replace 2 files in out/; the earlier files are back."},
        {Recovery::Ending::new_kept, 1, "",
         "a run that was stopped had put 1 new file in the current directory; what it left beside it is removed."},
        {Recovery::Ending::new_kept, 2, "out/",
         "a run that was stopped had put 2 new files in out/; what it left beside them is removed."},
        {Recovery::Ending::tidied, 1, "", "removed 1 file that a run that was stopped left in the current directory."},
        {Recovery::Ending::tidied, 2, "out/", "removed 2 files that a run that was stopped left in out/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Recovery recovery;
        recovery.ending = c.ending;
        recovery.count = c.count;
        recovery.folder = c.folder;
        EXPECT_EQ(recovery_text(recovery), c.text);
    }
}

}  // namespace
