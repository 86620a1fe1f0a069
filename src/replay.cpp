#include "replay.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "logic.h"
#include "reason.h"

// Ticks beyond this are refused: far more than any run could last, and
// small enough that no count overflows.
static const int64_t TICK_MAX = 1000000000000LL;

// A key script is a line per change of the keys: far less than this for
// any run the simulator would finish.
static const size_t KEY_SCRIPT_LIMIT = (size_t)1 << 30;

// The keys the game reads, by the letter that stands for them in a script.
struct KEY_NAME {
    char letter;
    uint8_t INPUT::*field;
};
static const KEY_NAME KEY_NAMES[] = {
    {'L', &INPUT::left},   {'R', &INPUT::right}, {'A', &INPUT::forward}, {'Z', &INPUT::backward},
    {'S', &INPUT::action}, {'U', &INPUT::up},    {'D', &INPUT::down},
};

// A word of a line: its bytes, which may hold a NUL.
struct WORD {
    const char *text;
    size_t size;
};

// How much of a word a message shows: up to its first NUL, as C text.
static int shown(WORD word) { return (int)strnlen(word.text, word.size); }

// A plain unsigned decimal number (digits only, up to a NUL) no larger than
// max.
static bool parse_tick(WORD word, int64_t max, int64_t *out) {
    size_t n = strnlen(word.text, word.size);
    if (n == 0) return false;
    int64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = word.text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

static bool word_is(WORD word, const char *text) {
    return word.size == strlen(text) && memcmp(word.text, text, word.size) == 0;
}

// Reads one line's step; false with why set when the line is wrong. *blank
// is set for a line with nothing to say (empty or a comment).
static bool parse_line(const char *line, size_t size, int64_t number, const KEY_SCRIPT *so_far,
                       KEY_STEP *step, bool *blank, char *why, size_t why_size) {
    // Split into words on blanks and tabs; only the first three matter.
    WORD words[3];
    int count = 0;
    size_t p = 0;
    while (p < size) {
        while (p < size && (line[p] == ' ' || line[p] == '\t')) p++;
        size_t start = p;
        while (p < size && line[p] != ' ' && line[p] != '\t') p++;
        if (p > start) {
            if (count < 3) words[count] = WORD{line + start, p - start};
            count++;
        }
    }
    *blank = count == 0 || words[0].text[0] == '#';
    if (*blank) return true;
    // A NUL would end the word for whoever reads it as C text, and what
    // follows it would be passed over unseen.
    const char *nul = (const char *)memchr(line, 0, size);
    if (nul) {
        fail_with(why, why_size, "%" PRId64 ": a NUL byte at column %zu", number, (size_t)(nul - line) + 1);
        return false;
    }

    if (count != 2) {
        WORD whole{line, size};
        fail_with(why, why_size, "%" PRId64 ": want 'TICK KEYS', got '%.*s'", number, shown(whole), line);
        return false;
    }
    *step = KEY_STEP{0, 0, INPUT{}};
    if (!parse_tick(words[0], TICK_MAX, &step->tick) || step->tick < 1) {
        fail_with(why, why_size, "%" PRId64 ": bad tick '%.*s' (ticks count from 1)", number, shown(words[0]),
                  words[0].text);
        return false;
    }
    if (so_far->count > 0 && step->tick <= so_far->steps[so_far->count - 1].tick) {
        fail_with(why, why_size, "%" PRId64 ": tick %" PRId64 " is not after tick %" PRId64, number,
                  step->tick, so_far->steps[so_far->count - 1].tick);
        return false;
    }
    WORD keys = words[1];
    if (word_is(keys, "esc")) {
        step->esc = 1;
    } else if (!word_is(keys, "-")) {
        for (size_t i = 0; i < keys.size; i++) {
            char k = keys.text[i];
            uint8_t INPUT::*field = nullptr;
            for (const KEY_NAME &n : KEY_NAMES)
                if (n.letter == k) field = n.field;
            if (!field) {
                fail_with(why, why_size,
                          "%" PRId64 ": bad key '%c' in '%.*s' (keys are L R A Z S U D, '-' or 'esc')",
                          number, k, shown(keys), keys.text);
                return false;
            }
            step->held.*field = 1;
        }
    }
    return true;
}

static bool add_step(KEY_SCRIPT *script, int64_t *capacity, KEY_STEP step) {
    if (script->count == *capacity) {
        int64_t grown_capacity = *capacity ? *capacity * 2 : 64;
        KEY_STEP *grown = (KEY_STEP *)hm_malloc((size_t)grown_capacity * sizeof(KEY_STEP));
        if (!grown) return false;
        if (script->count) memcpy(grown, script->steps, (size_t)script->count * sizeof(KEY_STEP));
        free(script->steps);
        script->steps = grown;
        *capacity = grown_capacity;
    }
    script->steps[script->count++] = step;
    return true;
}

int parse_key_script(const char *text, size_t size, KEY_SCRIPT *out, char *why, size_t why_size) {
    KEY_SCRIPT script{nullptr, 0};
    int64_t capacity = 0;
    int64_t number = 0;
    size_t pos = 0;
    for (;;) {
        size_t start = pos;
        while (pos < size && text[pos] != '\n') pos++;
        size_t end = pos;
        bool newline = pos < size;
        // A last line without a line feed still counts; nothing after the
        // last line feed is no line.
        if (!newline && end == start) break;
        if (newline) pos++;
        number++;
        if (end > start && text[end - 1] == '\r') end--;

        KEY_STEP step;
        bool blank;
        if (!parse_line(text + start, end - start, number, &script, &step, &blank, why, why_size)) {
            free_key_script(&script);
            return 0;
        }
        if (blank) continue;
        if (!add_step(&script, &capacity, step)) {
            free_key_script(&script);
            fail_with(why, why_size, "out of memory");
            return 0;
        }
    }
    *out = script;
    return 1;
}

int read_key_script(const char *path, KEY_SCRIPT *out, char *why, size_t why_size) {
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, KEY_SCRIPT_LIMIT, &size, &fault);
    switch (fault) {
    case FILE_READ_OK: break;
    case FILE_READ_OPEN:
        return fail_with(why, why_size, "cannot open key script %s: %s", path, strerror(errno));
    case FILE_READ_MEMORY: return fail_with(why, why_size, "out of memory");
    case FILE_READ_LIMIT:
    case FILE_READ_TYPE: {
        char words[64];
        return fail_with(why, why_size, "cannot read key script %s: %s", path,
                         file_read_words(fault, KEY_SCRIPT_LIMIT, errno, words, sizeof words));
    }
    default: return fail_with(why, why_size, "cannot read key script %s", path);
    }
    int ok = parse_key_script(text, size, out, why, why_size);
    free(text);
    return ok;
}

