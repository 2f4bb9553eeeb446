// Entry point of tessvane-unglue.
#include <string>
#include <vector>

#include "app/unglue_run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // Every argument in UTF-8, whatever the system's code page.
    std::vector<std::string> arguments = command_line(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    prepare_text_output();
    return unglue_run(static_cast<int>(arguments.size()), pointers.data());
}
