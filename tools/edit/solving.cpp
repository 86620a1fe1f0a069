/*
 * Runs one background search at a time for a plan that solves a level, and turns a plan found into
 * a recording. solving_start copies the level and starts the job; the caller then polls
 * solving_progress and solving_collect, and may call solving_stop in between. The file-level
 * variables hold that single search, and a non-null job marks it as active until solving_collect
 * takes the outcome and clears them. Stopping therefore does not end the active state by itself:
 * the outcome must still be collected.
 */
#include "solving.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deal.h"
#include "level.h"
#include "proof.h"
#include "replay.h"
#include "solve.h"
#include "solvejob.h"

namespace {

SOLVE_JOB *job = nullptr;
LEVEL *solving = nullptr;  // the level as it was when the search began
int solving_at = -1;
int max_actions = 0;

// Only drops the pointer to the job, so a started job must go through finish_solve_job first.
void forget(void) {
    free_level_copy(solving);
    solving = nullptr;
    solving_at = -1;
    job = nullptr;
}

// The keys of script held tick by tick for ticks ticks, as a test-play
// records them; null when the script does not read or memory runs out.
RECORDING *recording_of(const char *script, int64_t ticks, int number) {
    KEY_SCRIPT keys{nullptr, 0};
    char why[512];
    if (!parse_key_script(script, strlen(script), &keys, why, sizeof why)) return nullptr;
    RECORDING *rec = start_recording(number, 0);
    INPUT held{};
    int64_t next = 0;
    for (int64_t tick = 1; rec && tick <= ticks; tick++) {
        // Several steps may fall due by one tick, and the last of them wins. With steps at ticks 1
        // and 5 and ticks = 6, ticks 1 to 4 record the first step's keys, 5 and 6 the second's.
        while (next < keys.count && keys.steps[next].tick <= tick) {
            // An Esc step voids the whole recording; the null rec also ends the outer loop.
            if (keys.steps[next].esc) {
                free_recording(rec);
                rec = nullptr;
                break;
            }
            held = keys.steps[next].held;
            next++;
        }
        if (rec) record_tick(rec, held);
    }
    free_key_script(&keys);
    if (rec && rec->incomplete) {
        free_recording(rec);
        rec = nullptr;
    }
    return rec;
}

}  // namespace

bool solving_start(const LEVEL *level, int index) {
    if (job) return false;
    solving = copy_level(level);
    if (!solving) return false;
    SOLVE_OPTIONS options;
    options.seconds = SOLVING_SECONDS;
    options.max_memory = SOLVE_MEMORY_WINDOW;
    // Kept because solving_collect needs the limit for its message, after options is gone.
    max_actions = options.max_actions;
    job = start_solve_job(level, &options);
    if (!job) {
        forget();
        return false;
    }
    solving_at = index;
    return true;
}

bool solving_active(void) { return job != nullptr; }

int solving_index(void) { return solving_at; }

std::string solving_progress(void) {
    if (!job) return "";
    int depth = 0;
    int64_t states = 0;
    double seconds = 0;
    solve_job_progress(job, &depth, &states, &seconds);
    char text[200];
    snprintf(text, sizeof text, "Solving level %d: plans of %d action%s, %" PRId64 " states, %.1f s (F7 or Esc stops)",
             solving_at + 1, depth, depth == 1 ? "" : "s", states, seconds);
    return text;
}

void solving_stop(void) {
    if (job) stop_solve_job(job);
}

bool solving_level_unchanged(const LEVELSET *set) {
    // The job test comes first, since solving_at is -1 without a search; the count test guards the
    // index after levels were deleted.
    return job && solving_at < set->num_levels && levels_equal(&set->levels[solving_at], solving);
}

bool solving_collect(bool wait, RECORDING **rec, std::string *said) {
    *rec = nullptr;
    if (!job) return false;
    if (!wait && !solve_job_done(job)) return false;
    SOLVE_RESULT r;
    finish_solve_job(job, &r);
    std::string level = "level " + std::to_string(solving_at + 1);
    if (r.outcome == SOLVE_FOUND) {
        // Replayed as a proof is, on the level as it was solved: what is
        // offered is what the save will keep.
        ATTEMPT_RESULT result{};
        int64_t ticks = 0;
        RECORDING *plan = nullptr;
        PROOF_CHECK check;
        DEAL deal = game_deal(0);
        if (solve_confirm(solving, &deal, r.script, SOLVE_CONFIRM_TICKS, &result, &ticks))
            plan = recording_of(r.script, ticks, solving_at + 1);
        // A failed confirmation leaves plan null, which ends in the same message as a failed
        // replay.
        if (plan && check_recorded_proof(solving, plan, &check) == PROOF_PASSED) {
            char line[160];
            format_result(line, sizeof line, check.result, check.ticks);
            *said = "Solved " + level + ": " + line + " (" + std::to_string(r.actions) +
                    (r.actions == 1 ? " action)" : " actions)");
            *rec = plan;
        } else {
            free_recording(plan);
            *said = "Solving " + level + ": the plan found does not replay (out of memory?)";
        }
    } else if (r.outcome == SOLVE_STOPPED) {
        *said = "Solving " + level + " stopped";
    } else {
        // Capitalises the name: "level 3" becomes "Level 3".
        char why[200];
        *said = "L" + level.substr(1) + " not solved: " + solve_outcome_text(&r, max_actions, why, sizeof why);
    }
    free_solve_result(&r);
    // Comes last, as the replay and the messages above still use solving and solving_at.
    forget();
    return true;
}
