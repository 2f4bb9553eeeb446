// The platform layer on Win32: handles, the console's break handler, and
// names in an opened folder through its handle (the native calls, which
// take a folder's handle beside a name). Chosen by the build on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <bcrypt.h>
#include <winternl.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "format/names.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

using platform_internal::pending_signal;

namespace {

// Status of a process ended by Ctrl-C or Ctrl-Break.
constexpr UINT CONTROL_C_EXIT_STATUS = 0xC000013AU;

// The attributes a replaced file keeps.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The console's code page before the run, to give back as it ends; 0 if
// it was not changed.
UINT earlier_code_page = 0;

void restore_code_page() {
    if (earlier_code_page != 0) {
        static_cast<void>(SetConsoleOutputCP(earlier_code_page));
    }
}

// The console's break runs on a thread of its own, beside the main one:
// it only records the break, and never removes what the main thread may
// be making. The main thread honours it at its next step (honour_break()),
// or the moves do, at theirs, cleaning up after itself.
BOOL WINAPI on_console_break(DWORD event) {
    pending_signal = 1;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns: wait for the main
        // thread to clean up and end it itself.
        Sleep(INFINITE);
    }
    return TRUE;
}

// Paths are UTF-8 inside the tools and UTF-16 to the system, so that any
// name works whatever the code page.
std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    static_cast<void>(
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length));
    return converted;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(length), '\0');
    static_cast<void>(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                                          length, nullptr, nullptr));
    return converted;
}

// A handle is stored as the integer the header's FileHandle holds.
HANDLE as_handle(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);  // NOLINT(performance-no-int-to-ptr)
}

HANDLE as_handle(const FileHandle& file) { return as_handle(file.native); }

void hold(FileHandle& file, HANDLE handle) { file.native = reinterpret_cast<std::intptr_t>(handle); }

// Each error code the tools tell apart, and its broad kind; any other is
// SysError::other.
constexpr std::pair<DWORD, SysError> ERROR_KINDS[] = {{ERROR_SUCCESS, SysError::none},
                                                      {ERROR_FILE_NOT_FOUND, SysError::missing},
                                                      {ERROR_PATH_NOT_FOUND, SysError::missing},
                                                      {ERROR_INVALID_NAME, SysError::missing},
                                                      {ERROR_ACCESS_DENIED, SysError::refused},
                                                      {ERROR_WRITE_PROTECT, SysError::refused},
                                                      {ERROR_FILE_EXISTS, SysError::exists},
                                                      {ERROR_ALREADY_EXISTS, SysError::exists},
                                                      {ERROR_DIR_NOT_EMPTY, SysError::exists},
                                                      {ERROR_SHARING_VIOLATION, SysError::busy},
                                                      {ERROR_LOCK_VIOLATION, SysError::busy},
                                                      {ERROR_NOT_SAME_DEVICE, SysError::cross_device},
                                                      {ERROR_NOT_SUPPORTED, SysError::unsupported},
                                                      {ERROR_INVALID_FUNCTION, SysError::unsupported},
                                                      {ERROR_NOT_ENOUGH_MEMORY, SysError::no_memory},
                                                      {ERROR_OUTOFMEMORY, SysError::no_memory}};

// The broad kind of the error `error`.
SysError classify(DWORD error) {
    const auto* found = std::find_if(std::begin(ERROR_KINDS), std::end(ERROR_KINDS),
                                     [&](const std::pair<DWORD, SysError>& entry) { return entry.first == error; });
    return found == std::end(ERROR_KINDS) ? SysError::other : found->second;
}

SysError last_error() { return classify(GetLastError()); }

SysError from_result(BOOL result) { return result != 0 ? SysError::none : last_error(); }

// What the open `handle` says of its file.
bool fill_facts(HANDLE handle, FileFacts& facts) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        facts.type = FileType::other;  // a device (NUL, COM1) or a pipe: no file on a disk
        return true;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return false;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.type = FileType::directory;
    } else if (GetFileType(handle) == FILE_TYPE_DISK && (attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
        facts.type = FileType::regular;
    } else {
        facts.type = FileType::other;
    }
    facts.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    facts.device = information.dwVolumeSerialNumber;
    facts.inode = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts.links = information.nNumberOfLinks;
    facts.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    facts.attributes = attributes & KEPT_ATTRIBUTES;
    return true;
}

// Where a path names a file for the system: where its folder part is an
// opened folder (see OpenedFolder), its last part through that folder's
// handle, so that nothing put in place of a folder above it (a link
// retargeted) can redirect the call; else its whole path.
struct Place {
    HANDLE folder = nullptr;  // the opened folder, or none
    std::wstring name;        // the last part in `folder`, else the whole path
};

// Whether `name`, a path's last part, means the same through a folder's
// handle as at the end of a whole path: Win32 drops a trailing dot or
// space, refuses some characters and reads device names (NUL, COM1) as
// devices. Any other name is used by its whole path, through a folder
// that is held all the same.
bool plain_name(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') {
        return false;
    }
    if (name.find_first_of(L"<>:\"|?*\\/") != std::wstring::npos ||
        std::any_of(name.begin(), name.end(), [](wchar_t letter) { return letter < L' '; })) {
        return false;
    }
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') {
        stem.pop_back();
    }
    std::transform(stem.begin(), stem.end(), stem.begin(), [](wchar_t letter) {
        return letter >= L'a' && letter <= L'z' ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
    });
    const bool numbered = stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
                          ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == 0xB9 || stem[3] == 0xB2 ||
                           stem[3] == 0xB3);  // superscript digits
    return !numbered && stem != L"CON" && stem != L"PRN" && stem != L"AUX" && stem != L"NUL" && stem != L"CONIN$" &&
           stem != L"CONOUT$";
}

