// An Ogg Vorbis file as a music signal for DUMB.
#pragma once

#include <dumb.h>

// The music DUH of an Ogg Vorbis file; null on any failure.
DUH *dumb_load_ogg(const char *filename, int loop);
