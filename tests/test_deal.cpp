// The deal of blocks against this system's C library, whose rand() the
// game drew its blocks from before it had a deal of its own: every frame,
// trace, proof and recording made then must come out the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "deal.h"
#include "support.h"

namespace {

#ifdef __GLIBC__
// Starts both from seed and compares count draws, then checks the count.
void expect_same_as_rand(uint32_t seed, int count) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DEAL deal;
    deal_start(&deal, seed);
    srand(seed);
    for (int i = 0; i < count; i++) {
        int want = rand();
        ASSERT_EQ(deal_next(&deal), want) << "draw " << i;
    }
    EXPECT_EQ(deal.draws, count);
}
#endif

TEST(Deal, DealsWhatTheCLibrarysRandDeals) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the deal reproduces the GNU C library's rand()";
#else
    // The game's own seed over a long run, then seeds that take other paths
    // through the seeding: zero, the top bit, all bits.
    expect_same_as_rand(DEAL_GAME_SEED, 1000000);
    for (uint32_t seed : {0u, 2u, 4242u, 127773u, 0x7fffffffu, 0x80000000u, 0xffffffffu})
        expect_same_as_rand(seed, 20000);
#endif
}

// Where a recording's rand-skip puts a replay: as far into the sequence as
// the C library's rand() after as many draws.
TEST(Deal, TheGameDealAfterASkipGoesOnAsRandDoes) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the deal reproduces the GNU C library's rand()";
#else
    for (int skip : {0, 1, 30, 31, 344, 123457}) {
        SCOPED_TRACE("skip " + std::to_string(skip));
        DEAL deal = game_deal(skip);
        EXPECT_EQ(deal.draws, skip);
        srand(1);
        for (int i = 0; i < skip; i++) rand();
        for (int i = 0; i < 1000; i++) {
            int want = rand();
            ASSERT_EQ(deal_next(&deal), want) << "draw " << i;
        }
    }
#endif
}

// Nothing in the game or its tools deals from the C library behind the
// deal's back: a call of rand() or srand() anywhere else (comments aside)
// would make what it draws differ from one system to another again.
TEST(Deal, NothingElseDrawsFromTheCLibrary) {
    const std::regex call(R"((^|[^A-Za-z0-9_.>])(s?rand|random|srandom|drand48|rand_r)\s*\()");
    std::vector<std::string> callers;
    for (const char *folder : {"src", "tools"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(source_path(folder))) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            if (entry.path().filename().string().rfind("deal.", 0) == 0) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string line;
            for (int n = 1; std::getline(text, line); n++)
                if (std::regex_search(line.substr(0, line.find("//")), call))
                    callers.push_back(entry.path().filename().string() + ":" + std::to_string(n) + ": " + line);
        }
    EXPECT_TRUE(callers.empty()) << ::testing::PrintToString(callers);
}

}  // namespace
