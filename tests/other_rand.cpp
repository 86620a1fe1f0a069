// The shipped proofs under another C library's rand(): with a shim that
// deals another sequence preloaded over rand and srand, the simulator gives
// the same result for every proof, since the game deals its blocks itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "support.h"
#include "support_replay.h"

namespace {

// Runs f with the shim preloaded into every program it starts.
template <typename F>
auto with_other_rand(F f) {
    setenv("LD_PRELOAD", HM_OTHER_RAND_SHIM, 1);
    auto result = f();
    unsetenv("LD_PRELOAD");
    return result;
}

std::string probe(void) {
    std::string out;
    FILE *pipe = popen("'" HM_OTHER_RAND_PROBE "'", "r");
    if (!pipe) return out;
    char line[64];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
    return out;
}

// Without this, a shim that failed to load would make the other test pass
// for nothing.
TEST(OtherRand, TheShimDealsAnotherSequence) {
    std::string own = probe();
    std::string other = with_other_rand(probe);
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    EXPECT_NE(own, other);
}

TEST(OtherRand, EveryShippedProofGivesTheSameResult) {
    const std::string set = source_path("data/levels.hmr");
    int proofs = 0;
    for (int n = 1; n <= 99; n++) {
        char name[32];
        snprintf(name, sizeof name, "data/solutions/%02d.keys", n);
        std::string keys = source_path(name);
        if (access(keys.c_str(), R_OK) != 0) continue;
        SCOPED_TRACE(name);
        proofs++;
        const std::vector<std::string> args = {set, "--level", std::to_string(n), "--keys", keys};
        SimRun own = run_sim(args);
        SimRun other = with_other_rand([&] { return run_sim(args); });
        ASSERT_EQ(own.status, 0) << own.last_line;
        EXPECT_EQ(other.last_line, own.last_line);
        EXPECT_EQ(other.status, own.status);
    }
    EXPECT_GE(proofs, 22);
}

}  // namespace
