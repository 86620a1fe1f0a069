// The editor's one table of keys: every action has a key, no key does two
// things, and the manual page's key table, the one reference the documents
// point to, says what the table says, row for row.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "keys.h"
#include "support.h"
#include "support_replay.h"

namespace {

// The manual page's KEYS section as (keys, effect) pairs, its escapes read.
std::vector<std::pair<std::string, std::string>> manual_rows() {
    std::string text = read_file_text(source_path("docs/man/hurdlemoor-edit.6"));
    // The search for the next heading starts one character past this one. If KEYS is the last
    // section, end is npos and the substr below simply runs to the end of the page.
    size_t at = text.find(".SH KEYS\n"), end = text.find("\n.SH ", at + 1);
    std::vector<std::pair<std::string, std::string>> rows;
    if (at == std::string::npos) return rows;
    // The cut stops just before the newline ahead of the next heading, so one is put back to end
    // the last row's effect line.
    std::string section = text.substr(at, end - at) + "\n";
    std::string unescaped;
    for (size_t i = 0; i < section.size(); i++) {
        // Only the backslash is dropped and the character after it is kept as it is, so "\-" reads
        // as "-" and a doubled backslash as one.
        if (section[i] == '\\' && i + 1 < section.size()) {
            unescaped += section[++i];
        } else {
            unescaped += section[i];
        }
    }
    // The marker is 7 characters long, so the keys start at p + 7. In ".TP\n.B F1\nHelp.\n" with p
    // at 0, keys_end is 9 and effect_end 15, giving "F1" and "Help.". Only the first line of an
    // effect is read, so one wrapped over two lines would not match the table.
    for (size_t p = unescaped.find(".TP\n.B "); p != std::string::npos;
         p = unescaped.find(".TP\n.B ", p + 1)) {
        size_t keys_end = unescaped.find('\n', p + 7);
        size_t effect_end = unescaped.find('\n', keys_end + 1);
        rows.push_back({unescaped.substr(p + 7, keys_end - p - 7),
                        unescaped.substr(keys_end + 1, effect_end - keys_end - 1)});
    }
    return rows;
}

TEST(EditKeys, TheDocumentsTablesAreTheTable) {
    auto manual = manual_rows();
    // This has to stop the test, since the loop indexes manual by the table's count.
    ASSERT_EQ(manual.size(), (size_t)KEY_ROW_COUNT);
    for (int i = 0; i < KEY_ROW_COUNT; i++) {
        const KEY_ROW &r = KEY_ROWS[i];
        std::string effect = r.effect;
        // The table's effect becomes the manual's sentence: "undo" is compared as "Undo.".
        effect[0] = (char)toupper(effect[0]);
        EXPECT_EQ(manual[i].first, r.keys);
        EXPECT_EQ(manual[i].second, effect + ".");
    }
}

TEST(EditKeys, EveryActionHasAKeyAndNoKeyTwo) {
    // A set, so an action with several keys, as help has with F1 and Shift+slash, counts once.
    std::set<int> bound;
    for (int i = 0; i < KEY_BINDING_COUNT; i++) bound.insert(KEY_BINDINGS[i].action);
    EXPECT_EQ(bound.size(), (size_t)KA_COUNT);
    // Each key with each of Ctrl and Shift held or not: at most one binding
    // answers, and it is the one key_action finds.
    for (int i = 0; i < KEY_BINDING_COUNT; i++) {
        int scancode = KEY_BINDINGS[i].scancode;
        for (int shifts : {0, (int)KB_CTRL_FLAG, (int)KB_SHIFT_FLAG, KB_CTRL_FLAG | KB_SHIFT_FLAG}) {
            bool ctrl = shifts & KB_CTRL_FLAG, shift = shifts & KB_SHIFT_FLAG;
            int answers = 0;
            for (int j = 0; j < KEY_BINDING_COUNT; j++) {
                const KEY_BINDING &b = KEY_BINDINGS[j];
                // Ctrl must match exactly: a binding without it does not answer while Ctrl is
                // held.
                if (b.scancode != scancode || ((b.mods & KEY_MOD_CTRL) != 0) != ctrl) continue;
                // Shift must match too, unless the binding takes either state; such a binding
                // therefore clashes with a shifted one on the same key and Ctrl state.
                if (!(b.mods & KEY_MOD_ANY_SHIFT) && ((b.mods & KEY_MOD_SHIFT) != 0) != shift) continue;
                answers++;
            }
            EXPECT_LE(answers, 1) << "scancode " << scancode << " with shifts " << shifts;
        }
    }
    // An action of -1 means that no binding answers, as for Z without Ctrl.
    const struct {
        int scancode, shifts, action;
    } cases[] = {
        {KEY_Z, KB_CTRL_FLAG, KA_UNDO},
        {KEY_Z, KB_CTRL_FLAG | KB_SHIFT_FLAG, KA_REDO},
        {KEY_Z, 0, -1},
        {KEY_R, 0, KA_TURN},
        {KEY_R, KB_SHIFT_FLAG, KA_TURN_BACK},
        {KEY_R, KB_CTRL_FLAG, KA_SIZE},
        {KEY_DEL, 0, KA_UNAPPLY},
        {KEY_DEL, KB_CTRL_FLAG, KA_DELETE_LEVEL},
        {KEY_SLASH, KB_SHIFT_FLAG, KA_HELP},
        {KEY_SLASH, 0, -1},
        {KEY_F1, 0, KA_HELP},
        {KEY_G, KB_CTRL_FLAG, -1},
        {KEY_S, KB_CTRL_FLAG, KA_SAVE},
        {KEY_S, KB_CTRL_FLAG | KB_SHIFT_FLAG, KA_SAVE_AS},
        {KEY_N, KB_CTRL_FLAG, KA_ADD_LEVEL},
        {KEY_N, KB_CTRL_FLAG | KB_SHIFT_FLAG, KA_NEW_SET},
        {KEY_O, KB_CTRL_FLAG, KA_OPEN},
        {KEY_LEFT, 0, KA_LEFT},
        {KEY_F5, 0, KA_TEST_PLAY},
        {KEY_F5, KB_SHIFT_FLAG, KA_TEST_FROM_CELL},
        {KEY_LEFT, KB_SHIFT_FLAG, KA_MARK_LEFT},
        {KEY_F, 0, KA_FIT},
        {KEY_F, KB_CTRL_FLAG, KA_FILL},
        {KEY_F, KB_CTRL_FLAG | KB_SHIFT_FLAG, KA_CLEAR_FILL},
        {KEY_C, 0, KA_TOOL_CURSOR},
        {KEY_C, KB_CTRL_FLAG, KA_COPY},
    };
    for (const auto &c : cases) EXPECT_EQ(key_action(c.scancode, c.shifts), c.action) << c.scancode;
}

}  // namespace
