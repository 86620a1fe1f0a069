#include "record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"

// The simulator stops a run after this many ticks unless told otherwise.
static const int64_t SIM_DEFAULT_MAX_TICKS = 360000;

// A new file name is tried with counters 1 up to this within one second.
static const int MAX_COUNTER = 9999;

RECORDING *start_recording(int32_t level_number, int64_t rand_skip) {
    RECORDING *rec = (RECORDING *)hm_malloc(sizeof(RECORDING));
    if (!rec) return nullptr;
    memset(rec, 0, sizeof *rec);
    rec->level_number = level_number;
    rec->rand_skip = rand_skip;
    return rec;
}

void free_recording(RECORDING *rec) {
    if (!rec) return;
    free(rec->changes);
    free(rec);
}

static bool same_keys(const INPUT &a, const INPUT &b) {
    return a.left == b.left && a.right == b.right && a.forward == b.forward && a.backward == b.backward &&
           a.action == b.action && a.up == b.up && a.down == b.down;
}

void record_tick(RECORDING *rec, INPUT keys) {
    if (!rec) return;
    int64_t tick = ++rec->ticks;
    if (rec->count > 0 && same_keys(rec->changes[rec->count - 1].keys, keys)) return;
    if (rec->count == rec->capacity) {
        int64_t capacity = rec->capacity ? rec->capacity * 2 : 256;
        KEY_CHANGE *grown = (KEY_CHANGE *)hm_malloc((size_t)capacity * sizeof(KEY_CHANGE));
        if (!grown) {
            // The attempt goes on; only its recording is lost.
            rec->incomplete = 1;
            return;
        }
        if (rec->count) memcpy(grown, rec->changes, (size_t)rec->count * sizeof(KEY_CHANGE));
        free(rec->changes);
        rec->changes = grown;
        rec->capacity = capacity;
    }
    rec->changes[rec->count].tick = tick;
    rec->changes[rec->count].keys = keys;
    rec->count++;
}

void record_esc(RECORDING *rec) {
    if (rec) rec->esc = 1;
}

bool format_result(char *out, size_t size, ATTEMPT_RESULT result, int64_t ticks) {
    int n = snprintf(out, size, "saved %d lost %d needed %d ticks %" PRId64 " %s", (int)result.saved,
                     (int)result.lost, (int)result.needed, ticks,
                     result.saved >= result.needed ? "passed" : "failed");
    return n >= 0 && (size_t)n < size;
}

// The keys of one script line in the letters the simulator reads.
static void key_letters(const INPUT &keys, char out[8]) {
    int n = 0;
    if (keys.left) out[n++] = 'L';
    if (keys.right) out[n++] = 'R';
    if (keys.forward) out[n++] = 'A';
    if (keys.backward) out[n++] = 'Z';
    if (keys.action) out[n++] = 'S';
    if (keys.up) out[n++] = 'U';
    if (keys.down) out[n++] = 'D';
    if (n == 0) out[n++] = '-';
    out[n] = 0;
}

// A file name in a comment line: a line feed in it would end the comment.
static void put_printable(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        fputc(*p < 0x20 || *p == 0x7f ? '?' : *p, out);
}

int write_key_script(FILE *out, const RECORDING *rec, ATTEMPT_RESULT result, const char *set_name,
                     time_t when) {
    char result_text[160];
    if (!format_result(result_text, sizeof result_text, result, rec->ticks)) return 0;
    char stamp[32] = "";
    struct tm *local = localtime(&when);
    if (!local || !strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local)) strcpy(stamp, "?");

    fprintf(out, "# An attempt at level %d of ", (int)rec->level_number);
    put_printable(out, set_name);
    fprintf(out, ", played on %s.\n", stamp);
    fprintf(out, "# replay: --level %d --rand-skip %" PRId64 "\n", (int)rec->level_number, rec->rand_skip);
    fprintf(out, "# result: %s\n", result_text);
    fputs("# Give the replay options and this file (--keys) to hurdlemoor-sim with the set.\n", out);
    if (rec->ticks > SIM_DEFAULT_MAX_TICKS)
        fprintf(out, "# It ran longer than the simulator's default bound: add --max-ticks %" PRId64 ".\n",
                rec->ticks);
    for (int64_t i = 0; i < rec->count; i++) {
        char letters[8];
        key_letters(rec->changes[i].keys, letters);
        fprintf(out, "%" PRId64 " %s\n", rec->changes[i].tick, letters);
    }
    // The simulator stops before the tick of the Esc line, so the tick that
    // did not run is the one to name.
    if (rec->esc) fprintf(out, "%" PRId64 " esc\n", rec->ticks + 1);
    return !ferror(out);
}

int save_recording(const char *dir, const RECORDING *rec, ATTEMPT_RESULT result, const char *set_name,
                   time_t when, char *path, size_t path_size) {
    if (rec->incomplete) {
        errno = ENOMEM;
        return 0;
    }
    char stamp[32];
    struct tm *local = localtime(&when);
    if (!local || !strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", local)) {
        errno = EINVAL;
        return 0;
    }
    const auto name = [&](int counter) {
        int n =
            snprintf(path, path_size, "%s/%s-level%02d-%d.keys", dir, stamp, (int)rec->level_number, counter);
        if (n >= 0 && (size_t)n < path_size) return true;
        errno = ENAMETOOLONG;
        return false;
    };
    // The script is written whole under a name of its own first, and only
    // then given the first free name of the series, never replacing a file
    // (of this game or another one running beside it): no name is ever
    // taken by a file that is not a whole recording.
    if (!name(MAX_COUNTER)) return 0;
    DURABLE d;
    FILE *out = durable_begin_stream(&d, path, 0666, 0, nullptr, 0);
    int ok = out != nullptr;
    if (ok) {
        // A write that failed shows when the file is sealed, with its reason.
        int written = write_key_script(out, rec, result, set_name, when);
        ok = durable_seal(&d, nullptr, 0);
        if (ok && !written) {
            errno = EIO;
            ok = 0;
        }
    }
    int published = 0;
    for (int counter = 1; ok && !published && counter <= MAX_COUNTER; counter++) {
        ok = name(counter);
        // Only the folder's flush can fail once the name is taken: the
        // recording is whole under it all the same.
        if (ok && (durable_publish(&d, path, DURABLE_NEW, nullptr, 0) || d.published))
            published = 1;
        else if (ok && errno != EEXIST)
            ok = 0;
    }
    if (ok && !published) errno = EEXIST;
    durable_end(&d);
    return ok && published;
}

int make_folder(const char *dir) {
    struct stat st;
    if (stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 1;
        errno = ENOTDIR;
        return 0;
    }
    size_t len = strlen(dir);
    char *path = (char *)hm_malloc(len + 1);
    if (!path) {
        errno = ENOMEM;
        return 0;
    }
    memcpy(path, dir, len + 1);
    // Each folder on the way down, then the last one.
    for (size_t i = 1; i <= len; i++) {
        if (path[i] != '/' && path[i] != 0) continue;
        if (path[i - 1] == '/') continue;
        char c = path[i];
        path[i] = 0;
        if (mkdir(path, 0777) != 0 && errno != EEXIST) {
            int why = errno;
            free(path);
            errno = why;
            return 0;
        }
        path[i] = c;
    }
    free(path);
    if (stat(dir, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return 0;
    }
    return 1;
}