// Where `path` names its file: see Place.
Place place_of(const std::string& path) {
    Place place;
    std::size_t name_at = 0;
    const std::intptr_t folder = platform_internal::folder_of(path.c_str(), name_at);
    if (folder != -1) {
        place.name = wide(path.substr(name_at));
        if (plain_name(place.name)) {
            place.folder = as_handle(folder);
            return place;
        }
    }
    place.name = wide(path);
    return place;
}

// The system's number for the status of a native call, as the last error.
void set_error_from(NTSTATUS status) { SetLastError(RtlNtStatusToDosError(status)); }

// The native call's words for `place`, in an opened folder: its name in
// `name`, found in any letter case, as Win32 finds names.
void describe(const Place& place, UNICODE_STRING& name, OBJECT_ATTRIBUTES& object) {
    name.Buffer = const_cast<wchar_t*>(place.name.c_str());  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    name.Length = static_cast<USHORT>(place.name.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, place.folder, nullptr);
}

// Opens `place` as CreateFileW opens a whole path with these access,
// sharing, disposition (OPEN_EXISTING, CREATE_NEW or OPEN_ALWAYS) and
// flags, with `options` (the native call's FILE_DIRECTORY_FILE) besides;
// INVALID_HANDLE_VALUE with the last error on a failure.
HANDLE open_at(const Place& place, DWORD access, DWORD sharing, DWORD disposition, DWORD flags, ULONG options = 0) {
    if (place.folder == nullptr) {
        if ((options & FILE_DIRECTORY_FILE) != 0) {
            flags |= FILE_FLAG_BACKUP_SEMANTICS;
        }
        return CreateFileW(place.name.c_str(), access, sharing, nullptr, disposition, flags, nullptr);
    }
    options |= FILE_SYNCHRONOUS_IO_NONALERT;
    options |= (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE;
    options |= (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 ? FILE_OPEN_REPARSE_POINT : 0;
    options |= (flags & FILE_FLAG_WRITE_THROUGH) != 0 ? FILE_WRITE_THROUGH : 0;
    const ULONG created = disposition == CREATE_NEW    ? FILE_CREATE
                          : disposition == OPEN_ALWAYS ? FILE_OPEN_IF
                                                       : FILE_OPEN;
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES object;
    describe(place, name, object);
    IO_STATUS_BLOCK done;
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &done, nullptr,
                     flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL), sharing, created,
                     options, nullptr, 0);
    if (status < 0) {
        set_error_from(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// The attributes of the file or folder at `place`, not following a final
// link, as GetFileAttributesW gives them; false with the last error.
bool attributes_at(const Place& place, DWORD& attributes) {
    if (place.folder == nullptr) {
        attributes = GetFileAttributesW(place.name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES;
    }
    HANDLE handle = open_at(place, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The basic facts alone: no name and no volume to look up.
    FILE_BASIC_INFO basic;
    const bool read = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    const DWORD saved = GetLastError();
    static_cast<void>(CloseHandle(handle));
    SetLastError(saved);
    attributes = basic.FileAttributes;
    return read;
}

// What becomes of a file that stands at a name given to another.
enum class Standing { kept, replaced };

// Gives the file opened as `handle` the name `to` (a place in an opened
// folder) by the native call for `what` (FileRenameInformation or
// FileLinkInformation, whose layouts are one); a file standing there
// is replaced, or the call fails, as `standing` says. Closes `handle`.
SysError give_name(HANDLE handle, const Place& to, Standing standing, FILE_INFORMATION_CLASS what) {
    const std::size_t name_bytes = to.name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name_bytes);
    auto* information = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    information->ReplaceIfExists = standing == Standing::replaced ? TRUE : FALSE;
    information->RootDirectory = to.folder;
    information->FileNameLength = static_cast<ULONG>(name_bytes);
    std::memcpy(information->FileName, to.name.data(), name_bytes);
    IO_STATUS_BLOCK done;
    const NTSTATUS status = NtSetInformationFile(handle, &done, information, static_cast<ULONG>(buffer.size()), what);
    static_cast<void>(CloseHandle(handle));
    if (status < 0) {
        set_error_from(status);
        return last_error();
    }
    return SysError::none;
}

// Removes the file or (`options` FILE_DIRECTORY_FILE) the empty folder at
// `place`, in an opened folder, through a handle of its own.
SysError remove_at(const Place& place, ULONG options) {
    HANDLE handle =
        open_at(place, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                FILE_FLAG_OPEN_REPARSE_POINT | ((options & FILE_DIRECTORY_FILE) != 0 ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                options);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    const DWORD saved = GetLastError();
    static_cast<void>(CloseHandle(handle));
    SetLastError(saved);
    return removed ? SysError::none : last_error();
}

// Repeats `call` (a read or write of at most 1 GiB of what is left) until
// all `size` bytes have gone; false on an error, or a call that makes no
// progress (an early end of file).
template <typename Byte, typename Call>
bool repeat_until_done(Byte* data, std::size_t size, Call call) {
    while (size > 0) {
        DWORD done = 0;
        const DWORD want = size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(size);
        if (!call(data, want, done) || done == 0) {
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

// Copies what is left to read of `source` into `target` through `buffer`.
bool copy_bytes(HANDLE source, const FileHandle& target, unsigned char* buffer, std::size_t buffer_size) {
    const DWORD want = buffer_size > 0x40000000U ? 0x40000000U : static_cast<DWORD>(buffer_size);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(source, buffer, want, &got, nullptr) == 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!write_all(target, buffer, got)) {
            return false;
        }
    }
}

// Copies the file at `from` into the file `to`, opened with `disposition`.
// Whether the open `handle` is the very file `expected`, a regular one;
// else it is closed and the last error says another file stands there.
bool is_very_file(FileHandle& file, const FileFacts& expected) {
    FileFacts found;
    if (fill_facts(as_handle(file), found) && found.type == FileType::regular && same_file(found, expected)) {
        return true;
    }
    static_cast<void>(close_file(file));
    SetLastError(static_cast<DWORD>(CHANGED_FILE_CODE));
    return false;
}

// Copies `from` to `to` through `buffer`: into a new file, or over the
// file `to` that must be `expected` (cut only once it is known to be); the
// source `from` must be `from_expected` where that is given.
SysError copy_file(const std::string& from, const FileFacts* from_expected, const std::string& to,
                   const FileFacts* expected, unsigned char* buffer, std::size_t buffer_size, bool& cut) {
    cut = false;
    HANDLE source = open_at(place_of(from), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (source == INVALID_HANDLE_VALUE) {
        const SysError error = last_error();
        return error == SysError::exists ? SysError::other : error;
    }
    FileHandle reading;
    hold(reading, source);
    if (from_expected != nullptr && !is_very_file(reading, *from_expected)) {
        return SysError::other;
    }
    HANDLE target =
        open_at(place_of(to), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                expected == nullptr ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (target == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    FileHandle writing;
    hold(writing, target);
    if (expected != nullptr && (!is_very_file(writing, *expected) || SetEndOfFile(target) == 0)) {
        return last_error() == SysError::none ? SysError::other : last_error();  // as it was: a mapped file
    }
    cut = true;
    if (!copy_bytes(source, writing, buffer, buffer_size)) {
        return SysError::other;
    }
    // A file rewritten where it stands keeps no earlier bytes under
    // another name once it is cut: its new ones go to disk before it is
    // done with.
    if (expected != nullptr && FlushFileBuffers(target) == 0) {
        return last_error() == SysError::none ? SysError::other : last_error();
    }
    const bool read_closed = close_file(reading);
    return close_file(writing) && read_closed ? SysError::none : SysError::other;
}

}  // namespace

void platform_internal::remove_path_quietly(const char* path) {
    // No allocation: this runs when a console break ends the run.
    wchar_t name[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, name, static_cast<int>(sizeof name / sizeof name[0])) == 0) {
        return;
    }
    if (DeleteFileW(name) == 0) {
        release_folder(path);
        static_cast<void>(RemoveDirectoryW(name));
    }
}

void platform_internal::close_native(std::intptr_t native) { static_cast<void>(CloseHandle(as_handle(native))); }

int last_error_code() { return static_cast<int>(GetLastError()); }

std::string error_text(int code) {
    if (code == CHANGED_FILE_CODE) {
        return CHANGED_FILE_TEXT;
    }
    if (code == CHANGED_WHILE_READ_CODE) {
        return CHANGED_WHILE_READ_TEXT;
    }
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
    std::string said = narrow(std::wstring(text, length));
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) {
        said.pop_back();
    }
    return said.empty() ? "error " + std::to_string(code) : said;
}

SysError look_at(const std::string& path, Links /*links*/, FileFacts& facts) {
    // Links show as the files they lead to: the system follows them.
    facts = FileFacts{};
    HANDLE handle = open_at(place_of(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A name that no file can have ("a|b") has nothing there either:
        // the making of it says what is wrong.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
            error == ERROR_BAD_PATHNAME) {
            return SysError::none;
        }
        // A file held without any sharing still shows its attributes.
        const DWORD attributes = GetFileAttributesW(wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return classify(error);
        }
        facts.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::directory : FileType::regular;
        facts.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
        facts.attributes = attributes & KEPT_ATTRIBUTES;
        return SysError::none;
    }
    const bool filled = fill_facts(handle, facts);
    static_cast<void>(CloseHandle(handle));
    return filled ? SysError::none : last_error();
}

SysError open_folder(const std::string& path, Links links, OpenedFolder& folder, FileFacts& facts) {
    const std::string whole = without_closing_separators(path);
    if (whole.empty() || whole == ".") {
        // The system holds the working folder in place for the process.
        const SysError looked = look_at(".", Links::follow, facts);
        return looked != SysError::none || facts.type == FileType::directory ? looked : SysError::not_regular;
    }
    // Held open, sharing no deletion, so that no one renames, moves or
    // removes it while the set uses it (NTFS keeps the folders above it
    // too); the names in it go through this handle (see Place), and those
    // that cannot, by whole paths that still lead to it. Traversal is
    // access enough for the system to weigh the sharing.
    HANDLE handle =
        open_at(place_of(whole), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (links == Links::keep ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (handle == INVALID_HANDLE_VALUE) {
        // What stands there says what is wrong (a device: "NUL"), where it
        // is no folder; else the open's own error.
        const DWORD error = GetLastError();
        if (look_at(whole, Links::follow, facts) == SysError::none && facts.type != FileType::directory) {
            return facts.type == FileType::missing ? SysError::missing : SysError::not_regular;
        }
        SetLastError(error);
        return classify(error);
    }
    FileHandle opened;
    hold(opened, handle);
    if (!fill_facts(handle, facts)) {
        return last_error();
    }
    if (facts.type != FileType::directory) {
        return SysError::not_regular;  // a file, or a device ("NUL")
    }
    if (links == Links::keep) {
        FILE_BASIC_INFO basic;
        if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
            return last_error();
        }
        if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return SysError::loop;  // a link where the set made a folder
        }
    }
    const int slot = platform_internal::keep_folder(whole, opened.native);
    if (slot < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);  // no room for another opened folder
        return SysError::other;
    }
    opened.native = -1;  // the kept place closes it now
    folder = OpenedFolder{};
    folder.slot = slot;
    return SysError::none;
}

bool links_are_seen() { return false; }

SysError read_link(const std::string& /*path*/, std::string& /*target*/) { return SysError::unsupported; }

SysError write_access(const std::string& path) {
    DWORD attributes = 0;
    if (!attributes_at(place_of(path), attributes)) {
        return last_error();
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? SysError::refused : SysError::none;
}

std::uint32_t running_user() { return 0; }

namespace {

// The process token's user and default owner, read once: the owners a
// file of this user's may have.
struct TokenOwners {
    unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
    unsigned char owner[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_OWNER)] = {};
    bool read = false;
};

const TokenOwners& token_owners() {
    static TokenOwners owners;
    static bool tried = false;
    if (!tried) {
        tried = true;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
            DWORD length = 0;
            owners.read = GetTokenInformation(token, TokenUser, owners.user, sizeof owners.user, &length) != 0 &&
                          GetTokenInformation(token, TokenOwner, owners.owner, sizeof owners.owner, &length) != 0;
            static_cast<void>(CloseHandle(token));
        }
    }
    return owners;
}

}  // namespace

SysError owned_by_running_user(const std::string& path, const FileFacts& /*facts*/, bool& own) {
    own = false;
    const TokenOwners& owners = token_owners();
    if (!owners.read) {
        return SysError::other;
    }
    HANDLE handle = open_at(place_of(path), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR described = nullptr;
    const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                      nullptr, &described);
    static_cast<void>(CloseHandle(handle));
    if (got != ERROR_SUCCESS) {
        SetLastError(got);
        return last_error();
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the token's own layout
    const auto* user = reinterpret_cast<const TOKEN_USER*>(owners.user);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the token's own layout
    const auto* default_owner = reinterpret_cast<const TOKEN_OWNER*>(owners.owner);
    own = EqualSid(owner, user->User.Sid) != 0 || EqualSid(owner, default_owner->Owner) != 0;
    static_cast<void>(LocalFree(described));
    return SysError::none;
}

bool owners_are_numbered() { return false; }

SysError open_for_reading(const std::string& path, Links /*links*/, FileHandle& file, FileFacts& facts) {
    HANDLE handle =
        open_at(place_of(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    hold(file, handle);
    if (!fill_facts(handle, facts)) {
        return last_error();
    }
    if (facts.type != FileType::regular) {
        return close_file(file) ? SysError::not_regular : SysError::other;
    }
    return SysError::none;
}

bool read_exact(const FileHandle& file, unsigned char* data, std::size_t size) {
    SetLastError(0);
    const bool read_all = repeat_until_done(data, size, [&](unsigned char* at, DWORD want, DWORD& got) {
        return ReadFile(as_handle(file), at, want, &got, nullptr) != 0;
    });
    if (!read_all && GetLastError() == 0) {
        SetLastError(static_cast<DWORD>(CHANGED_WHILE_READ_CODE));  // it ended before its size
    }
    return read_all;
}

ReadEnd read_to_end(const FileHandle& file, unsigned char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1U << 30));
        if (ReadFile(as_handle(file), data + got, want, &read, nullptr) == 0) {
            return ReadEnd::failed;
        }
        if (read == 0) {
            return ReadEnd::shrank;
        }
        got += read;
    }
    unsigned char spare = 0;
    DWORD more = 0;
    if (ReadFile(as_handle(file), &spare, 1, &more, nullptr) == 0) {
        return ReadEnd::failed;
    }
    return more == 0 ? ReadEnd::exact : ReadEnd::grew;
}

bool write_all(const FileHandle& file, const unsigned char* data, std::size_t size) {
    return repeat_until_done(data, size, [&](const unsigned char* at, DWORD want, DWORD& put) {
        return WriteFile(as_handle(file), at, want, &put, nullptr) != 0;
    });
}

bool close_file(FileHandle& file) {
    HANDLE handle = as_handle(file);
    file.native = -1;
    return CloseHandle(handle) != 0;
}

void platform_internal::unmap(const unsigned char* data, std::size_t /*length*/, std::intptr_t native) {
    static_cast<void>(UnmapViewOfFile(data));
    static_cast<void>(CloseHandle(as_handle(native)));
}

bool map_file(const FileHandle& file, std::size_t length, MappedBytes& mapped) {
    if (length == 0) {
        return false;
    }
    HANDLE mapping = CreateFileMappingA(as_handle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        return false;
    }
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
    if (view == nullptr) {
        static_cast<void>(CloseHandle(mapping));
        return false;
    }
    mapped = MappedBytes{};
    mapped.data = static_cast<const unsigned char*>(view);
    mapped.length = length;
    mapped.native = reinterpret_cast<std::intptr_t>(mapping);
    return true;
}

bool list_directory(const char* path, const std::function<void(const char*, EntryType)>& visit) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path_in(path, "*")).c_str(), &found);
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
        visit(narrow(found.cFileName).c_str(), type);
        if (FindNextFileW(search, &found) == 0) {
            complete = GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    return FindClose(search) != 0 && complete;
}

std::size_t letter_case_looks(const std::string& /*name*/) { return 1; }

bool find_letter_cases(const std::string& directory, const std::string& name,
                       const std::function<void(const std::string&)>& found) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(path_in(directory, name)).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    found(narrow(entry.cFileName));
    return FindClose(search) != 0;
}

SysError create_exclusive(const std::string& path, FileHandle& file) {
    HANDLE handle =
        open_at(place_of(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    hold(file, handle);
    return SysError::none;
}

bool copy_attributes(const FileHandle& file, const FileFacts& /*earlier*/, const std::string& /*earlier_path*/,
                     FileFacts& made) {
    // A replaceable file has no read-only bit and Windows keeps no POSIX
    // permission bits: a plain new file matches it. The hidden and system
    // bits are given once the file has its name (set_file_attributes).
    return fill_facts(as_handle(file), made);
}

SysError link_file(const std::string& path, const std::string& link_path) {
    const Place file = place_of(path);
    const Place link = place_of(link_path);
    SysError error = SysError::none;
    if (file.folder != nullptr && link.folder != nullptr) {
        HANDLE handle = open_at(file, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        error = handle == INVALID_HANDLE_VALUE ? last_error()
                                               : give_name(handle, link, Standing::kept, FileLinkInformation);
    } else if (CreateHardLinkW(link.name.c_str(), file.name.c_str(), nullptr) == 0) {
        error = last_error();
    }
    if (error == SysError::none) {
        return error;
    }
    // Any refusal but a taken name asks for another way: a move aside.
    return error == SysError::exists || error == SysError::missing ? error : SysError::unsupported;
}

SysError copy_into_new_file(const std::string& from, const FileFacts& expected, const std::string& to,
                            unsigned char* buffer, std::size_t buffer_size) {
    bool made = false;
    return copy_file(from, &expected, to, nullptr, buffer, buffer_size, made);
}

SysError copy_over_file(const std::string& from, const std::string& to, const FileFacts& expected,
                        unsigned char* buffer, std::size_t buffer_size, bool& cut) {
    return copy_file(from, nullptr, to, &expected, buffer, buffer_size, cut);
}

SysError swap_files(const std::string& /*first*/, const std::string& /*second*/) { return SysError::unsupported; }

SysError probe_sharing(const std::string& path) {
    // A file that another program holds open cannot be moved over,
    // whatever its sharing: with write sharing it may still be written.
    HANDLE probe = open_at(place_of(path), GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (probe != INVALID_HANDLE_VALUE) {
        static_cast<void>(CloseHandle(probe));
        return SysError::none;  // no one holds it: free to be moved over
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
        return SysError::none;  // the move itself will say
    }
    probe = open_at(place_of(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (probe == INVALID_HANDLE_VALUE) {
        return SysError::refused;
    }
    static_cast<void>(CloseHandle(probe));
    return SysError::busy;
}

SysError final_path(const std::string& path, std::string& final) {
    final = path;
    HANDLE handle = open_at(place_of(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return SysError::none;  // the look at it says why, if anything
    }
    wchar_t resolved[4096];
    const DWORD length =
        GetFinalPathNameByHandleW(handle, resolved, sizeof resolved / sizeof resolved[0], FILE_NAME_NORMALIZED);
    static_cast<void>(CloseHandle(handle));
    wchar_t full[4096];
    const DWORD full_length = GetFullPathNameW(wide(path).c_str(), sizeof full / sizeof full[0], full, nullptr);
    if (length == 0 || length >= sizeof resolved / sizeof resolved[0] || full_length == 0 ||
        full_length >= sizeof full / sizeof full[0]) {
        return SysError::none;  // no final path to be had: the name is the file
    }
    std::wstring found(resolved, length);
    const std::wstring prefix = L"\\\\?\\";
    if (found.compare(0, prefix.size(), prefix) == 0) {
        found.erase(0, prefix.size());
    }
    // The same file under its own name: no link. The folders may be
    // spelt in another letter case (a drive, a folder typed in lower case);
    // the name itself must match exactly, since a folder that tells case
    // apart (Wine's, or one so set on Windows) can hold a link to the same
    // name in another case.
    const std::wstring typed(full, full_length);
    const std::size_t found_name = found.find_last_of(L'\\') + 1;
    const std::size_t typed_name = typed.find_last_of(L'\\') + 1;
    const bool same_folder = CompareStringOrdinal(found.c_str(), static_cast<int>(found_name), typed.c_str(),
                                                  static_cast<int>(typed_name), TRUE) == CSTR_EQUAL;
    if (same_folder && found.compare(found_name, std::wstring::npos, typed, typed_name, std::wstring::npos) == 0) {
        return SysError::none;
    }
    // A link to another name in its own folder: that name, in the folder
    // as `path` spells it, so that the folder is one folder to the set.
    final = same_folder ? directory_of(path) + narrow(found.substr(found_name)) : narrow(found);
    return SysError::none;
}

namespace {

// Moves `from` to `to`, over what stands there or not as `standing` says,
// written through to the disk: through their opened folders where both
// have one, else by their whole paths. A folder the set holds at `from`
// is let go of first, as its own handle would keep it in place.
SysError move(const std::string& from, const std::string& to, Standing standing) {
    platform_internal::release_folder(from.c_str());
    const Place source = place_of(from);
    const Place target = place_of(to);
    if (source.folder == nullptr || target.folder == nullptr) {
        return from_result(
            MoveFileExW(source.name.c_str(), target.name.c_str(),
                        MOVEFILE_WRITE_THROUGH | (standing == Standing::replaced ? MOVEFILE_REPLACE_EXISTING : 0)));
    }
    HANDLE handle = open_at(source, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    return give_name(handle, target, standing, FileRenameInformation);
}

}  // namespace

SysError move_over(const std::string& from, const std::string& to) { return move(from, to, Standing::replaced); }

SysError move_no_replace(const std::string& from, const std::string& to) { return move(from, to, Standing::kept); }

SysError remove_file(const std::string& path) {
    const Place place = place_of(path);
    return place.folder != nullptr ? remove_at(place, 0) : from_result(DeleteFileW(place.name.c_str()));
}

SysError sync_path(const std::string& path) {
    const Place place = place_of(path);
    HANDLE handle = open_at(place, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder is not opened so: a move that writes through has put
        // its names on disk, and it needs nothing.
        const DWORD error = GetLastError();
        DWORD attributes = 0;
        if (attributes_at(place, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return SysError::none;
        }
        SetLastError(error);
        return classify(error);
    }
    const SysError flushed = from_result(FlushFileBuffers(handle));
    const DWORD saved = GetLastError();
    static_cast<void>(CloseHandle(handle));
    SetLastError(saved);
    return flushed;
}

SysError start_writeback(const std::string& /*path*/) { return SysError::unsupported; }

SysError sync_file(const FileHandle& file) { return from_result(FlushFileBuffers(as_handle(file))); }

SysError start_file_writeback(const FileHandle& /*file*/) { return SysError::unsupported; }

SysError sync_file_system(const std::string& /*folder*/) { return SysError::unsupported; }

SysError absolute_path(const std::string& path, std::string& absolute) {
    wchar_t full[4096];
    const DWORD length = GetFullPathNameW(wide(path.empty() ? std::string(".") : path).c_str(),
                                          sizeof full / sizeof full[0], full, nullptr);
    if (length == 0) {
        return last_error();
    }
    if (length >= sizeof full / sizeof full[0]) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SysError::other;
    }
    absolute = narrow(std::wstring(full, length));
    return SysError::none;
}

SysError make_directory(const std::string& path) {
    const Place place = place_of(path);
    if (place.folder == nullptr) {
        return from_result(CreateDirectoryW(place.name.c_str(), nullptr));
    }
    HANDLE handle = open_at(place, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, FILE_DIRECTORY_FILE);
    return handle == INVALID_HANDLE_VALUE ? last_error() : from_result(CloseHandle(handle));
}

SysError remove_directory(const std::string& path) {
    platform_internal::release_folder(path.c_str());
    const Place place = place_of(path);
    return place.folder != nullptr ? remove_at(place, FILE_DIRECTORY_FILE)
                                   : from_result(RemoveDirectoryW(place.name.c_str()));
}

SysError set_file_attributes(const std::string& path, std::uint32_t attributes) {
    const Place place = place_of(path);
    if (place.folder == nullptr) {
        const DWORD now = GetFileAttributesW(place.name.c_str());
        if (now == INVALID_FILE_ATTRIBUTES) {
            return last_error();
        }
        return from_result(SetFileAttributesW(place.name.c_str(), now | (attributes & KEPT_ATTRIBUTES)));
    }
    HANDLE handle = open_at(place, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    FILE_BASIC_INFO basic;
    bool set = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    if (set) {
        // Times of 0 are left as they are: only the bits change.
        basic = FILE_BASIC_INFO{{}, {}, {}, {}, basic.FileAttributes | (attributes & KEPT_ATTRIBUTES)};
        set = SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
    }
    const DWORD saved = GetLastError();
    static_cast<void>(CloseHandle(handle));
    SetLastError(saved);
    return set ? SysError::none : last_error();
}

unsigned long process_id() { return GetCurrentProcessId(); }

bool random_bits(std::uint64_t& value) {
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
           0;
}

// How one try at a directory's lock went.
enum class LockTry { held, busy, failed };

// The lock file's sharing: an exclusive holder shares it with no one;
// shared holders, readers together, share reading it and its going.
constexpr DWORD SHARED_LOCK_SHARING = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Whether the file at `path` is on its way out: deleted while another
// handle keeps it open, it answers every look with access denied. Keeps
// the system's error of the caller's last call.
bool delete_pending(const std::string& path) {
    const DWORD kept = GetLastError();
    const bool pending =
        GetFileAttributesW(wide(path).c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
    SetLastError(kept);
    return pending;
}

// Whether an access-denied answer at `lock_path` is a lock file on its
// way out, held a moment longer by another run: worth a wait. Not when no
// lock file stands there (`absent`: the folder may not be written), nor
// for a read-only one or a folder of that name: those never go. Keeps the
// system's error of the open for the caller.
bool lock_file_on_its_way_out(const std::string& lock_path, bool& absent) {
    const DWORD denied = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide(lock_path).c_str());
    const DWORD looked = GetLastError();
    SetLastError(denied);
    absent =
        attributes == INVALID_FILE_ATTRIBUTES && (looked == ERROR_FILE_NOT_FOUND || looked == ERROR_PATH_NOT_FOUND);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return !absent && looked == ERROR_ACCESS_DENIED;  // a delete pending
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Whether a lock file this user may not open for the lock is held by a
// live run. Every holder has it open for reading, so an open that shares
// nothing meets any holder. One that no run holds was left by a dead run
// of another user's (a run of this user's would have been let in), which
// only that user may remove: waiting would wait for nothing. One this
// user may not even read is taken as left behind too, unless it is on its
// way out meanwhile. Keeps the system's error of the open for the caller.
bool held_by_a_run(const std::string& lock_path) {
    const DWORD denied = GetLastError();
    HANDLE probe = CreateFileW(wide(lock_path).c_str(), FILE_READ_DATA, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool held = false;
    if (probe != INVALID_HANDLE_VALUE) {
        static_cast<void>(CloseHandle(probe));
    } else {
        const DWORD error = GetLastError();
        held = error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND ||
               (error == ERROR_ACCESS_DENIED && delete_pending(lock_path));
    }
    SetLastError(denied);
    return held;
}

// Opens the lock file at `lock_path` with `access` and `sharing`, deleted
// on close, as itself: a reparse point (a symbolic link, a junction)
// standing there is refused, and one put there after the look is opened
// as the link, never as what it leads to, so that neither its deletion nor
// the lock ever reaches another file. One that another user made (held by
// a run of theirs, or left behind) serves as the lock all the same, but is
// never deleted: only that user's runs remove it. The owner is learnt
// before the open, and the file looked at may go in between (its holder's
// last handle closed): a lock file this open made is this user's, so it
// is opened again, now to be deleted on close, and never left behind.
HANDLE open_lock_file(const std::string& lock_path, DWORD access, DWORD sharing) {
    constexpr int TRIES = 3;
    for (int attempt = 1;; ++attempt) {
        const DWORD attributes = GetFileAttributesW(wide(lock_path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            constexpr DWORD STOPPED_ON_SYMLINK = 681;  // ERROR_STOPPED_ON_SYMLINK, which the MinGW headers lack
            SetLastError(STOPPED_ON_SYMLINK);
            return INVALID_HANDLE_VALUE;
        }
        bool own = true;
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            owned_by_running_user(lock_path, FileFacts{}, own) != SysError::none) {
            own = false;  // an owner that cannot be learnt is not this user
        }
        HANDLE file = CreateFileW(
            wide(lock_path).c_str(), own ? access : access & ~DWORD{DELETE}, sharing, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT | (own ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
        const bool made = file != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
        if (own || !made || attempt == TRIES) {
            return file;
        }
        static_cast<void>(CloseHandle(file));
    }
}

// The folder `directory` itself, opened with `access` and `sharing`.
HANDLE open_directory_itself(const std::string& directory, DWORD access, DWORD sharing) {
    return CreateFileW(wide(directory).c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

// The exclusive lock: the lock file, shared with no one, and the folder
// itself opened to add files, which a reader that may not write there
// (see try_shared_lock()) keeps out while it reads. Busy while another run
// holds either; the lock file, once had, is kept while the folder is
// awaited, so that no new reader comes in meanwhile.
LockTry try_exclusive_lock(const std::string& directory, const std::string& lock_path, FileHandle& lock,
                           FileHandle& held_folder) {
    if (!lock.is_open()) {
        HANDLE file = open_lock_file(lock_path, GENERIC_READ | GENERIC_WRITE | DELETE, 0);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            bool absent = false;
            if (error == ERROR_SHARING_VIOLATION ||
                (error == ERROR_ACCESS_DENIED && lock_file_on_its_way_out(lock_path, absent) &&
                 held_by_a_run(lock_path))) {
                return LockTry::busy;
            }
            return LockTry::failed;
        }
        hold(lock, file);
    }
    HANDLE folder =
        open_directory_itself(directory, FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (folder == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? LockTry::busy : LockTry::failed;
    }
    hold(held_folder, folder);
    return LockTry::held;
}

// A shared lock: the lock file, made or opened for reading with the other
// readers. A reader that may not write in the folder cannot make one: it
// opens a lock file that stands there, or else the folder itself for
// listing, sharing no adding of files, which no exclusive holder then
// gets. Busy while an exclusive holder has either.
LockTry try_shared_lock(const std::string& directory, const std::string& lock_path, FileHandle& lock) {
    HANDLE handle = open_lock_file(lock_path, GENERIC_READ | DELETE, SHARED_LOCK_SHARING);
    if (handle != INVALID_HANDLE_VALUE) {
        hold(lock, handle);
        return LockTry::held;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
        return LockTry::busy;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return LockTry::failed;
    }
    // The folder itself, for listing, sharing no adding of files: a
    // folder this user may not list fails at once, and only a writer
    // holding it is waited for.
    const auto hold_folder = [&] {
        handle = open_directory_itself(directory, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_DELETE);
        if (handle == INVALID_HANDLE_VALUE) {
            return GetLastError() == ERROR_SHARING_VIOLATION ? LockTry::busy : LockTry::failed;
        }
        hold(lock, handle);
        return LockTry::held;
    };
    bool absent = false;
    const bool going = lock_file_on_its_way_out(lock_path, absent);
    if (absent) {
        return hold_folder();
    }
    if (!going) {
        return LockTry::failed;
    }
    handle = CreateFileW(wide(lock_path).c_str(), GENERIC_READ, SHARED_LOCK_SHARING, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        hold(lock, handle);
        return LockTry::held;
    }
    // Held by a writer, on its way out, or gone since the look: tried
    // again. One this user may not read (another user's, left behind or
    // held) gives way to the folder itself, which a writer holds too.
    error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && !delete_pending(lock_path)) {
        return hold_folder();
    }
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND
               ? LockTry::busy
               : LockTry::failed;
}

LockOutcome lock_directories(const std::vector<LockRequest>& requests, std::vector<FileHandle>& locks,
                             std::vector<FileFacts>& locked, long wait_milliseconds, std::size_t& failed_request) {
    constexpr DWORD POLL_MILLISECONDS = 10;
    struct Wanted {
        std::string directory;
        std::string lock_path;
        FileFacts facts;
        bool exclusive;
        std::size_t request;
    };
    std::vector<Wanted> wanted;
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const LockRequest& request = requests[at];
        failed_request = at;
        const std::string directory = request.directory.empty() ? std::string(".") : request.directory;
        Wanted one{directory, path_in(directory, LOCK_FILE_NAME), FileFacts{}, request.mode == LockMode::exclusive, at};
        if (look_at(directory, Links::follow, one.facts) != SysError::none) {
            if (GetLastError() == ERROR_DIRECTORY) {
                continue;  // a part of the path is a file: nothing can be made there
            }
            return LockOutcome::failed;
        }
        if (one.facts.type != FileType::directory) {
            continue;  // nothing can be made there
        }
        wanted.push_back(one);
    }
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& left, const Wanted& right) {
        return left.facts.device != right.facts.device ? left.facts.device < right.facts.device
                                                       : left.facts.inode < right.facts.inode;
    });
    std::vector<Wanted> unique;
    for (const Wanted& one : wanted) {
        if (!unique.empty() && same_file(unique.back().facts, one.facts)) {
            unique.back().exclusive = unique.back().exclusive || one.exclusive;
            continue;
        }
        unique.push_back(one);
    }
    const ULONGLONG start = GetTickCount64();
    for (const Wanted& one : unique) {
        failed_request = one.request;
        // Closed by these, should the wait end without the lock.
        FileHandle lock;
        FileHandle held_folder;
        for (;;) {
            const LockTry tried = one.exclusive ? try_exclusive_lock(one.directory, one.lock_path, lock, held_folder)
                                                : try_shared_lock(one.directory, one.lock_path, lock);
            if (tried == LockTry::held) {
                locks.push_back(std::move(lock));
                if (held_folder.is_open()) {
                    locks.push_back(std::move(held_folder));
                }
                locked.push_back(one.facts);
                break;
            }
            if (tried == LockTry::failed) {
                const DWORD error = GetLastError();
                lock = FileHandle();
                held_folder = FileHandle();
                SetLastError(error);  // the failure's, not the closes'
                return LockOutcome::failed;
            }
            if (GetTickCount64() - start >= static_cast<ULONGLONG>(wait_milliseconds)) {
                return LockOutcome::timed_out;
            }
            honour_break();
            Sleep(POLL_MILLISECONDS);
        }
    }
    return LockOutcome::locked;
}

bool install_signal_handlers() { return SetConsoleCtrlHandler(on_console_break, TRUE) != 0; }

void end_by_signal(int /*signal_number*/) {
    platform_internal::remove_tracked_paths();
    restore_code_page();
    ExitProcess(CONTROL_C_EXIT_STATUS);
}

std::string unmakeable_path_reason(const std::string& path) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    std::size_t at = 0;
    if (path.size() >= 4 && separator(path[0]) && separator(path[1]) && (path[2] == '.' || path[2] == '?') &&
        separator(path[3])) {
        if (path[2] == '.') {
            return "it names a device";
        }
        at = 4;  // a path taken as written, beyond it
    }
    if (path.size() >= at + 2 && std::isalpha(static_cast<unsigned char>(path[at])) != 0 && path[at + 1] == ':') {
        at += 2;  // the drive
    }
    static constexpr const char* DEVICES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
                                              "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
                                              "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !separator(path[end])) {
            ++end;
        }
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        const std::string quoted = "'" + part + "'";
        if (part.back() == '.' || part.back() == ' ') {
            return quoted + " ends in a dot or a space, which Windows drops from a name";
        }
        const bool odd = std::any_of(part.begin(), part.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
        });
        if (odd) {
            return quoted + " holds a character Windows takes otherwise in a name (< > : \" | ? * or a control one)";
        }
        // A device's name is one whatever follows its first dot.
        std::string base = part.substr(0, part.find('.'));
        while (!base.empty() && base.back() == ' ') {
            base.pop_back();
        }
        std::transform(base.begin(), base.end(), base.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        if (std::any_of(std::begin(DEVICES), std::end(DEVICES), [&](const char* device) { return base == device; })) {
            return quoted + " is the name of a device on Windows";
        }
    }
    return {};
}

bool write_text(std::FILE* stream, const char* text, std::size_t length) {
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // A line of a report is short; one longer than this room goes as bytes.
    constexpr int ROOM = 4096;
    wchar_t line[ROOM * 2];
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0 || length > ROOM) {
        return std::fwrite(text, 1, length, stream) == length;
    }
    // What the stream holds goes first, so that the order stays.
    static_cast<void>(std::fflush(stream));
    int count = 0;
    for (std::size_t at = 0; at < length;) {
        const char* end = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
        const std::size_t piece = (end == nullptr ? length : static_cast<std::size_t>(end - text)) - at;
        const int converted = piece == 0 ? 0
                                         : MultiByteToWideChar(CP_UTF8, 0, text + at, static_cast<int>(piece),
                                                               line + count, ROOM * 2 - count - 2);
        if (piece != 0 && converted == 0) {
            return std::fwrite(text, 1, length, stream) == length;
        }
        count += converted;
        at += piece;
        if (at < length) {  // the line end, as a console wants it
            line[count++] = L'\r';
            line[count++] = L'\n';
            ++at;
        }
    }
    DWORD written = 0;
    return WriteConsoleW(handle, line, static_cast<DWORD>(count), &written, nullptr) != 0 &&
           written == static_cast<DWORD>(count);
}

bool end_run_if_mapped_file_shrinks(const char* /*text*/) { return true; }

bool closed_pipe(int code) { return code == EPIPE; }

bool mapped_bytes_lost(int /*code*/) { return false; }

void end_by_closed_pipe() { remove_tracked_and_exit(1); }

void remove_tracked_and_exit(int status) {
    platform_internal::remove_tracked_paths();
    restore_code_page();
    ExitProcess(static_cast<UINT>(status));
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

SysError change_directory(const std::string& path) { return from_result(SetCurrentDirectoryW(wide(path).c_str())); }

bool set_binary_stdout() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> converted;
    converted.reserve(static_cast<std::size_t>(count));
    for (int at = 0; at < count; ++at) {
        converted.push_back(narrow(arguments[at]));
    }
    static_cast<void>(LocalFree(arguments));
    return converted;
}

void prepare_text_output() {
    const bool console = _isatty(_fileno(stdout)) != 0 || _isatty(_fileno(stderr)) != 0;
    const UINT now = GetConsoleOutputCP();
    if (console && now != 0 && now != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        earlier_code_page = now;
        static_cast<void>(std::atexit(restore_code_page));
    }
}
