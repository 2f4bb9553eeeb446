#include "support/stand_ins.h"

#include <cerrno>

namespace stand_ins {

Hooks& hooks() {
    static Hooks kept;
    return kept;
}

void set_error(SysError kind) {
    switch (kind) {
        case SysError::none:
            errno = 0;
            return;
        case SysError::missing:
            errno = ENOENT;
            return;
        case SysError::refused:
            errno = EACCES;
            return;
        case SysError::loop:
            errno = ELOOP;
            return;
        case SysError::exists:
            errno = EEXIST;
            return;
        case SysError::busy:
            errno = EBUSY;
            return;
        case SysError::cross_device:
            errno = EXDEV;
            return;
        case SysError::unsupported:
            errno = EOPNOTSUPP;
            return;
        case SysError::no_memory:
            errno = ENOMEM;
            return;
        case SysError::not_regular:
        case SysError::other:
            errno = EIO;
            return;
    }
}

namespace {
bool installed = false;
}  // namespace

void install() {
    if (!installed) {  // a second install keeps the table the first found
        hooks().real = system_calls();
        installed = true;
    }
    Installer installer{system_calls()};
    visit_system_calls(installer);
}

void restore() {
    if (installed) {
        system_calls() = hooks().real;
    }
    installed = false;
    hooks().fails = nullptr;
    hooks().kind = nullptr;
}

}  // namespace stand_ins
