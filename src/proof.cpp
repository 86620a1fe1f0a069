#include "proof.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "load.h"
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
//   1. the journal "renumbering" names the text of the set it goes with, in a
//      line "set SIZE HASH" (the text a save is about to write, or the set
//      file as it is when only the proofs move), then lists each proof that
//      moves or goes as a line "OLD NEW" (NEW -1: it goes with its level), in
//      the order of the old numbers; when the set is saved with its proofs
//      in one go, the journal is written before the set is;
//   1b. then the set file is published;
//   2. each of them steps aside to "OLD.keys.renumber";
//   3. the journal becomes "renumbering.ready": all have stepped aside;
//   4. each goes to its new name; then those of deleted levels are removed;
//   5. the journal is removed.
//
// Each step is on the disk before the next one begins. Whoever opens the set
// next acts on a journal a crash left only when it is exactly what step 1
// writes and the files agree with it (each proof it moves is under its old
// name or aside, or once it is ready, aside or at its new name; no file that
// does not move is in the way; no new number is beyond the set's levels).
// Anything else was not written here: it is kept aside untouched, as
// "renumbering.damaged", and no proof moves for it.
//
// A journal is completed only while the set file holds the text it names:
// under its first name the proofs still at their old names step aside first
// (none has reached a new name yet, so a file under an old name is still
// that level's proof); then steps 3 to 5 follow. A set that holds another
// text was never saved (the crash came before step 1b) or was changed by
// hand since, which counts as not saved: the proofs go back to the numbers
// they had. Once ready, each one that reached its new name steps back aside
// first and the journal takes its first name again; then every one aside
// goes back and the journal goes. The proofs of deleted levels are removed
// last, so that only a crash in those last moments leaves any of them gone.

static const char JOURNAL[] = "renumbering";
static const char JOURNAL_READY[] = "renumbering.ready";
static const char JOURNAL_HEADER[] = "hurdlemoor renumbering 1";
// A journal lists at most every level of a set once.
static const size_t JOURNAL_LIMIT = 64u << 20;
static const size_t SET_LIMIT = (size_t)1 << 30;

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

bool same_mark(SET_MARK a, SET_MARK b) { return a.size == b.size && a.hash == b.hash; }

// The set file as it is on the disk now: its mark, and when it holds the
// text `want` names (or want is null), its number of levels (levels may be
// null). 1 when it was read; 0 when it cannot be read, or is the wanted text
// but no set; -1 when memory ran out.
int read_set_now(const char *path, const SET_MARK *want, SET_MARK *mark, int32_t *levels) {
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, SET_LIMIT, &size, &fault);
    if (!text) return fault == FILE_READ_MEMORY ? -1 : 0;
    *mark = mark_of(text, size);
    int read = 1;
    if (levels && (!want || same_mark(*want, *mark))) {
        LOAD_FAULT load;
        LEVELSET *set = read_levelset(text, size, &load);
        if (set) {
            *levels = set->num_levels;
            unload_levelset(set);
        } else {
            read = load.kind == LOAD_FAULT_MEMORY ? -1 : 0;
        }
    }
    free(text);
    return read;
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

// Step 1's text; malloc'd, null when memory runs out.
char *journal_text(SET_MARK set, const MOVE *moves, int32_t count, size_t *size) {
    size_t capacity = (size_t)count * 24 + sizeof JOURNAL_HEADER + 64;
    char *text = (char *)hm_malloc(capacity);
    if (!text) return nullptr;
    size_t n = (size_t)snprintf(text, capacity, "%s\nset %llu %llx\n", JOURNAL_HEADER,
                                (unsigned long long)set.size, (unsigned long long)set.hash);
    for (int32_t i = 0; i < count; i++)
        n += (size_t)snprintf(text + n, capacity - n, "%d %d\n", (int)moves[i].from, (int)moves[i].to);
    *size = n;
    return text;
}

// A number at *p written as printf writes one unsigned in base 10 or 16
// (lower case, no sign, no leading zero), followed by `after`; *p moves past
// both. False for anything else, a number too large included.
bool take_number(const char **p, int base, char after, unsigned long long *out) {
    const char *s = *p;
    size_t n = 0;
    while ((s[n] >= '0' && s[n] <= '9') || (base == 16 && s[n] >= 'a' && s[n] <= 'f')) n++;
    if (n == 0 || (s[0] == '0' && n > 1) || s[n] != after) return false;
    errno = 0;
    *out = strtoull(s, nullptr, base);
    if (errno == ERANGE) return false;
    *p = s + n + 1;
    return true;
}

