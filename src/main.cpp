#include "main.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aldumb.h"
#include "alloc.h"
#include "draw.h"
#include "load.h"
#include "logic.h"
#include "ogg.h"
#include "records.h"

static BITMAP *buffer;        // every frame and message screen is composed here
static DUH *duh;              // the music, or null
static AL_DUH_PLAYER *dp;     // its player, or null

// Logic ticks due, counted by the timer callback 100 times a second, and
// logic ticks run so far in the current attempt.
static volatile int32_t true_time;
static int32_t logic_time;

// The area of the buffer in which message screens are composed.
static const int MESSAGE_W = 320;
static const int MESSAGE_H = 48;

static const char HELP_TEXT[] =
    "You may pass a filename at the command line;\n"
    "levels will be loaded from the specified file.\n"
    "If no file is specified, levels.hmr is used.\n"
    "You may also pass the --nomusic flag, useful\n"
    "if you have Winamp, XMMS or a similar source\n"
    "of music set up to listen to already.\n"
    "Finally, the --windowed flag will force the\n"
    "program to run in a window (not advisable in\n"
    "general since a palette is used).\n"
    "Check hurdlemoor.ini for other options.\n";

// The pages with the ending pictures live on the game's own site.
#define ENDING_URL_1 "https://hurdlemoor.example/ending/celebration-1.html"
#define ENDING_URL_2 "https://hurdlemoor.example/ending/celebration-2.html"

static const char WINNERS_TEXT[] =
    "Here are the ending celebrations, as promised:\n\n" ENDING_URL_1 "\n" ENDING_URL_2 "\n";

static const char ENDING_TEXT[] =
    "Oh dear, I'm so sorry. I know I let you down terribly with\n"
    "that anticlimax. I'm sure you're wondering whether it was\n"
    "really worth the effort to complete this game. If only people\n"
    "would devote more time to designing their game endings, the\n"
    "world would be a so much more fulfilling place. Sadly this\n"
    "author didn't get his priorities straight this time.\n"
    "\n"
    "We can be thankful; the ending celebrations were contributed\n"
    "by an anonymous (and oblivious) artist. They can be viewed at:\n"
    "\n" ENDING_URL_1 "\n" ENDING_URL_2 "\n"
    "\nThese links have been written to winners.txt for your\n"
    "convenience. Thank you for playing!\n";

// Gives the rest of the time slice away while there is nothing to do.
static void idle(void) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    yield_timeslice();
#pragma GCC diagnostic pop
}

// Runs in the timer's own context: it must touch nothing but the counter.
static void timer_handler(void) { true_time = true_time + 1; }
END_OF_FUNCTION(timer_handler)

// Runs one attempt at a level at 100 logic ticks a second; returns 1 when
// the level ended by itself, KEY_ESC when the player quit it.
static int play(STATE *state) {
    logic_time = 0;
    true_time = 0;
    install_int_ex(timer_handler, BPS_TO_TIMER(100));

    for (;;) {
        while (logic_time >= true_time) {
            al_poll_duh(dp);
            idle();
        }
        // However long the last frame took, the logic catches up tick by
        // tick, so the game runs at the same speed on any machine.
        while (logic_time < true_time) {
            // The controls are the keys held now, not what was typed.
            INPUT input{};
            input.left = key[KEY_LEFT] != 0;
            input.right = key[KEY_RIGHT] != 0;
            input.forward = key[KEY_A] != 0;
            input.backward = key[KEY_Z] != 0;
            input.action = key[KEY_SPACE] != 0;
            input.up = key[KEY_UP] != 0;
            input.down = key[KEY_DOWN] != 0;
            int ended = update_logic(state, input);
            if (ended) return ended;
            al_poll_duh(dp);
            while (keypressed()) {
                if ((readkey() >> 8) == KEY_ESC) return KEY_ESC;
            }
            logic_time++;
        }
        draw_level(buffer, state);
        al_poll_duh(dp);
        blit(buffer, screen, 0, 0, 0, 0, buffer->w, buffer->h);
    }
}

