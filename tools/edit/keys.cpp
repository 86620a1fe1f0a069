/*
 * Holds the editor's keys twice, as help text for people and as a table that turns a key press
 * into an action, with the lookup that searches the table. key_action reads only KEY_BINDINGS, and
 * nothing here ties the two tables together, so a key that is added, moved or dropped has to be
 * changed in both by hand. The tables are constant and the lookup keeps no state, so the same
 * press gives the same action whatever the editor is doing.
 */
#include "keys.h"

#include <allegro.h>

// Each row holds the keys, what they do, and a short form that is an empty string where the row
// has none. The compiler joins neighbouring string literals, so a long text needs its space at the
// end of each piece, and only the commas part one field from the next: a comma lost between two
// fields would merge them. Some rows tell of things that have no binding below, such as Ctrl+drag,
// Enter in a prompt and the Y / N answers.
const KEY_ROW KEY_ROWS[] = {
    {"G, B, T, P, W, C",
     "tools: ground, blocks, top piece, pen, blower, cursor start; T again steps through the pieces (block, "
     "slopes falling away, right, towards, left)",
     "G B T P W C tools"},
    {"arrows", "move the selected cell", ""},
    {"Shift+arrows, Ctrl+drag",
     "mark a rectangle of cells from the selected cell (a click or an arrow alone drops the mark)", ""},
    {"Ctrl+F, Ctrl+Shift+F",
     "fill the marked rectangle (or the selected cell) with the tool's value: a height typed for ground or "
     "blocks, the piece for the top piece, a pen; clear it of what the tool puts",
     "Ctrl+F fill"},
    {"Ctrl+C, Ctrl+V",
     "copy the marked rectangle (or the selected cell): every grid and the blowers in it; paste it with its "
     "corner at the selected cell, in place of all that was there (the cursor's start stays)",
     "Ctrl+C/V copy/paste"},
    {"Space / Delete, Backspace", "the left / right button on the selected cell", ""},
    {"R, Shift+R",
     "turn clockwise / anticlockwise the blower, slope or cursor start in the selected cell (and the way the "
     "tool's next one faces)",
     "R turn"},
    {"[ and ]", "lower / raise the blower in the selected cell", "[ ] blower height"},
    {"N, K, D, I", "type the number of sheep, sheep needed, initial delay, interval", "N K D I numbers"},
    {"Ctrl+T, Ctrl+R", "type the set's title, the level's size (`12x8`; what fits is kept)",
     "Ctrl+T title  Ctrl+R size"},
    {"Enter, Esc", "in a prompt: accept, cancel", ""},
    {"PgUp, PgDn", "previous, next level", "PgUp/PgDn level"},
    {"Ctrl+N, Ctrl+D, Ctrl+Delete", "add a level after this one, duplicate it, delete it", "Ctrl+N/D/Del"},
    {"Ctrl+PgUp, Ctrl+PgDn", "move the level one place earlier, later", "Ctrl+PgUp/PgDn"},
    {"Ctrl+Z, Ctrl+Y (or Ctrl+Shift+Z)",
     "undo, redo, without limit; the status line says what was undone or redone", "Ctrl+Z/Y undo/redo"},
    {"=, -, F", "zoom in, out, fit the level", ""},
    {"Tab",
     "the whole level at once, its blowers, pens and cursor start marked larger than their cells, the part "
     "the map shows framed; Tab again or a click on a cell goes back to the map",
     "Tab overview"},
    {"V, comma, full stop, Home",
     "look from the selected cell, turn that view, look from the cursor's start again", ""},
    {"F5",
     "test-play the level in the game's own loop and view (the game's keys; Esc comes back); a passed "
     "attempt "
     "can be kept as the level's proof (Y / N)",
     "F5 test-play"},
    {"Shift+F5, Tab",
     "test-play with the cursor starting in the selected cell (a pass there is no proof, as a proof starts "
     "from "
     "the cursor's start); in any test-play, Tab held runs the level four times as fast, the same ticks with "
     "the same keys",
     "Tab fast"},
    {"F6", "check every level's proof now", "F6 check proofs"},
    {"F7",
     "solve the level in the background, its progress in the status line; F7 again or Esc stops; a plan found "
     "can be kept as the level's proof (Y / N)",
     "F7 solve"},
    {"Ctrl+S", "save (a set not yet named asks for a name)", "Ctrl+S save"},
    {"Ctrl+Shift+S, Ctrl+O, Ctrl+Shift+N",
     "save under a new name (the proofs go along to its proofs' folder), open another set, start a new set; "
     "with unsaved changes, opening or starting anew asks first",
     "Ctrl+O open"},
    {"Esc, Ctrl+Q, the window's close button",
     "leave; with unsaved changes it asks first: S saves and leaves, D discards, Esc goes on", ""},
    {"F1, ?", "show every key and mouse action; any key closes it", "F1 all keys"},
};
// Worked out from the array itself, so a row added above is counted without another edit.
const int KEY_ROW_COUNT = (int)(sizeof KEY_ROWS / sizeof KEY_ROWS[0]);

