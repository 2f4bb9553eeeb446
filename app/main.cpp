// Entry point. The tool takes no arguments; any that are given are ignored.
#include "app/glue_run.h"
#include "platform/platform.h"

int main() {
    prepare_text_output();
    return glue_run();
}