int by_number(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

// Whether number is one the journal moves away from (moves are in the order
// of their old numbers).
bool moves_from(const MOVE *moves, int32_t count, int32_t number) {
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (moves[mid].from == number) return true;
        if (moves[mid].from < number)
            low = mid + 1;
        else
            high = mid;
    }
    return false;
}

// Reads the journal at path and takes it only when it is exactly a text
// step 1 writes: the header, the set line, then at least one move, in the
// order of the old numbers, each number once, from a level to another or
// away, no two to the same number. 1 when it is, with *moves malloc'd; 0 when
// it is not, and why says what is wrong; -1 when memory ran out.
int read_journal(const char *path, SET_MARK *set, MOVE **moves, int32_t *count, char *why, size_t why_size) {
    *moves = nullptr;
    *count = 0;
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, JOURNAL_LIMIT, &size, &fault);
    if (!text) {
        if (fault == FILE_READ_MEMORY) return fail_with(why, why_size, "out of memory") - 1;
        char words[128];
        return fail_with(why, why_size, "it cannot be read: %s",
                         file_read_words(fault, JOURNAL_LIMIT, errno, words, sizeof words));
    }
    size_t lines = 0;
    for (size_t i = 0; i < size; i++) lines += text[i] == '\n';
    MOVE *list = (MOVE *)hm_malloc((lines + 1) * sizeof(MOVE));
    int32_t *targets = (int32_t *)hm_malloc((lines + 1) * sizeof(int32_t));
    if (!list || !targets) {
        free(text);
        free(list);
        free(targets);
        return fail_with(why, why_size, "out of memory") - 1;
    }
    int ok = 1;
    int32_t n = 0, taken = 0;
    long line = 0;
    char *p = text, *end = text + size;
    while (ok && p < end) {
        char *eol = (char *)memchr(p, '\n', (size_t)(end - p));
        line++;
        if (!eol || memchr(p, 0, (size_t)(eol - p))) {
            ok = fail_with(why, why_size, "line %ld is cut short or holds a zero byte", line);
            break;
        }
        *eol = 0;
        const char *q = p;
        unsigned long long a = 0, b = 0;
        if (line == 1) {
            if (strcmp(p, JOURNAL_HEADER) != 0)
                ok = fail_with(why, why_size, "it does not begin with \"%s\"", JOURNAL_HEADER);
        } else if (line == 2) {
            q += 4;
            if (strncmp(p, "set ", 4) != 0 || !take_number(&q, 10, ' ', &a) || !take_number(&q, 16, 0, &b))
                ok = fail_with(why, why_size, "line 2 is not the set's size and hash");
            else
                *set = SET_MARK{a, b};
        } else if (!take_number(&q, 10, ' ', &a) || (strcmp(q, "-1") != 0 && !take_number(&q, 10, 0, &b))) {
            ok = fail_with(why, why_size, "line %ld is not a move \"OLD NEW\"", line);
        } else {
            int32_t to = strcmp(q, "-1") == 0 ? -1 : (int32_t)(b <= INT32_MAX ? b : 0);
            if (a < 1 || a > INT32_MAX || to == 0)
                ok = fail_with(why, why_size, "line %ld names a number no level has", line);
            else if (n > 0 && (int32_t)a <= list[n - 1].from)
                ok = fail_with(why, why_size, "line %ld moves level %llu out of order or twice", line, a);
            else if ((int32_t)a == to)
                ok = fail_with(why, why_size, "line %ld moves level %llu onto itself", line, a);
            else {
                list[n++] = MOVE{(int32_t)a, to};
                if (to != -1) targets[taken++] = to;
            }
        }
        p = eol + 1;
    }
    free(text);
    if (ok && line < 2) ok = fail_with(why, why_size, line == 0 ? "it is empty" : "it names no set");
    if (ok && n == 0) ok = fail_with(why, why_size, "it moves no proof");
    if (ok) {
        qsort(targets, (size_t)taken, sizeof *targets, by_number);
        for (int32_t i = 1; i < taken && ok; i++)
            if (targets[i] == targets[i - 1])
                ok = fail_with(why, why_size, "two proofs move to level %d", (int)targets[i]);
    }
    free(targets);
    if (!ok) {
        free(list);
        return 0;
    }
    *moves = list;
    *count = n;
    return 1;
}

