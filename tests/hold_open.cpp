// A Windows program for the tests of files in use: holds FILE open with the
// sharing that SHARING names (letters r, w and d: read, write and delete
// sharing; m: and maps it, as a program that reads a file mapped does) for
// SECONDS, and creates the file READY once it holds it. A folder is opened
// to list it, or with the letter a to add files to it.
//   hold_open FILE SHARING READY SECONDS
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    DWORD sharing = 0;
    for (const char* letter = argv[2]; *letter != '\0'; ++letter) {
        sharing |= *letter == 'r'   ? FILE_SHARE_READ
                   : *letter == 'w' ? FILE_SHARE_WRITE
                   : *letter == 'd' ? FILE_SHARE_DELETE
                                    : 0;
    }
    bool add = false;
    for (const char* letter = argv[2]; *letter != '\0'; ++letter) {
        add = add || *letter == 'a';
    }
    const DWORD attributes = GetFileAttributesA(argv[1]);
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    HANDLE held =
        CreateFileA(argv[1], folder ? (add ? FILE_ADD_FILE : FILE_LIST_DIRECTORY) : GENERIC_READ, sharing, nullptr,
                    OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return 1;
    }
    bool map = false;
    for (const char* letter = argv[2]; *letter != '\0'; ++letter) {
        map = map || *letter == 'm';
    }
    if (map) {
        HANDLE mapping = CreateFileMappingA(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr || MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr) {
            return 1;
        }
    }
    HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        return 1;
    }
    CloseHandle(ready);
    Sleep(static_cast<DWORD>(std::atoi(argv[4])) * 1000);
    CloseHandle(held);
    return 0;
}
