// Entry point. The tool takes no arguments; any that are given are
// ignored, and the run says so.
#include "app/glue_run.h"
#include "platform/platform.h"

int main(int argc, char** /*argv*/) {
    prepare_text_output();
    return glue_run(argc > 1);
}
