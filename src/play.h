// One attempt at a level in the game's own loop and view: 100 logic ticks a
// second from the keyboard, frames drawn as fast as the machine allows, P
// (or the key set in its place) pauses and Esc leaves. The game's shell and the level editor's test-play
// both run attempts through here.
//
// What the caller provides: the game library started with its timer and
// keyboard installed (install_timer, install_keyboard), a graphics mode, the
// pictures to draw with (ARTWORK, datafile.h) and the game's palette set. An
// attempt installs the tick clock itself.
//
// What the caller puts right afterwards: the last frames of a level that
// ends by itself fade the palette out, so set the game's palette again
// (set_palette(art->palette)) before drawing anything else. The screen
// still shows the last frame; the game clears it. The tick clock keeps
// running between attempts, which costs nothing.
//
// The deal of blocks is the state's own (init_state): the game lets it run
// on from attempt to attempt (recording how many draws came before, the
// deal's `draws`); a test-play that starts from a fresh game deal deals as a
// replay with no --rand-skip does, so its recording is kept with rand_skip 0.
#pragma once

#include <allegro.h>

#include "aldumb.h"
#include "datafile.h"
#include "record.h"
#include "records.h"

// Runs the attempt on state, composing frames in buffer with the pictures of
// art and showing them on the screen; rec (may be null) receives every tick's keys; dp (may be null)
// is the music to keep fed. Returns 1 when the level ended by itself,
// KEY_ESC when the player left it.
int play_attempt(STATE *state, BITMAP *buffer, const ARTWORK *art, RECORDING *rec, AL_DUH_PLAYER *dp);

// While the key with this scancode is held, each tick's time runs
// PLAY_FAST_TICKS ticks: the same ticks with the same keys read for each,
// only sooner, so an attempt recorded fast replays as it played. 0 (the
// default, and the game's) for none.
enum { PLAY_FAST_TICKS = 4 };
void set_fast_key(int scancode);

// The keys the controls are read from (the game library's scancodes). The
// designed ones are the defaults; a game started from the menu may have
// the player's own.
struct KEYMAP {
    int left, right, forward, backward, action, up, down, pause;
};
extern const KEYMAP DESIGNED_KEYS;
// The keys of the attempts to come; null for the designed ones.
void set_play_keys(const KEYMAP *keys);

// Gives the rest of the time slice away; for loops that wait on the keyboard
// while keeping the music fed.
void play_idle(void);

// Help an attempt can offer: the front end's hint. While set, the key `key`
// (read from the keyboard buffer, as Esc and pause are) calls ask with the
// moment the attempt has reached; draw puts whatever the helper has to say
// over every frame; end is called when the attempt is over. Null, as in the
// designed game: no key, nothing drawn.
struct PLAY_HELP {
    int key;
    void (*ask)(const STATE *state);
    void (*draw)(BITMAP *frame);
    void (*end)(void);
};
void set_play_help(const PLAY_HELP *help);
// Non-zero when help was asked for in the last attempt.
int play_help_asked(void);
