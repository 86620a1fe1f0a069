// Every reader of a file a player can name takes only a regular file of a
// bounded size: a pipe, a device, a folder or a huge file is refused at
// once, with the file's name and the same words whichever reader refuses
// it, and nothing waits on a pipe that has no writer.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "datafile.h"
#include "load.h"
#include "levelsets.h"
#include "main.h"
#include "ogg.h"
#include "progress.h"
#include "replay.h"
#include "support.h"

namespace {

// What a function wrote to a stream.
std::string caught(const std::function<void(FILE *)> &write) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    write(out);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    return text;
}

// One reader: what it says of the file at path ("" when it takes it), and
// its limit in the words of a refusal.
struct READER {
    const char *name;
    const char *larger;
    std::function<std::string(const std::string &)> says;
    std::function<std::string(const std::string &, const std::string &)> refusal;  // path, words
};

const READER READERS[] = {
    {"level set", "larger than 1024 MiB",
     [](const std::string &path) {
         LOAD_FAULT fault;
         LEVELSET *set = load_levelset_fault(path.c_str(), &fault);
         unload_levelset(set);
         return set ? std::string() : load_fault_text(path.c_str(), &fault);
     },
     [](const std::string &path, const std::string &words) { return path + ": " + words; }},
    {"progress record", "larger than 64 MiB",
     [](const std::string &path) {
         return caught([&](FILE *out) { read_progress(path.c_str(), "levels.hmr", "Moor", out); });
     },
     [](const std::string &path, const std::string &words) {
         return "Warning: cannot read " + path + " (" + words + "); starting from the first level.\n";
     }},
    {"key script", "larger than 1024 MiB",
     [](const std::string &path) {
         KEY_SCRIPT script{nullptr, 0};
         char why[512];
         int ok = read_key_script(path.c_str(), &script, why, sizeof why);
         if (ok) free_key_script(&script);
         return ok ? std::string() : std::string(why);
     },
     [](const std::string &path, const std::string &words) {
         return "cannot read key script " + path + ": " + words;
     }},
    {"settings", "larger than 1 MiB",
     [](const std::string &path) {
         std::string said = caught([&](FILE *out) { use_config_file(path.c_str(), out); });
         // Refused, the defaults count.
         if (!said.empty()) {
             EXPECT_EQ(get_config_int("graphics", "gfx_w", 640), 640) << path;
         }
         return said;
     },
     [](const std::string &path, const std::string &words) {
         return "Warning: ignoring " + path + ": " + words + "; using the default settings.\n";
     }},
    {"data file", "larger than 256 MiB",
     [](const std::string &path) {
         char why[512];
         DATAFILE *d = load_game_datafile(path.c_str(), why, sizeof why);
         if (d) unload_datafile(d);
         return d ? std::string() : std::string(why);
     },
     [](const std::string &path, const std::string &words) { return path + ": " + words; }},
    {"music", "larger than 1024 MiB",
     [](const std::string &path) {
         char why[512];
         DUH *duh = dumb_load_ogg(path.c_str(), 1, why, sizeof why);
         if (duh) unload_duh(duh);
         return std::string(why);
     },
     [](const std::string &path, const std::string &words) { return path + ": " + words; }},
};

}  // namespace

TEST(Readers, TakeOnlyRegularFilesOfBoundedSize) {
    start_allegro_headless();
    std::string dir = make_temp_dir();
    std::string fifo = dir + "/fifo", zero = dir + "/zero", huge = dir + "/huge";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    std::string sparse = write_temp_file("huge", "");
    ASSERT_EQ(truncate(sparse.c_str(), (off_t)3 << 30), 0) << "a sparse file takes no room";
    ASSERT_EQ(rename(sparse.c_str(), huge.c_str()), 0);

    // Should anything block or spin, the alarm ends the test as a failure.
    alarm(120);
    for (const READER &r : READERS) {
        SCOPED_TRACE(r.name);
        for (const std::string &path : {fifo, zero, dir})
            EXPECT_EQ(r.says(path), r.refusal(path, "not a regular file")) << path;
        EXPECT_EQ(r.says(huge), r.refusal(huge, r.larger));
    }
    alarm(0);
}

// A regular file goes through to the reader itself, which takes it when it
// is what it should be (and gives its own reason when not).
TEST(Readers, TakeARegularFile) {
    start_allegro_headless();
    const struct {
        const char *reader;
        std::string path;
    } good[] = {
        {"level set", write_temp_file("set.hmr", TINY)},
        {"progress record", write_temp_file("progress.txt", "hurdlemoor progress 1\n2\tlevels.hmr\tMoor\n")},
        {"key script", write_temp_file("1.keys", "1 L\n")},
        {"settings", write_temp_file("hurdlemoor.ini", "[graphics]\ngfx_w = 800\n")},
        {"data file", build_path("data/hurdlemoor.dat")},
        {"music", write_temp_file("music.ogg", "not music")},  // refused by the decoder, silently
    };
    for (const auto &g : good) {
        SCOPED_TRACE(g.reader);
        for (const READER &r : READERS)
            if (std::string(r.name) == g.reader) {
                EXPECT_EQ(r.says(g.path), "");
            }
    }
    EXPECT_EQ(get_config_int("graphics", "gfx_w", 640), 800);
    EXPECT_EQ(read_progress(good[1].path.c_str(), "levels.hmr", "Moor", nullptr), 2);
}
