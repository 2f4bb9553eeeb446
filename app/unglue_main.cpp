// Entry point of tessvane-unglue.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "app/unglue_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::set_terminate(end_out_of_memory);
    // Every argument in UTF-8, whatever the system's code page.
    std::vector<std::string> arguments = command_line(argc, argv);
    std::vector<char*> pointers(arguments.size() + 1, nullptr);
    std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                   [](std::string& argument) { return argument.data(); });
    prepare_text_output();
    return unglue_run(static_cast<int>(arguments.size()), pointers.data());
}
