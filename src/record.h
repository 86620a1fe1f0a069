// Recordings of attempts: the keys the logic saw, tick by tick, kept as a
// key script that hurdlemoor-sim replays to the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "records.h"

// From tick `tick` on (ticks count from 1), exactly `keys` were held.
struct KEY_CHANGE {
    int64_t tick;
    INPUT keys;
};

struct RECORDING {
    int32_t level_number;  // 1 for the set's first level
    int64_t rand_skip;     // draws of the game's deal made before the attempt's state was built
    int64_t ticks;         // logic ticks run so far
    int32_t esc;           // non-zero: left with Esc after `ticks` ticks
    int32_t incomplete;    // memory ran out: key changes are missing
    KEY_CHANGE *changes;   // in ascending order of tick
    int64_t count;
    int64_t capacity;
};

// The counts an attempt ended with.
struct ATTEMPT_RESULT {
    int32_t saved;
    int32_t lost;
    int32_t needed;
};

// A recording of an attempt at the given level, whose state is built after
// rand_skip draws; null when memory runs out.
RECORDING *start_recording(int32_t level_number, int64_t rand_skip);
void free_recording(RECORDING *rec);

// Notes the keys of the tick about to run. Does nothing with null.
void record_tick(RECORDING *rec, INPUT keys);

// Notes that the player left with Esc before the next tick. Does nothing
// with null.
void record_esc(RECORDING *rec);

// "saved S lost L needed K ticks T passed|failed", the words the simulator
// prints after "level N: ", without a line feed. False when it does not fit.
bool format_result(char *out, size_t size, ATTEMPT_RESULT result, int64_t ticks);

// Writes the key script: comments (among them the replay options and the
// result), then one line per change of the keys, then the Esc if any. The
// set's name and the time go into the comments only. Non-zero on success.
int write_key_script(FILE *out, const RECORDING *rec, ATTEMPT_RESULT result, const char *set_name,
                     time_t when);

// Saves the key script into the folder dir under a name made of the local
// time `when`, the level and a counter, never replacing a file there; the
// finished file appears only once it is whole. path receives its name.
// Non-zero on success; on failure errno tells why and nothing is left.
int save_recording(const char *dir, const RECORDING *rec, ATTEMPT_RESULT result, const char *set_name,
                   time_t when, char *path, size_t path_size);

// Creates the folder dir and any missing folders above it. Non-zero when it
// exists (or now exists) as a folder; errno tells why not.
int make_folder(const char *dir);
