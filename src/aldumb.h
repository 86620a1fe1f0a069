// Plays a DUH through an Allegro audio stream, fed from the main thread.
#pragma once

#include <dumb.h>

struct AL_DUH_PLAYER;

// Null when duh is null or the stream or renderer cannot be started.
AL_DUH_PLAYER *al_start_duh(DUH *duh, int n_channels, long pos, float volume, long bufsize,
                            int freq);
// Renders and hands over at most one buffer, when the stream asks for one.
// Non-zero when the music has ended. Does nothing for null.
int al_poll_duh(AL_DUH_PLAYER *dp);
void al_stop_duh(AL_DUH_PLAYER *dp);
