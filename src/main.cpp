#include "main.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aldumb.h"
#include "alloc.h"
#include "datafile.h"
#include "durable.h"
#include "framelog.h"
#include "load.h"
#include "logic.h"
#include "menu.h"
#include "ogg.h"
#include "options.h"
#include "play.h"
#include "progress.h"
#include "reason.h"
#include "record.h"
#include "records.h"

static BITMAP *buffer;     // every frame and message screen is composed here
static DUH *duh;           // the music, or null
static AL_DUH_PLAYER *dp;  // its player, or null
static ARTWORK art;        // the pictures of the data file, once it is loaded

// The level set's file name as given, and the folder that receives a key
// script of every attempt (null: none is recorded).
static const char *set_name;
static const char *record_dir;

// The blocks still to come: the deal runs on from attempt to attempt and
// from level to level.
static DEAL deal = game_deal(0);

// A game started from the menu goes back to it where the designed game
// ends; one that earned the ending shows it when the menu is left.
static int from_menu;
static int menu_ending;
static const PLAY_HELP *menu_help;

void set_menu_help(const PLAY_HELP *help) { menu_help = help; }

// Beside winners.txt: how far the player has come in each level set.
static const char PROGRESS_FILE[] = "progress.txt";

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
    "\n" ENDING_URL_1 "\n" ENDING_URL_2
    "\n"
    "\nThese links have been written to winners.txt for your\n"
    "convenience. Thank you for playing!\n";

void output_winners_txt(void) {
    // Whole or not at all, and never written through a link planted under
    // the name (one is replaced like any earlier file).
    durable_save("winners.txt", WINNERS_TEXT, sizeof WINNERS_TEXT - 1, 0666, 0, DURABLE_REPLACE, nullptr, 0);
}

void use_config_file(const char *path, FILE *warnings) {
    // The same bound as the menu's own reading of the file before rewriting it.
    const size_t limit = (size_t)1 << 20;
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, limit, &size, &fault);
    if (text) {
        set_config_data(text, (int)size);
        free(text);
        return;
    }
    int error = errno;
    if (warnings && (fault != FILE_READ_OPEN || error != ENOENT)) {
        char words[256];
        fprintf(warnings, "Warning: ignoring %s: %s; using the default settings.\n", path,
                file_read_words(fault, limit, error, words, sizeof words));
    }
    set_config_data("", 0);
}

static void text_mode_off(void) { set_gfx_mode(GFX_TEXT, 0, 0, 0, 0); }

// The frame buffer, the game's palette and the music: what the plain game
// and the menu both start with once the display is set. False when memory
// ran out, which the player has then been told.
static bool start_buffer_and_music(int w, int h, bool music, float volume) {
    buffer = hm_alloc_fails() ? nullptr : create_bitmap(w, h);
    if (!buffer) {
        text_mode_off();
        allegro_message("Out of memory!\n");
        return false;
    }
    set_palette(game_palette());
    // Must come before the sound system is installed.
    set_volume_per_voice(0);
    if (music && install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0) {
        char why[512];
        duh = dumb_load_ogg("music.ogg", 1, why, sizeof why);
        if (!duh && why[0]) fprintf(stderr, "Warning: no music: %s.\n", why);
        dp = al_start_duh(duh, 1, 0, volume, 4096, 44100);
    }
    return true;
}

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
    framelog_picture_shown();
}

