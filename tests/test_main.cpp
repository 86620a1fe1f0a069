// The shell's own pieces that need no screen: the check of the data file's
// objects and the winners file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "main.h"
#include "support.h"

namespace {

// An in-memory data file: owns its bitmaps and palette.
struct FakeDatafile {
    std::vector<DATAFILE> objects;
    std::vector<BITMAP *> bitmaps;
    PALETTE palette = {};

    void add_bitmap(int w, int h, int depth = 8) {
        BITMAP *b = create_bitmap_ex(depth, w, h);
        bitmaps.push_back(b);
        objects.push_back({b, DAT_BITMAP, 0, nullptr});
    }
    void add_palette(void) { objects.push_back({palette, DAT_PALETTE, sizeof(PALETTE), nullptr}); }
    DATAFILE *get(void) {
        terminated = objects;
        terminated.push_back({nullptr, DAT_END, 0, nullptr});
        return terminated.data();
    }
    ~FakeDatafile() {
        for (BITMAP *b : bitmaps) destroy_bitmap(b);
    }

  private:
    std::vector<DATAFILE> terminated;
};

// The eleven objects the game draws with, then whatever change a case makes.
void build_valid(FakeDatafile &d) {
    for (int i = 0; i < 9; i++) d.add_bitmap(256, 256);
    d.add_bitmap(64, 64);
    d.add_palette();
}

}  // namespace

TEST(CheckDatafile, AcceptsTheElevenObjectsAndRefusesAnythingElse) {
    start_allegro_headless();
    struct Case {
        const char *what;
        std::function<void(FakeDatafile &)> change;
        int accepted;
    } cases[] = {
        {"the eleven objects", [](FakeDatafile &) {}, 1},
        {"water of 256 x 8", [](FakeDatafile &d) { d.objects.pop_back(); d.objects.pop_back();
                                                   d.add_bitmap(256, 8); d.add_palette(); }, 1},
        {"water of 1 x 1", [](FakeDatafile &d) { d.objects.pop_back(); d.objects.pop_back();
                                                 d.add_bitmap(1, 1); d.add_palette(); }, 1},
        {"an object more", [](FakeDatafile &d) { d.add_bitmap(3, 5); }, 1},
        {"ten objects", [](FakeDatafile &d) { d.objects.pop_back(); }, 0},
        {"no objects", [](FakeDatafile &d) { d.objects.clear(); }, 0},
        {"texture of 256 x 128", [](FakeDatafile &d) { d.add_bitmap(256, 128); d.objects[4] = d.objects.back();
                                                       d.objects.pop_back(); }, 0},
        {"sheep of 512 x 256", [](FakeDatafile &d) { d.add_bitmap(512, 256); d.objects[8] = d.objects.back();
                                                     d.objects.pop_back(); }, 0},
        {"blower in 16 bits", [](FakeDatafile &d) { d.add_bitmap(256, 256, 16); d.objects[0] = d.objects.back();
                                                    d.objects.pop_back(); }, 0},
        {"water of 48 x 64", [](FakeDatafile &d) { d.add_bitmap(48, 64); d.objects[9] = d.objects.back();
                                                   d.objects.pop_back(); }, 0},
        {"water of 64 x 96", [](FakeDatafile &d) { d.add_bitmap(64, 96); d.objects[9] = d.objects.back();
                                                   d.objects.pop_back(); }, 0},
        {"water in 32 bits", [](FakeDatafile &d) { d.add_bitmap(64, 64, 32); d.objects[9] = d.objects.back();
                                                   d.objects.pop_back(); }, 0},
        {"a palette where the water goes", [](FakeDatafile &d) { d.objects[9] = d.objects[10]; }, 0},
        {"a bitmap where the palette goes", [](FakeDatafile &d) { d.objects[10] = d.objects[1]; }, 0},
        {"a sample where a texture goes", [](FakeDatafile &d) { d.objects[2].type = DAT_SAMPLE; }, 0},
        {"a palette without data", [](FakeDatafile &d) { d.objects[10].dat = nullptr; }, 0},
        {"a bitmap without data", [](FakeDatafile &d) { d.objects[5].dat = nullptr; }, 0},
    };
    for (const Case &c : cases) {
        FakeDatafile d;
        build_valid(d);
        c.change(d);
        EXPECT_EQ(check_datafile(d.get()), c.accepted) << c.what;
    }
    EXPECT_EQ(check_datafile(nullptr), 0);
}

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
