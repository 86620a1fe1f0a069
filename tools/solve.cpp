// hurdlemoor-solve: finds keys that pass the levels of a set, from the
// levels alone, and writes them as key scripts the simulator replays. Every
// script is replayed as the simulator replays it before it is reported.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "args.h"
#include "deal.h"
#include "durable.h"
#include "load.h"
#include "record.h"
#include "replay.h"
#include "solve.h"
#include "solvejob.h"

namespace {

const char *USAGE =
    "usage: hurdlemoor-solve LEVELSET [--level N] [--seconds S] [--out DIR] [--actions K] [--threads T] "
    "[--memory MB] [--stats [--proofs DIR]]\n";

// Prints the complaint, the offending argument and the usage text, then exits with status 1. It
// never returns, so parse_args can go on after a call as if the check had passed.
[[noreturn]] void usage_error(const char *what, const char *arg) {
    fprintf(stderr, "hurdlemoor-solve: %s '%s'\n%s", what, arg, USAGE);
    exit(1);
}

struct Options {
    const char *levelset = nullptr;
    // main checks the upper end once the set is loaded and its level count is known.
    long long level = 0;  // 0: every level
    // The budget is per level: main hands the full value to each search.
    double seconds = 60;
    const char *out = nullptr;
    long long actions = 12;
    long long threads = 0;
    // Kept in units of 2^20 bytes: the default is shifted down from bytes here, and main shifts
    // the figure back up for the solver.
    long long memory_mb = SOLVE_MEMORY_TOOL >> 20;
    bool stats = false;
    const char *proofs = nullptr;  // only compared with, never searched from
};

// Walks the arguments once. Options and the level set may come in any order, and a repeated option
// overwrites the earlier value, while a second level set is refused.
Options parse_args(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // A lone "-" has nothing after the dash, so it counts as the level set name and not as an
        // option.
        if (arg[0] != '-' || !arg[1]) {
            if (o.levelset) usage_error("more than one level set given:", arg);
            o.levelset = arg;
            continue;
        }
        if (!strcmp(arg, "--stats")) {
            o.stats = true;
            continue;
        }
        // Checked before a value is taken, so a misspelt option is reported as unknown even when
        // it comes last. A new option with a value must be added here as well as below, or it is
        // refused.
        bool known = !strcmp(arg, "--level") || !strcmp(arg, "--seconds") || !strcmp(arg, "--out") ||
                     !strcmp(arg, "--actions") || !strcmp(arg, "--threads") || !strcmp(arg, "--proofs") ||
                     !strcmp(arg, "--memory");
        if (!known) usage_error("unknown option", arg);
        if (i + 1 >= argc) usage_error("a value is missing after", arg);
        const char *value = argv[++i];
        long long n = 0;
        if (!strcmp(arg, "--out")) {
            o.out = value;
        } else if (!strcmp(arg, "--proofs")) {
            o.proofs = value;
        } else if (!strcmp(arg, "--seconds")) {
            char *end = nullptr;
            errno = 0;
            o.seconds = strtod(value, &end);
            // Refuses empty text, trailing characters and range errors from strtod. Writing !(x >
            // 0) instead of x <= 0 also catches NaN, for which every ordered comparison is false.
            if (!*value || *end || errno || !(o.seconds > 0) || o.seconds > 1e6) usage_error("bad seconds", value);
        } else if (!parse_number(value, 1000000, &n)) {
            usage_error("bad number", value);
        } else if (!strcmp(arg, "--level")) {
            if (n < 1) usage_error("bad level number", value);
            o.level = n;
        } else if (!strcmp(arg, "--actions")) {
            o.actions = n;
        } else if (!strcmp(arg, "--memory")) {
            if (n < 1) usage_error("bad memory budget", value);
            o.memory_mb = n;
        } else {
            // Only --threads is left by this point, because the known list has ruled out
            // everything else.
            if (n < 1 || n > 64) usage_error("bad thread count", value);
            o.threads = n;
        }
    }
    if (!o.levelset) {
        fputs("hurdlemoor-solve: no level set given\n", stderr);
        fputs(USAGE, stderr);
        exit(1);
    }
    return o;
}

const char *why_not(const SOLVE_RESULT &r, const Options &o, char *buf, size_t size) {
    char why[160];
    solve_outcome_text(&r, (int)o.actions, why, sizeof why);
    // These three outcomes mean the search stopped short, so the text gets a prefix that sets them
    // apart from the rest.
    bool gave_up = r.outcome == SOLVE_TIME || r.outcome == SOLVE_MEMORY || r.outcome == SOLVE_NARROWED;
    snprintf(buf, size, "%s%s", gave_up ? "gave up: " : "", why);
    return buf;
}

