#include "ogg.h"

// Placeholder until the music signal lands.
DUH *dumb_load_ogg(const char *, int) { return nullptr; }
