// Why something failed: one line of text for a person, written into a buffer
// the caller owns (why, why_size bytes). Every module explains its failures
// through these two, so that a null or empty buffer, a reason too long for
// its buffer and the checking of the format are dealt with in one place.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes the reason, cut to fit; nothing when why is null or why_size is 0.
// Always returns 0, so that a refusal reads "return fail_with(...)".
__attribute__((format(printf, 3, 4))) int fail_with(char *why, size_t why_size, const char *format, ...);
__attribute__((format(printf, 3, 0))) int vfail_with(char *why, size_t why_size, const char *format,
                                                     va_list args);
