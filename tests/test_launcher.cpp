// The installed command that starts the game: where it finds the user's
// folder and what it hands the game. A stand-in game prints the folder it
// was started in and its arguments, so no display is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "support_install.h"

namespace fs = std::filesystem;
using install::shell_quoted;

namespace {

// An installation of the launcher beside a stand-in game and data files.
struct FakeInstall {
    install::TempDir dir;
    std::string launcher;
    FakeInstall() {
        fs::create_directories(dir.path + "/bin");
        fs::create_directories(dir.path + "/share/hurdlemoor");
        fs::create_directories(dir.path + "/libexec/hurdlemoor");
        launcher = dir.path + "/bin/hurdlemoor";
        fs::copy_file(build_path("launcher/hurdlemoor"), launcher);
        for (const char *name : {"hurdlemoor.dat", "levels.hmr", "music.ogg", "hurdlemoor.ini"})
            write(dir.path + "/share/hurdlemoor/" + name, "");
        std::string game = dir.path + "/libexec/hurdlemoor/hurdlemoor";
        write(game, "#!/bin/sh\npwd\nfor a; do echo \"[$a]\"; done\n");
        chmod(game.c_str(), 0755);
    }
    static void write(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Runs the launcher from folder `from` with only the environment given.
    install::Run start(const std::string &from, const std::string &env,
                       const std::vector<std::string> &args) {
        std::string cmd = "cd " + shell_quoted(from) + " && env -i PATH=/usr/bin:/bin " + env + " sh " +
                          shell_quoted(launcher);
        for (const std::string &a : args) cmd += " " + shell_quoted(a);
        return install::run(cmd);
    }
};

}  // namespace

TEST(Launcher, ArgumentsReachTheGameAsThePlayerMeantThem) {
    FakeInstall inst;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::string user = inst.dir.path + "/data", here = inst.dir.path + "/here";
    fs::create_directories(here);
    FakeInstall::write(here + "/--x.hmr", "");
    FakeInstall::write(here + "/mine.hmr", "");
    // A file named like one of the game's flags does not make the flag a set.
    FakeInstall::write(here + "/--menu", "");
    const struct {
        std::vector<std::string> args;
        std::string game_gets;  // after the folder it starts in
    } cases[] = {
        // A set whose name looks like a flag is still found from here.
        {{"--x.hmr"}, "[" + here + "/--x.hmr]\n"},
        {{"--nomusic", "mine.hmr", "--windowed"}, "[--nomusic]\n[" + here + "/mine.hmr]\n[--windowed]\n"},
        // A relative recordings folder is the user folder's, named whole.
        {{"--record", "recs"}, "[--record]\n[" + user + "/hurdlemoor/recs]\n"},
        {{"--record", "/elsewhere", "--level", "3"}, "[--record]\n[/elsewhere]\n[--level]\n[3]\n"},
        {{"--record", "--continue"}, "[--record]\n[--continue]\n"},
        {{"--level", "mine.hmr"}, "[--level]\n[mine.hmr]\n"},
        {{"gone.hmr"}, "[gone.hmr]\n"},
        {{"--menu", "mine.hmr"}, "[--menu]\n[" + here + "/mine.hmr]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        install::Run r = inst.start(here, "XDG_DATA_HOME=" + shell_quoted(user), c.args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, user + "/hurdlemoor\n" + c.game_gets);
    }
}

TEST(Launcher, SaysWhyThereIsNoFolderForTheFiles) {
    FakeInstall inst;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const struct {
        std::string env;
        std::string message;
    } cases[] = {
        {"", "hurdlemoor: neither XDG_DATA_HOME nor HOME is set, so there is no folder for your files\n"},
        {"XDG_DATA_HOME=rel/data",
         "hurdlemoor: XDG_DATA_HOME (rel/data) is not an absolute path and HOME is not set, so there is no "
         "folder for your files\n"},
        // A relative HOME would name a folder that moves with the player
        // (and, through a CDPATH, somewhere else again).
        {"HOME=rel CDPATH=" + shell_quoted(inst.dir.path),
         "hurdlemoor: HOME (rel) is not an absolute path, so there is no folder for your files\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env);
        install::Run r = inst.start(inst.dir.path, c.env, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
    }
    // With HOME set, a relative XDG_DATA_HOME is passed over for it.
    install::Run r =
        inst.start(inst.dir.path, "HOME=" + shell_quoted(inst.dir.path) + " XDG_DATA_HOME=rel", {});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, inst.dir.path + "/.local/share/hurdlemoor\n");
}
