// The music end to end: the theme as built, and the real game playing it
// into an ALSA device that writes to a file, under an X server of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ogg.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const int RATE = 44100;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> read_s16(const std::string &path) {
    std::string bytes = slurp(path);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint8_t)bytes[2 * i + 1] << 8));
    return out;
}

// The theme as the reference decoder hears it: 16-bit mono.
const std::vector<int16_t> &theme() {
    static std::vector<int16_t> pcm = [] {
        std::string raw = make_temp_dir() + "/theme.raw";
        std::string cmd = "oggdec -Q -R -o " + raw + " " + build_path("data/music.ogg");
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read_s16(raw);
    }();
    return pcm;
}

double rms(const std::vector<int16_t> &v, size_t from, size_t n) {
    double s = 0;
    for (size_t i = from; i < from + n; i++) s += (double)v[i] * v[i];
    return std::sqrt(s / n);
}

TEST(Theme, IsALongQuietSeekableLoopThatIsTheSameEveryBuild) {
    DUH *duh = dumb_load_ogg(build_path("data/music.ogg").c_str(), 1);
    ASSERT_NE(duh, nullptr) << "not a seekable Ogg Vorbis file";
    EXPECT_GE(duh_get_length(duh), 30 * 65536);
    unload_duh(duh);

    const std::vector<int16_t> &pcm = theme();
    ASSERT_GE(pcm.size(), (size_t)30 * RATE);
    int peak = 0;
    double step = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        peak = std::max(peak, std::abs((int)pcm[i]));
        if (i) step += std::abs(pcm[i] - pcm[i - 1]);
    }
    step /= pcm.size() - 1;
    EXPECT_LT(peak, 32000) << "no clipping";
    EXPECT_GT(peak, 8000) << "audible";
    // Sound all the way through, not a short tune and silence.
    for (size_t s = 0; s + RATE <= pcm.size(); s += RATE) EXPECT_GT(rms(pcm, s, RATE), 1000) << "second " << s / RATE;
    // Seamless loop: the step from the last sample to the first is an
    // ordinary one.
    EXPECT_LT(std::abs(pcm.back() - pcm.front()), 3 * step);

    std::string again = make_temp_dir() + "/music.ogg";
    ASSERT_EQ(std::system((build_path("hurdlemoor-mkmusic") + " " + again).c_str()), 0);
    EXPECT_TRUE(slurp(again) == slurp(build_path("data/music.ogg"))) << "the generator is deterministic";
}

// An X server on a display number it picks itself.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                   (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        struct pollfd p = {fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// One run of the game in a throw-away folder with its own HOME, whose ALSA
// default device writes 16-bit mono 44100 Hz samples to sound.raw.
struct GameRun {
    std::string dir = make_temp_dir();
    std::string home = dir + "/home", work = dir + "/work", bin = dir + "/bin";
    std::string sound = dir + "/sound.raw", messages = dir + "/messages.txt";
    int status = -1;
    bool exited = false;

    GameRun(bool with_music) {
        fs::create_directories(home);
        fs::create_directories(work);
        fs::create_directories(bin);
        for (const auto &e : fs::directory_iterator(build_path("data")))
            if (with_music || e.path().filename() != "music.ogg") fs::copy(e.path(), work / e.path().filename());
        std::ofstream(home + "/.asoundrc") << "pcm.!default {\n"
                                              "  type plug\n"
                                              "  slave { pcm \"to_file\" format S16_LE rate 44100 channels 1 }\n"
                                              "}\n"
                                              "pcm.to_file {\n"
                                              "  type file\n"
                                              "  slave.pcm \"null\"\n"
                                              "  file \""
                                           << sound << "\"\n  format \"raw\"\n}\n";
        std::string fake = bin + "/xmessage";
        std::ofstream(fake) << "#!/bin/sh\nfor last; do :; done\nprintf '%s' \"$last\" >> '" << messages
                            << "'\nexit 101\n";
        chmod(fake.c_str(), 0755);
    }

