#include "proof.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "reason.h"
#include "replay.h"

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
        fail_with(check->why, sizeof check->why, "out of memory");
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
        fail_with(check->why, sizeof check->why, "no proof file name for level %d of %.400s", (int)number,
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
        fail_with(check->why, sizeof check->why,
                  "the recording is incomplete: memory ran out while it was made");
        return check->status;
    }
    if (rec->rand_skip != 0) {
        fail_with(check->why, sizeof check->why,
                  "the recording was dealt its blocks after %lld draws; a proof is dealt from the start",
                  (long long)rec->rand_skip);
        return check->status;
    }
    KEY_SCRIPT script;
    if (!script_of_recording(rec, &script)) {
        fail_with(check->why, sizeof check->why, "out of memory");
        return check->status;
    }
    replay_check(level, &script, check);
    free_key_script(&script);
    return check->status;
}

int keep_proof(const char *set_path, int32_t number, LEVEL *level, const RECORDING *rec, time_t when,
               ATTEMPT_RESULT *result, char *why, size_t why_size) {
    char folder[4096], path[4096];
    if (!solutions_folder(set_path, folder, sizeof folder) ||
        !proof_path(set_path, number, path, sizeof path)) {
        fail_with(why, why_size, "no proof file name for level %d of %.400s", (int)number, set_path);
        return 0;
    }

    PROOF_CHECK check;
    PROOF_STATUS status = check_recorded_proof(level, rec, &check);
    if (status == PROOF_UNREADABLE) {
        fail_with(why, why_size, "%s", check.why);
        return 0;
    }
    if (status != PROOF_PASSED) {
        fail_with(why, why_size, "the attempt does not pass level %d: it saves %d sheep of the %d needed",
                  (int)number, (int)check.result.saved, (int)check.result.needed);
        return 0;
    }

    if (!make_folder(folder)) {
        fail_with(why, why_size, "cannot make the folder %.1000s: %s", folder, strerror(errno));
        return 0;
    }
    // Filed under its number in the set as saved, whatever it was played as.
    // It is written whole under a name of its own, and takes the place of
    // an earlier proof (keeping that one's permissions) only once it is
    // checked.
    RECORDING filed = *rec;
    filed.level_number = number;
    const char *set_name = set_path + folder_length(set_path);
    DURABLE d;
    FILE *out = durable_begin_stream(&d, path, 0666, 0, why, why_size);
    int ok = out != nullptr;
    if (ok && !write_key_script(out, &filed, check.result, set_name, when)) {
        errno = EIO;
        ok = fail_with(why, why_size, "cannot write %.1000s", d.temp);
    }
    ok = ok && durable_seal(&d, why, why_size);
    if (ok) {
        // What is on the disk is what will be judged later: it must replay
        // as the attempt did.
        PROOF_CHECK reread;
        check_proof_file(d.temp, level, &reread);
        if (reread.status != PROOF_PASSED || reread.ticks != check.ticks ||
            reread.result.saved != check.result.saved || reread.result.lost != check.result.lost)
            ok = fail_with(why, why_size, "%.1000s does not replay as the attempt did%s%.400s", d.temp,
                           reread.why[0] ? ": " : "", reread.why);
    }
    ok = ok && durable_publish(&d, nullptr, DURABLE_REPLACE, why, why_size);
    durable_end(&d);
    if (!ok) return 0;
    if (result) *result = check.result;
    return 1;
}

// ---- Renumbering ------------------------------------------------------------
//
// A renumbering keeps a journal in the solutions folder, so that a crash at
// any point loses no proof:
//
//   1. the journal "renumbering" lists each proof that moves or goes as a
//      line "OLD NEW" (NEW -1: it goes with its level);
//   2. each of them steps aside to "OLD.keys.renumber";
//   3. the journal becomes "renumbering.ready": all have stepped aside;
//   4. each goes to its new name, or is removed;
//   5. the journal is removed.
//
// Each step is on the disk before the next one begins. Whoever opens the set
// next completes a journal a crash left: under its first name the proofs
// still at their old names step aside first (none has reached a new name
// yet, so a file under an old name is still that level's proof); then steps
// 3 to 5 follow.

static const char JOURNAL[] = "renumbering";
static const char JOURNAL_READY[] = "renumbering.ready";
static const char JOURNAL_HEADER[] = "hurdlemoor renumbering 1";
// A journal lists at most every level of a set once.
static const size_t JOURNAL_LIMIT = 64u << 20;

