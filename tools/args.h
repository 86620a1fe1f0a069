// What the command-line tools share in reading their arguments.
#pragma once

// A plain unsigned decimal number (digits only) no larger than max.
inline bool parse_number(const char *text, long long max, long long *out) {
    if (!*text) return false;
    long long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}
