#include "proof.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "replay.h"

static void say(char *why, size_t why_size, const char *fmt, ...) {
    if (!why || why_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, why_size, fmt, ap);
    va_end(ap);
}

// The length of the set file's folder part, its last slash included.
static size_t folder_length(const char *set_path) {
    const char *slash = strrchr(set_path, '/');
    return slash ? (size_t)(slash - set_path) + 1 : 0;
}

// The solutions folder beside the set file.
static bool solutions_folder(const char *set_path, char *out, size_t size) {
    int n = snprintf(out, size, "%.*ssolutions", (int)folder_length(set_path), set_path);
    return n >= 0 && (size_t)n < size;
}

bool proof_path(const char *set_path, int32_t number, char *out, size_t size) {
    if (number < 1) return false;
    int n =
        snprintf(out, size, "%.*ssolutions/%02d.keys", (int)folder_length(set_path), set_path, (int)number);
    return n >= 0 && (size_t)n < size;
}

static void clear_check(PROOF_CHECK *check) {
    memset(check, 0, sizeof *check);
    check->status = PROOF_UNREADABLE;
}

// Judges a script on the level as a proof is judged.
static PROOF_STATUS replay_check(LEVEL *level, const KEY_SCRIPT *script, PROOF_CHECK *check) {
    if (!replay_level(level, script, 0, PROOF_MAX_TICKS, &check->result, &check->ticks)) {
        say(check->why, sizeof check->why, "out of memory");
        return check->status = PROOF_UNREADABLE;
    }
    return check->status = check->result.saved >= check->result.needed ? PROOF_PASSED : PROOF_FAILED;
}

PROOF_STATUS check_proof_file(const char *path, LEVEL *level, PROOF_CHECK *check) {
    clear_check(check);
    KEY_SCRIPT script{nullptr, 0};
    if (!read_key_script(path, &script, check->why, sizeof check->why)) {
        // Only a file that is not there is missing; one that cannot be
        // opened for another reason is there but unreadable.
        if (access(path, F_OK) != 0 && errno == ENOENT) {
            check->why[0] = 0;
            return check->status = PROOF_MISSING;
        }
        return check->status = PROOF_UNREADABLE;
    }
    replay_check(level, &script, check);
    free_key_script(&script);
    return check->status;
}

PROOF_STATUS check_proof(const char *set_path, int32_t number, LEVEL *level, PROOF_CHECK *check) {
    char path[4096];
    if (!proof_path(set_path, number, path, sizeof path)) {
        clear_check(check);
        say(check->why, sizeof check->why, "no proof file name for level %d of %.400s", (int)number,
            set_path);
        return check->status;
    }
    return check_proof_file(path, level, check);
}

// The recording as the script it is written as; false when memory runs out.
static bool script_of_recording(const RECORDING *rec, KEY_SCRIPT *script) {
    int64_t count = rec->count + (rec->esc ? 1 : 0);
    script->steps = count ? (KEY_STEP *)hm_malloc((size_t)count * sizeof(KEY_STEP)) : nullptr;
    script->count = 0;
    if (count && !script->steps) return false;
    for (int64_t i = 0; i < rec->count; i++)
        script->steps[script->count++] = KEY_STEP{rec->changes[i].tick, 0, rec->changes[i].keys};
    // Esc was taken before the tick after the last one run.
    if (rec->esc) script->steps[script->count++] = KEY_STEP{rec->ticks + 1, 1, INPUT{}};
    return true;
}

PROOF_STATUS check_recorded_proof(LEVEL *level, const RECORDING *rec, PROOF_CHECK *check) {
    clear_check(check);
    if (!rec || rec->incomplete) {
        say(check->why, sizeof check->why, "the recording is incomplete: memory ran out while it was made");
        return check->status;
    }
    if (rec->rand_skip != 0) {
        say(check->why, sizeof check->why,
            "the recording was dealt its blocks after %lld draws; a proof is dealt from the start",
            (long long)rec->rand_skip);
        return check->status;
    }
    KEY_SCRIPT script;
    if (!script_of_recording(rec, &script)) {
        say(check->why, sizeof check->why, "out of memory");
        return check->status;
    }
    replay_check(level, &script, check);
    free_key_script(&script);
    return check->status;
}