// Waits for Enter or Esc, keeping the music fed; returns the scancode.
static int wait_for_enter_or_esc(void) {
    for (;;) {
        while (!keypressed()) {
            al_poll_duh(dp);
            play_idle();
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
// The ending belongs to a game that has passed every level, this one or
// (resumed) earlier ones: a game started further on has not earned it.
static int finish_game(LEVELSET *set, int earned) {
    compose_completion();
    show_message_screen();
    wait_for_enter_or_esc();
    int ending = 0;
    if (earned && !exists("winners.txt")) {
        output_winners_txt();
        ending = 1;
    }
    if (from_menu) {
        menu_ending |= ending;
        return BACK_TO_MENU;
    }
    return shut_down(set, ending);
}

// Keeps the key script of an attempt in the recordings folder; a failure
// costs only the recording.
static void save_attempt(RECORDING *rec, const STATE *state) {
    if (rec->incomplete) {
        fprintf(stderr, "Warning: out of memory; level %d was not recorded.\n", (int)rec->level_number);
        return;
    }
    ATTEMPT_RESULT result = {state->sheep_saved, state->sheep_lost, state->level->sheep_needed};
    char path[4096];
    if (save_recording(record_dir, rec, result, set_name, time(nullptr), path, sizeof path)) {
        printf("Recorded level %d in %s\n", (int)rec->level_number, path);
        fflush(stdout);
    } else {
        fprintf(stderr, "Warning: cannot record level %d in %s: %s.\n", (int)rec->level_number, record_dir,
                strerror(errno));
    }
}

// One attempt at the level of the given number; stores the sheep saved (a
// level left with Esc is judged by those saved so far). Returns 0 when the
// level could not be built.
static int run_attempt(LEVEL *level, int number, int *saved) {
    // The draws made so far are what a replay must skip to deal the same
    // blocks.
    int64_t draws = deal.draws;
    STATE *state = init_state(level, &deal);
    if (!state) return 0;
    RECORDING *rec = nullptr;
    if (record_dir) {
        rec = start_recording(number, draws);
        if (!rec) fprintf(stderr, "Warning: out of memory; level %d is not recorded.\n", number);
    }
    play_attempt(state, buffer, &art, rec, dp);
    *saved = state->sheep_saved;
    if (rec) {
        save_attempt(rec, state);
        free_recording(rec);
    }
    deal = state->deal;
    shut_down_state(state);
    clear_bitmap(screen);
    // The end of a level fades the palette out; bring it back.
    set_palette(game_palette());
    return 1;
}

// Levels 1 to `passed` have been passed and level index + 1 now is: the
// count grows when the level follows on from them, and is remembered when
// keep is set. Returns the new count.
static int32_t note_level_passed(const LEVELSET *set, int index, int32_t passed, int keep) {
    if (index > passed || index + 1 <= passed) return passed;
    passed = index + 1;
    if (keep && !write_progress(PROGRESS_FILE, set_name, set->title, passed, stderr))
        fprintf(stderr, "Warning: cannot write %s: %s.\n", PROGRESS_FILE, strerror(errno));
    return passed;
}

// Level index + 1 was passed with help: the progress record says so, beside
// the count of levels passed.
static void note_help(const LEVELSET *set, int index) {
    if (!write_progress_help(PROGRESS_FILE, set_name, set->title, index + 1, stderr))
        fprintf(stderr, "Warning: cannot write %s: %s.\n", PROGRESS_FILE, strerror(errno));
}

// The message screens and the attempts, level after level from index
// `start`: a level passed leads to the next, one failed is retried. Levels 1
// to `passed` were passed before (in this game or, with keep_progress set,
// in earlier ones).
static int run_levels(LEVELSET *set, int start, int32_t passed, int keep_progress) {
    int index = start;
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
                passed = note_level_passed(set, index, passed, keep_progress);
                if (play_help_asked()) note_help(set, index);
                index++;
            } else {
                retrying = 1;
            }
        }
        if (index >= set->num_levels) return finish_game(set, passed >= set->num_levels);

        compose_level_prompt(retrying, index + 1);
        show_message_screen();
        if (wait_for_enter_or_esc() == KEY_ESC) return from_menu ? BACK_TO_MENU : shut_down(set, 0);

        if (!run_attempt(&set->levels[index], index + 1, &last_saved)) {
            text_mode_off();
            allegro_message("Out of memory!\n");
            return 1;
        }
    }
}

int play_from_menu(LEVELSET *set, const char *name, int start, const char *record) {
    from_menu = 1;
    set_name = name;
    record_dir = record;
    int32_t passed = read_progress(PROGRESS_FILE, name, set->title, stderr);
    return run_levels(set, start, passed, 1);
}

// The game as the menu starts it: the screen, music and keys from the
// player's settings, and no level set until the player picks one. A screen
// the settings ask for and the display refuses gives way to a 640 x 480
// window, so that the settings can still be reached and mended.
static int run_from_menu(int music, int windowed) {
    OPTIONS options;
    read_options(&options);
    int w = options.gfx_w, h = options.gfx_h;
    int driver = GFX_AUTODETECT_WINDOWED;
    int dw, dh;
    if (options.fullscreen && !windowed && get_desktop_resolution(&dw, &dh) == 0 && dw >= MESSAGE_W &&
        dh >= MESSAGE_H) {
        // The picture is drawn at the display's own size, so it fills it.
        driver = GFX_AUTODETECT_FULLSCREEN;
        w = dw;
        h = dh;
    }
    if (set_gfx_mode(driver, w, h, 0, 0) != 0) {
        fprintf(stderr, "Warning: the display refused %dx%d%s; opening a 640x480 window.\n", w, h,
                driver == GFX_AUTODETECT_FULLSCREEN ? " full screen" : "");
        w = 640;
        h = 480;
        if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) != 0) {
            allegro_message("Unable to set graphics mode! Check hurdlemoor.ini.\n");
            return 1;
        }
    }
    if (!start_buffer_and_music(w, h, music && options.music, (float)options.volume / 100.0f)) return 1;
    set_play_help(menu_help);
    int status = run_menu(buffer, &art, dp, &options, "hurdlemoor.ini");
    set_play_help(nullptr);
    if (status != 0) return status;
    al_stop_duh(dp);
    unload_duh(duh);
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    if (menu_ending) allegro_message("%s", ENDING_TEXT);
    return 0;
}

// A message that ends the game: on the message box and, since a player who
// started the game from a terminal looks there, on the standard error stream.
static int refuse(const char *message) {
    fputs(message, stderr);
    allegro_message("%s", message);
    return 1;
}