void free_key_script(KEY_SCRIPT *script) {
    if (!script) return;
    free(script->steps);
    script->steps = nullptr;
    script->count = 0;
}

int64_t key_fault_line(const char *why) {
    int64_t line = 0;
    const char *p = why;
    while (*p >= '0' && *p <= '9' && line < TICK_MAX) line = line * 10 + (*p++ - '0');
    return p > why && *p == ':' ? line : 0;
}

int replay_level_watched(LEVEL *level, const KEY_SCRIPT *script, const DEAL *deal, int64_t max_ticks,
                         REPLAY_WATCH *watch, void *context, ATTEMPT_RESULT *result, int64_t *ticks) {
    STATE *state = init_state(level, deal);
    if (!state) return 0;
    if (watch) watch(context, 0, 0, state);

    INPUT held{};
    int64_t next_step = 0;
    int64_t run = 0;
    while (run < max_ticks) {
        int64_t t = run + 1;
        if (script && next_step < script->count && script->steps[next_step].tick == t) {
            const KEY_STEP &step = script->steps[next_step++];
            // Esc is taken before the tick it names runs.
            if (step.esc) break;
            held = step.held;
        }
        int ended = update_logic(state, held);
        run = t;
        if (watch) watch(context, t, ended, state);
        if (ended) break;
    }

    result->saved = state->sheep_saved;
    result->lost = state->sheep_lost;
    result->needed = level->sheep_needed;
    *ticks = run;
    shut_down_state(state);
    return 1;
}

int replay_level(LEVEL *level, const KEY_SCRIPT *script, int64_t rand_skip, int64_t max_ticks,
                 ATTEMPT_RESULT *result, int64_t *ticks) {
    // The same deal as a game whose state was built after rand_skip draws.
    DEAL deal = game_deal(rand_skip);
    return replay_level_watched(level, script, &deal, max_ticks, nullptr, nullptr, result, ticks);
}
