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
#include "save.h"

// The length of the set file's folder part, its last slash included.
static size_t folder_length(const char *set_path) {
    const char *slash = strrchr(set_path, '/');
    return slash ? (size_t)(slash - set_path) + 1 : 0;
}

// The proofs' folder beside the set file. The shipped set keeps the
// folder "solutions" it has always had; every other set gets one named
// after itself, so that no set's save can reach another set's proofs in the
// same folder (no other name maps to "solutions", as all of them end in
// ".solutions").
static bool solutions_folder(const char *set_path, char *out, size_t size) {
    size_t folder = folder_length(set_path);
    const char *name = set_path + folder;
    if (!*name) return false;
    int n = strcmp(name, "levels.hmr") == 0 ? snprintf(out, size, "%.*ssolutions", (int)folder, set_path)
                                            : snprintf(out, size, "%s.solutions", set_path);
    return n >= 0 && (size_t)n < size;
}

// A file name inside the set's proofs' folder.
static bool in_solutions(const char *set_path, const char *name, char *out, size_t size) {
    char folder[4096];
    if (!solutions_folder(set_path, folder, sizeof folder)) return false;
    size_t f = strlen(folder), n = strlen(name);
    if (f + 1 + n + 1 > size) return false;
    memcpy(out, folder, f);
    out[f] = '/';
    memcpy(out + f + 1, name, n + 1);
    return true;
}

bool proof_path(const char *set_path, int32_t number, char *out, size_t size) {
    if (number < 1) return false;
    char name[32];
    snprintf(name, sizeof name, "%02d.keys", (int)number);
    return in_solutions(set_path, name, out, size);
}

