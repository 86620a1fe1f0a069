// The installed game as a player gets it from `cmake --install`: every file
// in its place, and the installed command starting the game for a new user
// from a prefix that was moved after installing and made read-only, keeping
// the user's files in the user's own folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"
#include "support_install.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The screen before the first level of a set.
std::vector<TextLine> first_screen(const std::string &title) {
    return {{"Welcome to Hurdlemoor", 160, 0, 2},
            {title, 160, 8, 2},
            {"PREPARE FOR", 80, 16, 1},
            {"LEVEL 1", 80, 24, 1},
            {"Press Enter when ready", 160, 32, 2},
            {"or Esc to quit.", 160, 40, 2}};
}

// Waits until the game shows exactly these lines on a w x h screen.
::testing::AssertionResult shows(const Game &game, const std::vector<TextLine> &lines, int w, int h,
                                 const std::vector<uint8_t> &palette) {
    std::vector<uint8_t> expected = compose_message_screen(lines, w, h);
    Image last = wait_for_screen(
        game, 15, [&](const Image &image) { return count_mismatches(image, expected, palette, w, h) == 0; });
    long bad = count_mismatches(last, expected, palette, w, h);
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen of \"" << lines[1].text << "\" is not shown: " << bad
                                         << " pixels differ (screen " << last.w << "x" << last.h << ")";
}

// An installation that was made in one folder and then moved to another, as
// a packager's staging folder is, so that nothing can lean on the prefix it
// was installed with.
struct MovedInstall {
    install::TempDir dir;
    std::string prefix;
    bool ok = false;
    MovedInstall() {
        std::string staged = dir.path + "/staged";
        prefix = dir.path + "/moved";
        ok = install::install_build(staged) && rename(staged.c_str(), prefix.c_str()) == 0;
    }
};

bool is_link_to(const fs::path &link, const fs::path &target) {
    std::error_code ec;
    return fs::is_symlink(link, ec) && fs::equivalent(link, target, ec);
}

}  // namespace

TEST(Install, LayoutAndToolsRunFromThePrefix) {
    MovedInstall inst;
    ASSERT_TRUE(inst.ok);
    const std::string &p = inst.prefix;
    for (const std::string &file : install::LAYOUT) EXPECT_TRUE(fs::is_regular_file(p + "/" + file)) << file;
    for (const char *program :
         {"games/hurdlemoor", "games/hurdlemoor-sim", "games/hurdlemoor-check", "games/hurdlemoor-edit",
          "games/hurdlemoor-solve", "libexec/hurdlemoor/hurdlemoor"})
        EXPECT_EQ(access((p + "/" + program).c_str(), X_OK), 0) << program;

    // The data is the build's and the source's, and every proof is there.
    EXPECT_EQ(read_file(p + "/share/hurdlemoor/hurdlemoor.dat"),
              read_file(build_path("data/hurdlemoor.dat")));
    EXPECT_EQ(read_file(p + "/share/hurdlemoor/music.ogg"), read_file(build_path("data/music.ogg")));
    EXPECT_EQ(read_file(p + "/share/hurdlemoor/levels.hmr"), read_file(source_path("data/levels.hmr")));
    EXPECT_EQ(read_file(p + "/share/hurdlemoor/hurdlemoor.ini"),
              read_file(source_path("data/hurdlemoor.ini")));
    for (const auto &entry : fs::directory_iterator(source_path("data/solutions")))
        EXPECT_EQ(read_file(p + "/share/hurdlemoor/solutions/" + entry.path().filename().string()),
                  read_file(entry.path()))
            << entry.path();

    // The tools work from the moved prefix on the installed files.
    std::string data = p + "/share/hurdlemoor/";
    install::Run check = install::run(install::shell_quoted(p + "/games/hurdlemoor-check") + " " +
                                      install::shell_quoted(data + "levels.hmr"));
    EXPECT_EQ(check.status, 0) << check.output;
    install::Run sim = install::run(install::shell_quoted(p + "/games/hurdlemoor-sim") + " " +
                                    install::shell_quoted(data + "levels.hmr") + " --level 22 --keys " +
                                    install::shell_quoted(data + "solutions/22.keys"));
    EXPECT_EQ(sim.status, 0) << sim.output;
    EXPECT_NE(sim.output.find("level 22: saved "), std::string::npos) << sim.output;
    // The editor finds the installed data file from where it lies, started
    // in a folder without one: with no display it gets as far as the window.
    install::TempDir empty;
    install::Run edit = install::run("cd " + install::shell_quoted(empty.path) + " && env -u DISPLAY " +
                                     install::shell_quoted(p + "/games/hurdlemoor-edit") + " new.hmr");
    EXPECT_EQ(edit.status, 1);
    EXPECT_NE(edit.output.find("cannot start the game library"), std::string::npos) << edit.output;
}

