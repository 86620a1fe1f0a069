// Level sets: the text format's loader, and the byte grids every level uses.
#pragma once

#include <cstdio>

#include "records.h"

// Reads and checks a whole level set; null if the file cannot be opened,
// anything in it is malformed or out of range, or memory runs out.
LEVELSET *load_levelset(const char *filename);

// Frees a set with all it owns; accepts null and a half-built set.
void unload_levelset(LEVELSET *set);

// Reads h rows of w cells; 0 on success, 1 when the input ends first.
int read_array(FILE *file, uint8_t **grid, int w, int h);

// count pointers, each to its own block of size bytes; null (with nothing
// left allocated) if any allocation fails.
uint8_t **malloc2(int size, int count);
void free2(uint8_t **rows, int count);