    void run(const Xvfb &x, const std::vector<std::string> &args, double seconds_on_screen) {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            setenv("HOME", home.c_str(), 1);
            setenv("DISPLAY", x.display.c_str(), 1);
            setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
            int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::string exe = build_path("hurdlemoor");
            std::vector<char *> argv = {(char *)exe.c_str()};
            for (const std::string &a : args) argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::string env = "DISPLAY=" + x.display + " ";
        std::string win = dir + "/window.txt";
        int found = std::system((env + "timeout 30 xdotool search --sync --name '^Hurdlemoor$' > " + win + " 2>/dev/null").c_str());
        EXPECT_EQ(found, 0) << "no game window";
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds_on_screen));
        std::string id = slurp(win);
        id = id.substr(0, id.find('\n'));
        // Esc on the welcome screen ends the game; repeat it if the first is missed.
        for (int tries = 0; tries < 8 && !exited; tries++) {
            if (!id.empty()) std::system((env + "xdotool key --window " + id + " Escape 2>/dev/null").c_str());
            for (int i = 0; i < 30 && !exited; i++) {
                exited = waitpid(pid, &status, WNOHANG) == pid;
                if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(exited) << "the game did not end on Esc";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << slurp(dir + "/stdout.txt");
        EXPECT_EQ(slurp(messages), "") << "no message is shown";
    }
};

TEST(GameMusic, PlaysTheThemeOnTheWelcomeScreen) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    GameRun g(true);
    g.run(x, {"--windowed"}, 4.0);

    std::vector<int16_t> out = read_s16(g.sound);
    const std::vector<int16_t> &music = theme();
    size_t first = 0;
    while (first < out.size() && out[first] == 0) first++;
    const size_t window = 3 * RATE;  // many stream buffers
    ASSERT_GE(out.size(), first + window) << "too little sound: " << out.size() << " samples";

    // The music starts from its beginning: find where, near the first sound,
    // the output lines up with the theme, and how well.
    double best = -1;
    size_t best_off = 0;
    double out_rms = rms(out, first, window);
    double oo = 0;
    for (size_t i = 0; i < window; i += 3) oo += (double)out[first + i] * out[first + i];
    for (size_t off = 0; off < 8192; off++) {
        double dot = 0, mm = 0;
        for (size_t i = 0; i < window; i += 3) {
            dot += (double)out[first + i] * music[off + i];
            mm += (double)music[off + i] * music[off + i];
        }
        double c = dot / std::sqrt(mm * oo + 1e-9);
        if (c > best) {
            best = c;
            best_off = off;
        }
    }
    printf("theme found at offset %zu, correlation %.4f, over %zu samples\n", best_off, best, out.size());
    EXPECT_GT(best, 0.97) << "the output is not the theme (best offset " << best_off << ")";
    // And it goes on as the theme, second after second, without gaps or repeats.
    for (size_t s = first; s + RATE <= out.size(); s += RATE) {
        double dot = 0, mm = 0, o2 = 0;
        for (size_t i = 0; i < (size_t)RATE; i++) {
            double m = music[(best_off + s - first + i) % music.size()];
            dot += out[s + i] * m;
            mm += m * m;
            o2 += (double)out[s + i] * out[s + i];
        }
        EXPECT_GT(dot / std::sqrt(mm * o2 + 1e-9), 0.97) << "second " << (s - first) / RATE;
    }
    // Played at its own level: the player neither loses nor adds gain.
    double ratio = out_rms / rms(music, best_off, window);
    printf("level ratio %.3f\n", ratio);
    EXPECT_GT(ratio, 0.8);
    EXPECT_LT(ratio, 1.25);
}

TEST(GameMusic, SilentWithoutMusicAndStillRuns) {
    Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    struct Case {
        bool file;
        std::vector<std::string> args;
    };
    const Case cases[] = {{true, {"--windowed", "--nomusic"}}, {false, {"--windowed"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? "--nomusic" : "no music.ogg");
        GameRun g(c.file);
        g.run(x, c.args, 2.0);
        std::vector<int16_t> out = read_s16(g.sound);
        size_t loud = 0;
        for (int16_t s : out) loud += s != 0;
        EXPECT_EQ(loud, 0u) << "of " << out.size() << " samples";
    }
}

}  // namespace