// Whether the files agree with a journal read whole (see above) at its
// stage: before it is ready, each proof it moves is under its old name or
// aside; once ready, aside or at its new name (or removed, for a deleted
// level's); a new name is free unless a proof that moves holds it; and no
// new number passes levels (0: not checked). Non-zero when they do;
// otherwise why says how they do not.
int agrees_with_files(const char *set_path, const MOVE *moves, int32_t count, bool ready, int32_t levels,
                      char *why, size_t why_size) {
    char path[4096], aside[4096], target[4096];
    for (int32_t i = 0; i < count; i++) {
        const MOVE m = moves[i];
        if (!move_paths(set_path, m.from, path, aside, sizeof path) ||
            (m.to != -1 && !proof_path(set_path, m.to, target, sizeof target)))
            return fail_with(why, why_size, "its numbers make names too long");
        if (levels > 0 && m.to > levels)
            return fail_with(why, why_size, "it moves level %d to %d, beyond the set's %d levels",
                             (int)m.from, (int)m.to, (int)levels);
        bool in_place = exists_file(path), set_aside = exists_file(aside);
        bool at_target = m.to != -1 && exists_file(target);
        if (!ready && in_place && set_aside)
            return fail_with(why, why_size, "the proof of level %d is both in place and set aside",
                             (int)m.from);
        // A deleted level's proof may be gone already: removed just before
        // a crash, with its journal then made to go back (see above).
        if (!ready && !in_place && !set_aside && m.to != -1)
            return fail_with(why, why_size, "level %d has no proof to move", (int)m.from);
        // Before it is ready, a file at a new name that no proof moves away
        // from is in the way; once ready, every proof that moves has left
        // its old name, so a file at a new name is the one that arrived
        // there, unless that one is still aside.
        if (at_target && (ready ? set_aside : !moves_from(moves, count, m.to)))
            return fail_with(why, why_size, "%.1000s is in the way of the proof of level %d", target,
                             (int)m.from);
        if (ready && m.to != -1 && !set_aside && !at_target)
            return fail_with(why, why_size, "the proof of level %d is neither set aside nor at %d",
                             (int)m.from, (int)m.to);
    }
    return 1;
}

// Whether the set's proofs' folder holds a proof set aside ("NN.keys.renumber").
bool any_set_aside(const char *set_path) {
    char folder[4096];
    if (!solutions_folder(set_path, folder, sizeof folder)) return false;
    DIR *d = opendir(folder);
    if (!d) return false;
    bool found = false;
    const char *suffix = ".keys.renumber";
    size_t s = strlen(suffix);
    while (const dirent *entry = readdir(d)) {
        size_t n = strlen(entry->d_name);
        if (n > s && strcmp(entry->d_name + n - s, suffix) == 0) found = true;
    }
    closedir(d);
    return found;
}

// Steps 4 and 5: every proof still aside goes to its new name, then those of
// deleted levels away; the journal goes once nothing is left aside. Carries
// on past a failure, and names the first.
int finish_moves(const char *set_path, const MOVE *moves, int32_t count, const char *ready, char *why,
                 size_t why_size) {
    char path[4096], aside[4096], target[4096];
    int ok = 1;
    for (int deleted = 0; deleted < 2; deleted++)
        for (int32_t i = 0; i < count; i++) {
            if ((moves[i].to == -1) != (deleted == 1)) continue;
            if (!move_paths(set_path, moves[i].from, path, aside, sizeof path) || !exists_file(aside))
                continue;
            int done;
            if (deleted)
                done = durable_remove(aside, ok ? why : nullptr, why_size);
            else
                done = proof_path(set_path, moves[i].to, target, sizeof target) &&
                       durable_rename_new(aside, target, ok ? why : nullptr, why_size);
            if (!done)
                ok = 0;
            else
                durable_step(deleted ? "removed" : "arrived");
        }
    if (!ok) return 0;
    if (!durable_remove(ready, why, why_size)) return 0;
    durable_step("done");
    return 1;
}

// Puts back what stepped aside while the journal had its first name, and
// drops the journal: the renumbering did not happen. The journal stays when
// a proof cannot go back, and why says which.
int undo_moves(const char *set_path, const MOVE *moves, int32_t count, const char *journal, char *why,
               size_t why_size) {
    char path[4096], aside[4096];
    int ok = 1;
    for (int32_t i = 0; i < count; i++) {
        if (!move_paths(set_path, moves[i].from, path, aside, sizeof path) || !exists_file(aside)) continue;
        if (!durable_rename_new(aside, path, ok ? why : nullptr, why_size))
            ok = 0;
        else
            durable_step("returned");
    }
    return ok && durable_remove(journal, why, why_size);
}

