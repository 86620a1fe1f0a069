// Plays a DUH through an Allegro audio stream, fed from the main thread.
#pragma once

#include <dumb.h>

struct AL_DUH_PLAYER;

// Null when duh is null, no digital sound driver is installed, or the
// renderer or stream cannot be started. n_channels is 1 or 2; pos is in
// DUMB's time (65536 to the second); bufsize is in sample frames.
AL_DUH_PLAYER *al_start_duh(DUH *duh, int n_channels, long pos, float volume, long bufsize, int freq);
// Renders and hands over at most one buffer, when the stream asks for one.
// Non-zero when the music has ended. Does nothing for null.
int al_poll_duh(AL_DUH_PLAYER *dp);
// Stops the stream and frees the player. Does nothing for null.
void al_stop_duh(AL_DUH_PLAYER *dp);
