#include "hint.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "alloc.h"
#include "logic.h"
#include "solvejob.h"

namespace {

// How long a search may take, and how long its answer stays on screen.
const double HINT_SECONDS = 30;
const double SHOWN_SECONDS = 12;

SOLVE_JOB *job = nullptr;
STATE *asked_at = nullptr;  // the moment asked about, for its places
double asked_time = 0;
double shown_until = 0;
std::string lines[HINT_LINES];

double now(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A world direction as the player facing `facing` sees it.
const char *relative_way(int world, int facing) {
    static const char *const WAYS[4] = {"ahead", "to your right", "towards you", "to your left"};
    return WAYS[((world - facing) % 4 + 4) % 4];
}

// Cell (x, y) as the player at (px, py) facing `facing` finds it.
std::string relative_cell(int x, int y, int px, int py, int facing) {
    int dx = x - px, dy = y - py;
    // ymove: the y step of direction d is ymove[d], its x step ymove[d + 1]
    int ahead = dx * ymove[facing + 1] + dy * ymove[facing];
    int right = dx * ymove[(facing + 1) % 4 + 1] + dy * ymove[(facing + 1) % 4];
    if (!ahead && !right) return "where you stand";
    std::string s = "the cell ";
    if (ahead) s += std::to_string(ahead > 0 ? ahead : -ahead) + (ahead > 0 ? " ahead" : " behind");
    if (ahead && right) s += ", ";
    if (right) s += std::to_string(right > 0 ? right : -right) + (right > 0 ? " to your right" : " to your left");
    return s;
}

int world_way(const char *word) {
    static const char *const NAMES[4] = {"away", "right", "towards", "left"};
    for (int d = 0; d < 4; d++)
        if (!strncmp(word, NAMES[d], strlen(NAMES[d]))) return d;
    return -1;
}

// The block a plan's comment names, its slope told from the player's view.
std::string relative_block(const std::string &name, int facing) {
    const std::string slope = "a slope down ";
    if (name.rfind(slope, 0) != 0) return name;
    std::string way = name.substr(slope.size());
    if (way.rfind("to the ", 0) == 0) way = way.substr(7);
    int d = world_way(way.c_str());
    return d < 0 ? name : "a slope falling " + std::string(relative_way(d, facing));
}

void end_search(void) {
    if (!job) return;
    stop_solve_job(job);
    SOLVE_RESULT r;
    finish_solve_job(job, &r);
    free_solve_result(&r);
    job = nullptr;
}

void ask(const STATE *state) {
    if (job) return;  // one question at a time
    end_search();
    shut_down_state(asked_at);
    asked_at = copy_state(nullptr, state);
    SOLVE_OPTIONS options;
    options.seconds = HINT_SECONDS;
    options.max_memory = SOLVE_MEMORY_WINDOW;
    // A core is left to the game, so that it never stalls.
    unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores > 1 ? (int)cores - 1 : 1;
    job = asked_at ? start_solve_job_from(asked_at, &options) : nullptr;
    asked_time = now();
    shown_until = 0;
    if (!job) {
        lines[0] = "No hint: out of memory";
        lines[1] = lines[2] = "";
        shown_until = now() + SHOWN_SECONDS;
    }
}

// Text over the frame, scaled up as the pause label is, a line or a few
// a little above the middle.
void draw_lines(BITMAP *frame, const std::string *text, int count) {
    int widest = 0, shown = 0;
    for (int i = 0; i < count; i++) {
        if (text[i].empty()) continue;
        shown++;
        if (text_length(font, text[i].c_str()) > widest) widest = text_length(font, text[i].c_str());
    }
    if (!shown) return;
    int scale = frame->h >= 240 ? frame->h / 240 : 1;
    int lw = widest + 8, line_h = text_height(font) + 2, lh = shown * line_h + 2;
    while (scale > 1 && lw * scale > frame->w) scale--;
    BITMAP *label = hm_alloc_fails() ? nullptr : create_bitmap(lw, lh);
    if (!label) return;
    clear_to_color(label, 0);
    for (int i = 0, y = 2; i < count; i++) {
        if (text[i].empty()) continue;
        textout_centre_ex(label, font, text[i].c_str(), lw / 2, y, 1, 0);
        y += line_h;
    }
    stretch_blit(label, frame, 0, 0, lw, lh, (frame->w - lw * scale) / 2, frame->h / 3 - lh * scale / 2, lw * scale,
                 lh * scale);
    destroy_bitmap(label);
}

void draw(BITMAP *frame) {
    if (job && solve_job_done(job)) {
        SOLVE_RESULT r;
        finish_solve_job(job, &r);
        job = nullptr;
        hint_words(&r, asked_at, lines);
        free_solve_result(&r);
        shown_until = now() + SHOWN_SECONDS;
    }
    if (job) {
        std::string thinking = "Thinking... " + std::to_string((int)(now() - asked_time)) + " s";
        draw_lines(frame, &thinking, 1);
    } else if (now() < shown_until) {
        draw_lines(frame, lines, HINT_LINES);
    }
}

void end(void) {
    end_search();
    shut_down_state(asked_at);
    asked_at = nullptr;
    shown_until = 0;
}

}  // namespace

void hint_words(const SOLVE_RESULT *r, const STATE *state, std::string out[HINT_LINES]) {
    for (int i = 0; i < HINT_LINES; i++) out[i].clear();
    if (r->outcome != SOLVE_FOUND || !r->script) {
        char why[160];
        out[0] = "No hint:";
        out[1] = solve_outcome_text(r, SOLVE_OPTIONS().max_actions, why, sizeof why);
        return;
    }
    // The plan's first action that does something, and the wait before it.
    std::string wait, act;
    for (const char *p = r->script; p; p = strchr(p, '\n'), p = p ? p + 1 : nullptr) {
        int step = 0, n = 0;
        if (strncmp(p, "# ", 2) != 0 || sscanf(p + 2, "%d: %n", &step, &n) != 1 || n == 0) continue;
        const char *end = strchr(p, '\n');
        p += 2;
        std::string text(p + n, end ? (size_t)(end - p - n) : strlen(p + n));
        if (text.rfind("wait ", 0) == 0) {
            if (wait.empty()) wait = text;
            continue;
        }
        act = text;
        break;
    }
    if (act.empty()) {
        out[0] = "Nothing more to do:";
        out[1] = "the sheep find their way now";
        return;
    }
    int line = 0;
    if (!wait.empty()) {
        size_t when = wait.find(", when ");
        out[line++] = "Wait until " + (when == std::string::npos ? std::string("the time comes") : wait.substr(when + 7)) + ",";
    }
    int px = state ? state->player_x : 0, py = state ? state->player_y : 0;
    int facing = state ? state->player_dir % 4 : 0;
    // "walk to (X, Y) and face WAY; dig out|drop|dump BLOCK at|into the water at (X, Y)"
    int x = 0, y = 0;
    char way[16] = "";
    size_t semi = act.find("; ");
    const char *at = strchr(act.c_str(), '(');
    if (semi == std::string::npos || !at || sscanf(at, "(%d, %d) and face %15s", &x, &y, way) != 3 ||
        world_way(way) < 0) {
        out[line] = "Next: " + act;
        return;
    }
    std::string cell = relative_cell(x, y, px, py, facing);
    // The way to face, from the way the player faces now (none: keep it).
    static const char *const FACE[4] = {"", ", face to your right", ", face the way behind you",
                                        ", face to your left"};
    out[line++] = (cell == "where you stand" ? "Stay " + cell : "Go to " + cell) +
                  FACE[((world_way(way) - facing) % 4 + 4) % 4];
    std::string what = act.substr(semi + 2);
    std::string verb = what.substr(0, what.find(' '));
    size_t block_start = verb.size() + 1;
    if (verb == "dig") block_start = what.find(' ', block_start) + 1;  // "dig out"
    size_t block_end = what.find(verb == "dump" ? " into the water" : " at (");
    std::string block = block_end == std::string::npos || block_end < block_start
                            ? std::string("a block")
                            : relative_block(what.substr(block_start, block_end - block_start), facing);
    if (verb == "dig")
        out[line] = "and dig out " + block + " in front";
    else if (verb == "dump")
        out[line] = "and drop " + block + " into the water";
    else
        out[line] = "and drop " + block + " in front";
}

PLAY_HELP hint_help(int key) { return PLAY_HELP{key, ask, draw, end}; }
