// The editor's solve: what it offers is a recording that passes as a proof
// of the level as it was solved; a change to that level is seen; a stop is
// said as such.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "level.h"
#include "load.h"
#include "proof.h"
#include "solving.h"
#include "support.h"

namespace {

// Collects the search once it has ended, as the editor's loop does.
bool collect_when_done(RECORDING **rec, std::string *said) {
    for (int i = 0; i < 6000; i++) {
        if (solving_collect(false, rec, said)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(EditSolving, OffersAPassingRecordingAndSeesTheLevelChange) {
    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(source_path("data/levels.hmr").c_str(), &fault);
    ASSERT_NE(set, nullptr);
    RECORDING *rec = nullptr;
    std::string said;
    EXPECT_FALSE(solving_collect(false, &rec, &said)) << "nothing to collect before a start";

    ASSERT_TRUE(solving_start(&set->levels[2], 2));
    EXPECT_TRUE(solving_active());
    EXPECT_FALSE(solving_start(&set->levels[3], 3)) << "one search at a time";
    EXPECT_EQ(solving_progress().rfind("Solving level 3: plans of ", 0), 0u) << solving_progress();
    EXPECT_TRUE(solving_level_unchanged(set));
    ASSERT_TRUE(collect_when_done(&rec, &said));
    EXPECT_FALSE(solving_active());
    ASSERT_NE(rec, nullptr) << said;
    EXPECT_EQ(said.rfind("Solved level 3: saved ", 0), 0u) << said;
    PROOF_CHECK check;
    EXPECT_EQ(check_recorded_proof(&set->levels[2], rec, &check), PROOF_PASSED);
    free_recording(rec);

    // A change to the level being solved, or a level moved into its place.
    for (int change = 0; change < 2; change++) {
        SCOPED_TRACE(change ? "moved" : "changed");
        ASSERT_TRUE(solving_start(&set->levels[21], 21));
        EXPECT_TRUE(solving_level_unchanged(set));
        LEVEL *at = &set->levels[21], saved = *at;
        if (change) {
            *at = set->levels[20];
        } else {
            at->ground[0][0]++;
        }
        EXPECT_FALSE(solving_level_unchanged(set));
        if (change)
            *at = saved;
        else
            at->ground[0][0]--;
        EXPECT_TRUE(solving_level_unchanged(set));
        solving_stop();
        ASSERT_TRUE(solving_collect(true, &rec, &said));
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(said, "Solving level 22 stopped");
    }

    unload_levelset(set);
}

}  // namespace