// Each row is a scan code, the modifiers it asks for and the action. Ctrl has to match exactly in
// every row. KEY_MOD_ANY_SHIFT lets a row fit with Shift up or down; without it Shift has to match
// too, which is how F5 and Shift+F5 part. No two rows fit the same press at present, so their
// order does not matter; keep it so when adding one, or the earlier row hides the later. Several
// keys may share an action, as Delete and Backspace do. Esc gives KA_QUIT even where the help
// gives it another meaning, so the caller has to tell those cases apart.
const KEY_BINDING KEY_BINDINGS[] = {
    {KEY_G, KEY_MOD_ANY_SHIFT, KA_TOOL_GROUND},
    {KEY_B, KEY_MOD_ANY_SHIFT, KA_TOOL_BLOCKS},
    {KEY_T, KEY_MOD_ANY_SHIFT, KA_TOOL_TOP},
    {KEY_P, KEY_MOD_ANY_SHIFT, KA_TOOL_PEN},
    {KEY_W, KEY_MOD_ANY_SHIFT, KA_TOOL_BLOWER},
    {KEY_C, KEY_MOD_ANY_SHIFT, KA_TOOL_CURSOR},
    {KEY_LEFT, KEY_MOD_NONE, KA_LEFT},
    {KEY_RIGHT, KEY_MOD_NONE, KA_RIGHT},
    {KEY_UP, KEY_MOD_NONE, KA_UP},
    {KEY_DOWN, KEY_MOD_NONE, KA_DOWN},
    {KEY_LEFT, KEY_MOD_SHIFT, KA_MARK_LEFT},
    {KEY_RIGHT, KEY_MOD_SHIFT, KA_MARK_RIGHT},
    {KEY_UP, KEY_MOD_SHIFT, KA_MARK_UP},
    {KEY_DOWN, KEY_MOD_SHIFT, KA_MARK_DOWN},
    {KEY_F, KEY_MOD_CTRL, KA_FILL},
    {KEY_F, KEY_MOD_CTRL | KEY_MOD_SHIFT, KA_CLEAR_FILL},
    {KEY_C, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_COPY},
    {KEY_V, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_PASTE},
    {KEY_SPACE, KEY_MOD_ANY_SHIFT, KA_APPLY},
    {KEY_DEL, KEY_MOD_ANY_SHIFT, KA_UNAPPLY},
    {KEY_BACKSPACE, KEY_MOD_ANY_SHIFT, KA_UNAPPLY},
    {KEY_R, KEY_MOD_NONE, KA_TURN},
    {KEY_R, KEY_MOD_SHIFT, KA_TURN_BACK},
    {KEY_OPENBRACE, KEY_MOD_ANY_SHIFT, KA_BLOWER_DOWN},
    {KEY_CLOSEBRACE, KEY_MOD_ANY_SHIFT, KA_BLOWER_UP},
    {KEY_N, KEY_MOD_ANY_SHIFT, KA_SHEEP},
    {KEY_K, KEY_MOD_ANY_SHIFT, KA_NEEDED},
    {KEY_D, KEY_MOD_ANY_SHIFT, KA_DELAY},
    {KEY_I, KEY_MOD_ANY_SHIFT, KA_INTERVAL},
    {KEY_T, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_TITLE},
    {KEY_R, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_SIZE},
    {KEY_PGUP, KEY_MOD_ANY_SHIFT, KA_PREVIOUS_LEVEL},
    {KEY_PGDN, KEY_MOD_ANY_SHIFT, KA_NEXT_LEVEL},
    {KEY_N, KEY_MOD_CTRL, KA_ADD_LEVEL},
    {KEY_D, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_DUPLICATE_LEVEL},
    {KEY_DEL, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_DELETE_LEVEL},
    {KEY_PGUP, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_LEVEL_EARLIER},
    {KEY_PGDN, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_LEVEL_LATER},
    {KEY_Z, KEY_MOD_CTRL, KA_UNDO},
    {KEY_Y, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_REDO},
    {KEY_Z, KEY_MOD_CTRL | KEY_MOD_SHIFT, KA_REDO},
    {KEY_EQUALS, KEY_MOD_ANY_SHIFT, KA_ZOOM_IN},
    {KEY_PLUS_PAD, KEY_MOD_ANY_SHIFT, KA_ZOOM_IN},
    {KEY_MINUS, KEY_MOD_ANY_SHIFT, KA_ZOOM_OUT},
    {KEY_MINUS_PAD, KEY_MOD_ANY_SHIFT, KA_ZOOM_OUT},
    {KEY_F, KEY_MOD_ANY_SHIFT, KA_FIT},
    {KEY_TAB, KEY_MOD_ANY_SHIFT, KA_OVERVIEW},
    {KEY_V, KEY_MOD_ANY_SHIFT, KA_LOOK_FROM},
    {KEY_COMMA, KEY_MOD_ANY_SHIFT, KA_VIEW_LEFT},
    {KEY_STOP, KEY_MOD_ANY_SHIFT, KA_VIEW_RIGHT},
    {KEY_HOME, KEY_MOD_ANY_SHIFT, KA_LOOK_FROM_START},
    {KEY_F5, KEY_MOD_NONE, KA_TEST_PLAY},
    {KEY_F5, KEY_MOD_SHIFT, KA_TEST_FROM_CELL},
    {KEY_F6, KEY_MOD_ANY_SHIFT, KA_CHECK_PROOFS},
    {KEY_F7, KEY_MOD_ANY_SHIFT, KA_SOLVE},
    {KEY_S, KEY_MOD_CTRL, KA_SAVE},
    {KEY_S, KEY_MOD_CTRL | KEY_MOD_SHIFT, KA_SAVE_AS},
    {KEY_O, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_OPEN},
    {KEY_N, KEY_MOD_CTRL | KEY_MOD_SHIFT, KA_NEW_SET},
    {KEY_ESC, KEY_MOD_ANY_SHIFT, KA_QUIT},
    {KEY_Q, KEY_MOD_CTRL | KEY_MOD_ANY_SHIFT, KA_QUIT},
    {KEY_F1, KEY_MOD_ANY_SHIFT, KA_HELP},
    // ? is Shift and the slash on most keyboards
    {KEY_SLASH, KEY_MOD_SHIFT, KA_HELP},
};
const int KEY_BINDING_COUNT = (int)(sizeof KEY_BINDINGS / sizeof KEY_BINDINGS[0]);

// Finds the action for a key by trying the bindings in turn. Letters are matched by scan code, so
// capitals make no difference, and of the flags in shifts only Ctrl and Shift are looked at: Caps
// Lock changes nothing.
int key_action(int scancode, int shifts) {
    // Kept as bool so that whatever bit a flag uses becomes plain true or false, which the tests
    // below can compare with the table's own, separate flags.
    bool ctrl = shifts & KB_CTRL_FLAG, shift = shifts & KB_SHIFT_FLAG;
    for (const KEY_BINDING &b : KEY_BINDINGS) {
        if (b.scancode != scancode || ((b.mods & KEY_MOD_CTRL) != 0) != ctrl) continue;
        // For Ctrl+Shift+N, the plain N row falls out above for want of Ctrl, the KA_ADD_LEVEL row
        // falls out here because it does not ask for Shift, and the KA_NEW_SET row fits.
        if (!(b.mods & KEY_MOD_ANY_SHIFT) && ((b.mods & KEY_MOD_SHIFT) != 0) != shift) continue;
        return b.action;
    }
    // No row fits, as for S without Ctrl, the slash without Shift or Ctrl with an arrow. Callers
    // have to expect -1 before using the result as an action.
    return -1;
}
