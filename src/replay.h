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
// is wrong" into why.
int parse_key_script(const char *text, size_t size, KEY_SCRIPT *out, char *why, size_t why_size);
// Reads the file; a fault that has no line says why the file could not be read.
int read_key_script(const char *path, KEY_SCRIPT *out, char *why, size_t why_size);
void free_key_script(KEY_SCRIPT *script);

// Plays level with the script's keys from a fresh state built after
// rand_skip draws of rand() since srand(1), for at most max_ticks ticks.
// Fills result and *ticks; returns 0 when memory ran out.
int replay_level(LEVEL *level, const KEY_SCRIPT *script, int64_t rand_skip, int64_t max_ticks,
                 ATTEMPT_RESULT *result, int64_t *ticks);
