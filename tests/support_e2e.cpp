/*
 * Plays the game as a user would: starts it in its own folder on a private X server, sends keys
 * and clicks, and looks at its files, messages and screen. The server starts on first use and
 * stays for the life of the process; start_game builds a home, a fake xmessage and an environment,
 * then forks. wait_window has to find the window before keys, clicks or window screenshots can
 * work. Exits are collected in reap, which clears the pid, and the image functions compare a
 * window dump with text, palette colours or a screen drawn here with Allegro.
 */
#include "support_e2e.h"

#include <allegro.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support.h"

extern char **environ;

namespace e2e {

// ---- Small helpers --------------------------------------------------------

double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_seconds(double s) {
    if (s <= 0) return;
    struct timespec ts;
    ts.tv_sec = (time_t)s;
    ts.tv_nsec = (long)((s - ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
}

// A file that cannot be opened reads as an empty string; work_file_exists tells a missing file
// from an empty one.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A name with folders in it gets them.
static void write_file(const std::string &path, const std::string &text) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) std::filesystem::create_directories(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string fixture(const std::string &name) { return source_path("tests/fixtures/e2e/" + name); }

// status gets the raw value from pclose, to be taken apart with WIFEXITED and WEXITSTATUS: an exit
// code of 1 arrives as 256. It is left untouched when the pipe cannot be opened.
std::string capture(const std::string &command, int *status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    int rc = pclose(pipe);
    if (status) *status = rc;
    return out;
}

// ---- The X server -------------------------------------------------------

static int screen_w = 1024, screen_h = 768;
static pid_t xvfb_pid = -1;
static int xvfb_display = -1;

// Takes effect when the server starts, so it must come before the first use of display; a running
// server keeps its size.
void set_screen_size(int w, int h) {
    screen_w = w;
    screen_h = h;
}

static void stop_xvfb(void) {
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        waitpid(xvfb_pid, nullptr, 0);
        xvfb_pid = -1;
    }
}

// The server picks a free display number itself and reports it, so that test
// processes started together can never end up sharing (and killing) one.
// Without -noreset the server resets whenever its last client leaves, and a
// game started in that moment has its connection reset and cannot start.
static bool start_xvfb(void) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string geometry = std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24";
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Ends the server with its parent even when a crash skips the atexit handler.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
               "-noreset", (char *)nullptr);
        _exit(127);
    }
    // With this copy open, the read below would never see the end of the pipe if the server died
    // before reporting.
    close(fds[1]);
    std::string number;
    double end = now() + 20;
    char c;
    while (now() < end) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    xvfb_pid = pid;
    xvfb_display = atoi(number.c_str());
    atexit(stop_xvfb);
    return true;
}

// The number is kept once a start succeeds. A failure is not, so the next call makes up to three
// more tries, each waiting up to 20 seconds.
int display(void) {
    if (xvfb_display >= 0) return xvfb_display;
    for (int i = 0; i < 3; i++) {
        if (start_xvfb()) return xvfb_display;
    }
    ADD_FAILURE() << "could not start Xvfb";
    return -1;
}

static std::string display_env(void) { return "DISPLAY=:" + std::to_string(display()); }

std::string on_display(const std::string &command) {
    return capture(display_env() + " " + command + " 2>/dev/null");
}

// ---- Running the game -----------------------------------------------------

// Games started by this process. A test that stopped half-way may leave
// one running; it goes before the next starts, so that only one window of
// that name is ever on the display.
static std::vector<pid_t> started;

