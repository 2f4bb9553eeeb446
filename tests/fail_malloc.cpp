// Preloaded into the tool: malloc fails for exactly one size, named by
// TESSVANE_FAIL_MALLOC_SIZE, and works as usual for every other.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

// The size to refuse, read once; 0 when the variable is unset.
std::size_t refused_size() {
    static const std::size_t size = [] {
        const char* text = std::getenv("TESSVANE_FAIL_MALLOC_SIZE");
        return text == nullptr ? std::size_t{0} : static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
    }();
    return size;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (size != 0 && size == refused_size()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