// Writes the key script to a file of its own and makes sure it reached the
// disk; errno tells why not.
static bool write_proof_file(const char *name, const RECORDING *rec, ATTEMPT_RESULT result,
                             const char *set_name, time_t when) {
    FILE *out = fopen(name, "w");
    if (!out) return false;
    errno = 0;
    bool ok = write_key_script(out, rec, result, set_name, when) != 0;
    if (ok && (fflush(out) != 0 || fsync(fileno(out)) != 0)) ok = false;
    int saved_errno = errno;
    if (fclose(out) != 0)
        ok = false;
    else
        errno = saved_errno;
    if (!ok && errno == 0) errno = EIO;
    return ok;
}

// Makes a rename in the folder last through a crash. Not every file system
// can flush a folder; the rename itself has happened either way.
static void sync_folder(const char *folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int keep_proof(const char *set_path, int32_t number, LEVEL *level, const RECORDING *rec, time_t when,
               ATTEMPT_RESULT *result, char *why, size_t why_size) {
    char folder[4096], path[4096], part[4200];
    if (!solutions_folder(set_path, folder, sizeof folder) ||
        !proof_path(set_path, number, path, sizeof path)) {
        say(why, why_size, "no proof file name for level %d of %.400s", (int)number, set_path);
        return 0;
    }
    snprintf(part, sizeof part, "%s.part", path);

    PROOF_CHECK check;
    PROOF_STATUS status = check_recorded_proof(level, rec, &check);
    if (status == PROOF_UNREADABLE) {
        say(why, why_size, "%s", check.why);
        return 0;
    }
    if (status != PROOF_PASSED) {
        say(why, why_size, "the attempt does not pass level %d: it saves %d sheep of the %d needed",
            (int)number, (int)check.result.saved, (int)check.result.needed);
        return 0;
    }

    if (!make_folder(folder)) {
        say(why, why_size, "cannot make the folder %.1000s: %s", folder, strerror(errno));
        return 0;
    }
    // Filed under its number in the set as saved, whatever it was played as.
    RECORDING filed = *rec;
    filed.level_number = number;
    const char *set_name = set_path + folder_length(set_path);
    if (!write_proof_file(part, &filed, check.result, set_name, when)) {
        say(why, why_size, "cannot write %.1000s: %s", part, strerror(errno));
        remove(part);
        return 0;
    }
    // What is on the disk is what will be judged later: it must replay as
    // the attempt did.
    PROOF_CHECK reread;
    check_proof_file(part, level, &reread);
    if (reread.status != PROOF_PASSED || reread.ticks != check.ticks ||
        reread.result.saved != check.result.saved || reread.result.lost != check.result.lost) {
        say(why, why_size, "%.1000s does not replay as the attempt did%s%.400s", part,
            reread.why[0] ? ": " : "", reread.why);
        remove(part);
        return 0;
    }
    if (rename(part, path) != 0) {
        say(why, why_size, "cannot rename %.1000s to %.1000s: %s", part, path, strerror(errno));
        remove(part);
        return 0;
    }
    sync_folder(folder);
    if (result) *result = check.result;
    return 1;
}

// ---- Renumbering ------------------------------------------------------------

static bool exists_file(const char *path) { return access(path, F_OK) == 0; }

int renumber_proofs(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
                    char *why, size_t why_size) {
    if (old_count < 0 || new_count < 0) {
        say(why, why_size, "bad level counts %d and %d", (int)old_count, (int)new_count);
        return 0;
    }
    // from[n]: the old number of the level now at n, or 0 for a new level.
    int32_t *from = (int32_t *)hm_malloc(((size_t)new_count + 1) * sizeof(int32_t));
    // moved[i]: the proof of old level i waits at its temporary name.
    char *moved = (char *)hm_malloc((size_t)old_count + 1);
    if (!from || !moved) {
        free(from);
        free(moved);
        say(why, why_size, "out of memory");
        return 0;
    }
    memset(from, 0, ((size_t)new_count + 1) * sizeof(int32_t));
    memset(moved, 0, (size_t)old_count + 1);
    int ok = 1;
    for (int32_t i = 1; i <= old_count && ok; i++) {
        int32_t n = new_numbers[i - 1];
        if (n == -1) continue;
        if (n < 1 || n > new_count) {
            say(why, why_size, "level %d cannot become level %d of %d", (int)i, (int)n, (int)new_count);
            ok = 0;
        } else if (from[n]) {
            say(why, why_size, "levels %d and %d cannot both become level %d", (int)from[n], (int)i, (int)n);
            ok = 0;
        } else {
            from[n] = i;
        }
    }

    char path[4096], temp[4200], target[4096];
    // Names are all of one length but for the numbers: if the largest fits,
    // every one does.
    int32_t largest = old_count > new_count ? old_count : new_count;
    if (ok && largest > 0 && !proof_path(set_path, largest, path, sizeof path)) {
        say(why, why_size, "the proof file names are too long for %.400s", set_path);
        ok = 0;
    }

    // A file at a number beyond the old levels is no proof of theirs (a
    // leftover, or another set's in the same folder): it is never replaced.
    for (int32_t i = 1; i <= old_count && ok; i++) {
        int32_t n = new_numbers[i - 1];
        if (n <= old_count) continue;
        proof_path(set_path, i, path, sizeof path);
        proof_path(set_path, n, target, sizeof target);
        if (exists_file(path) && exists_file(target)) {
            say(why, why_size,
                "%.1000s is in the way of the proof of level %d, now %d: it is no proof of the set's %d "
                "levels, so it is left alone and no proof is moved",
                target, (int)i, (int)n, (int)old_count);
            ok = 0;
        }
    }

    // First every proof that moves or goes steps aside, so that no move
    // lands on a file still to be moved.
    for (int32_t i = 1; i <= old_count && ok; i++) {
        if (new_numbers[i - 1] == i) continue;
        proof_path(set_path, i, path, sizeof path);
        snprintf(temp, sizeof temp, "%s.renumber", path);
        if (!exists_file(path)) continue;
        if (rename(path, temp) != 0) {
            say(why, why_size, "cannot rename %.1000s to %.1000s: %s", path, temp, strerror(errno));
            ok = 0;
            // Nothing has reached its new name: put back what stepped aside.
            for (int32_t j = 1; j < i; j++) {
                if (!moved[j]) continue;
                proof_path(set_path, j, path, sizeof path);
                snprintf(temp, sizeof temp, "%s.renumber", path);
                rename(temp, path);
            }
        } else {
            moved[i] = 1;
        }
    }
    if (!ok) {
        free(from);
        free(moved);
        return 0;
    }

    // Then each goes to its new name, or away with its level.
    for (int32_t i = 1; i <= old_count; i++) {
        if (!moved[i]) continue;
        proof_path(set_path, i, path, sizeof path);
        snprintf(temp, sizeof temp, "%s.renumber", path);
        int32_t n = new_numbers[i - 1];
        if (n == -1) {
            if (remove(temp) != 0 && ok) {
                say(why, why_size, "cannot remove %.1000s: %s", temp, strerror(errno));
                ok = 0;
            }
            continue;
        }
        proof_path(set_path, n, target, sizeof target);
        if (rename(temp, target) != 0 && ok) {
            say(why, why_size, "cannot rename %.1000s to %.1000s: %s", temp, target, strerror(errno));
            ok = 0;
        }
    }
    if (old_count > 0 || new_count > 0) {
        char folder[4096];
        if (solutions_folder(set_path, folder, sizeof folder)) sync_folder(folder);
    }
    free(from);
    free(moved);
    return ok;
}
