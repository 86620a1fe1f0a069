// The shell's own pieces that need no screen: the winners file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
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

// A disk that fills up part way: the write fails, and no file (not an empty
// one, which would stop every later completion from writing it) is left.
TEST(WinnersTxt, AWriteThatFailsLeavesNoFile) {
    in_temp_dir([](const std::string &dir) {
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 16;  // fewer bytes than the file holds
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        output_winners_txt();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        signal(SIGXFSZ, old_handler);

        DIR *d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        std::string left;
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                left += e->d_name + std::string(" ");
        closedir(d);
        EXPECT_EQ(left, "");
    });
}
