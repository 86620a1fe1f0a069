// Writing level sets in the text format the game reads, laid out as the
// shipped set is, so that a person can still read and diff them.
#pragma once

#include <cstddef>

#include "records.h"

// The text of a whole set. Returns a malloc'd, zero-ended text and its length
// in *size (the text may hold zero bytes where a loaded set had them), or
// null when memory runs out. Reading it back gives a set equal to set.
char *format_levelset(const LEVELSET *set, size_t *size);

// Saves set to path without ever leaving a half-written file there: the text
// goes to a fresh file in the same folder, is flushed to the disk and
// renamed over path (keeping the old file's permissions but for set-user
// and set-group; a read-only file is never saved over), the folder is
// flushed; then path is read back with the game's reader and compared with
// set. A path that is a link names the file saved: the link stays a link.
// Non-zero only when all of that succeeded; otherwise why (why_size bytes)
// says what went wrong and the old file at path, if any, is untouched,
// unless the failure came after the rename (flushing the folder, or the
// read-back), when why begins with "saved ".
int save_levelset(const char *path, const LEVELSET *set, char *why, size_t why_size);