static void kill_leftovers(void) {
    for (pid_t pid : started) {
        // 0 means still running. A game that has ended is reaped by this same call, and one reaped
        // before gives -1, so a pid since reused by a stranger is not killed.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    started.clear();
}

Game start_game(const GameOptions &options) {
    kill_leftovers();
    Game game;
    game.root = make_temp_dir();
    game.workdir = options.workdir.empty() ? game.root + "/work" : options.workdir;
    mkdir(game.workdir.c_str(), 0700);
    std::string bin = game.root + "/bin";
    mkdir(bin.c_str(), 0700);

    // The game library shows messages with xmessage and waits for its OK
    // (exit status 101); this one only records the text.
    std::string fake = bin + "/xmessage";
    // The empty loop leaves the last argument, the message, in last. Each text ends with the byte
    // 036, which messages splits on, so a message may hold line breaks.
    write_file(fake, "#!/bin/sh\nfor last; do :; done\nprintf '%s\\036' \"$last\" >> '" + game.root +
                         "/messages'\nexit 101\n");
    chmod(fake.c_str(), 0755);

    if (options.real_datafile) {
        std::string data = read_file(build_path("data/hurdlemoor.dat"));
        write_file(game.workdir + "/hurdlemoor.dat", data);
    }
    for (const auto &file : options.files) write_file(game.workdir + "/" + file.first, file.second);
    for (const auto &file : options.home_files) write_file(game.root + "/" + file.first, file.second);
    if (options.sound_to_file) {
        game.sound_file = game.root + "/sound.raw";
        // ALSA reads this from HOME: the default device converts to 16-bit mono at 44100 Hz and
        // writes the raw samples to sound_file, with no sound card needed. One second is 88200
        // bytes.
        write_file(game.root + "/.asoundrc",
                   "pcm.!default {\n"
                   "  type plug\n"
                   "  slave { pcm \"to_file\" format S16_LE rate 44100 channels 1 }\n"
                   "}\n"
                   "pcm.to_file {\n"
                   "  type file\n"
                   "  slave.pcm \"null\"\n"
                   "  file \"" +
                       game.sound_file +
                       "\"\n"
                       "  format \"raw\"\n"
                       "}\n");
    }

    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        // The game gets its own home; a desktop's data folder would lead an
        // installed game out of it.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("PATH=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
            entry.rfind("XDG_DATA_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    const char *path = getenv("PATH");
    // bin comes first so that the fake xmessage is found before an installed one.
    env.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + game.root);
    env.push_back(display_env());
    for (const std::string &e : options.env) env.push_back(e);

    std::string program = options.program.empty() ? build_path("hurdlemoor") : options.program;
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.args.begin(), options.args.end());

    std::string out_path = game.root + "/stdout", err_path = game.root + "/stderr";
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return game;
    }
    if (pid == 0) {
        // Without this a game could outlive a test process that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(game.workdir.c_str()) != 0) _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // These hold pointers into args and env, so neither may change before execve. The program
        // path is used as it is, without a PATH search, and a relative one starts from workdir.
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    game.pid = pid;
    started.push_back(pid);
    return game;
}

// True once the game is gone; pid is then -1, and the callers below skip it from then on. exited
// and status are set just for a normal exit; a game ended by a signal leaves them alone.
static bool reap(Game &game, bool block) {
    if (game.pid <= 0) return true;
    int status;
    pid_t r = waitpid(game.pid, &status, block ? 0 : WNOHANG);
    if (r != game.pid) return false;
    game.pid = -1;
    if (WIFEXITED(status)) {
        game.exited = true;
        game.status = WEXITSTATUS(status);
    }
    return true;
}

// Polls about every 10 ms and kills the game at the limit. False therefore covers both a timeout
// and a death by signal.
bool wait_exit(Game &game, double timeout) {
    double end = now() + timeout;
    while (now() < end) {
        if (reap(game, false)) return game.exited;
        sleep_seconds(0.01);
    }
    if (reap(game, false)) return game.exited;
    kill_game(game);
    return false;
}

void kill_game(Game &game) {
    // reap leaves -1 behind, and kill with -1 would signal every process the user may signal.
    if (game.pid <= 0) return;
    kill(game.pid, SIGKILL);
    reap(game, true);
}

static bool alive(Game &game) { return !reap(game, false); }

bool has_ended(Game &game) { return !alive(game); }

// The title goes to xdotool as a pattern that must match the whole name. When several windows
// match, the last one listed is taken.
unsigned long wait_window(Game &game, double timeout, const std::string &title) {
    double end = now() + timeout;
    while (now() < end && alive(game)) {
        std::string out = on_display("xdotool search --name '^" + title + "$'");
        std::istringstream lines(out);
        unsigned long id = 0, last = 0;
        while (lines >> id) last = id;
        if (last) {
            std::string info = on_display("xwininfo -id " + std::to_string(last));
            if (info.find("IsViewable") != std::string::npos) {
                // screenshot reads game.window, so it is set for the trial and cleared again if no
                // picture comes back.
                game.window = last;
                if (screenshot(game).w > 0) return last;
                game.window = 0;
            }
        }
        sleep_seconds(0.05);
    }
    return 0;
}

static void xdotool_key(Game &game, const std::string &action, const std::string &key) {
    if (!game.window) {
        ADD_FAILURE() << "a key sent before the window was found";
        return;
    }
    std::string w = std::to_string(game.window);
    // Focus is set first, and --sync waits for it, so that the key does not go to another window.
    capture(display_env() + " xdotool windowfocus --sync " + w + " " + action + " " + key +
            " >/dev/null 2>&1");
}

void send_key(Game &game, const std::string &key) { xdotool_key(game, "key", key); }
void key_down(Game &game, const std::string &key) { xdotool_key(game, "keydown", key); }
void key_up(Game &game, const std::string &key) { xdotool_key(game, "keyup", key); }

void click(Game &game, int x, int y, int button) {
    if (!game.window) {
        ADD_FAILURE() << "a click made before the window was found";
        return;
    }
    std::string w = std::to_string(game.window);
    capture(display_env() + " xdotool mousemove --sync --window " + w + " " + std::to_string(x) + " " +
            std::to_string(y) + " click " + std::to_string(button) + " >/dev/null 2>&1");
}

