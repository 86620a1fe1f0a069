// hurdlemoor-check [--solve [--all] [--keep] [--seconds S]] LEVELSET...:
// tells whether the game would accept each level set, and if not, where and
// why it would refuse it. Opening a set, it completes a renumbering of the
// set's proofs that a crash cut short.
//
// With --solve it also makes sure every level can be passed: a level whose
// proof passes is proven by it; the others go to the solver, whose plans
// are replayed as the simulator replays them before they count.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "deal.h"
#include "levelcheck.h"
#include "load.h"
#include "proof.h"
#include "solve.h"
#include "solvejob.h"

namespace {

const char *USAGE = "usage: hurdlemoor-check [--solve [--all] [--keep] [--seconds S]] LEVELSET...\n";

struct Options {
    bool solve = false;
    bool all = false;   // solve levels whose proof passes too
    bool keep = false;  // write a plan found as the level's proof
    double seconds = 60;
    bool seconds_given = false;
    std::vector<const char *> sets;
};

bool parse_args(int argc, char **argv, Options *o) {
    bool options_over = false;  // after "--", every word names a set
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options_over || arg[0] != '-' || !arg[1]) {
            o->sets.push_back(arg);
        } else if (!strcmp(arg, "--")) {
            options_over = true;
        } else if (!strcmp(arg, "--solve")) {
            o->solve = true;
        } else if (!strcmp(arg, "--all")) {
            o->all = true;
        } else if (!strcmp(arg, "--keep")) {
            o->keep = true;
        } else if (!strcmp(arg, "--seconds")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "hurdlemoor-check: a value is missing after --seconds\n");
                return false;
            }
            const char *value = argv[++i];
            o->seconds_given = true;
            char *end = nullptr;
            errno = 0;
            o->seconds = strtod(value, &end);
            if (!*value || *end || errno || !(o->seconds > 0) || o->seconds > 1e6) {
                fprintf(stderr, "hurdlemoor-check: bad seconds '%s'\n", value);
                return false;
            }
        } else {
            fprintf(stderr, "hurdlemoor-check: unknown option '%s'\n", arg);
            return false;
        }
    }
    if ((o->all || o->keep || o->seconds_given) && !o->solve) {
        fprintf(stderr, "hurdlemoor-check: --all, --keep and --seconds go with --solve\n");
        return false;
    }
    return !o->sets.empty();
}

const char *proof_words(const PROOF_CHECK &check) {
    switch (check.status) {
    case PROOF_FAILED: return "its proof fails";
    case PROOF_UNREADABLE: return "its proof cannot be read";
    default: return "no proof";
    }
}

// Proves each level of the set at path: by its proof, or by the solver.
// Returns 0 when every level is proven, 2 when one is not, 1 when a plan
// found could not be kept.
int prove_set(const char *path, const Options &o) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(path, &fault);
    if (!set) return 1;  // already reported by the check
    int proven = 0, by_proof = 0, by_solver = 0, status = 0;
    DEAL deal = game_deal(0);
    for (int n = 1; n <= set->num_levels; n++) {
        LEVEL *level = &set->levels[n - 1];
        PROOF_CHECK check;
        bool passes = check_proof(path, n, level, &check) == PROOF_PASSED;
        char line[200];
        if (passes) {
            format_result(line, sizeof line, check.result, check.ticks);
            printf("%s: level %d: proven by its proof: %s", path, n, line);
            proven++;
            by_proof++;
            if (!o.all) {
                putchar('\n');
                fflush(stdout);
                continue;
            }
        } else {
            printf("%s: level %d: %s", path, n, proof_words(check));
        }
        SOLVE_OPTIONS options;
        options.seconds = o.seconds;
        SOLVE_RESULT r;
        ATTEMPT_RESULT result;
        int64_t ticks;
        bool confirmed = solve_and_confirm(level, &deal, &options, &r, &result, &ticks);
        if (confirmed) {
            format_result(line, sizeof line, result, ticks);
            printf("; solved: %s (%d action%s)", line, r.actions, r.actions == 1 ? "" : "s");
            if (!passes) {
                proven++;
                by_solver++;
            }
            if (o.keep && !passes) {
                std::string text = "# Level " + std::to_string(n) + " of " + set->title + "\n" + r.script;
                char why[600];
                if (restore_proof(path, n, text.data(), text.size(), why, sizeof why)) {
                    printf(", kept as its proof");
                } else {
                    fprintf(stderr, "%s: level %d: the plan was not kept: %s\n", path, n, why);
                    status = 1;
                }
            }
            putchar('\n');
        } else {
            char why[200];
            if (r.outcome == SOLVE_FOUND)
                snprintf(why, sizeof why, "the replay does not confirm the plan");
            else
                solve_outcome_text(&r, options.max_actions, why, sizeof why);
            printf("; not solved: %s\n", why);
        }
        fflush(stdout);
        free_solve_result(&r);
    }
    printf("%s: %d of %d level%s proven (%d by their proofs, %d by the solver)\n", path, proven, set->num_levels,
           set->num_levels == 1 ? "" : "s", by_proof, by_solver);
    int count = set->num_levels;
    unload_levelset(set);
    if (status) return status;
    return proven == count ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_args(argc, argv, &o)) {
        fputs(USAGE, stderr);
        return 1;
    }
    int status = 0;
    for (const char *path : o.sets) {
        // The set's proofs are its own: a renumbering of them that a crash
        // cut short is completed before anything else looks at them.
        char why[600];
        int recovered = 0;
        bool proofs_usable = true;
        if (!recover_renumbering(path, &recovered, why, sizeof why)) {
            fprintf(stderr, "%s: the proofs' renumbering is unfinished: %s\n", path, why);
            status = 1;
            proofs_usable = false;
        } else if (recovered == RECOVERY_COMPLETED) {
            fprintf(stderr, "%s: finished renumbering the proofs, cut short before\n", path);
        } else if (recovered != RECOVERY_NONE) {
            fprintf(stderr, "%s: %s\n", path, why);
        }
        std::string report;
        if (check_file(path, report) != 0) {
            fputs(report.c_str(), stderr);
            status = 1;
            continue;
        }
        fputs(report.c_str(), stdout);
        fflush(stdout);
        if (o.solve && proofs_usable) {
            int proved = prove_set(path, o);
            // A fault (1) outweighs an unproven level (2).
            if (proved == 1 || (proved == 2 && status == 0)) status = proved;
        }
    }
    return status;
}
