// Every text that the tool prints. A failure text is printed as it stands,
// right after the progress text of the kind being glued.
#ifndef TESSVANE_APP_MESSAGES_H
#define TESSVANE_APP_MESSAGES_H

#include <string>

constexpr const char* BANNER_TEXT =
    "Tessvane Version 0.01\n"
    "Glues resource files into one volume and its four directory files.\n"
    "\n";

constexpr const char* CLOSING_TEXT = "Done!\n\nNew VOL.0 file glued.\n";

// The one failure without an "Error." line.
constexpr const char* VOLUME_OPEN_FAILED_TEXT = "Could not open VOL.0\n";

constexpr const char* ALLOCATION_FAILED_TEXT = "Error.\nCould not allocate memory for transfer.\n";
constexpr const char* READ_FAILED_TEXT = "Error.\nCould not read data from file.\n";
constexpr const char* DIRECTORY_READ_FAILED_TEXT = "Error.\nCould not read the directory.\n";
constexpr const char* LOCK_FAILED_TEXT = "Error.\nCould not lock the directory.\n";
// Memory ran out outside a transfer (the listing of names, a message).
constexpr const char* OUT_OF_MEMORY_TEXT = "Error.\nOut of memory.\n";
constexpr const char* SIGNAL_SETUP_FAILED_TEXT = "Error.\nCould not set up signal handling.\n";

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

// All five new files are in place, but an earlier one stays behind.
inline std::string backup_left_text(const std::string& backup_path) {
    return "Warning: could not remove the earlier copy kept as " + backup_path + ".\n";
}

#endif  // TESSVANE_APP_MESSAGES_H
