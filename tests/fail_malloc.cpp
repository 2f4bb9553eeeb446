// Preloaded into the dynamically linked tool to refuse memory:
//   TESSVANE_FAIL_MALLOC_SIZE=n   refuses every request of exactly n bytes;
//   TESSVANE_FAIL_MALLOC_FROM=n   refuses the nth request and all after it;
//   TESSVANE_FAIL_MALLOC_ONLY=n   refuses the nth request alone;
//   TESSVANE_COUNT_MALLOC=path    writes the number of requests made to
//                                 path when the process ends, then the
//                                 size of each request, a line each.
// Requests are counted across malloc, calloc and realloc, from the first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

unsigned long long requests = 0;

// The sizes of the first requests, kept without allocating.
constexpr std::size_t SIZE_ROOM = 16384;
std::size_t sizes[SIZE_ROOM];

// A number from the environment, read once; 0 when unset. getenv does not
// allocate, so this is safe inside malloc.
unsigned long long setting(const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

// Counts one request and says whether to refuse it.
bool refuse(std::size_t size) {
    static const unsigned long long refused_size = setting("TESSVANE_FAIL_MALLOC_SIZE");
    static const unsigned long long from = setting("TESSVANE_FAIL_MALLOC_FROM");
    static const unsigned long long only = setting("TESSVANE_FAIL_MALLOC_ONLY");
    const unsigned long long nth = ++requests;
    if (nth <= SIZE_ROOM) {
        sizes[nth - 1] = size;
    }
    const bool refused =
        (size != 0 && size == refused_size) || (from != 0 && nth >= from) || (only != 0 && nth == only);
    if (refused) {
        errno = ENOMEM;
    }
    return refused;
}

// Writes the count where TESSVANE_COUNT_MALLOC says, as the process ends.
__attribute__((destructor)) void report_count() {
    const char* path = std::getenv("TESSVANE_COUNT_MALLOC");
    if (path == nullptr) {
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%llu\n", requests);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && length > 0) {
        static_cast<void>(write(fd, text, static_cast<std::size_t>(length)));
        for (unsigned long long at = 0; at < requests && at < SIZE_ROOM; ++at) {
            const int line = std::snprintf(text, sizeof text, "%zu\n", sizes[at]);
            if (line > 0) {
                static_cast<void>(write(fd, text, static_cast<std::size_t>(line)));
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

extern "C" void* malloc(std::size_t size) { return refuse(size) ? nullptr : __libc_malloc(size); }

extern "C" void* calloc(std::size_t count, std::size_t size) {
    return refuse(count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) { return refuse(size) ? nullptr : __libc_realloc(block, size); }