// A new user (a fresh home, no data folder set) starts the installed game
// from a folder of their own: the game runs on the installed data, Esc ends
// it with status 0, the user's folder holds links to the installed data and
// an own copy of the settings, and neither the prefix nor the folder the user
// stands in gains or loses anything.
TEST(Install, NewUserPlaysFromAReadOnlyPrefix) {
    MovedInstall inst;
    ASSERT_TRUE(inst.ok);
    const std::string &p = inst.prefix;
    ASSERT_EQ(install::run("chmod -R a-w " + install::shell_quoted(p)).status, 0);
    auto before = install::snapshot(p);

    GameOptions options;
    options.program = p + "/games/hurdlemoor";
    options.args = {"--windowed", "--nomusic"};
    options.real_datafile = false;
    Game game = start_game(options);
    ASSERT_NE(wait_window(game, 20), 0u) << "no window; stderr: " << read_stderr(game);
    std::vector<uint8_t> palette = read_datafile_palette(p + "/share/hurdlemoor/hurdlemoor.dat");
    ASSERT_EQ(palette.size(), 768u);
    EXPECT_TRUE(shows(game, first_screen("Sheep of Hurdlemoor"), 640, 480, palette));
    send_key(game, "Escape");
    ASSERT_TRUE(wait_exit(game, 10)) << "the game did not end after Esc";
    EXPECT_EQ(game.status, 0);
    EXPECT_TRUE(messages(game).empty());

    fs::path folder = game.root + "/.local/share/hurdlemoor";
    std::string data = p + "/share/hurdlemoor/";
    for (const char *name : {"hurdlemoor.dat", "levels.hmr", "music.ogg"})
        EXPECT_TRUE(is_link_to(folder / name, data + name)) << name;
    fs::path ini = folder / "hurdlemoor.ini";
    EXPECT_FALSE(fs::is_symlink(ini));
    EXPECT_EQ(read_file(ini), read_file(data + "hurdlemoor.ini"));
    EXPECT_TRUE((fs::status(ini).permissions() & fs::perms::owner_write) != fs::perms::none)
        << "the user's copy of the settings must be the user's to edit";

    EXPECT_EQ(install::snapshot(p), before) << "something was written under the prefix";
    EXPECT_TRUE(fs::is_empty(game.workdir)) << "something was written where the user stands";
}

// A user with a data folder of their own choosing, settings edited there and
// a level set beside them: the set is found from where the user stands, the
// edited settings are kept and used (the screen has their size), and no other
// folder is made.
TEST(Install, OwnFolderSettingsAndLevelSet) {
    MovedInstall inst;
    ASSERT_TRUE(inst.ok);
    install::TempDir xdg;
    fs::path folder = xdg.path + "/hurdlemoor";
    fs::create_directories(folder);
    const std::string edited = "[graphics]\ngfx_w = 800\ngfx_h = 600\n";
    {
        FILE *f = fopen((folder / "hurdlemoor.ini").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(edited.c_str(), f);
        fclose(f);
    }

    GameOptions options;
    options.program = inst.prefix + "/games/hurdlemoor";
    options.args = {"--nomusic", "sets/mine.hmr", "--windowed"};
    options.real_datafile = false;
    options.env = {"XDG_DATA_HOME=" + xdg.path};
    options.workdir = xdg.path + "/project";
    fs::create_directories(options.workdir + "/sets");
    fs::copy_file(fixture("welcome.hmr"), options.workdir + "/sets/mine.hmr");
    Game game = start_game(options);
    ASSERT_NE(wait_window(game, 20), 0u) << "no window; stderr: " << read_stderr(game);
    std::vector<uint8_t> palette = read_datafile_palette(inst.prefix + "/share/hurdlemoor/hurdlemoor.dat");
    EXPECT_TRUE(shows(game, first_screen("Moor of the Test Pens"), 800, 600, palette));
    send_key(game, "Escape");
    ASSERT_TRUE(wait_exit(game, 10));
    EXPECT_EQ(game.status, 0);

    EXPECT_EQ(read_file(folder / "hurdlemoor.ini"), edited);
    EXPECT_TRUE(is_link_to(folder / "levels.hmr", inst.prefix + "/share/hurdlemoor/levels.hmr"));
    EXPECT_FALSE(fs::exists(game.root + "/.local")) << "a folder was made beside the one asked for";
}

// Every flag reaches the game: --help shows the game's own help text and
// ends with status 1.
TEST(Install, FlagsReachTheGame) {
    MovedInstall inst;
    ASSERT_TRUE(inst.ok);
    GameOptions options;
    options.program = inst.prefix + "/games/hurdlemoor";
    options.args = {"--nomusic", "--help"};
    options.real_datafile = false;
    Game game = start_game(options);
    ASSERT_TRUE(wait_exit(game, 20));
    EXPECT_EQ(game.status, 1);
    std::vector<std::string> shown = messages(game);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("You may pass a filename at the command line;\n", 0), 0u) << shown[0];
}
