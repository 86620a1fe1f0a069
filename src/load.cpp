#include "load.h"

// Placeholder until the loader lands.
const signed char ymove[5] = {-1, 0, 1, 0, -1};
LEVELSET *load_levelset(const char *) { return nullptr; }
void unload_levelset(LEVELSET *) {}
int read_array(FILE *, uint8_t **, int, int) { return 1; }
uint8_t **malloc2(int, int) { return nullptr; }
void free2(uint8_t **, int) {}
