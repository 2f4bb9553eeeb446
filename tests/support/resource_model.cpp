#include "support/resource_model.h"

#include <cctype>

#include <random>

namespace model {

std::string filled(std::size_t size, unsigned seed) {
    std::string content(size, '\0');
    std::mt19937 random(seed);
    for (char& byte : content) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return content;
}

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text += static_cast<char>(value);
    }
    return text;
}

std::string empty_directory() { return std::string(753, '\xFF'); }

Outputs expected_outputs(const Resources& resources) {
    Outputs outputs;
    std::string volume;
    for (int kind = 0; kind < 4; ++kind) {
        std::string directory = empty_directory();
        const auto found = resources.find(kind);
        if (found != resources.end()) {
            for (const auto& [number, content] : found->second) {
                const std::size_t position = volume.size();
                directory[number * 3] = static_cast<char>((position >> 16) & 0x0F);
                directory[number * 3 + 1] = static_cast<char>((position >> 8) & 0xFF);
                directory[number * 3 + 2] = static_cast<char>(position & 0xFF);
                volume += bytes({0x12, 0x34, 0x00, static_cast<int>(content.size() & 0xFF),
                                 static_cast<int>((content.size() >> 8) & 0xFF)});
                volume += content;
            }
        }
        outputs[KINDS[kind].directory] = directory;
    }
    outputs["VOL.0"] = volume;
    return outputs;
}

std::string banner() {
    return "Tessvane Version 0.01\n"
           "Glues resource files into one volume and its four directory files.\n"
           "\n";
}

std::string complete_output() {
    return banner() +
           "Glueing SNDDIR...Done!\n"
           "Glueing PICDIR...Done!\n"
           "Glueing VIEWDIR...Done!\n"
           "Glueing LOGDIR...Done!\n"
           "\n"
           "New VOL.0 file glued.\n";
}

std::string failed_output(int kind_index, const std::string& failure) {
    std::string text = banner();
    for (int kind = 0; kind <= kind_index; ++kind) {
        if (kind > 0) {
            text += "Done!\n";
        }
        text += std::string("Glueing ") + KINDS[kind].directory + "...";
    }
    return text + failure;
}

}  // namespace model

bool model::is_resource_name(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return false;
    }
    std::string base = name.substr(0, dot);
    for (char& letter : base) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    }
    const std::string number = name.substr(dot + 1);
    const bool digits = number.find_first_not_of("0123456789") == std::string::npos;
    for (const Kind& kind : KINDS) {
        if (base == kind.base && digits) {
            return true;
        }
    }
    return false;
}
