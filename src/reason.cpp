#include "reason.h"

#include <cerrno>
#include <cstdio>

int vfail_with(char *why, size_t why_size, const char *format, va_list args) {
    if (!why || why_size == 0) return 0;
    // The reason often quotes strerror(errno); what the caller tells next
    // from errno must not change for having explained itself.
    int error = errno;
    vsnprintf(why, why_size, format, args);
    errno = error;
    return 0;
}

int fail_with(char *why, size_t why_size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfail_with(why, why_size, format, args);
    va_end(args);
    return 0;
}