namespace {

struct MOVE {
    int32_t from, to;  // the old number; the new one, or -1
};

bool exists_file(const char *path) { return access(path, F_OK) == 0; }

bool journal_path(const char *set_path, const char *name, char *out, size_t size) {
    int n = snprintf(out, size, "%.*ssolutions/%s", (int)folder_length(set_path), set_path, name);
    return n >= 0 && (size_t)n < size;
}

// The proof's name, and the name it steps aside to; false when they do not
// fit.
bool move_paths(const char *set_path, int32_t number, char *path, char *aside, size_t size) {
    if (!proof_path(set_path, number, path, size)) return false;
    int n = snprintf(aside, size, "%s.renumber", path);
    return n >= 0 && (size_t)n < size;
}

// Reads a journal; *moves is malloc'd.
int read_journal(const char *path, MOVE **moves, int32_t *count, char *why, size_t why_size) {
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, JOURNAL_LIMIT, &size, &fault);
    if (!text) {
        if (fault == FILE_READ_MEMORY) return fail_with(why, why_size, "out of memory");
        return fail_with(why, why_size, "cannot read %.1000s: %s", path, strerror(errno));
    }
    size_t header = strlen(JOURNAL_HEADER);
    int32_t lines = 0;
    for (size_t i = 0; i < size; i++) lines += text[i] == '\n';
    *moves = (MOVE *)hm_malloc(((size_t)lines + 1) * sizeof(MOVE));
    *count = 0;
    int ok = *moves != nullptr;
    if (!ok) fail_with(why, why_size, "out of memory");
    if (ok && (size < header + 1 || memcmp(text, JOURNAL_HEADER, header) != 0 || text[header] != '\n'))
        ok = fail_with(why, why_size, "%.1000s is not a renumbering journal", path);
    for (char *p = text + header + 1; ok && p < text + size;) {
        char *end = strchr(p, '\n');
        long from, to;
        int used = 0;
        if (!end || sscanf(p, "%ld %ld%n", &from, &to, &used) != 2 || p + used != end || from < 1 ||
            from > INT32_MAX || (to < 1 && to != -1) || to > INT32_MAX) {
            ok = fail_with(why, why_size, "%.1000s is damaged", path);
            break;
        }
        (*moves)[(*count)++] = MOVE{(int32_t)from, (int32_t)to};
        p = end + 1;
    }
    free(text);
    if (!ok) {
        free(*moves);
        *moves = nullptr;
    }
    return ok;
}

// Steps 4 and 5: every proof still aside goes to its new name or away; the
// journal goes once nothing is left aside. Carries on past a failure, and
// names the first.
int finish_moves(const char *set_path, const MOVE *moves, int32_t count, const char *ready, char *why,
                 size_t why_size) {
    char path[4096], aside[4096], target[4096];
    int ok = 1;
    for (int32_t i = 0; i < count; i++) {
        if (!move_paths(set_path, moves[i].from, path, aside, sizeof path) || !exists_file(aside)) continue;
        int done;
        if (moves[i].to == -1)
            done = durable_remove(aside, ok ? why : nullptr, why_size);
        else
            done = proof_path(set_path, moves[i].to, target, sizeof target) &&
                   durable_rename_new(aside, target, ok ? why : nullptr, why_size);
        if (!done)
            ok = 0;
        else
            durable_step("arrived");
    }
    if (!ok) return 0;
    if (!durable_remove(ready, why, why_size)) return 0;
    durable_step("done");
    return 1;
}

// Puts back what stepped aside before the journal was ready, and drops the
// journal: the renumbering did not happen.
void undo_moves(const char *set_path, const MOVE *moves, int32_t count, const char *journal) {
    char path[4096], aside[4096];
    for (int32_t i = 0; i < count; i++)
        if (move_paths(set_path, moves[i].from, path, aside, sizeof path) && exists_file(aside))
            durable_rename_new(aside, path, nullptr, 0);
    durable_remove(journal, nullptr, 0);
}

// Steps 2 and 3 for the proofs not yet aside.
int step_aside(const char *set_path, const MOVE *moves, int32_t count, const char *journal, const char *ready,
               char *why, size_t why_size) {
    char path[4096], aside[4096];
    for (int32_t i = 0; i < count; i++) {
        if (!move_paths(set_path, moves[i].from, path, aside, sizeof path) || exists_file(aside) ||
            !exists_file(path))
            continue;
        if (!durable_rename_new(path, aside, why, why_size)) return 0;
        durable_step("aside");
    }
    if (!durable_rename_new(journal, ready, why, why_size)) return 0;
    durable_step("ready");
    return 1;
}

}  // namespace