// The level to start at, from --level's text: a plain number from 1 to the
// set's count. False when it is not one.
static bool parse_level_number(const char *text, int32_t count, int32_t *number) {
    if (!text || !*text) return false;
    int64_t n = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        if (n > count) return false;
    }
    if (n < 1) return false;
    *number = (int32_t)n;
    return true;
}

// The value of a flag that takes one: the next argument, unless that is
// missing or a flag itself.
static const char *flag_value(int argc, char **argv, int *i) {
    if (*i + 1 >= argc || strncmp(argv[*i + 1], "--", 2) == 0) return nullptr;
    return argv[++*i];
}

int hurdlemoor_main(int argc, char **argv) {
    const char *filename = nullptr;
    int music = 1;
    int driver = GFX_AUTODETECT;
    int level_given = 0;  // --level: start at the level named
    const char *level_text = nullptr;
    int resume = 0;        // --continue: start where the player got to
    int record_given = 0;  // --record: keep every attempt's keys
    int menu = 0;          // --menu: the front end, with the player's settings

    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) return 1;
    use_config_file("hurdlemoor.ini", stderr);
    if (install_timer() != 0) return 1;
    if (install_keyboard() != 0) return 1;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            allegro_message("%s", HELP_TEXT);
            return 1;
        } else if (strcmp(arg, "--nomusic") == 0) {
            music = 0;
        } else if (strcmp(arg, "--windowed") == 0) {
            driver = GFX_AUTODETECT_WINDOWED;
        } else if (strcmp(arg, "--level") == 0) {
            level_given = 1;
            level_text = flag_value(argc, argv, &i);
        } else if (strcmp(arg, "--continue") == 0) {
            resume = 1;
        } else if (strcmp(arg, "--menu") == 0) {
            menu = 1;
        } else if (strcmp(arg, "--record") == 0) {
            record_given = 1;
            record_dir = flag_value(argc, argv, &i);
        } else if (!filename) {
            filename = arg;
        } else {
            fprintf(stderr, "Warning: ignoring argument '%s'.\n", arg);
        }
    }
    if (!filename) filename = "levels.hmr";
    set_name = filename;
    if (record_given && !record_dir)
        return refuse("--record needs the name of a folder for the recordings.\n");

    // A file of the wrong shape would only crash later, when drawn.
    char why[512];
    dat = load_game_datafile("hurdlemoor.dat", why, sizeof why);
    if (!dat) {
        if (why[0]) {
            fprintf(stderr, "%s.\n", why);
            allegro_message("Unable to load hurdlemoor.dat!\n%s.\n", why);
        } else {
            allegro_message("Unable to load hurdlemoor.dat!\n");
        }
        return 1;
    }
    art = datafile_artwork(dat);

    set_window_title("Hurdlemoor");
    // The menu chooses the set, the level and the recording itself.
    if (menu) return run_from_menu(music, driver == GFX_AUTODETECT_WINDOWED);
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
    if (!start_buffer_and_music(w, h, music, 1.0f)) return 1;

    LOAD_FAULT fault;
    LEVELSET *set = load_levelset_fault(filename, &fault);
    if (!set) {
        text_mode_off();
        // Where the set went wrong, for whoever is making one.
        print_load_fault(stderr, filename, &fault);
        allegro_message("Error loading levels from %s!\n", filename);
        return 1;
    }

    // Where to start, and how far the player has come before. Progress is
    // read and kept only in games started with --level or --continue, so
    // that a game without them leaves no file but winners.txt behind.
    int start = 0;
    if (level_given) {
        int32_t number;
        if (!parse_level_number(level_text, set->num_levels, &number)) {
            char message[4400];
            int n = set->num_levels;
            if (level_text)
                fail_with(message, sizeof message, "Cannot start at level %.100s: %.4000s has %d level%s.\n",
                          level_text, filename, n, n == 1 ? "" : "s");
            else
                fail_with(message, sizeof message, "--level needs a level number: %.4000s has %d level%s.\n",
                          filename, n, n == 1 ? "" : "s");
            unload_levelset(set);
            text_mode_off();
            return refuse(message);
        }
        start = number - 1;
    }
    int keep_progress = level_given || resume;
    int32_t passed = keep_progress ? read_progress(PROGRESS_FILE, filename, set->title, stderr) : 0;
    if (resume && !level_given) {
        // A completed set is resumed at its last level.
        start = passed < set->num_levels ? passed : set->num_levels - 1;
        if (start < 0) start = 0;
    }
    // The folder is made only once nothing else can stop the game, so that
    // a game refused leaves nothing behind.
    if (record_given && !make_folder(record_dir)) {
        char message[4400];
        fail_with(message, sizeof message, "Cannot make the folder %.4000s for the recordings: %s.\n",
                  record_dir, strerror(errno));
        unload_levelset(set);
        text_mode_off();
        return refuse(message);
    }
    return run_levels(set, start, passed, keep_progress);
}
