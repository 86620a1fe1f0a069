// Key scripts: the keys held tick by tick, as recordings write them and the
// simulator and the level editor replay them.
//
//   # comments
//   TICK KEYS     from tick TICK on (ticks count from 1) exactly KEYS are held:
//                 letters L R A Z S U D, or '-' for none
//   TICK esc      the attempt was left before tick TICK
#pragma once

#include <cstddef>
#include <cstdint>

#include "record.h"
#include "records.h"

struct KEY_STEP {
    int64_t tick;
    int esc;
    INPUT held;
};

struct KEY_SCRIPT {
    KEY_STEP *steps;
    int64_t count;
};

// Reads a key script from text; on a fault returns 0 and writes "LINE: what
// is wrong" into why (LINE counts from 1), or "out of memory". *out is
// filled only on success.
int parse_key_script(const char *text, size_t size, KEY_SCRIPT *out, char *why, size_t why_size);
// Reads the file; a fault that has no line says why the file could not be
// read ("cannot open key script PATH: reason", "cannot read key script
// PATH"). A fault in a line begins with the line's number, so key_fault_line
// tells the two apart.
int read_key_script(const char *path, KEY_SCRIPT *out, char *why, size_t why_size);
// Frees the steps and empties the script; accepts an empty one.
void free_key_script(KEY_SCRIPT *script);

// The line number a fault from the readers above begins with, or 0 when it
// has none (the file itself could not be read, or memory ran out).
int64_t key_fault_line(const char *why);

// Plays level with the script's keys from a fresh state whose blocks are
// dealt from the game's deal after rand_skip draws (as a recording's
// rand-skip says), for at most max_ticks ticks. Fills result and *ticks;
// returns 0 when memory ran out.
int replay_level(LEVEL *level, const KEY_SCRIPT *script, int64_t rand_skip, int64_t max_ticks,
                 ATTEMPT_RESULT *result, int64_t *ticks);

// Looks at a replay as it runs: called with tick 0 once the state is built,
// then after every tick with that tick's number and update_logic's result.
typedef void REPLAY_WATCH(void *context, int64_t tick, int ended, STATE *state);

// replay_level from the given deal, calling watch (may be null) with context
// along the way.
int replay_level_watched(LEVEL *level, const KEY_SCRIPT *script, const DEAL *deal, int64_t max_ticks,
                         REPLAY_WATCH *watch, void *context, ATTEMPT_RESULT *result, int64_t *ticks);