int recover_renumbering(const char *set_path, int *recovered, char *why, size_t why_size) {
    if (recovered) *recovered = 0;
    char journal[4096], ready[4096];
    if (!journal_path(set_path, JOURNAL, journal, sizeof journal) ||
        !journal_path(set_path, JOURNAL_READY, ready, sizeof ready))
        return fail_with(why, why_size, "the proof file names are too long for %.400s", set_path);
    bool is_ready = exists_file(ready);
    if (!is_ready && !exists_file(journal)) return 1;
    MOVE *moves = nullptr;
    int32_t count = 0;
    int ok = read_journal(is_ready ? ready : journal, &moves, &count, why, why_size);
    ok = ok && (is_ready || step_aside(set_path, moves, count, journal, ready, why, why_size));
    ok = ok && finish_moves(set_path, moves, count, ready, why, why_size);
    free(moves);
    if (ok && recovered) *recovered = 1;
    return ok;
}

int renumber_proofs(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
                    char *why, size_t why_size) {
    if (old_count < 0 || new_count < 0)
        return fail_with(why, why_size, "bad level counts %d and %d", (int)old_count, (int)new_count);
    // from[n]: the old number of the level now at n, or 0 for a new level.
    int32_t *from = (int32_t *)hm_malloc(((size_t)new_count + 1) * sizeof(int32_t));
    MOVE *moves = (MOVE *)hm_malloc(((size_t)old_count + 1) * sizeof(MOVE));
    if (!from || !moves) {
        free(from);
        free(moves);
        return fail_with(why, why_size, "out of memory");
    }
    memset(from, 0, ((size_t)new_count + 1) * sizeof(int32_t));
    int ok = 1;
    for (int32_t i = 1; i <= old_count && ok; i++) {
        int32_t n = new_numbers[i - 1];
        if (n == -1) continue;
        if (n < 1 || n > new_count)
            ok = fail_with(why, why_size, "level %d cannot become level %d of %d", (int)i, (int)n,
                           (int)new_count);
        else if (from[n])
            ok = fail_with(why, why_size, "levels %d and %d cannot both become level %d", (int)from[n],
                           (int)i, (int)n);
        else
            from[n] = i;
    }
    free(from);

    char path[4096], aside[4096], target[4096], journal[4096], ready[4096];
    // Names are all of one length but for the numbers: if the largest fits,
    // every one does.
    int32_t largest = old_count > new_count ? old_count : new_count;
    if (ok && ((largest > 0 && !move_paths(set_path, largest, path, aside, sizeof path)) ||
               !journal_path(set_path, JOURNAL, journal, sizeof journal) ||
               !journal_path(set_path, JOURNAL_READY, ready, sizeof ready)))
        ok = fail_with(why, why_size, "the proof file names are too long for %.400s", set_path);

    // One that a crash cut short is completed before another begins, or
    // looks at the files.
    ok = ok && recover_renumbering(set_path, nullptr, why, why_size);

    // A file at a number beyond the old levels is no proof of theirs (a
    // leftover, or another set's in the same folder): it is never replaced.
    for (int32_t i = 1; i <= old_count && ok; i++) {
        int32_t n = new_numbers[i - 1];
        if (n <= old_count) continue;
        proof_path(set_path, i, path, sizeof path);
        proof_path(set_path, n, target, sizeof target);
        if (exists_file(path) && exists_file(target))
            ok = fail_with(
                why, why_size,
                "%.1000s is in the way of the proof of level %d, now %d: it is no proof of the set's %d "
                "levels, so it is left alone and no proof is moved",
                target, (int)i, (int)n, (int)old_count);
    }

    // The proofs that move or go: those of levels whose number changes.
    int32_t count = 0;
    for (int32_t i = 1; i <= old_count && ok; i++) {
        if (new_numbers[i - 1] == i) continue;
        proof_path(set_path, i, path, sizeof path);
        if (exists_file(path)) moves[count++] = MOVE{i, new_numbers[i - 1]};
    }
    if (!ok || count == 0) {
        free(moves);
        return ok;
    }

    // Step 1: the journal.
    size_t capacity = (size_t)count * 24 + sizeof JOURNAL_HEADER + 1;
    char *text = (char *)hm_malloc(capacity);
    if (!text) {
        free(moves);
        return fail_with(why, why_size, "out of memory");
    }
    size_t size = (size_t)snprintf(text, capacity, "%s\n", JOURNAL_HEADER);
    for (int32_t i = 0; i < count; i++)
        size +=
            (size_t)snprintf(text + size, capacity - size, "%d %d\n", (int)moves[i].from, (int)moves[i].to);
    ok = durable_save(journal, text, size, 0666, 0, DURABLE_NEW, why, why_size);
    free(text);
    if (ok) durable_step("journal");

    // Steps 2 and 3; a failure there puts everything back, as nothing has
    // reached its new name yet. Then 4 and 5, as far as they go: what is
    // left stays in the journal for the next open to complete.
    if (ok && !step_aside(set_path, moves, count, journal, ready, why, why_size)) {
        undo_moves(set_path, moves, count, journal);
        ok = 0;
    }
    ok = ok && finish_moves(set_path, moves, count, ready, why, why_size);
    free(moves);
    return ok;
}
