// The editor's keys in one table: it drives the key handling, makes the
// panel's hints and the help overlay (F1 or ?), and is what the README's
// and the manual page's key tables are checked against, so none of them can
// drift from what the keys do.
#pragma once

enum KeyAction {
    KA_TOOL_GROUND,
    KA_TOOL_BLOCKS,
    KA_TOOL_TOP,
    KA_TOOL_PEN,
    KA_TOOL_BLOWER,
    KA_TOOL_CURSOR,
    KA_LEFT,
    KA_RIGHT,
    KA_UP,
    KA_DOWN,
    KA_MARK_LEFT,
    KA_MARK_RIGHT,
    KA_MARK_UP,
    KA_MARK_DOWN,
    KA_FILL,
    KA_CLEAR_FILL,
    KA_COPY,
    KA_PASTE,
    KA_APPLY,
    KA_UNAPPLY,
    KA_TURN,
    KA_TURN_BACK,
    KA_BLOWER_DOWN,
    KA_BLOWER_UP,
    KA_SHEEP,
    KA_NEEDED,
    KA_DELAY,
    KA_INTERVAL,
    KA_TITLE,
    KA_SIZE,
    KA_PREVIOUS_LEVEL,
    KA_NEXT_LEVEL,
    KA_ADD_LEVEL,
    KA_DUPLICATE_LEVEL,
    KA_DELETE_LEVEL,
    KA_LEVEL_EARLIER,
    KA_LEVEL_LATER,
    KA_UNDO,
    KA_REDO,
    KA_ZOOM_IN,
    KA_ZOOM_OUT,
    KA_FIT,
    KA_OVERVIEW,
    KA_LOOK_FROM,
    KA_VIEW_LEFT,
    KA_VIEW_RIGHT,
    KA_LOOK_FROM_START,
    KA_TEST_PLAY,
    KA_TEST_FROM_CELL,
    KA_CHECK_PROOFS,
    KA_SOLVE,
    KA_SAVE,
    KA_SAVE_AS,
    KA_OPEN,
    KA_NEW_SET,
    KA_QUIT,
    KA_HELP,
    KA_COUNT
};

// One row of the help: the keys as a person reads them ("Ctrl+Z"), what
// they do, and the few words the panel's hints give them (empty: none).
struct KEY_ROW {
    const char *keys;
    const char *effect;
    const char *hint;
};
extern const KEY_ROW KEY_ROWS[];
extern const int KEY_ROW_COUNT;

// A key with its modifiers (Ctrl and Shift; KEY_MOD_ANY_SHIFT: Shift or
// not) and what it does.
enum { KEY_MOD_NONE = 0, KEY_MOD_CTRL = 1, KEY_MOD_SHIFT = 2, KEY_MOD_ANY_SHIFT = 4 };
struct KEY_BINDING {
    int scancode;
    int mods;
    KeyAction action;
};
extern const KEY_BINDING KEY_BINDINGS[];
extern const int KEY_BINDING_COUNT;

// The action of a key pressed with the given key_shifts flags, or -1.
int key_action(int scancode, int shifts);
