// The program shell: start-up and the level sequence; the attempts run in
// play.h's loop.
#pragma once

#include <cstdio>

// Writes winners.txt with the addresses of the ending pictures; does nothing
// when the file cannot be created.
void output_winners_txt(void);

// Takes the settings file at path as Allegro's configuration (its values
// are then read with get_config_*), read whole through durable.h's reader:
// only a regular file of at most 1 MiB is taken. Another (a pipe that
// would block, a device that never ends, a folder) is not handed to
// Allegro: the defaults count instead, and the reason goes to warnings
// ("Warning: ignoring hurdlemoor.ini: not a regular file; using the default
// settings."; nothing when it is null). A missing file is the defaults,
// silently.
void use_config_file(const char *path, FILE *warnings);

// The whole program; what main returns.
int hurdlemoor_main(int argc, char **argv);

// What a game started from the menu returns when the player goes back to
// the menu.
enum { BACK_TO_MENU = -1 };

// A game started from the menu (menu.h) on a set the menu holds, known to
// the progress record by set_name: the designed message screens and
// attempts from level index start, the progress kept as --continue keeps it,
// key scripts kept in record_dir when it is not null. Esc on a message
// screen, or leaving the completion screen, comes back: BACK_TO_MENU. 1 when
// the game cannot go on (out of memory; the message has been shown and the
// screen is in text mode).
struct LEVELSET;
int play_from_menu(LEVELSET *set, const char *set_name, int start, const char *record_dir);

// The help that games started from the menu offer (play.h); null, as in
// the designed game, for none. The program sets it before
// hurdlemoor_main.
struct PLAY_HELP;
void set_menu_help(const PLAY_HELP *help);
