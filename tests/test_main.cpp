// The shell's own pieces that need no screen: the winners file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "main.h"
#include "support.h"

namespace {

// Runs f with a fresh temporary folder as the working folder.
void in_temp_dir(const std::function<void(const std::string &)> &f) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    std::string dir = make_temp_dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    f(dir);
    ASSERT_EQ(chdir(old), 0);
}

std::string slurp(const std::string &path) {
    std::string out;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return out;
    int c;
    while ((c = fgetc(file)) != EOF) out += char(c);
    fclose(file);
    return out;
}

const char WINNERS[] =
    "Here are the ending celebrations, as promised:\n\n"
    "https://hurdlemoor.example/ending/celebration-1.html\n"
    "https://hurdlemoor.example/ending/celebration-2.html\n";

}  // namespace

TEST(WinnersTxt, WritesOrOverwritesTheFile) {
    in_temp_dir([](const std::string &dir) {
        output_winners_txt();
        EXPECT_EQ(slurp(dir + "/winners.txt"), WINNERS);

        FILE *file = fopen("winners.txt", "w");
        ASSERT_NE(file, nullptr);
        fputs("an older and much longer file that must not show through at the end\n\n\n\n\n\n\n", file);
        fclose(file);
        output_winners_txt();
        EXPECT_EQ(slurp(dir + "/winners.txt"), WINNERS);
    });
}

TEST(WinnersTxt, NothingHappensWhenTheFileCannotBeCreated) {
    in_temp_dir([](const std::string &dir) {
        // A folder of that name cannot be opened for writing, even by root.
        ASSERT_EQ(mkdir("winners.txt", 0700), 0);
        output_winners_txt();
        struct stat st;
        ASSERT_EQ(stat((dir + "/winners.txt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    });
}