// Step 4 taken back: each proof that reached its new name steps aside again.
int step_back(const char *set_path, const MOVE *moves, int32_t count, char *why, size_t why_size) {
    char path[4096], aside[4096], target[4096];
    for (int32_t i = 0; i < count; i++) {
        if (moves[i].to == -1 || !move_paths(set_path, moves[i].from, path, aside, sizeof path) ||
            !proof_path(set_path, moves[i].to, target, sizeof target) || exists_file(aside) ||
            !exists_file(target))
            continue;
        if (!durable_rename_new(target, aside, why, why_size)) return 0;
        durable_step("back");
    }
    return 1;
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

// A journal not to be trusted (wrong says why) is kept aside, under each of
// its names there is, and the proofs stay where they are.
int keep_journal_aside(const char *set_path, const char *journal, const char *ready, const char *wrong,
                       char *why, size_t why_size) {
    char kept[2][4096];
    int n = 0;
    const char *names[2] = {journal, ready};
    for (const char *path : names) {
        if (!exists_file(path)) continue;
        if (!durable_keep_aside(path, false, kept[n], sizeof kept[n]))
            return fail_with(
                why, why_size,
                "%.1000s is no renumbering journal as written here (%s), and cannot be kept aside: %s", path,
                wrong, strerror(errno));
        n++;
    }
    durable_step("kept aside");
    fail_with(
        why, why_size,
        "the proofs' renumbering journal is not as written here (%s): kept as %.1000s%s%.1000s, and no proof "
        "moved%s",
        wrong, kept[0], n > 1 ? " and " : "", n > 1 ? kept[1] : "",
        any_set_aside(set_path) ? "; the proofs set aside as NN.keys.renumber stay so" : "");
    return 1;
}

}  // namespace

