// End-to-end harness: runs the real game binary in its own X server, in a
// throw-away working folder, and lets a test type keys, take screenshots,
// read what the game said and how it ended.
//
// Every test process gets one Xvfb (started on first use, stopped at exit).
// The game finds a fake `xmessage` first on its PATH, which records each
// message instead of showing it, so nothing ever waits for a click.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support_datafile.h"

namespace e2e {

// ---- The X server -------------------------------------------------------

// Size of the X screen; call before the first game starts (default 1024x768).
void set_screen_size(int w, int h);

// Display number of this process's Xvfb, starting it if needed. Fails the
// calling test (and returns -1) when no server can be started.
int display(void);

// Runs a shell command and returns what it printed on standard output;
// status (if given) receives pclose's status.
std::string capture(const std::string &command, int *status = nullptr);

// Runs a command on the test's X display (its error output dropped) and
// returns what it printed.
std::string on_display(const std::string &command);

// Data files are written with support_datafile.h.

// ---- Running the game -----------------------------------------------------

struct GameOptions {
    std::vector<std::string> args;  // command-line arguments after the program name
    // Files put into the working folder: name and contents.
    std::vector<std::pair<std::string, std::string>> files;
    // Files put into the game's private home folder (e.g. ".asoundrc" to
    // send the sound into a file).
    std::vector<std::pair<std::string, std::string>> home_files;
    // Copies build/data/hurdlemoor.dat into the working folder.
    bool real_datafile = true;
    // Extra environment entries "NAME=value" (e.g. LD_PRELOAD).
    std::vector<std::string> env;
    // Points the sound library's default device at Game::sound_file (16-bit
    // signed little-endian mono samples at 44100 Hz). The file appears only
    // once the game opens the device.
    bool sound_to_file = false;
    // Working folder to reuse (e.g. to find an earlier winners.txt); a fresh
    // one when empty.
    std::string workdir;
    // The program to start (e.g. an installed launcher); the build's game
    // when empty.
    std::string program;
};

struct Game {
    pid_t pid = -1;
    std::string root;        // private folder of this run and the game's HOME: logs, fake xmessage
    std::string workdir;     // the game's working folder
    std::string sound_file;  // where the sound goes, with GameOptions::sound_to_file
    int status = -1;         // exit status once ended; -1 while running or killed
    bool exited = false;     // ended by itself (not killed)
    unsigned long window = 0;
};

// Starts the game; the test fails if it cannot be started.
Game start_game(const GameOptions &options);

// Waits up to timeout seconds for the game to end; kills it if it does not.
// True when it ended by itself (status holds its exit status).
bool wait_exit(Game &game, double timeout);

// Kills a game that is still running (safe to call on an ended one).
void kill_game(Game &game);

// True once the game has ended (by itself or killed); never waits.
bool has_ended(Game &game);

// Waits for the program's window, whose whole title is title, to appear; 0
// when it does not within timeout seconds or the program ends first.
unsigned long wait_window(Game &game, double timeout, const std::string &title = "Hurdlemoor");

// Types one key (an X key name such as "Return", "Escape", "a") into the
// game's window.
void send_key(Game &game, const std::string &key);

// Presses or releases a key and leaves it so, for keys the game reads as
// held (movement, turning).
void key_down(Game &game, const std::string &key);
void key_up(Game &game, const std::string &key);

// Moves the pointer to x, y of the game's window and presses and releases
// a mouse button there (1 left, 3 right).
void click(Game &game, int x, int y, int button = 1);

// Caps the running game's address space at its present size plus extra
// bytes, so that allocations beyond that fail; false if it cannot.
bool limit_memory(const Game &game, long extra);

// What the game wrote to its standard output and standard error streams.
std::string read_stdout(const Game &game);
std::string read_stderr(const Game &game);

// Every message the game showed through the game library's message box, in
// order.
std::vector<std::string> messages(const Game &game);

// Contents of a file in the game's working folder; empty if missing.
std::string read_work_file(const Game &game, const std::string &name);
bool work_file_exists(const Game &game, const std::string &name);

// ---- Screenshots ----------------------------------------------------------

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // w * h * 3 bytes, rows top to bottom
    const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

// The game window's contents; an empty image on failure.
Image screenshot(const Game &game);

// The whole X screen, whatever window covers it; an empty image on failure.
Image screenshot_root(void);

// Saves an image as PNG (through a PPM file) for a person to look at.
void save_png(const Image &image, const std::string &path);

// Index of the palette entry (6-bit components) that a screen colour shows,
// allowing for the rounding of the 6-to-8-bit widening; -1 when it matches
// none of the first `count` entries. The lowest matching index wins.
int palette_index(const std::vector<uint8_t> &palette, const uint8_t *rgb, int count = 256);

// Whether a screen colour shows palette entry i.
bool shows_colour(const std::vector<uint8_t> &palette, const uint8_t *rgb, int i);

// One line of text on a message screen, drawn centred on x with its top at
// y in the 320 x 48 composing area, in a palette colour on colour 0.
struct TextLine {
    std::string text;
    int x, y, colour;
};

// The palette indices of a whole w x h screen showing the given message
// lines: composed with the game library's own font and stretched in the
// three bands of the message screens, everything else colour 0.
std::vector<uint8_t> compose_message_screen(const std::vector<TextLine> &lines, int w, int h);

// Pixels of image that do not show the expected palette index; the image
// must be as large as the expected screen (otherwise every pixel counts).
long count_mismatches(const Image &image, const std::vector<uint8_t> &expected,
                      const std::vector<uint8_t> &palette, int w, int h);

// Whether text drawn with the game library's font, scale times its size, in
// one colour on one other, stands whole somewhere in the rectangle rx, ry,
// rw, rh of the image; ink (when given) receives the text's colour.
bool find_text(const Image &image, const std::string &text, int scale, int rx, int ry, int rw, int rh,
               const uint8_t **ink = nullptr);

// Polls screenshots until pred accepts one or timeout seconds pass; returns
// the last image taken (check pred on it again if needed).
template <typename Pred>
Image wait_for_screen(const Game &game, double timeout, Pred pred);

// Seconds on a monotonic clock.
double now(void);
void sleep_seconds(double s);

// Path of a file in the test fixtures folder tests/fixtures/e2e.
std::string fixture(const std::string &name);
std::string read_file(const std::string &path);

}  // namespace e2e

template <typename Pred>
e2e::Image e2e::wait_for_screen(const Game &game, double timeout, Pred pred) {
    double end = now() + timeout;
    Image image;
    for (;;) {
        image = screenshot(game);
        if (image.w > 0 && pred(image)) return image;
        if (now() > end) return image;
        sleep_seconds(0.02);
    }
}
