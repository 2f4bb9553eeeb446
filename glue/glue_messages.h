// The texts that the gluer's own failures end the run with. A failure
// text is printed as it stands, right after the progress text of the kind
// being glued.
#ifndef TESSVANE_GLUE_GLUE_MESSAGES_H
#define TESSVANE_GLUE_GLUE_MESSAGES_H

#include <string>

constexpr const char* ALLOCATION_FAILED_TEXT = "Error.\nCould not allocate memory for transfer.\n";
constexpr const char* READ_FAILED_TEXT = "Error.\nCould not read data from file.\n";
constexpr const char* DIRECTORY_READ_FAILED_TEXT = "Error.\nCould not read the directory.\n";
// Memory ran out outside a transfer (the listing of names, a message).
constexpr const char* OUT_OF_MEMORY_TEXT = "Error.\nOut of memory.\n";

// "Could not glue SNDDIR.": the directory file cannot be created.
inline std::string could_not_glue_text(const std::string& directory_file_name) {
    return "Error.\nCould not glue " + directory_file_name + ".\n";
}

// An output could not be written, flushed, closed or moved into place.
inline std::string could_not_write_text(const std::string& output_name) {
    return "Error.\nCould not write data to " + output_name + ".\n";
}

inline std::string too_large_text(const std::string& resource_name) {
    return "Error.\n" + resource_name + " is larger than 65535 bytes.\n";
}

inline std::string volume_full_text(const std::string& resource_name) {
    return "Error.\nVOL.0 is full: " + resource_name + " would start past byte 1048575.\n";
}

// `candidates` are already sorted by byte value and joined by ", ".
inline std::string several_files_text(const std::string& built_name, const std::string& candidates) {
    return "Error.\nSeveral files could be " + built_name + ": " + candidates + ".\n";
}

#endif  // TESSVANE_GLUE_GLUE_MESSAGES_H
