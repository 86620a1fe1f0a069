// The program shell: start-up and the level sequence; the attempts run in
// play.h's loop.
#pragma once

// Writes winners.txt with the addresses of the ending pictures; does nothing
// when the file cannot be created.
void output_winners_txt(void);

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