bool limit_memory(const Game &game, long extra) {
    if (game.pid <= 0) return false;
    std::string status = read_file("/proc/" + std::to_string(game.pid) + "/status");
    size_t at = status.find("VmSize:");
    if (at == std::string::npos) return false;
    long kb = atol(status.c_str() + at + 7);
    if (kb <= 0) return false;
    struct rlimit limit;
    // The limit is the address space in use plus extra, so the game can grow by about that much
    // before allocations fail. With VmSize 200000 kB and extra 1000000 it is 204800000 + 1000000 =
    // 205800000 bytes.
    limit.rlim_cur = limit.rlim_max = rlim_t(kb) * 1024 + rlim_t(extra);
    return prlimit(game.pid, RLIMIT_AS, &limit, nullptr) == 0;
}

std::string read_stdout(const Game &game) { return read_file(game.root + "/stdout"); }
std::string read_stderr(const Game &game) { return read_file(game.root + "/stderr"); }

std::vector<std::string> messages(const Game &game) {
    std::vector<std::string> out;
    std::string all = read_file(game.root + "/messages");
    size_t start = 0, sep;
    while ((sep = all.find('\036', start)) != std::string::npos) {
        out.push_back(all.substr(start, sep - start));
        start = sep + 1;
    }
    return out;
}

std::string read_work_file(const Game &game, const std::string &name) {
    return read_file(game.workdir + "/" + name);
}

bool work_file_exists(const Game &game, const std::string &name) {
    return access((game.workdir + "/" + name).c_str(), F_OK) == 0;
}

// ---- Screenshots ----------------------------------------------------------

static uint32_t get32(const std::string &s, size_t at) {
    // Each char becomes unsigned first; a byte above 127 could otherwise be negative and fill the
    // upper bits.
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Counts the zero bits below the mask: 0xff00 gives 8. The test for 0 keeps an empty mask from
// looping forever.
static int mask_shift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

// Reads an X window dump (ZPixmap, 24 or 32 bits per pixel, true colour).
static Image parse_xwd(const std::string &s) {
    Image image;
    if (s.size() < 100) return image;
    uint32_t header_size = get32(s, 0), format = get32(s, 8), width = get32(s, 16), height = get32(s, 20),
             byte_order = get32(s, 28), bpp = get32(s, 44), bytes_per_line = get32(s, 48),
             red_mask = get32(s, 56), green_mask = get32(s, 60), blue_mask = get32(s, 64),
             ncolors = get32(s, 76);
    if (format != 2 || (bpp != 32 && bpp != 24)) return image;
    // The pixels follow the header and a colour table of 12 bytes per entry: a header of 110 bytes
    // and 256 colours put them at 110 + 3072 = 3182. A dump cut short gives an empty image.
    size_t data = size_t(header_size) + size_t(ncolors) * 12;
    if (s.size() < data + size_t(bytes_per_line) * height) return image;
    int rs = mask_shift(red_mask), gs = mask_shift(green_mask), bs = mask_shift(blue_mask);
    image.w = int(width);
    image.h = int(height);
    image.rgb.resize(size_t(width) * height * 3);
    size_t step = bpp / 8;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            size_t at = data + size_t(y) * bytes_per_line + x * step;
            uint32_t pixel = 0;
            for (size_t k = 0; k < step; k++) {
                uint32_t byte = uint8_t(s[at + k]);
                // Order 0 means lowest byte first: 33 22 11 in hex gives 0x112233. In the other
                // order the first byte is the highest, so 11 22 33 gives the same.
                pixel |= byte_order == 0 ? byte << (8 * k) : byte << (8 * (step - 1 - k));
            }
            uint8_t *out = &image.rgb[(size_t(y) * width + x) * 3];
            out[0] = uint8_t((pixel & red_mask) >> rs);
            out[1] = uint8_t((pixel & green_mask) >> gs);
            out[2] = uint8_t((pixel & blue_mask) >> bs);
        }
    }
    return image;
}

Image screenshot(const Game &game) {
    if (!game.window) return Image();
    std::string dump =
        capture(display_env() + " xwd -silent -id " + std::to_string(game.window) + " 2>/dev/null");
    return parse_xwd(dump);
}

