// What a desktop and a distribution see of the game: the menu entry, the
// icon, the manual pages and the Debian package.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "support_e2e.h"
#include "support_install.h"

using install::run;
using install::shell_quoted;
namespace fs = std::filesystem;

// The game's entry opens the menu; the editor's opens the file the desktop
// hands it, or asks for one.
TEST(Package, DesktopEntriesValidateAndStartTheGameAndTheEditor) {
    const struct {
        const char *file, *exec;
    } entries[] = {
        {"data/hurdlemoor.desktop", "\nExec=hurdlemoor --menu\n"},
        {"data/hurdlemoor-edit.desktop", "\nExec=hurdlemoor-edit %f\n"},
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.file);
        std::string entry = source_path(e.file);
        install::Run r = run("desktop-file-validate " + shell_quoted(entry));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        std::string text = e2e::read_file(entry);
        for (const char *line : {e.exec, "\nIcon=hurdlemoor\n", "\nType=Application\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line;
        std::string categories = text.substr(text.find("\nCategories="));
        categories = categories.substr(1, categories.find('\n', 1));
        EXPECT_NE(categories.find("=Game;"), std::string::npos) << categories;
    }
}

// Each size is read by an independent PNG reader that treats every warning
// (a bad checksum, a short block) as an error, and shows a sheep's dark face
// in the middle of light wool on a transparent square.
TEST(Package, IconIsAPngOfTheSheepsFace) {
    for (int size : {48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        std::string icon =
            build_path("icons/" + std::to_string(size) + "x" + std::to_string(size) + "/hurdlemoor.png");
        int c = size / 2, wool_x = size / 6;
        std::string probe = "%m %w %h|%[fx:p{0,0}.a]|%[fx:p{" + std::to_string(c) + "," + std::to_string(c) +
                            "}.a]|%[fx:p{" + std::to_string(c) + "," + std::to_string(c) +
                            "}.intensity]|%[fx:p{" + std::to_string(wool_x) + "," + std::to_string(c) +
                            "}.intensity]";
        install::Run r =
            run("identify -regard-warnings -format " + shell_quoted(probe) + " " + shell_quoted(icon));
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> f;
        std::stringstream ss(r.output);
        for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
        ASSERT_EQ(f.size(), 5u) << r.output;
        EXPECT_EQ(f[0], "PNG " + std::to_string(size) + " " + std::to_string(size));
        EXPECT_EQ(std::stod(f[1]), 0.0) << "corner not transparent";
        EXPECT_EQ(std::stod(f[2]), 1.0) << "middle not opaque";
        EXPECT_LT(std::stod(f[3]), 0.3) << "no dark face in the middle";
        EXPECT_GT(std::stod(f[4]), 0.6) << "no light wool beside the face";
    }
}

// Every page renders without a warning, and the game's page names every flag
// and key, the simulator's every option its usage line lists.
TEST(Package, ManualPagesRenderCleanlyAndNameEveryOption) {
    std::vector<std::string> game_words = {
        "--help",   "--nomusic",      "--windowed",  "--level", "--continue", "--record", "--menu",
        "LEVELSET", "hurdlemoor.ini", "winners.txt", "Esc",     "Space",      "Enter",    "XDG_DATA_HOME"};
    std::string usage = run(shell_quoted(build_path("hurdlemoor-sim"))).output;
    std::vector<std::string> sim_words;
    for (size_t at = usage.find("[--"); at != std::string::npos; at = usage.find("[--", at + 1))
        sim_words.push_back(usage.substr(at + 1, usage.find_first_of(" ]", at) - at - 1));
    ASSERT_GE(sim_words.size(), 7u) << usage;
    struct Page {
        const char *name;
        std::vector<std::string> words;
    } pages[] = {
        {"hurdlemoor", game_words},
        {"hurdlemoor-sim", sim_words},
        {"hurdlemoor-check", {"LEVELSET", "--solve", "--keep", "--all", "--seconds"}},
        {"hurdlemoor-solve", {"LEVELSET", "--level", "--seconds", "--memory", "--out", "--stats"}},
        {"hurdlemoor-edit", {"LEVELSET", "--data", "--size", "Ctrl+S", "Ctrl+Z", "F5", "Esc", "solutions/NN.keys"}}};
    for (const Page &page : pages) {
        std::string path = source_path(std::string("docs/man/") + page.name + ".6");
        install::Run warnings =
            run("MANWIDTH=80 man --warnings -l " + shell_quoted(path) + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.status, 0) << page.name;
        EXPECT_EQ(warnings.output, "") << page.name;
        install::Run text = run("MANWIDTH=80 man -l " + shell_quoted(path) + " 2>/dev/null");
        for (const std::string &word : page.words)
            EXPECT_NE(text.output.find(word), std::string::npos) << page.name << " lacks " << word;
    }
    // The keys of play, each as a tag of the KEYS section.
    std::string keys =
        run("MANWIDTH=80 man -l " + shell_quoted(source_path("docs/man/hurdlemoor.6")) + " 2>/dev/null")
            .output;
    keys = keys.substr(keys.find("\nKEYS\n"));
    for (const char *key : {"\n       Left, Right ", "\n       A ", "\n       Z ", "\n       Space ",
                            "\n       Up, Down ", "\n       P ", "\n       Esc "})
        EXPECT_NE(keys.find(key), std::string::npos) << "no key" << key;
}

// cpack -G DEB in the build folder (its output sent to a private folder):
// the package unpacks into the installed layout under /usr and nothing
// else, is a game with a description, and depends on the package that holds
// the game library the game is linked with, as the system itself says.
TEST(Package, DebianPackage) {
    install::TempDir out;
    install::Run pack = run(shell_quoted(HM_CPACK) + " -G DEB --config " +
                            shell_quoted(build_path("CPackConfig.cmake")) + " -B " + shell_quoted(out.path));
    ASSERT_EQ(pack.status, 0) << pack.output;
    std::string deb;
    for (const auto &e : fs::directory_iterator(out.path))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << pack.output;

    install::Run fields = run("dpkg-deb -f " + shell_quoted(deb) + " Package Section Depends Description");
    ASSERT_EQ(fields.status, 0) << fields.output;
    EXPECT_NE(fields.output.find("Package: hurdlemoor\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Section: games\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Description: "), std::string::npos) << fields.output;

    install::Run lib = run("ldd " + shell_quoted(build_path("hurdlemoor")) +
                           " | sed -n 's/.*=> \\(\\/[^ ]*liballeg[^ ]*\\).*/\\1/p'");
    ASSERT_NE(lib.output, "") << "the game is not linked with the game library?";
    lib.output.pop_back();
    install::Run owner =
        run("dpkg -S " + shell_quoted(fs::canonical(lib.output).string()) + " | sed 's/[:,].*//'");
    ASSERT_EQ(owner.status, 0) << owner.output;
    owner.output.pop_back();
    std::string depends = fields.output.substr(fields.output.find("Depends: "));
    depends = depends.substr(0, depends.find('\n'));
    EXPECT_NE((", " + depends.substr(9) + " ").find(", " + owner.output + " "), std::string::npos)
        << owner.output << " missing from " << depends;

    // Debian's own checks: no error and no warning (notes and pedantic
    // hints aside).
    install::Run lint = run("lintian --tag-display-limit 0 " + shell_quoted(deb));
    EXPECT_EQ(lint.status, 0) << lint.output;
    std::istringstream lines(lint.output);
    std::string line, faults;
    while (std::getline(lines, line))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) faults += line + "\n";
    EXPECT_EQ(faults, "") << lint.output;

    std::string root = out.path + "/root";
    ASSERT_EQ(run("dpkg-deb -x " + shell_quoted(deb) + " " + shell_quoted(root)).status, 0);
    for (const std::string &file : install::LAYOUT)
        EXPECT_TRUE(fs::is_regular_file(root + "/usr/" + file)) << "/usr/" << file;
    for (const auto &e : fs::directory_iterator(root)) EXPECT_EQ(e.path().filename(), "usr");
    EXPECT_EQ(e2e::read_file(root + "/usr/share/hurdlemoor/levels.hmr"),
              e2e::read_file(source_path("data/levels.hmr")));
}