void output_winners_txt(void) {
    FILE *file = fopen("winners.txt", "w");
    if (!file) return;
    fputs(WINNERS_TEXT, file);
    fclose(file);
}

static void text_mode_off(void) { set_gfx_mode(GFX_TEXT, 0, 0, 0, 0); }

// ---- Message screens --------------------------------------------------------
//
// Each is composed in the top-left MESSAGE_W x MESSAGE_H pixels of buffer,
// in three bands of 16 pixels: two lines in colour 2, two large lines in
// colour 1 (centred on the left half, which is shown twice as wide), two
// lines in colour 2.

static void compose_welcome(const LEVELSET *set) {
    textout_centre_ex(buffer, font, "Welcome to Hurdlemoor", 160, 0, 2, 0);
    textout_centre_ex(buffer, font, set->title, 160, 8, 2, 0);
}

static void compose_result(int saved, int needed) {
    textprintf_centre_ex(buffer, font, 160, 0, 2, 0, "You saved %d sheep.", saved);
    textprintf_centre_ex(buffer, font, 160, 8, 2, 0, "You needed %d sheep.", needed);
}

static void compose_level_prompt(int retrying, int number) {
    textout_centre_ex(buffer, font, retrying ? "RETRYING" : "PREPARE FOR", 80, 16, 1, 0);
    textprintf_centre_ex(buffer, font, 80, 24, 1, 0, "LEVEL %d", number);
    textout_centre_ex(buffer, font, "Press Enter when ready", 160, 32, 2, 0);
    textout_centre_ex(buffer, font, "or Esc to quit.", 160, 40, 2, 0);
}

static void compose_completion(void) {
    textout_centre_ex(buffer, font, "CONGRATULATIONS", 80, 16, 1, 0);
    textout_centre_ex(buffer, font, "ALL LEVELS COMPLETED", 80, 24, 1, 0);
    textout_centre_ex(buffer, font, "Press Enter to", 160, 32, 2, 0);
    textout_centre_ex(buffer, font, "exit the game.", 160, 40, 2, 0);
}

// Copies the three text bands composed in buffer onto the whole screen, the
// middle one twice as large as the others.
static void show_message_screen(void) {
    int w = screen->cr;
    int h = screen->cb;
    stretch_blit(buffer, screen, 0, 0, 320, 16, 0, h / 8, w, h / 8);
    stretch_blit(buffer, screen, 0, 16, 160, 16, 0, h / 2 - h / 8, w, h / 4);
    stretch_blit(buffer, screen, 0, 32, 320, 16, 0, h - h / 4, w, h / 8);
}

// Waits for Enter or Esc, keeping the music fed; returns the scancode.
static int wait_for_enter_or_esc(void) {
    for (;;) {
        while (!keypressed()) {
            al_poll_duh(dp);
            idle();
        }
        int scancode = readkey() >> 8;
        if (scancode == KEY_ENTER || scancode == KEY_ESC) return scancode;
    }
}

// ---- The level sequence -----------------------------------------------------

// Releases everything the game holds and leaves graphics mode; the ending
// text follows only the first completion (the one that wrote winners.txt).
static int shut_down(LEVELSET *set, int ending) {
    unload_levelset(set);
    al_stop_duh(dp);
    unload_duh(duh);
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    if (ending) allegro_message("%s", ENDING_TEXT);
    return 0;
}

// The last message screen, once every level is passed; returns the status.
static int finish_game(LEVELSET *set) {
    compose_completion();
    show_message_screen();
    wait_for_enter_or_esc();
    int ending = 0;
    if (!exists("winners.txt")) {
        output_winners_txt();
        ending = 1;
    }
    return shut_down(set, ending);
}

