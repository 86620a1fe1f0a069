// A short clean full run: one level of scripts/fullrun.sh, the real game
// under valgrind with music on, started, played to completion and ended by
// keys. Any invalid access, uninitialised read or memory lost by the game
// fails it. (The script itself plays longer sets: scripts/fullrun.sh build N.)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support.h"

TEST(FullRun, OneLevelUnderValgrindIsClean) {
    FILE *theme = fopen(build_path("data/music.ogg").c_str(), "rb");
    bool has_theme = theme && fgetc(theme) != EOF;
    if (theme) fclose(theme);
    ASSERT_TRUE(has_theme) << "the build composes the theme; build/data/music.ogg is empty";
    // The script keeps its folder (the valgrind log) for a look afterwards;
    // here it goes with this test's own temporary files.
    std::string cmd = "TMPDIR='" + make_temp_dir() + "' " + source_path("scripts/fullrun.sh") + " " +
                      build_path("") + " 1 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p)) out += line;
    int status = pclose(p);
    printf("%s", out.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("valgrind errors 0, definitely lost 0 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("winners.txt written"), std::string::npos) << out;
    EXPECT_NE(out.find("fullrun: clean"), std::string::npos) << out;
}
