// The front end a player starts from the desktop (hurdlemoor --menu): a
// title screen over a view of the moor, the choice of a level by its
// picture, the level sets, and the settings. Games themselves run through
// the game's own message screens and attempts (main.h).
//
// The layout is a function of the screen's size alone, so that whoever
// needs to find a thing on the screen (the tests, say) can ask where it is.
#pragma once

#include <allegro.h>

#include "aldumb.h"
#include "datafile.h"
#include "options.h"

// The title screen's items, top to bottom.
enum MENU_ITEM {
    ITEM_CONTINUE,
    ITEM_NEW_GAME,
    ITEM_CHOOSE_LEVEL,
    ITEM_LEVEL_SETS,
    ITEM_OPTIONS,
    ITEM_QUIT,
    ITEM_COUNT
};

// The rows of the options screen, top to bottom.
enum OPTION_ROW {
    ROW_SIZE,
    ROW_DISPLAY,
    ROW_MUSIC,
    ROW_VOLUME,
    ROW_RECORD,
    ROW_FIRST_KEY,
    ROW_BACK = ROW_FIRST_KEY + CONTROL_COUNT,
    ROW_COUNT
};

struct MENU_RECT {
    int x, y, w, h;
};

// Text is drawn this many times the library's 8-pixel font.
int menu_text_scale(int w, int h);

// Where the title screen's item is.
MENU_RECT menu_item_rect(int item, int w, int h);

// The level choice: pictures in a grid of cols x rows per page, each
// pic_w x pic_h with its label below.
struct LEVEL_GRID {
    int cols, rows;
    int pic_w, pic_h;
};
LEVEL_GRID menu_level_grid(int w, int h);
// Where the picture in the slot (0 is the page's top left, row by row) is.
MENU_RECT menu_level_rect(int slot, int w, int h);

// Where the level sets screen's row of the list's entry `row` on the page is,
// and how many rows a page has.
int menu_set_rows(int w, int h);
MENU_RECT menu_set_rect(int row, int w, int h);

// Where the options screen's row is.
MENU_RECT menu_option_rect(int row, int w, int h);

// Runs the menu until the player quits, drawing in buffer (the screen's
// size) with the pictures of art and keeping the music fed. options are the settings read at the
// start; they are written to ini_path when the player leaves the options
// screen or chooses a level set (the title screen says so, and why, when
// they cannot be). Returns 0, or 1 when a game could not go on (out of memory; the
// message is shown and the screen is in text mode).
int run_menu(BITMAP *buffer, const ARTWORK *art, AL_DUH_PLAYER *dp, OPTIONS *options, const char *ini_path);