int recover_renumbering(const char *set_path, int *recovered, char *why, size_t why_size) {
    if (recovered) *recovered = RECOVERY_NONE;
    char journal[4096], ready[4096];
    if (!journal_path(set_path, JOURNAL, journal, sizeof journal) ||
        !journal_path(set_path, JOURNAL_READY, ready, sizeof ready))
        return fail_with(why, why_size, "the proof file names are too long for %.400s", set_path);
    bool is_ready = exists_file(ready), has_first = exists_file(journal);
    if (!is_ready && !has_first) return 1;
    MOVE *moves = nullptr;
    int32_t count = 0, levels = 0;
    SET_MARK set{0, 0}, now{0, 0};
    char wrong[300] = "";
    int trusted = is_ready && has_first
                      ? fail_with(wrong, sizeof wrong, "it is there under both its names")
                      : read_journal(is_ready ? ready : journal, &set, &moves, &count, wrong, sizeof wrong);
    // Whether the set file holds the text the journal names.
    int holds = 0;
    if (trusted > 0) {
        int read = read_set_now(set_path, &set, &now, &levels);
        if (read < 0) trusted = fail_with(wrong, sizeof wrong, "out of memory") - 1;
        holds = read > 0 && same_mark(now, set);
    }
    if (trusted > 0)
        trusted =
            agrees_with_files(set_path, moves, count, is_ready, holds ? levels : 0, wrong, sizeof wrong);
    if (trusted < 0) {
        free(moves);
        return fail_with(why, why_size, "%s", wrong);
    }
    if (!trusted) {
        free(moves);
        if (!keep_journal_aside(set_path, journal, ready, wrong, why, why_size)) return 0;
        if (recovered) *recovered = RECOVERY_KEPT_ASIDE;
        return 1;
    }
    if (!holds) {
        // Not saved (see above): once ready, what arrived steps back aside
        // first, and the journal is again one whose proofs all go back.
        int ok = !is_ready || step_back(set_path, moves, count, why, why_size);
        if (ok && is_ready) {
            ok = durable_rename_new(ready, journal, why, why_size);
            if (ok) durable_step("unready");
        }
        ok = ok && undo_moves(set_path, moves, count, journal, why, why_size);
        free(moves);
        if (!ok) return 0;
        durable_step("dropped");
        if (is_ready) {
            if (recovered) *recovered = RECOVERY_UNDONE;
            fail_with(why, why_size,
                      "the set changed after a save of it that a crash cut short, which counts as not saved: "
                      "its proofs keep the numbers they had");
        }
        return 1;
    }
    int ok = is_ready || step_aside(set_path, moves, count, journal, ready, why, why_size);
    ok = ok && finish_moves(set_path, moves, count, ready, why, why_size);
    free(moves);
    if (ok && recovered) *recovered = RECOVERY_COMPLETED;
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
// and the first proof that moves. *carried is set once the proofs follow
// the new numbers, or will when the journal left is completed.
int renumber(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
             const SET_SAVE *save, int *carried, char *why, size_t why_size) {
    *carried = 0;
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

    // One that a crash cut short is completed (or undone, or kept aside)
    // before another begins, or looks at the files. While it cannot be, the
    // set is not saved either: its journal names the set's text, and the
    // proofs would follow neither.
    if (ok && !recover_renumbering(set_path, nullptr, why, why_size)) {
        free(moves);
        if (!save) return 0;
        char reason[600];
        snprintf(reason, sizeof reason, "%s", why ? why : "");
        return fail_with(
            why, why_size,
            "the proofs' renumbering that an earlier save left cannot be completed, so the set is not "
            "saved either (deal with that and save again): %s",
            reason);
    }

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

    // The proofs that move or go: those of levels whose number changes. A
    // proof left aside by a renumbering that was not trusted would be taken
    // for the one stepping aside now.
    int32_t count = 0;
    for (int32_t i = 1; i <= old_count && ok; i++) {
        if (new_numbers[i - 1] == i || !move_paths(set_path, i, path, aside, sizeof path)) continue;
        if (exists_file(aside))
            ok = fail_with(
                why, why_size,
                "%.1000s is in the way: a proof set aside by a renumbering that did not finish; put it "
                "back as %.1000s (or remove it), and no proof is moved until then",
                aside, path);
        else if (exists_file(path))
            moves[count++] = MOVE{i, new_numbers[i - 1]};
    }

    // The set's text the journal names: the one the save writes, or the set
    // file as it is, which must be the set the proofs are numbered for.
    SET_MARK mark{0, 0};
    if (ok && count > 0 && save) mark = save->mark;
    if (ok && count > 0 && !save) {
        int32_t levels = -1;
        int read = read_set_now(set_path, nullptr, &mark, &levels);
        if (read < 0)
            ok = fail_with(why, why_size, "out of memory");
        else if (read == 0)
            ok = fail_with(why, why_size, "cannot read the set %.1000s, so no proof is moved", set_path);
        else if (levels != new_count)
            ok =
                fail_with(why, why_size, "the set %.1000s has %d levels, not the %d its proofs are to follow",
                          set_path, (int)levels, (int)new_count);
    }

    if (!ok || count == 0) {
        free(moves);
        if (ok) *carried = 1;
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
    size_t size = 0;
    char *text = journal_text(mark, moves, count, &size);
    if (!text) {
        free(moves);
        return fail_with(why, why_size, "out of memory");
    }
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
            undo_moves(set_path, moves, count, journal, nullptr, 0);
            free(moves);
            return 0;
        }
    }

    // Steps 2 and 3; a failure there puts everything back, as nothing has
    // reached its new name yet. Then 4 and 5, as far as they go: what is
    // left stays in the journal for the next open to complete.
    char *moving_why = set_failed ? nullptr : why;
    if (ok && !step_aside(set_path, moves, count, journal, ready, moving_why, why_size)) {
        // Should even that fail, the journal stays, naming the set as it
        // now is: the next open completes it.
        if (!undo_moves(set_path, moves, count, journal, nullptr, 0)) *carried = 1;
        ok = 0;
    } else if (ok) {
        *carried = 1;
    }
    ok = ok && finish_moves(set_path, moves, count, ready, moving_why, why_size);
    free(moves);
    return ok && !set_failed;
}

}  // namespace

int renumber_proofs(const char *set_path, const int32_t *new_numbers, int32_t old_count, int32_t new_count,
                    int *carried, char *why, size_t why_size) {
    int moved = 0;
    int ok = renumber(set_path, new_numbers, old_count, new_count, nullptr, &moved, why, why_size);
    if (carried) *carried = moved;
    return ok;
}

int save_set_with_proofs(const char *set_path, const LEVELSET *set, const int32_t *new_numbers,
                         int32_t old_count, int *set_saved, int *carried, char *why, size_t why_size) {
    int saved = 0, moved = 0;
    if (set_saved) *set_saved = 0;
    if (carried) *carried = 0;
    size_t size = 0;
    char *text = format_levelset(set, &size);
    if (!text) return fail_with(why, why_size, "out of memory");
    SET_SAVE save{set, mark_of(text, size), &saved};
    free(text);
    int ok = renumber(set_path, new_numbers, old_count, set->num_levels, &save, &moved, why, why_size);
    if (set_saved) *set_saved = saved;
    if (carried) *carried = moved;
    return ok;
}
