// The platform layer on Win32: handles, the console's break handler, and
// moves with MoveFileEx. Chosen by the build on Windows.
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "platform/platform_internal.h"

using platform_internal::held_signal;
using platform_internal::signals_held;

namespace {

// Status of a process ended by Ctrl-C or Ctrl-Break.
constexpr UINT CONTROL_C_EXIT_STATUS = 0xC000013AU;

BOOL WINAPI on_console_break(DWORD /*event*/) {
    held_signal = 1;
    if (signals_held == 0) {
        platform_internal::remove_registered_temporaries();
        ExitProcess(CONTROL_C_EXIT_STATUS);
    }
    return TRUE;
}

// A handle is stored as the integer the header's FileHandle holds.
HANDLE as_handle(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);  // NOLINT(performance-no-int-to-ptr)
}

HANDLE as_handle(const FileHandle& file) { return as_handle(file.native); }

}  // namespace

void platform_internal::remove_path_quietly(const char* path) {
    if (DeleteFileA(path) == 0) {
        static_cast<void>(RemoveDirectoryA(path));
    }
}

void platform_internal::close_native(std::intptr_t native) { static_cast<void>(CloseHandle(as_handle(native))); }

OpenOutcome open_resource(const char* name, FileHandle& file, std::uint64_t& size) {
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                            error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME;
        return absent ? OpenOutcome::absent : OpenOutcome::failed;
    }
    file.native = reinterpret_cast<std::intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return OpenOutcome::failed;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle) != FILE_TYPE_DISK) {
        return close_file(file) ? OpenOutcome::absent : OpenOutcome::failed;
    }
    size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return OpenOutcome::opened;
}

bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD got = 0;
        const DWORD want = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
        if (ReadFile(as_handle(file), data, want, &got, nullptr) == 0 || got == 0) {
            return false;
        }
        data += got;
        size -= got;
    }
    return true;
}

bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        const DWORD want = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
        if (WriteFile(as_handle(file), data, want, &put, nullptr) == 0 || put == 0) {
            return false;
        }
        data += put;
        size -= put;
    }
    return true;
}

bool close_file(FileHandle& file) {
    HANDLE handle = as_handle(file);
    file.native = -1;
    return CloseHandle(handle) != 0;
}

bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        throw std::bad_alloc();
    }
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool complete = false;
    for (;;) {
        EntryType type = EntryType::regular;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            type = EntryType::other;
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            type = EntryType::unknown;
        }
        visit(found.cFileName, type);
        if (FindNextFileA(search, &found) == 0) {
            complete = GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    return FindClose(search) != 0 && complete;
}

bool query_regular_file(const char* name, bool& regular) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        regular = false;
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

bool inspect_output(const char* name, OutputTarget& target) {
    target = OutputTarget{};
    target.path = name;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND;
    }
    target.exists = true;
    target.replaceable =
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return true;
}

CreateOutcome create_exclusive(const std::string& path, FileHandle& file) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateOutcome::exists
                                                                           : CreateOutcome::failed;
    }
    file.native = reinterpret_cast<std::intptr_t>(handle);
    return CreateOutcome::created;
}

bool copy_attributes(const FileHandle& /*file*/, const OutputTarget& /*target*/) {
    // A replaceable target has no read-only bit and Windows keeps no
    // POSIX permission bits: a plain new file matches it.
    return true;
}

BackupOutcome keep_backup(const std::string& path, const std::string& backup) {
    if (CreateHardLinkA(backup.c_str(), path.c_str(), nullptr) != 0) {
        return BackupOutcome::linked;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return BackupOutcome::exists;
    }
    if (MoveFileExA(path.c_str(), backup.c_str(), 0) != 0) {
        return BackupOutcome::moved;
    }
    error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? BackupOutcome::exists : BackupOutcome::failed;
}

