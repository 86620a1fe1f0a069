// The solver on the shipped levels (time to the first solution, states
// searched, ticks simulated per second, the plan's length against the
// shipped proof's) and on levels it has never seen: the shipped ones
// changed five ways, and random small ones. Every plan counts as solved only
// once the simulator's replay, with no draws skipped, passes it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "deal.h"
#include "level.h"
#include "load.h"
#include "replay.h"
#include "solve.h"
#include "support.h"
#include "support_solve.h"

namespace {

LEVELSET *shipped() {
    static LEVELSET *set = load_levelset(source_path("data/levels.hmr").c_str());
    return set;
}

// Presses of Space in a script: its drops and digs. -1 when it cannot be read.
int space_presses(const KEY_SCRIPT &script) {
    int presses = 0;
    bool held = false;
    for (int64_t i = 0; i < script.count; i++) {
        bool now = script.steps[i].held.action && !script.steps[i].esc;
        presses += now && !held;
        held = now;
    }
    return presses;
}

// The plan's word checked as the simulator checks a proof.
bool passes(LEVEL *level, const char *text, int *presses) {
    KEY_SCRIPT keys{nullptr, 0};
    char why[256];
    if (!parse_key_script(text, strlen(text), &keys, why, sizeof why)) return false;
    ATTEMPT_RESULT result{};
    int64_t ticks = 0;
    bool ok = replay_level(level, &keys, 0, SOLVE_CONFIRM_TICKS, &result, &ticks) && result.saved >= result.needed;
    if (presses) *presses = space_presses(keys);
    free_key_script(&keys);
    return ok;
}

void BM_SolveShipped(benchmark::State &st) {
    LEVELSET *set = shipped();
    int n = (int)st.range(0);
    if (!set || n > set->num_levels) {
        st.SkipWithError("the shipped level set did not load");
        return;
    }
    LEVEL *level = &set->levels[n - 1];
    SOLVE_RESULT r{};
    for (auto _ : st) {
        free_solve_result(&r);
        r = solve(level, 12, 60);
    }
    int mine = -1, theirs = -1;
    bool solved = r.outcome == SOLVE_FOUND && passes(level, r.script, &mine);
    char name[16];
    snprintf(name, sizeof name, "%02d.keys", n);
    KEY_SCRIPT proof{nullptr, 0};
    char why[512];
    if (read_key_script(source_path(std::string("data/solutions/") + name).c_str(), &proof, why, sizeof why)) {
        theirs = space_presses(proof);
        free_key_script(&proof);
    }
    st.counters["solved"] = solved;
    st.counters["seconds"] = r.seconds;
    st.counters["states"] = (double)r.states;
    st.counters["ticks_per_s"] = r.seconds > 0 ? (double)r.ticks_simulated / r.seconds : 0;
    st.counters["actions"] = solved ? r.actions : -1;
    st.counters["space"] = solved ? mine : -1;
    st.counters["proof_space"] = theirs;
    free_solve_result(&r);
}
BENCHMARK(BM_SolveShipped)->DenseRange(1, 22)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

// Every shipped level changed each of the five ways.
void BM_SolveChangedShipped(benchmark::State &st) {
    LEVELSET *set = shipped();
    int n = (int)st.range(0);
    if (!set || n > set->num_levels) {
        st.SkipWithError("the shipped level set did not load");
        return;
    }
    int solved = 0;
    double slowest = 0;
    for (auto _ : st) {
        solved = 0;
        slowest = 0;
        for (int v = 0; v < VARIANT_COUNT; v++) {
            LEVEL *level = level_variant(&set->levels[n - 1], v);
            if (!level) continue;
            SOLVE_RESULT r = solve(level, 12, 60);
            solved += r.outcome == SOLVE_FOUND && passes(level, r.script, nullptr);
            slowest = std::max(slowest, r.seconds);
            free_solve_result(&r);
            free_level_copy(level);
        }
    }
    st.counters["solved"] = solved;
    st.counters["of"] = VARIANT_COUNT;
    st.counters["slowest_s"] = slowest;
}
BENCHMARK(BM_SolveChangedShipped)->DenseRange(1, 22)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

// Random small levels: each is solved, with a plan the replay passes, or
// proved to have no plan of up to three actions; anything else is a fault.
void BM_SolveRandomSmall(benchmark::State &st) {
    int found = 0, exhausted = 0, faults = 0;
    for (auto _ : st) {
        std::mt19937 rng(7);
        found = exhausted = faults = 0;
        for (int i = 0; i < (int)st.range(0); i++) {
            LEVELSET *set = load_levelset_text(random_small_level(rng));
            if (!set) {
                faults++;
                continue;
            }
            SOLVE_RESULT r = solve(&set->levels[0], 3, 60);
            if (r.outcome == SOLVE_FOUND && passes(&set->levels[0], r.script, nullptr)) found++;
            else if (r.outcome == SOLVE_EXHAUSTED && !passes(&set->levels[0], "", nullptr)) exhausted++;
            else faults++;
            free_solve_result(&r);
            unload_levelset(set);
        }
    }
    st.counters["found"] = found;
    st.counters["exhausted"] = exhausted;
    st.counters["faults"] = faults;
}
BENCHMARK(BM_SolveRandomSmall)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
