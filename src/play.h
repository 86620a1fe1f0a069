// One attempt at a level in the game's own loop and view: 100 logic ticks a
// second from the keyboard, frames drawn as fast as the machine allows, P
// pauses and Esc leaves. The game's shell and the level editor's test-play
// both run attempts through here.
#pragma once

#include <allegro.h>

#include "aldumb.h"
#include "record.h"
#include "records.h"

// Runs the attempt on state, composing frames in buffer and showing them on
// the screen; rec (may be null) receives every tick's keys; dp (may be null)
// is the music to keep fed. Returns 1 when the level ended by itself,
// KEY_ESC when the player left it.
int play_attempt(STATE *state, BITMAP *buffer, RECORDING *rec, AL_DUH_PLAYER *dp);