// Presses of Space in a key script: its drops and digs, what the plan's
// drops and digs are compared with. -1 when the script cannot be read.
int space_presses(const char *path, const char *text) {
    // A non-null path selects the file and text is then ignored; with a null path, text must be a
    // valid string.
    KEY_SCRIPT script{nullptr, 0};
    char why[512];
    if (path ? !read_key_script(path, &script, why, sizeof why)
             : !parse_key_script(text, strlen(text), &script, why, sizeof why))
        return -1;
    int presses = 0;
    bool held = false;
    for (int64_t i = 0; i < script.count; i++) {
        // A press is a step with Space held after one without it, so held, held, released, held
        // counts 2. A step with esc set counts as released even if its action key is down.
        bool now = script.steps[i].held.action && !script.steps[i].esc;
        if (now && !held) presses++;
        held = now;
    }
    free_key_script(&script);
    return presses;
}

// Pads to two digits: 7 gives "07.keys", 12 gives "12.keys" and 100 gives "100.keys". Saved
// scripts and proofs share this naming, so a folder written with --out can later be given to
// --proofs.
std::string proof_name(const char *dir, int n) {
    return std::string(dir) + "/" + (n < 10 ? "0" : "") + std::to_string(n) + ".keys";
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse_args(argc, argv);
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(o.levelset, &fault);
    if (!set) {
        print_load_fault(stderr, o.levelset, &fault);
        fprintf(stderr, "Error loading levels from %s!\n", o.levelset);
        return 1;
    }
    if (o.level > set->num_levels) {
        fprintf(stderr, "hurdlemoor-solve: level %lld is not in the set (it has %d)\n", o.level, set->num_levels);
        unload_levelset(set);
        return 1;
    }
    // Done before the first search, so an unusable folder is reported at once and not after a
    // level's time has been spent.
    if (o.out && !make_folder(o.out)) {
        fprintf(stderr, "hurdlemoor-solve: cannot make the folder %s: %s\n", o.out, strerror(errno));
        unload_levelset(set);
        return 1;
    }
    int first = o.level ? (int)o.level : 1, last = o.level ? (int)o.level : set->num_levels;
    int solved = 0, status = 0;
    DEAL deal = game_deal(0);
    for (int n = first; n <= last; n++) {
        // Levels are numbered from 1 for the user but stored from 0.
        LEVEL *level = &set->levels[n - 1];
        SOLVE_OPTIONS options;
        options.seconds = o.seconds;
        options.max_actions = (int)o.actions;
        options.threads = (int)o.threads;
        // Widened before the shift: 4096 becomes 4294967296, which does not fit in 32 bits.
        options.max_memory = (int64_t)o.memory_mb << 20;
        SOLVE_RESULT r;
        ATTEMPT_RESULT result;
        int64_t ticks;
        // False covers both a search without a plan and a plan whose replay failed; r.outcome
        // tells them apart below.
        bool confirmed = solve_and_confirm(level, &deal, &options, &r, &result, &ticks);
        if (confirmed) {
            char line[160];
            format_result(line, sizeof line, result, ticks);
            printf("level %d: %s (%d action%s)\n", n, line, r.actions, r.actions == 1 ? "" : "s");
            solved++;
            if (o.out) {
                std::string path = proof_name(o.out, n);
                std::string text = "# Level " + std::to_string(n) + " of " + set->title + "\n" + r.script;
                char why[512];
                if (!durable_save(path.c_str(), text.data(), text.size(), 0666, 0, DURABLE_REPLACE, why,
                                  sizeof why)) {
                    // A failed save does not stop the run: the level still counts as solved, but
                    // the exit status becomes 1.
                    fprintf(stderr, "hurdlemoor-solve: %s\n", why);
                    status = 1;
                }
            }
        } else {
            char why[200];
            if (r.outcome == SOLVE_FOUND) snprintf(why, sizeof why, "the replay does not confirm the plan");
            else why_not(r, o, why, sizeof why);
            printf("level %d: not solved: %s\n", n, why);
        }
        if (o.stats) {
            printf("level %d stats: %.2f s, %" PRId64 " states, %" PRId64 " ticks, %.0f ticks/s", n, r.seconds,
                   r.states, r.ticks_simulated, r.seconds > 0 ? (double)r.ticks_simulated / r.seconds : 0.0);
            if (confirmed && o.proofs) {
                int mine = space_presses(nullptr, r.script);
                int theirs = space_presses(proof_name(o.proofs, n).c_str(), nullptr);
                // A proof that cannot be read gives -1, which just leaves the comparison off the
                // line.
                if (theirs >= 0 && mine >= 0) printf(", Space %d times (proof: %d)", mine, theirs);
            }
            putchar('\n');
        }
        // Shows each level's result as it is reached, even when stdout is a pipe or file and would
        // otherwise be buffered.
        fflush(stdout);
        // Must come after the save and the stats, which still read r.script.
        free_solve_result(&r);
    }
    int asked = last - first + 1;
    printf("solved %d of %d level%s\n", solved, asked, asked == 1 ? "" : "s");
    unload_levelset(set);
    // A failed save takes precedence over unsolved levels, so 1 is returned even where 2 would
    // apply. Otherwise 0 means every level asked for was solved.
    if (status) return status;
    return solved == asked ? 0 : 2;
}