// Draws the text with Allegro's font into a mask, then tries it at each position in the rectangle.
// A match needs one colour on the glyph pixels and another on the rest, whatever the two are, so
// the caller need not know them. ink receives the pointer that image.at gave, not a copy, so the
// image must outlive its use.
bool find_text(const Image &image, const std::string &text, int scale, int rx, int ry, int rw, int rh,
               const uint8_t **ink) {
    start_allegro_headless();
    int tw = text_length(font, text.c_str()), th = text_height(font);
    BITMAP *glyphs = create_bitmap_ex(8, tw, th);
    clear_to_color(glyphs, 0);
    textout_ex(glyphs, font, text.c_str(), 0, 0, 1, -1);
    std::vector<bool> glyph((size_t)tw * th);
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) glyph[(size_t)y * tw + x] = getpixel(glyphs, x, y) != 0;
    destroy_bitmap(glyphs);
    auto same = [](const uint8_t *a, const uint8_t *b) {
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    };
    // The last origins at which the whole scaled text fits: 40 pixels wide at scale 2 in a
    // rectangle 200 wide from 0 gives 200 - 80 = 120. When it does not fit, the loops find nothing
    // to try.
    int x1 = std::min(rx + rw, image.w) - tw * scale, y1 = std::min(ry + rh, image.h) - th * scale;
    for (int oy = std::max(ry, 0); oy <= y1; oy++)
        for (int ox = std::max(rx, 0); ox <= x1; ox++) {
            const uint8_t *fg = nullptr, *bg = nullptr;
            bool ok = true;
            for (int y = 0; ok && y < th * scale; y++)
                for (int x = 0; ok && x < tw * scale; x++) {
                    const uint8_t *p = image.at(ox + x, oy + y);
                    const uint8_t *&want = glyph[(size_t)(y / scale) * tw + x / scale] ? fg : bg;
                    if (!want) want = p;
                    ok = same(want, p);
                }
            // A plain area passes the test above with both colours equal, and a text of spaces has
            // no fg; neither counts as found.
            if (ok && fg && bg && !same(fg, bg)) {
                if (ink) *ink = fg;
                return true;
            }
        }
    return false;
}

Image screenshot_root(void) { return parse_xwd(capture(display_env() + " xwd -silent -root 2>/dev/null")); }

void save_png(const Image &image, const std::string &path) {
    std::string ppm = path + ".ppm";
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.w << " " << image.h << "\n255\n";
    out.write((const char *)image.rgb.data(), image.rgb.size());
    // The data must be flushed before convert reads it. The ppm is removed only when convert
    // succeeds, so a picture remains without that tool.
    out.close();
    capture("convert '" + ppm + "' '" + path + "' 2>/dev/null && rm -f '" + ppm + "'");
}

bool shows_colour(const std::vector<uint8_t> &palette, const uint8_t *rgb, int i) {
    for (int c = 0; c < 3; c++) {
        // Scales 6 bits to 8: 20 gives 5100 / 63 = 80, and 63 gives 255. The tolerance of 4 also
        // accepts a plain shift, which makes 252 of 63.
        int expected = palette[i * 3 + c] * 255 / 63;
        if (abs(int(rgb[c]) - expected) > 4) return false;
    }
    return true;
}

// Neighbouring levels lie 4 or 5 apart, so close colours can both fit; the lowest index wins.
int palette_index(const std::vector<uint8_t> &palette, const uint8_t *rgb, int count) {
    for (int i = 0; i < count && i < 256; i++)
        if (shows_colour(palette, rgb, i)) return i;
    return -1;
}

std::vector<uint8_t> compose_message_screen(const std::vector<TextLine> &lines, int w, int h) {
    start_allegro_headless();
    BITMAP *text = create_bitmap_ex(8, 320, 48);
    BITMAP *full = create_bitmap_ex(8, w, h);
    clear_to_color(text, 0);
    clear_to_color(full, 0);
    for (const TextLine &line : lines)
        textout_centre_ex(text, font, line.text.c_str(), line.x, line.y, line.colour, 0);
    // Three strips of 16 lines are stretched over the screen. For h = 480 they cover rows 60 to
    // 119, 180 to 299 and 360 to 419; the middle one takes 160 columns instead of 320, so its
    // letters come out twice as wide and twice as high.
    stretch_blit(text, full, 0, 0, 320, 16, 0, h / 8, w, h / 8);
    stretch_blit(text, full, 0, 16, 160, 16, 0, h / 2 - h / 8, w, h / 4);
    stretch_blit(text, full, 0, 32, 320, 16, 0, h - h / 4, w, h / 8);
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out[size_t(y) * w + x] = uint8_t(getpixel(full, x, y));
    destroy_bitmap(text);
    destroy_bitmap(full);
    return out;
}

long count_mismatches(const Image &image, const std::vector<uint8_t> &expected,
                      const std::vector<uint8_t> &palette, int w, int h) {
    // With the wrong size or a short palette the pixels cannot be compared, so the whole screen
    // counts as wrong.
    if (image.w != w || image.h != h || palette.size() < 768) return long(w) * h;
    long bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (!shows_colour(palette, image.at(x, y), expected[size_t(y) * w + x])) bad++;
    return bad;
}

}  // namespace e2e