CreateOutcome copy_file_bytes(const std::string& from, const std::string& to, bool into_existing, unsigned char* buffer,
                              std::size_t buffer_size) {
    HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        return CreateOutcome::failed;
    }
    FileHandle reading;
    reading.native = reinterpret_cast<std::intptr_t>(source);
    HANDLE target =
        CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    into_existing ? TRUNCATE_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const bool taken = !into_existing && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
        return taken ? CreateOutcome::exists : CreateOutcome::failed;
    }
    FileHandle writing;
    writing.native = reinterpret_cast<std::intptr_t>(target);
    const DWORD want = buffer_size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(buffer_size);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(source, buffer, want, &got, nullptr) == 0) {
            return CreateOutcome::failed;
        }
        if (got == 0) {
            break;
        }
        if (!write_all(writing, buffer, got)) {
            return CreateOutcome::failed;
        }
    }
    const bool read_closed = close_file(reading);
    return close_file(writing) && read_closed ? CreateOutcome::created : CreateOutcome::failed;
}

ExchangeOutcome exchange_files(const std::string& /*first*/, const std::string& second) {
    // Windows has no swap in one step, but this is where a file that
    // another program holds open shows, before anything is made: a file
    // that is open cannot be moved over, whatever its sharing, so it is
    // rewritten in place if it may be written, and refused, with nothing
    // left behind, if not.
    HANDLE probe = CreateFileA(second.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        static_cast<void>(CloseHandle(probe));
        return ExchangeOutcome::unsupported;  // no one holds it: free to be moved over
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return ExchangeOutcome::unsupported;  // the move itself will say
    }
    probe = CreateFileA(second.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return ExchangeOutcome::failed;
    }
    static_cast<void>(CloseHandle(probe));
    return ExchangeOutcome::in_place_only;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool path_exists(const std::string& path, bool& exists) {
    exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    const DWORD error = exists ? ERROR_SUCCESS : GetLastError();
    return exists || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool ensure_directory(const std::string& path, bool& made) {
    made = CreateDirectoryA(path.c_str(), nullptr) != 0;
    if (made) {
        return true;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

PlaceOutcome move_no_replace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails if `to` exists.
    if (MoveFileExA(from.c_str(), to.c_str(), 0) != 0) {
        return PlaceOutcome::placed;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? PlaceOutcome::exists : PlaceOutcome::failed;
}

bool remove_directory(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool remove_file(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

unsigned long process_id() { return GetCurrentProcessId(); }

bool random_bits(std::uint64_t& value) {
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
           0;
}

LockOutcome lock_directories(const std::vector<std::string>& directories, std::vector<FileHandle>& locks) {
    constexpr DWORD POLL_MILLISECONDS = 10;
    std::vector<std::string> paths(directories.size());
    std::transform(directories.begin(), directories.end(), paths.begin(), [](const std::string& directory) {
        return (directory.empty() ? std::string(".") : directory) + "\\.tessvane-lock";
    });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const ULONGLONG start = GetTickCount64();
    for (const std::string& path : paths) {
        for (;;) {
            // No sharing: a second run's open fails until the first one's
            // handle is gone, which the system sees to however it ends.
            HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                FileHandle lock;
                lock.native = reinterpret_cast<std::intptr_t>(handle);
                locks.push_back(std::move(lock));
                break;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_PATH_NOT_FOUND) {
                break;  // nothing can be made there: staging the output fails
            }
            // A lock file on its way out is refused as access denied.
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
                return LockOutcome::failed;
            }
            if (GetTickCount64() - start >= static_cast<ULONGLONG>(LOCK_WAIT_SECONDS) * 1000) {
                return LockOutcome::timed_out;
            }
            Sleep(POLL_MILLISECONDS);
        }
    }
    return LockOutcome::locked;
}

bool install_signal_handlers() { return SetConsoleCtrlHandler(on_console_break, TRUE) != 0; }

void release_signals() {
    signals_held = 0;
    if (held_signal != 0) {
        platform_internal::remove_registered_temporaries();
        ExitProcess(CONTROL_C_EXIT_STATUS);
    }
}

void remove_temporaries_and_exit(int status) {
    platform_internal::remove_registered_temporaries();
    ExitProcess(static_cast<UINT>(status));
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
