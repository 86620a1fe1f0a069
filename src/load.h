// Level sets: the text format's reader. (The records it fills, and how they
// are copied and freed, are the level model's: level.h.)
//
// One reader serves the game and the level checker: it takes the whole file
// as bytes and, when it refuses a set, says where and why.
#pragma once

#include <cstddef>
#include <cstdio>

#include "level.h"

enum {
    LOAD_FAULT_NONE,
    LOAD_FAULT_OPEN,    // the file cannot be opened
    LOAD_FAULT_READ,    // the file cannot be read to its end
    LOAD_FAULT_MEMORY,  // an allocation failed
    LOAD_FAULT_TEXT,    // the text breaks the grammar or a limit
    LOAD_FAULT_RANGE,   // a number does not fit in 32 signed bits
    LOAD_FAULT_STACK,   // a column stacks LEVEL_MAX_STACK + 1 or more high
};

// Why a level set was refused.
struct LOAD_FAULT {
    int kind;          // LOAD_FAULT_*
    int line, column;  // 1-based place in the text; 0 when the fault has none
    int level;         // 1-based level the fault lies in; 0 outside the levels
    char what[160];    // what is wrong, in a few words
};

// Reads and checks a whole level set; null if the file cannot be opened,
// anything in it is malformed or out of range, or memory runs out.
LEVELSET *load_levelset(const char *filename);

// The same, and on refusal (when fault is not null) where and why. A file
// that is not a regular one is refused before anything is read from it
// ("not a regular file"), and so is one larger than the reader's limit of
// 1 GiB ("larger than 1024 MiB").
LEVELSET *load_levelset_fault(const char *filename, LOAD_FAULT *fault);

// The same with a lower limit on the file's size than the reader's own, for
// a look at many files at once.
LEVELSET *load_levelset_within(const char *filename, size_t limit, LOAD_FAULT *fault);

// Reads a level set from a file's size bytes; fault as above.
LEVELSET *read_levelset(const char *text, size_t size, LOAD_FAULT *fault);

// Writes "FILE:LINE:COLUMN: level K: what is wrong" and a line break ("FILE:
// what is wrong" for a fault with no place, no level outside the levels).
void print_load_fault(FILE *stream, const char *filename, const LOAD_FAULT *fault);