// One attempt at a level; stores the sheep saved (a level left with Esc is
// judged by those saved so far). Returns 0 when the level could not be built.
static int run_attempt(LEVEL *level, int *saved) {
    STATE *state = init_state(level);
    if (!state) return 0;
    play(state);
    *saved = state->sheep_saved;
    shut_down_state(state);
    clear_bitmap(screen);
    // The end of a level fades the palette out; bring it back.
    set_palette(game_palette());
    return 1;
}

// The message screens and the attempts, level after level: a level passed
// leads to the next, one failed is retried.
static int run_levels(LEVELSET *set) {
    int index = 0;
    int last_saved = -1;  // no attempt yet

    for (;;) {
        clear_bitmap(buffer);
        int retrying = 0;
        if (last_saved < 0) {
            compose_welcome(set);
        } else {
            const int needed = set->levels[index].sheep_needed;
            compose_result(last_saved, needed);
            if (last_saved >= needed) {
                index++;
            } else {
                retrying = 1;
            }
        }
        if (index >= set->num_levels) return finish_game(set);

        compose_level_prompt(retrying, index + 1);
        show_message_screen();
        if (wait_for_enter_or_esc() == KEY_ESC) return shut_down(set, 0);

        if (!run_attempt(&set->levels[index], &last_saved)) {
            text_mode_off();
            allegro_message("Out of memory!\n");
            return 1;
        }
    }
}

int hurdlemoor_main(int argc, char **argv) {
    const char *filename = nullptr;
    int music = 1;
    int driver = GFX_AUTODETECT;

    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return 1;
    set_config_file("hurdlemoor.ini");
    if (install_timer() != 0) return 1;
    if (install_keyboard() != 0) return 1;
    LOCK_VARIABLE(true_time);
    LOCK_FUNCTION(timer_handler);

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            allegro_message("%s", HELP_TEXT);
            return 1;
        } else if (strcmp(arg, "--nomusic") == 0) {
            music = 0;
        } else if (strcmp(arg, "--windowed") == 0) {
            driver = GFX_AUTODETECT_WINDOWED;
        } else if (!filename) {
            filename = arg;
        } else {
            fprintf(stderr, "Warning: ignoring argument '%s'.\n", arg);
        }
    }
    if (!filename) filename = "levels.hmr";

    // A file of the wrong shape would only crash later, when drawn.
    dat = load_game_datafile("hurdlemoor.dat");
    if (!dat) {
        allegro_message("Unable to load hurdlemoor.dat!\n");
        return 1;
    }

    set_window_title("Hurdlemoor");
    int w = get_config_int("graphics", "gfx_w", 640);
    int h = get_config_int("graphics", "gfx_h", 480);
    // The message screens are composed in the top-left 320 x 48 pixels of
    // the buffer and copied from there; a smaller mode (or one of no size,
    // which some drivers accept) would have them read outside it. Beyond
    // X's 16-bit coordinates the library overflows and crashes instead of
    // refusing the mode.
    if (w < MESSAGE_W || h < MESSAGE_H || w > 32767 || h > 32767 || set_gfx_mode(driver, w, h, 0, 0) != 0) {
        allegro_message("Unable to set graphics mode! Check hurdlemoor.ini.\n");
        return 1;
    }
    buffer = hm_alloc_fails() ? nullptr : create_bitmap(w, h);
    if (!buffer) {
        text_mode_off();
        allegro_message("Out of memory!\n");
        return 1;
    }
    set_palette(game_palette());

    // Must come before the sound system is installed.
    set_volume_per_voice(0);
    if (music && install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0) {
        duh = dumb_load_ogg("music.ogg", 1);
        dp = al_start_duh(duh, 1, 0, 1.0f, 4096, 44100);
    }

    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(filename, &fault);
    if (!set) {
        text_mode_off();
        // Where the set went wrong, for whoever is making one.
        print_load_fault(stderr, filename, &fault);
        allegro_message("Error loading levels from %s!\n", filename);
        return 1;
    }
    return run_levels(set);
}