bool proof_folder(const char *set_path, char *out, size_t size) {
    return solutions_folder(set_path, out, size);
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

PROOF_STATUS check_proof_text(const char *text, size_t size, LEVEL *level, PROOF_CHECK *check) {
    clear_check(check);
    KEY_SCRIPT script{nullptr, 0};
    if (!parse_key_script(text, size, &script, check->why, sizeof check->why)) return check->status;
    replay_check(level, &script, check);
    free_key_script(&script);
    return check->status;
}

int restore_proof(const char *set_path, int32_t number, const char *text, size_t size, char *why,
                  size_t why_size) {
    char folder[4096], path[4096];
    if (!solutions_folder(set_path, folder, sizeof folder) ||
        !proof_path(set_path, number, path, sizeof path)) {
        fail_with(why, why_size, "no proof file name for level %d of %.400s", (int)number, set_path);
        return 0;
    }
    if (!make_folder(folder)) {
        fail_with(why, why_size, "cannot make the folder %.1000s: %s", folder, strerror(errno));
        return 0;
    }
    return durable_save(path, text, size, 0666, 0, DURABLE_REPLACE, why, why_size);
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
//      line "OLD NEW" (NEW -1: it goes with its level); when the set is
//      saved with its proofs in one go, it is written before the set is,
//      with a line "set SIZE HASH" that tells the set's new text;
//   1b. then the set file is published;
//   2. each of them steps aside to "OLD.keys.renumber";
//   3. the journal becomes "renumbering.ready": all have stepped aside;
//   4. each goes to its new name, or is removed;
//   5. the journal is removed.
//
// Each step is on the disk before the next one begins. Whoever opens the set
// next completes a journal a crash left: under its first name the proofs
// still at their old names step aside first (none has reached a new name
// yet, so a file under an old name is still that level's proof); then steps
// 3 to 5 follow. A journal that names the set's text is completed only when
// the set file holds that text: otherwise the crash came before the set was
// published, the proofs still belong to the set as it is on the disk, and
// the journal is dropped.

static const char JOURNAL[] = "renumbering";
static const char JOURNAL_READY[] = "renumbering.ready";
static const char JOURNAL_HEADER[] = "hurdlemoor renumbering 1";
// A journal lists at most every level of a set once.
static const size_t JOURNAL_LIMIT = 64u << 20;

namespace {

struct MOVE {
    int32_t from, to;  // the old number; the new one, or -1
};

// What tells one text of a set from another: its size and a 64-bit FNV-1a
// hash of its bytes.
struct SET_MARK {
    uint64_t size, hash;
};

SET_MARK mark_of(const char *text, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) hash = (hash ^ (uint8_t)text[i]) * 1099511628211ull;
    return SET_MARK{size, hash};
}

// The set file as it is on the disk now; false when it cannot be read.
bool mark_of_file(const char *path, SET_MARK *mark) {
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, (size_t)1 << 30, &size, &fault);
    if (!text) return false;
    *mark = mark_of(text, size);
    free(text);
    return true;
}

bool exists_file(const char *path) { return access(path, F_OK) == 0; }

bool journal_path(const char *set_path, const char *name, char *out, size_t size) {
    return in_solutions(set_path, name, out, size);
}

// The proof's name, and the name it steps aside to; false when they do not
// fit.
bool move_paths(const char *set_path, int32_t number, char *path, char *aside, size_t size) {
    if (!proof_path(set_path, number, path, size)) return false;
    int n = snprintf(aside, size, "%s.renumber", path);
    return n >= 0 && (size_t)n < size;
}

// Reads a journal; *moves is malloc'd. *has_set tells whether it names the
// set's text, in *set.
int read_journal(const char *path, MOVE **moves, int32_t *count, int *has_set, SET_MARK *set, char *why,
                 size_t why_size) {
    *has_set = 0;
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
    char *p = text + header + 1;
    if (ok && strncmp(p, "set ", 4) == 0) {
        char *end = strchr(p, '\n');
        unsigned long long set_size, hash;
        int used = 0;
        if (!end || sscanf(p, "set %llu %llx%n", &set_size, &hash, &used) != 2 || p + used != end)
            ok = fail_with(why, why_size, "%.1000s is damaged", path);
        else {
            *has_set = 1;
            *set = SET_MARK{set_size, hash};
            p = end + 1;
        }
    }
    while (ok && p < text + size) {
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
    int has_set = 0;
    SET_MARK set{0, 0}, now{0, 0};
    int ok = read_journal(is_ready ? ready : journal, &moves, &count, &has_set, &set, why, why_size);
    // Journaled before a save of the set that never reached the disk: the
    // proofs are still those of the set there.
    if (ok && !is_ready && has_set &&
        (!mark_of_file(set_path, &now) || now.size != set.size || now.hash != set.hash)) {
        undo_moves(set_path, moves, count, journal);
        free(moves);
        if (exists_file(journal))
            return fail_with(why, why_size, "cannot remove %.1000s, of a save that did not happen", journal);
        durable_step("dropped");
        return 1;
    }
    ok = ok && (is_ready || step_aside(set_path, moves, count, journal, ready, why, why_size));
    ok = ok && finish_moves(set_path, moves, count, ready, why, why_size);
    free(moves);
    if (ok && recovered) *recovered = 1;
    return ok;
}

namespace {

// A save of the set file that goes with a renumbering.
struct SET_SAVE {
    const LEVELSET *set;
    SET_MARK mark;  // of the text the save writes
    int *saved;     // set once the file is published
};

// Saves the set file; a failure after it was published (why begins with
// "saved ") still counts as saved.
int save_set(const char *set_path, const SET_SAVE *save, char *why, size_t why_size) {
    int ok = save_levelset(set_path, save->set, why, why_size);
    if (ok || (why && strncmp(why, "saved ", 6) == 0)) *save->saved = 1;
    return ok;
}

// The renumbering, and with save, the set's own save between the journal
// and the first proof that moves.
int renumber(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
             const SET_SAVE *save, char *why, size_t why_size) {
    if (old_count < 0 || new_count < 0) {
        int ok = fail_with(why, why_size, "bad level counts %d and %d", (int)old_count, (int)new_count);
        return save ? save_set(set_path, save, why, why_size) && ok : ok;
    }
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
        // Nothing to journal: the set is saved all the same (a renumbering
        // that was refused says so after it).
        if (save) {
            char saving[600];
            int saved = save_set(set_path, save, saving, sizeof saving);
            if (!saved || ok) fail_with(why, why_size, "%s", saving);
            ok = ok && saved;
        }
        return ok;
    }

    // Step 1: the journal.
    size_t capacity = (size_t)count * 24 + sizeof JOURNAL_HEADER + 64;
    char *text = (char *)hm_malloc(capacity);
    if (!text) {
        free(moves);
        return fail_with(why, why_size, "out of memory");
    }
    size_t size = (size_t)snprintf(text, capacity, "%s\n", JOURNAL_HEADER);
    if (save)
        size += (size_t)snprintf(text + size, capacity - size, "set %llu %llx\n",
                                 (unsigned long long)save->mark.size, (unsigned long long)save->mark.hash);
    for (int32_t i = 0; i < count; i++)
        size +=
            (size_t)snprintf(text + size, capacity - size, "%d %d\n", (int)moves[i].from, (int)moves[i].to);
    ok = durable_save(journal, text, size, 0666, 0, DURABLE_NEW, why, why_size);
    free(text);
    if (ok) durable_step("journal");

    // The set itself: should it not reach the disk, nothing is to move and
    // the journal goes; should it reach it but fail later (reading it back,
    // flushing its folder), the proofs follow it all the same.
    int set_failed = 0;
    if (ok && save && !save_set(set_path, save, why, why_size)) {
        set_failed = 1;
        if (!*save->saved) {
            undo_moves(set_path, moves, count, journal);
            free(moves);
            return 0;
        }
    }

    // Steps 2 and 3; a failure there puts everything back, as nothing has
    // reached its new name yet. Then 4 and 5, as far as they go: what is
    // left stays in the journal for the next open to complete.
    char *moving_why = set_failed ? nullptr : why;
    if (ok && !step_aside(set_path, moves, count, journal, ready, moving_why, why_size)) {
        undo_moves(set_path, moves, count, journal);
        ok = 0;
    }
    ok = ok && finish_moves(set_path, moves, count, ready, moving_why, why_size);
    free(moves);
    return ok && !set_failed;
}

}  // namespace

int renumber_proofs(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
                    char *why, size_t why_size) {
    return renumber(set_path, new_numbers, old_count, new_count, nullptr, why, why_size);
}

int save_set_with_proofs(const char *set_path, const LEVELSET *set, const int32_t *new_numbers,
                         int32_t old_count, int *set_saved, char *why, size_t why_size) {
    int saved = 0;
    if (set_saved) *set_saved = 0;
    size_t size = 0;
    char *text = format_levelset(set, &size);
    if (!text) return fail_with(why, why_size, "out of memory");
    SET_SAVE save{set, mark_of(text, size), &saved};
    free(text);
    int ok = renumber(set_path, new_numbers, old_count, set->num_levels, &save, why, why_size);
    if (set_saved) *set_saved = saved;
    return ok;
}
