#include "solve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "logic.h"
#include "replay.h"
#include "sheep.h"

// The player module's height tolerance, for telling what Space will do.
static const float EPS = 0.00001f;
static const float REST_ABOVE_TOP = 1.00001f;
// Once too many sheep are lost, a rollout runs on at most this long after
// the last release only to count the sheep that would still come home,
// which ranks the plans and decides nothing.
static const int64_t ROLL_AFTER_RELEASES = 20000;
// Once every sheep is out, a rollout in which no sheep has come near a cell
// it had not come near before for this long stops undecided: a sheep shut
// in may roll to and fro for ever without ever repeating a moment exactly.
// The search then no longer claims that no plan passes.
static const int64_t STALL_TICKS = 20000;
static const int64_t LOOP_AFTER = 1000;
// Ticks run between two looks at the caller's clock and stop: a tick of a
// crowded level takes a good fraction of a millisecond.
static const int TICKS_PER_LOOK = 16;
// What the allocator keeps beside each block it hands out, and what one
// entry of the states met costs.
static const int64_t CHUNK_BYTES = 16;
static const int64_t SEEN_ENTRY_BYTES = 48;
// Heights the walk and the actions tell apart in a cell.
static const int HEIGHTS = 64;
// A dig takes 65 ticks of Space; a few more mean the dig did not happen.
static const int DIG_TICKS_MAX = 72;
// A fall from the highest column takes well under this.
static const int SETTLE_TICKS_MAX = 400;
// Waits offered from one state: up to the next so many events.
static const int WAIT_EVENTS = 3;
// Events a rollout notes, for its own waits and for those of children that
// inherit it.
static const int EVENTS_KEPT = 16;
// The first pass keeps this many plans a layer; each next pass this many
// times as many, up to the caller's beam.
static const int64_t FIRST_WIDTH = 16;
static const int64_t WIDTH_GROWTH = 4;
// Actions that change nothing the sheep meet (a block out of the way, a dig
// off their paths) only matter for what they let the next ones do: the
// soonest few of each kind stand for the rest.
static const int NEUTRAL_KEPT = 2;

static const int64_t NEVER = INT64_MAX;

enum { ACT_DROP = 1, ACT_DIG, ACT_WAIT };
enum { EVENT_RELEASE = 1, EVENT_SAVE, EVENT_LOSS };

struct KEYS_AT {
    int64_t tick;
    INPUT keys;
};

struct ACTION {
    uint8_t kind;        // ACT_*
    uint8_t block;       // the kind dropped or dug
    uint8_t dir;         // the way the cursor faces
    uint8_t event;       // what a wait waits for (EVENT_*)
    int x, y;            // where the cursor stands
    int fx, fy;          // the cell acted on
    int64_t at;          // tick of the drop or dig, or the end of a wait
    bool into_water;     // the drop went into an empty cell
    bool walked;         // the cursor left the cell it stood on
};

struct EVENT {
    int64_t tick;
    uint8_t kind;
};

struct NODE {
    int32_t parent;  // index into the search's nodes, -1 for the start
    int depth;
    ACTION act;
    std::vector<KEYS_AT> keys;  // the keys of this node's action
    STATE *state;               // null once expanded or dropped
    int64_t t;                  // ticks run
    bool neutral;               // the action changed nothing the sheep meet
    uint64_t hash;              // of the state
    // Where it comes in its layer: its depth, its parent's place in the
    // layer before and its own among its parent's children, in that order
    // of significance.
    uint64_t order;
    int64_t fail;               // tick at which too many sheep are lost if nothing more is done
    int64_t saved_tick;         // tick the needed sheep are saved if nothing more is done, or NEVER
    int32_t saved_at_end;       // sheep saved when the rollout stopped
    // Sheep saved by the end if nothing more is done, past the failure too:
    // how close the plan comes, where every loss fails the level.
    int32_t saved_all;
    EVENT events[EVENTS_KEPT];
    int num_events;
    // Per cell, the last tick of the rollout at which a sheep was near
    // enough to read its column (-1: never). A change to a column after that
    // leaves the rollout as it was.
    std::vector<int64_t> touched;
    int64_t held;  // bytes of the state and touched counted against the budget
    bool open;     // the rollout stopped undecided before the attempt's end
};

// A cell the cursor walks to from the node being expanded. Only the spots
// not yet acted from keep a state; the keys that got there are the chain
// of each spot's last step.
struct SPOT {
    STATE *state;
    int64_t t;
    int32_t from;          // the spot it stepped from, -1 for the node's own
    uint32_t first, count;  // its last step's keys in the worker's steps
    int64_t held;          // bytes of its state counted against the budget
};

struct SEARCH;

// One thread's share of the work.
struct WORKER {
    SEARCH *search = nullptr;
    STATE *scratch = nullptr;  // rollouts run in here
    int64_t ticks = 0;
    int until_look = 0;        // ticks before the next look at the clock
    bool out_of_memory = false;
    std::vector<NODE> children;
    // A child's state not yet among children: freed when an allocation
    // fails on the way.
    STATE *loose = nullptr;
    // The walk of the node being expanded, and per cell and height what
    // it reached and what was done from there.
    std::vector<SPOT> spots;
    std::vector<KEYS_AT> steps;
    std::vector<uint8_t> reached, done;
};

struct SEARCH {
    LEVEL *level;
    const SOLVE_OPTIONS *options;
    std::chrono::steady_clock::time_point deadline;
    bool has_deadline;
    // Every state met in this pass, with the order (see NODE's order) of
    // the node that holds it: of two children of one layer in the same
    // state the first in that order is kept, whichever thread got there
    // first, so that a search finds the same plan every time.
    std::mutex seen_lock;
    std::unordered_map<uint64_t, uint64_t> seen;
    std::atomic<int> give_up;  // SOLVE_TIME, SOLVE_STOPPED or SOLVE_MEMORY once raised
    int64_t budget;            // bytes it may keep; 0: no budget
    std::atomic<int64_t> held{0};  // bytes it keeps now
    int64_t state_base = 0;        // a state's bytes but for its sheep (state_cost)
    bool last_layer = false;   // the layer being made is the last one allowed
    bool few_neutral = false;  // keep only the soonest few neutral actions
    // Some plans were left out of the pass under way (written by every
    // thread only ever to true).
    std::atomic<bool> narrowed{false};
    bool cut_width = false;  // some of them for the width of a layer
};

// The first reason to give up stays.
static void raise_give_up(SEARCH *search, int outcome) {
    int none = 0;
    search->give_up.compare_exchange_strong(none, outcome);
}

static bool out_of_time(SEARCH *search) {
    if (search->give_up) return true;
    if (search->options->stop && search->options->stop->load()) {
        raise_give_up(search, SOLVE_STOPPED);
        return true;
    }
    if (search->has_deadline && std::chrono::steady_clock::now() >= search->deadline) {
        raise_give_up(search, SOLVE_TIME);
        return true;
    }
    return false;
}

// For a run of ticks: true once the search is to give up, the clock and
// the stop looked at every few ticks.
static bool halted(WORKER *w) {
    if (--w->until_look > 0) return w->search->give_up.load(std::memory_order_relaxed) != 0;
    w->until_look = TICKS_PER_LOOK;
    return out_of_time(w->search);
}

// Counts bytes the search now keeps; false, and the search gives up, when
// that goes over its budget.
static bool charge(SEARCH *search, int64_t bytes) {
    int64_t now = search->held.fetch_add(bytes) + bytes;
    if (search->budget > 0 && now > search->budget) {
        raise_give_up(search, SOLVE_MEMORY);
        return false;
    }
    return true;
}

static void refund(SEARCH *search, int64_t bytes) { search->held.fetch_sub(bytes); }

static const int64_t SHEEP_BYTES = (int64_t)sizeof(SHEEP) + CHUNK_BYTES;

static int64_t sheep_count(const STATE *s) {
    int64_t n = 0;
    for (const SHEEP *sh = s->sheep; sh; sh = sh->next) n++;
    for (const SHEEP *sh = s->spare_sheep; sh; sh = sh->next) n++;
    return n;
}

// What a state holds in memory, every block and sheep a block of the
// allocator's own.
static int64_t state_bytes(const STATE *s) {
    int64_t cells = (int64_t)s->w * s->h;
    int64_t n = (int64_t)sizeof(STATE) + CHUNK_BYTES;
    // The grids of columns and of blowers, and the bits of the unsettled.
    n += 2 * (cells * (int64_t)sizeof(void *) + (int64_t)s->h * ((int64_t)sizeof(void *) + CHUNK_BYTES));
    n += (cells + 63) / 64 * 8 + CHUNK_BYTES;
    n += (int64_t)s->level->num_blowers * ((int64_t)sizeof(BLOWER_LIST) + CHUNK_BYTES);
    int64_t blocks = 0;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            for (const BLOCK *b = s->columns[y][x]; b; b = b->next) blocks++;
    for (const BLOCK *b = s->spare_blocks; b; b = b->next) blocks++;
    return n + blocks * ((int64_t)sizeof(BLOCK) + CHUNK_BYTES) + sheep_count(s) * SHEEP_BYTES;
}

// A state of the search, counted quickly: its columns are the start's give
// or take the blocks a plan drops, its sheep its own.
static int64_t state_cost(const SEARCH *search, const STATE *s);

static int64_t touched_bytes(const LEVEL *level) { return (int64_t)level->w * level->h * (int64_t)sizeof(int64_t); }

// What a node's record keeps until the end of the pass, its state apart:
// the record, its keys and its place in the lists of a layer.
static int64_t record_bytes(const NODE &n) {
    return (int64_t)sizeof(NODE) + (int64_t)n.keys.capacity() * (int64_t)sizeof(KEYS_AT) + (int64_t)sizeof(int32_t) * 3;
}

// Frees a node's state and what only its expansion needs.
static void drop_state(SEARCH *search, NODE &n) {
    if (n.state) shut_down_state(n.state);
    n.state = nullptr;
    std::vector<int64_t>().swap(n.touched);
    refund(search, n.held);
    n.held = 0;
}

static int64_t state_cost(const SEARCH *search, const STATE *s) {
    return search->state_base + sheep_count(s) * SHEEP_BYTES;
}

static bool same_keys(INPUT a, INPUT b) {
    return a.left == b.left && a.right == b.right && a.forward == b.forward && a.backward == b.backward &&
           a.action == b.action && a.up == b.up && a.down == b.down;
}

// One tick with keys held, noted in keys when they change.
static int run_tick(STATE *s, int64_t *t, INPUT in, std::vector<KEYS_AT> *keys, WORKER *w) {
    if (keys && (keys->empty() || !same_keys(keys->back().keys, in))) keys->push_back(KEYS_AT{*t + 1, in});
    (*t)++;
    w->ticks++;
    return update_logic(s, in);
}

static bool standing(const STATE *s) {
    if (s->move_step) return false;
    const BLOCK *top = s->columns[s->player_y][s->player_x];
    float rest = top ? std::ceil(top->z) + REST_ABOVE_TOP : EPS;
    return (float)s->player_z + s->fall_offset < rest;
}

static uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0x100000001b3ULL;
}

static uint64_t bits(float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

// Everything in a state that the rest of the attempt depends on; what only
// the picture reads (bob, view angles, tick counter) is left out.
static uint64_t state_hash(const STATE *s) {
    uint64_t h = 1469598103934665603ULL;
    h = mix(h, (uint64_t)s->player_x | (uint64_t)s->player_y << 16 | (uint64_t)(uint32_t)s->player_z << 32);
    h = mix(h, (uint64_t)s->player_dir | (uint64_t)s->move_step << 8 | (uint64_t)s->action_timer << 16 |
                   (uint64_t)s->turn_delay << 24 | (uint64_t)s->move_dir << 32);
    h = mix(h, bits(s->fall_offset) | bits(s->fall_speed) << 32);
    h = mix(h, (uint64_t)(uint32_t)s->sheep_left | (uint64_t)(uint32_t)s->release_timer << 32);
    h = mix(h, (uint64_t)(uint32_t)s->sheep_saved | (uint64_t)(uint32_t)s->sheep_lost << 32);
    h = mix(h, (uint64_t)(uint32_t)s->next_blower | (uint64_t)s->end_timer << 32);
    h = mix(h, (uint64_t)s->deal.draws);
    for (int y = 0; y < s->level->h; y++)
        for (int x = 0; x < s->level->w; x++) {
            h = mix(h, (uint64_t)(x | y << 8));
            for (const BLOCK *b = s->columns[y][x]; b; b = b->next)
                h = mix(h, (uint64_t)b->kind | bits(b->z) << 8 | (uint64_t)bits(b->vz) << 40);
        }
    for (const SHEEP *sh = s->sheep; sh; sh = sh->next) {
        h = mix(h, bits(sh->x) | bits(sh->y) << 32);
        h = mix(h, bits(sh->z) | bits(sh->vx) << 32);
        h = mix(h, bits(sh->vy) | bits(sh->vz) << 32);
    }
    return h;
}

// What can still change once every sheep is out and nothing is pressed:
// the sheep, the cursor's fall, the counters, and the columns by their
// version, which moves with every change to them. The same value twice in
// one run of ticks is the same moment again.
static uint64_t motion_hash(const STATE *s) {
    uint64_t h = 1469598103934665603ULL;
    h = mix(h, (uint64_t)s->player_x | (uint64_t)s->player_y << 16 | (uint64_t)(uint32_t)s->player_z << 32);
    h = mix(h, (uint64_t)s->move_step | (uint64_t)s->action_timer << 8 | (uint64_t)s->end_timer << 16);
    h = mix(h, bits(s->fall_offset) | bits(s->fall_speed) << 32);
    h = mix(h, (uint64_t)(uint32_t)s->sheep_saved | (uint64_t)(uint32_t)s->sheep_lost << 32);
    h = mix(h, s->columns_version);
    for (const SHEEP *sh = s->sheep; sh; sh = sh->next) {
        h = mix(h, bits(sh->x) | bits(sh->y) << 32);
        h = mix(h, bits(sh->z) | bits(sh->vx) << 32);
        h = mix(h, bits(sh->vy) | bits(sh->vz) << 32);
    }
    return h;
}

static bool allowed_loss_exceeded(const STATE *s) {
    return s->sheep_lost > s->level->num_sheep - s->level->sheep_needed;
}

// Runs on from node's state with no keys held and notes what happens: when
// the needed sheep are saved, when too many are lost, and the next events
// worth waiting for; until one of those or the end of the attempt, however
// long, as far as a plan can be confirmed. False when memory runs out; when
// the search gives up meanwhile, what it noted is unfinished.
static bool rollout(NODE *node, WORKER *w) {
    node->fail = NEVER;
    node->saved_tick = NEVER;
    node->num_events = 0;
    node->saved_at_end = node->saved_all = node->state->sheep_saved;
    node->open = false;
    const STATE *from = node->state;
    const LEVEL *lv = from->level;
    const int gw = lv->w, gh = lv->h;
    node->touched.assign((size_t)gw * gh, -1);
    if (from->sheep_saved >= lv->sheep_needed) {
        node->saved_tick = node->t;
        return true;
    }
    if (allowed_loss_exceeded(from)) {
        node->fail = node->t;
        return true;
    }
    STATE *s = copy_state(w->scratch, from);
    if (!s) return false;
    w->scratch = s;
    int64_t releases_end = node->t + std::max(0, s->release_timer) +
                           (int64_t)std::max(0, s->sheep_left - 1) * std::max(1, lv->sheep_interval);
    const int64_t cap = SOLVE_CONFIRM_TICKS;
    int64_t t = node->t;
    // A sheep shut in goes on for ever: once every sheep is out, a moment
    // met again (Brent's way: a mark moved on at every power of two) is
    // the loop the rest of the attempt runs round, and every cell touched
    // since the mark is touched for good.
    uint64_t mark = 0;
    int64_t mark_t = -1, power = 1, since_mark = 0;
    int64_t last_new = t;  // when a sheep, all out, last came near a cell for the first time
    INPUT none{};
    while (t < cap && !halted(w)) {
        int left = s->sheep_left, saved = s->sheep_saved, lost = s->sheep_lost;
        int ended = run_tick(s, &t, none, nullptr, w);
        uint8_t kind = s->sheep_left != left ? EVENT_RELEASE
                       : s->sheep_saved != saved ? EVENT_SAVE
                       : s->sheep_lost != lost   ? EVENT_LOSS
                                                 : 0;
        if (kind && node->num_events < EVENTS_KEPT) node->events[node->num_events++] = EVENT{t, kind};
        // A sheep's terrain test reads the columns around the cell its
        // motion takes it into: the one it now stands in, and next tick the
        // one its speed carries it to. A sheep just released read those
        // around its blower's cell.
        const bool all_out = s->sheep_left == 0;
        auto touch = [&](float fx, float fy, int64_t when) {
            int cx = (int)std::floor(fx), cy = (int)std::floor(fy);
            for (int y = std::max(0, cy - 1); y <= std::min(gh - 1, cy + 1); y++)
                for (int x = std::max(0, cx - 1); x <= std::min(gw - 1, cx + 1); x++) {
                    int64_t &last = node->touched[(size_t)y * gw + x];
                    if (all_out && last < 0) last_new = t;
                    last = std::max(last, when);
                }
        };
        for (const SHEEP *sh = s->sheep; sh; sh = sh->next) {
            touch(sh->x, sh->y, t);
            touch(sh->x + sh->vx, sh->y + sh->vy, t + 1);
        }
        if (kind == EVENT_RELEASE) {
            const BLOWER &b = lv->blowers[(s->next_blower + lv->num_blowers - 1) % lv->num_blowers];
            touch(b.x + 0.5f, b.y + 0.5f, t);
        }
        node->saved_at_end = s->sheep_saved;
        if (s->sheep_saved >= lv->sheep_needed) {
            node->saved_tick = t;
            return true;
        }
        // A loop comes back only to cells it has been near: looking for one
        // waits until a while has passed with no new cell.
        if (all_out && t - last_new >= LOOP_AFTER && !allowed_loss_exceeded(s) && !ended) {
            uint64_t h = motion_hash(s);
            if (mark_t >= 0 && h == mark) {
                for (int64_t &when : node->touched)
                    if (when >= mark_t) when = NEVER;
                break;
            }
            if (mark_t < 0 || ++since_mark == power) {
                mark = h;
                mark_t = t;
                power *= 2;
                since_mark = 0;
            }
            if (t - std::max(last_new, releases_end) >= STALL_TICKS) {
                node->open = true;
                break;
            }
        }
        if (allowed_loss_exceeded(s) || ended) {
            node->fail = t;
            // The rest only tells how many more would come home.
            int64_t counted = std::min(cap, releases_end + ROLL_AFTER_RELEASES);
            while (!ended && t < counted && !halted(w)) ended = run_tick(s, &t, none, nullptr, w);
            node->saved_all = s->sheep_saved;
            return true;
        }
    }
    node->saved_all = s->sheep_saved;
    return true;
}

// Takes a child in: drops it when its state was met before or it cannot
// pass any more, rolls it out otherwise. The child's state is freed when
// it is dropped.
static void offer_child(SEARCH *search, WORKER *w, NODE &child, const NODE *same_as) {
    // What a state and its rollout's record of the cells keep, while the
    // node has them, and the node's own record until the pass ends.
    child.held = state_cost(search, child.state) + touched_bytes(child.state->level);
    auto let_go = [&] {
        shut_down_state(child.state);
        child.state = nullptr;
        w->loose = nullptr;
    };
    child.hash = state_hash(child.state);
    {
        std::lock_guard<std::mutex> guard(search->seen_lock);
        auto met = search->seen.emplace(child.hash, child.order);
        if (!met.second) {
            if (met.first->second <= child.order) {
                let_go();
                return;
            }
            met.first->second = child.order;  // the other one gives way when the layer is gathered
        } else if (!charge(search, SEEN_ENTRY_BYTES)) {
            let_go();
            return;
        }
    }
    if (!charge(search, child.held + record_bytes(child))) {
        refund(search, child.held + record_bytes(child));
        let_go();
        return;
    }
    auto give_back = [&] {
        refund(search, child.held + record_bytes(child));
        let_go();
    };
    if (same_as) {
        // Nothing a sheep reads has changed: its rollout is the parent's.
        child.fail = same_as->fail;
        child.saved_tick = same_as->saved_tick;
        child.saved_at_end = same_as->saved_at_end;
        child.saved_all = same_as->saved_all;
        child.open = same_as->open;
        child.num_events = 0;
        for (int i = 0; i < same_as->num_events; i++)
            if (same_as->events[i].tick > child.t) child.events[child.num_events++] = same_as->events[i];
        child.touched = same_as->touched;
    } else if (!rollout(&child, w)) {
        w->out_of_memory = true;
        give_back();
        return;
    }
    if (search->give_up || (child.saved_tick == NEVER && child.fail <= child.t)) {
        give_back();
        return;
    }
    if (child.open) search->narrowed = true;  // it might pass later with nothing more done
    w->children.push_back(std::move(child));
    w->loose = nullptr;
}

// The key that steps towards d from facing dir: forward, backward, or a
// turn and forward in the same tick (the turn comes first in the tick).
static INPUT step_keys(int dir, int d) {
    INPUT in{};
    if (d == dir) in.forward = 1;
    else if (d == (dir ^ 2)) in.backward = 1;
    else if (d == ((dir + 1) & 3)) in.right = in.forward = 1;
    else in.left = in.forward = 1;
    return in;
}

// The keys held since the node's state up to the spot: each spot's last
// step after those of the spot it came from.
static void spot_keys(const WORKER *w, int32_t spot, std::vector<KEYS_AT> *keys) {
    keys->clear();
    std::vector<int32_t> chain;
    for (int32_t i = spot; i >= 0; i = w->spots[(size_t)i].from) chain.push_back(i);
    for (size_t k = chain.size(); k-- > 0;) {
        const SPOT &p = w->spots[(size_t)chain[k]];
        keys->insert(keys->end(), w->steps.begin() + p.first, w->steps.begin() + p.first + p.count);
    }
}

// The last keys held on the way to a spot, if any.
static const KEYS_AT *last_keys(const WORKER *w, int32_t spot) {
    for (int32_t i = spot; i >= 0; i = w->spots[(size_t)i].from) {
        const SPOT &p = w->spots[(size_t)i];
        if (p.count) return &w->steps[p.first + p.count - 1];
    }
    return nullptr;
}

static void free_spot(SEARCH *search, SPOT &spot) {
    if (!spot.state) return;
    shut_down_state(spot.state);
    spot.state = nullptr;
    refund(search, spot.held);
}

// Walks one step towards d from spot i and lets the cursor come to rest;
// the spot reached is added when the cursor was not there before, at that
// height, and it all happens before the node's failure. False when memory
// runs out.
static bool step_from(SEARCH *search, const NODE &node, WORKER *w, int32_t i, int d) {
    const LEVEL *lv = node.state->level;
    STATE *s = copy_state(nullptr, w->spots[(size_t)i].state);
    if (!s) return false;
    int64_t t = w->spots[(size_t)i].t;
    // The keys are noted only when they change from the last ones held.
    std::vector<KEYS_AT> step;
    const KEYS_AT *last = last_keys(w, i);
    if (last) step.push_back(*last);
    size_t noted = step.size();
    int ended = run_tick(s, &t, step_keys(s->player_dir, d), &step, w);
    bool ok = s->move_step != 0 && !ended;
    INPUT none{};
    for (int k = 0; ok && k < SETTLE_TICKS_MAX && !standing(s) && !halted(w); k++)
        ok = !run_tick(s, &t, none, &step, w) && t <= node.fail;
    // One tick without keys lets the next press of Space or a turn take
    // effect at once.
    ok = ok && standing(s) && !run_tick(s, &t, none, &step, w) && t <= node.fail;
    size_t cell = ok ? ((size_t)s->player_y * lv->w + s->player_x) * HEIGHTS +
                           (size_t)std::clamp(s->player_z, 0, HEIGHTS - 1)
                     : 0;
    if (!ok || w->reached[cell]) {
        shut_down_state(s);
        return true;
    }
    w->reached[cell] = 1;
    SPOT to{s, t, i, (uint32_t)w->steps.size(), (uint32_t)(step.size() - noted), state_cost(search, s)};
    if (!charge(search, to.held)) {
        refund(search, to.held);
        shut_down_state(s);
        return true;
    }
    w->loose = s;
    w->spots.push_back(to);
    w->loose = nullptr;
    w->steps.insert(w->steps.end(), step.begin() + (ptrdiff_t)noted, step.end());
    return true;
}

// What Space does facing (fx, fy) from height z: ACT_DROP, ACT_DIG or 0,
// as the player module decides it.
static int space_does(const STATE *s, int fx, int fy, int z) {
    const BLOCK *top = s->columns[fy][fx];
    if (!top) return z == 0 ? ACT_DROP : 0;
    if (top->kind <= 3 && top->z >= (float)z - 1 - EPS && top->z <= (float)z - 1 + EPS) return ACT_DROP;
    const BLOCK *n = top;
    while (n && !(n->z < (float)z + EPS)) n = n->next;
    if (!n || n->z < (float)z - EPS || n->kind == KIND_GROUND) return 0;
    return ACT_DIG;
}

static int column_size(const BLOCK *b) {
    int n = 0;
    for (; b; b = b->next) n++;
    return n;
}

// A child of parent on a copy of from, at tick t; false when memory ran out.
static bool start_child(const STATE *from, int64_t t, const NODE &parent, int32_t parent_index, WORKER *w,
                        NODE *c) {
    STATE *s = copy_state(nullptr, from);
    if (!s) {
        w->out_of_memory = true;
        return false;
    }
    w->loose = s;
    *c = NODE{};
    c->parent = parent_index;
    c->depth = parent.depth + 1;
    c->t = t;
    c->state = s;
    return true;
}

// Faces f from spot i and drops or digs there; the child, or false when
// the action does not happen as planned.
static bool act_from(WORKER *w, int32_t i, int f, int what, const NODE &parent, int32_t parent_index,
                     NODE *child) {
    const SPOT &spot = w->spots[(size_t)i];
    NODE c;
    if (!start_child(spot.state, spot.t, parent, parent_index, w, &c)) return false;
    STATE *s = c.state;
    spot_keys(w, i, &c.keys);
    int dir = s->player_dir;
    int fx = s->player_x + ymove[f + 1], fy = s->player_y + ymove[f];
    const BLOCK *before = s->columns[fy][fx];
    c.act = ACTION{(uint8_t)what, before ? before->kind : (uint8_t)0, (uint8_t)f, 0, s->player_x, s->player_y,
                   fx, fy, 0, before == nullptr,
                   s->player_x != parent.state->player_x || s->player_y != parent.state->player_y};
    if (what == ACT_DROP) c.act.block = s->pipeline[0];
    INPUT press{};
    press.action = 1;
    INPUT none{};
    bool ended = false;
    if (f == (dir ^ 2)) {
        INPUT turn{};
        turn.right = 1;
        ended = run_tick(s, &c.t, turn, &c.keys, w) || run_tick(s, &c.t, none, &c.keys, w);
    }
    if (f == ((dir + 1) & 3) || f == (dir ^ 2)) press.right = 1;
    if (f == ((dir + 3) & 3)) press.left = 1;
    bool done = false;
    if (!ended && what == ACT_DROP) {
        int64_t draws = s->deal.draws;
        ended = run_tick(s, &c.t, press, &c.keys, w);
        done = s->deal.draws != draws;
        c.act.at = c.t;
    } else if (!ended) {
        int size = column_size(s->columns[fy][fx]);
        for (int k = 0; k < DIG_TICKS_MAX && !ended && !done && !halted(w); k++) {
            ended = run_tick(s, &c.t, press, &c.keys, w);
            press.left = press.right = 0;
            done = column_size(s->columns[fy][fx]) < size;
        }
        c.act.at = c.t;
    }
    if (done && !ended) ended = run_tick(s, &c.t, none, &c.keys, w);
    if (!done || ended || c.act.at > parent.fail || s->player_dir != f || !standing(s)) {
        shut_down_state(s);
        w->loose = nullptr;
        return false;
    }
    *child = std::move(c);
    return true;
}

static bool wait_for(const NODE &parent, int32_t parent_index, EVENT e, WORKER *w, NODE *child) {
    NODE c;
    if (!start_child(parent.state, parent.t, parent, parent_index, w, &c)) return false;
    STATE *s = c.state;
    c.act = ACTION{ACT_WAIT, 0, s->player_dir, e.kind, s->player_x, s->player_y, 0, 0, e.tick, false, false};
    INPUT none{};
    while (c.t < e.tick)
        if (halted(w) || run_tick(s, &c.t, none, &c.keys, w)) {
            shut_down_state(s);
            w->loose = nullptr;
            return false;
        }
    *child = std::move(c);
    return true;
}

// Lets go of what an expansion holds; also when an allocation failed
// half-way through it.
static void end_expansion(SEARCH *search, WORKER *w) {
    for (SPOT &spot : w->spots) free_spot(search, spot);
    w->spots.clear();
    w->steps.clear();
    if (w->loose) shut_down_state(w->loose);
    w->loose = nullptr;
}

// All children of one node: every drop and dig the cursor can walk to, and
// the waits. The cells are walked to soonest first, and each spot is acted
// from as soon as the spots next to it are found, so that only the spots
// still to be acted from keep a state.
static void expand(SEARCH *search, std::vector<NODE> &nodes, int32_t index, uint64_t order, WORKER *w) {
    const NODE &node = nodes[index];
    const LEVEL *lv = node.state->level;
    size_t cells = (size_t)lv->w * lv->h;
    w->reached.assign(cells * HEIGHTS, 0);
    // The soonest spot from which each (cell, action, height) is done.
    w->done.assign(cells * 2 * HEIGHTS, 0);
    w->spots.clear();
    w->steps.clear();
    STATE *start = copy_state(nullptr, node.state);
    if (!start) {
        w->out_of_memory = true;
        return;
    }
    SPOT first{start, node.t, -1, 0, 0, state_cost(search, start)};
    if (!charge(search, first.held)) {
        refund(search, first.held);
        shut_down_state(start);
        return;
    }
    w->reached[((size_t)start->player_y * lv->w + start->player_x) * HEIGHTS +
               (size_t)std::clamp(start->player_z, 0, HEIGHTS - 1)] = 1;
    w->spots.push_back(first);
    int neutral_kept[2] = {0, 0};
    for (size_t i = 0; i < w->spots.size() && !out_of_time(search); i++) {
        for (int d = 0; d < 4 && !search->give_up; d++)
            if (!step_from(search, node, w, (int32_t)i, d)) {
                w->out_of_memory = true;
                end_expansion(search, w);
                return;
            }
        for (int f = 0; f < 4 && !out_of_time(search); f++) {
            const STATE *s = w->spots[i].state;
            int fx = s->player_x + ymove[f + 1], fy = s->player_y + ymove[f];
            if (fx < 0 || fy < 0 || fx >= lv->w || fy >= lv->h) continue;
            int what = space_does(s, fx, fy, s->player_z);
            if (!what) continue;
            size_t key = (((size_t)fy * lv->w + fx) * 2 + (what == ACT_DIG)) * HEIGHTS +
                         (size_t)std::clamp(s->player_z, 0, HEIGHTS - 1);
            if (w->done[key]) continue;
            NODE child;
            if (!act_from(w, (int32_t)i, f, what, node, index, &child)) continue;
            w->done[key] = 1;
            bool neutral = node.touched[(size_t)fy * lv->w + fx] < child.act.at && node.num_events < EVENTS_KEPT;
            if (neutral) {
                // Its rollout is the parent's, which saves too few: only
                // an action after it can make a difference.
                int &kept = neutral_kept[what == ACT_DIG];
                if (search->last_layer || (search->few_neutral && kept >= NEUTRAL_KEPT)) {
                    if (!search->last_layer) search->narrowed = true;
                    shut_down_state(child.state);
                    w->loose = nullptr;
                    continue;
                }
                kept++;
            }
            child.neutral = neutral;
            child.order = order++;
            offer_child(search, w, child, neutral ? &node : nullptr);
        }
        free_spot(search, w->spots[i]);
    }
    end_expansion(search, w);
    // A wait changes nothing the sheep meet either.
    for (int i = 0; i < node.num_events && i < WAIT_EVENTS && !search->last_layer; i++) {
        if (node.events[i].tick > node.fail || out_of_time(search)) break;
        NODE child;
        if (wait_for(node, index, node.events[i], w, &child)) {
            child.neutral = true;
            child.order = order++;
            offer_child(search, w, child, &node);
        }
    }
}

static const char *const DIR_NAMES[4] = {"away", "right", "towards", "left"};

static const char *block_name(int kind) {
    switch (kind) {
    case KIND_BLOCK: return "a plain block";
    case KIND_GROUND: return "a ground block";
    case KIND_SLOPE_AWAY: return "a slope down away";
    case KIND_SLOPE_RIGHT: return "a slope down to the right";
    case KIND_SLOPE_TOWARDS: return "a slope down towards";
    case KIND_SLOPE_LEFT: return "a slope down to the left";
    default: return "a block";
    }
}

static void appendf(std::string *out, const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    *out += line;
}

static void describe(std::string *out, int step, const ACTION &a) {
    appendf(out, "# %d: ", step);
    if (a.kind == ACT_WAIT) {
        const char *what = a.event == EVENT_RELEASE ? "a sheep is released"
                           : a.event == EVENT_SAVE  ? "a sheep is saved"
                                                    : "a sheep is lost";
        appendf(out, "wait until tick %" PRId64 ", when %s\n", a.at, what);
        return;
    }
    appendf(out, "%s (%d, %d) and face %s; ", a.walked ? "walk to" : "stay at", a.x, a.y, DIR_NAMES[a.dir]);
    if (a.kind == ACT_DIG)
        appendf(out, "dig out %s at (%d, %d)\n", block_name(a.block), a.fx, a.fy);
    else if (a.block > 3 && a.into_water)
        appendf(out, "dump %s into the water at (%d, %d)\n", block_name(a.block), a.fx, a.fy);
    else
        appendf(out, "drop %s at (%d, %d)\n", block_name(a.block), a.fx, a.fy);
}

static void key_line(std::string *out, int64_t tick, INPUT in) {
    char letters[8];
    int n = 0;
    if (in.left) letters[n++] = 'L';
    if (in.right) letters[n++] = 'R';
    if (in.forward) letters[n++] = 'A';
    if (in.backward) letters[n++] = 'Z';
    if (in.action) letters[n++] = 'S';
    if (in.up) letters[n++] = 'U';
    if (in.down) letters[n++] = 'D';
    if (!n) letters[n++] = '-';
    letters[n] = 0;
    appendf(out, "%" PRId64 " %s\n", tick, letters);
}

static std::string plan_script(const std::vector<NODE> &nodes, int32_t last) {
    std::vector<int32_t> path;
    for (int32_t i = last; i >= 0 && nodes[i].parent >= 0; i = nodes[i].parent) path.push_back(i);
    std::reverse(path.begin(), path.end());
    std::string out;
    appendf(&out, "# A plan of %d action%s found by the solver; the needed sheep are saved by tick %" PRId64 ".\n",
            (int)path.size(), path.size() == 1 ? "" : "s", nodes[last].saved_tick);
    INPUT held{};
    bool any = false;
    int step = 1;
    for (int32_t i : path) {
        describe(&out, step++, nodes[i].act);
        for (const KEYS_AT &k : nodes[i].keys) {
            if (any && same_keys(k.keys, held)) continue;
            if (!any && same_keys(k.keys, INPUT{})) continue;
            key_line(&out, k.tick, k.keys);
            held = k.keys;
            any = true;
        }
    }
    return out;
}

int solve_confirm(LEVEL *level, const DEAL *deal, const char *script, int64_t max_ticks, ATTEMPT_RESULT *result,
                  int64_t *ticks) {
    KEY_SCRIPT keys{nullptr, 0};
    char why[256];
    if (!parse_key_script(script, strlen(script), &keys, why, sizeof why)) return 0;
    int ok = replay_level_watched(level, &keys, deal, max_ticks, nullptr, nullptr, result, ticks);
    free_key_script(&keys);
    return ok;
}

void free_solve_result(SOLVE_RESULT *result) {
    if (!result) return;
    free(result->script);
    result->script = nullptr;
}

static void free_states(SEARCH *search, std::vector<NODE> &nodes) {
    for (NODE &n : nodes) drop_state(search, n);
}

// Replays script from a copy of start as the simulator replays from tick 0:
// the script's tick 1 is the first tick after start.
int solve_confirm_state(const STATE *start, const char *script, int64_t max_ticks, ATTEMPT_RESULT *result,
                        int64_t *ticks) {
    KEY_SCRIPT keys{nullptr, 0};
    char why[256];
    if (!parse_key_script(script, strlen(script), &keys, why, sizeof why)) return 0;
    STATE *state = copy_state(nullptr, start);
    if (!state) {
        free_key_script(&keys);
        return 0;
    }
    INPUT held{};
    int64_t next_step = 0, run = 0;
    while (run < max_ticks) {
        int64_t t = run + 1;
        if (next_step < keys.count && keys.steps[next_step].tick == t) {
            const KEY_STEP &step = keys.steps[next_step++];
            if (step.esc) break;
            held = step.held;
        }
        int ended = update_logic(state, held);
        run = t;
        if (ended) break;
    }
    result->saved = state->sheep_saved;
    result->lost = state->sheep_lost;
    result->needed = state->level->sheep_needed;
    *ticks = run;
    shut_down_state(state);
    free_key_script(&keys);
    return 1;
}

// How a plan found by the search is checked before it is reported.
struct CONFIRM {
    LEVEL *level;         // with deal: replayed as the simulator does
    const DEAL *deal;
    const STATE *start;   // or run on from a copy of this moment
};

// Whether the plan passes when run as the simulator runs it (from a fresh
// state of the level and deal, or from a copy of the moment), within the
// simulator's ticks. It stops once the needed sheep are saved, which
// nothing undoes, and, false, when the search gives up meanwhile.
static bool confirmed(const CONFIRM &c, const char *text, WORKER *w) {
    KEY_SCRIPT keys{nullptr, 0};
    char why[256];
    if (!parse_key_script(text, strlen(text), &keys, why, sizeof why)) return false;
    STATE *state = c.start ? copy_state(nullptr, c.start) : init_state(c.level, c.deal);
    bool passed = false;
    INPUT held{};
    int64_t next_step = 0;
    for (int64_t t = 1; state && t <= SOLVE_CONFIRM_TICKS && !halted(w); t++) {
        if (next_step < keys.count && keys.steps[next_step].tick == t) {
            const KEY_STEP &step = keys.steps[next_step++];
            if (step.esc) break;
            held = step.held;
        }
        int ended = update_logic(state, held);
        if (state->sheep_saved >= state->level->sheep_needed) {
            passed = true;
            break;
        }
        if (ended) break;
    }
    shut_down_state(state);
    free_key_script(&keys);
    return passed;
}

// One layer's expansion on one thread, each taking the next node not yet
// taken: one node can cost far more than another. Memory running out ends
// the search, never the program.
static void expand_share(SEARCH *search, std::vector<NODE> &nodes, const std::vector<int32_t> &live,
                         std::atomic<size_t> &next, int depth, WORKER *w) {
    for (size_t k = next++; k < live.size() && !out_of_time(search); k = next++) {
        uint64_t order = (uint64_t)(depth + 1) << 48 | (uint64_t)k << 20;
        try {
            expand(search, nodes, live[k], order, w);
        } catch (const std::bad_alloc &) {
            end_expansion(search, w);
            w->out_of_memory = true;
        }
        if (w->out_of_memory) raise_give_up(search, SOLVE_MEMORY);
    }
}

// One pass of the search, layer by layer, keeping at most width plans in a
// layer (0: all of them). Fills result; returns the index of a confirmed
// plan's last node in nodes, or -1.
static int32_t search_round(SEARCH *search, std::vector<NODE> &nodes, std::vector<WORKER> &workers,
                            const CONFIRM &confirm, int64_t width, SOLVE_RESULT *result) {
    const SOLVE_OPTIONS *options = search->options;
    int threads = (int)workers.size();
    std::vector<int32_t> layer{0};
    for (int depth = 0; !search->give_up; depth++) {
        // The cheapest plan of this length that the replay confirms.
        std::vector<int32_t> winners;
        for (int32_t i : layer)
            if (nodes[i].saved_tick != NEVER) winners.push_back(i);
        std::sort(winners.begin(), winners.end(),
                  [&](int32_t a, int32_t b) { return nodes[a].saved_tick < nodes[b].saved_tick; });
        for (int32_t i : winners) {
            std::string text = plan_script(nodes, i);
            if (confirmed(confirm, text.c_str(), &workers[0])) {
                result->script = strdup(text.c_str());
                result->outcome = result->script ? SOLVE_FOUND : SOLVE_MEMORY;
                result->actions = nodes[i].depth;
                result->saved_tick = nodes[i].saved_tick;
                return i;
            }
            if (search->give_up) return -1;
        }
        result->depth = std::max(result->depth, depth);
        if (options->progress) options->progress->depth.store(depth + 1);
        std::vector<int32_t> live;
        for (int32_t i : layer)
            if (nodes[i].saved_tick == NEVER && nodes[i].fail > nodes[i].t) live.push_back(i);
            else drop_state(search, nodes[i]);
        if (live.empty() || depth >= options->max_actions) return -1;
        search->last_layer = depth + 1 >= options->max_actions;
        std::vector<std::thread> pool;
        std::atomic<size_t> next{0};
        for (int id = 1; id < threads; id++) {
            try {
                pool.emplace_back(expand_share, search, std::ref(nodes), std::cref(live), std::ref(next), depth,
                                  &workers[(size_t)id]);
            } catch (const std::system_error &) {
                break;  // the threads started do the work
            } catch (const std::bad_alloc &) {
                break;
            }
        }
        expand_share(search, nodes, live, next, depth, &workers[0]);
        for (std::thread &th : pool) th.join();
        for (int32_t i : live) drop_state(search, nodes[i]);
        layer.clear();
        for (WORKER &w : workers) {
            for (NODE &c : w.children) {
                auto kept = search->seen.find(c.hash);
                if (kept == search->seen.end() || kept->second != c.order) {
                    refund(search, record_bytes(c));
                    drop_state(search, c);
                    continue;
                }
                layer.push_back((int32_t)nodes.size());
                nodes.push_back(std::move(c));
                c.state = nullptr;
            }
            w.children.clear();
        }
        std::sort(layer.begin(), layer.end(), [&](int32_t a, int32_t b) { return nodes[a].order < nodes[b].order; });
        result->states += (int64_t)layer.size();
        if (options->progress) options->progress->states.store(result->states);
        if (width > 0 && (int64_t)layer.size() > width) {
            // Too wide to search in full: go on with the plans that save
            // the most sheep if nothing more is done (by the end, then
            // before the failure), then those whose failure comes last,
            // then those that changed what the sheep meet, then the
            // quickest.
            std::sort(layer.begin(), layer.end(), [&](int32_t a, int32_t b) {
                const NODE &x = nodes[a], &y = nodes[b];
                if (x.saved_tick != y.saved_tick) return x.saved_tick < y.saved_tick;
                if (x.saved_all != y.saved_all) return x.saved_all > y.saved_all;
                if (x.saved_at_end != y.saved_at_end) return x.saved_at_end > y.saved_at_end;
                if (x.fail != y.fail) return x.fail > y.fail;
                if (x.neutral != y.neutral) return y.neutral;
                if (x.t != y.t) return x.t < y.t;
                return x.order < y.order;
            });
            for (size_t k = (size_t)width; k < layer.size(); k++) drop_state(search, nodes[layer[k]]);
            layer.resize((size_t)width);
            search->narrowed = true;
            search->cut_width = true;
        }
        if ((int64_t)layer.size() > options->max_states) raise_give_up(search, SOLVE_MEMORY);
    }
    return -1;
}

// Lets go of the children a pass left with the workers.
static void free_children(SEARCH *search, std::vector<WORKER> &workers) {
    for (WORKER &w : workers) {
        for (NODE &c : w.children) drop_state(search, c);
        w.children.clear();
        end_expansion(search, &w);
    }
}

// The passes from root, a cursor at rest. Narrow passes come first, each
// one wider than the last, so that a plan the most promising moves lead to
// is found at once; a pass that left nothing out ends the search, found or
// not. held: what the search keeps between passes.
static void search_passes(SEARCH *search, NODE *root, int64_t held, std::vector<WORKER> &workers,
                          const CONFIRM &confirm, SOLVE_RESULT *result) {
    const SOLVE_OPTIONS *options = search->options;
    // The passes before the last keep few neutral actions and at most width
    // plans a layer; the last keeps every neutral action and the caller's
    // beam, so that it can prove a level impossible when it cuts nothing.
    int64_t width = options->beam > 0 ? std::min<int64_t>(FIRST_WIDTH, options->beam) : FIRST_WIDTH;
    bool last_pass = false;
    while (!search->give_up) {
        search->held = held;
        std::vector<NODE> nodes;
        int32_t found = -1;
        try {
            search->seen.clear();
            search->seen.emplace(state_hash(root->state), 0);
            search->narrowed = root->open;
            search->cut_width = false;
            search->few_neutral = !last_pass;
            NODE start = *root;
            start.state = copy_state(nullptr, root->state);
            start.held = start.state ? state_cost(search, start.state) + touched_bytes(search->level) : 0;
            if (!start.state) raise_give_up(search, SOLVE_MEMORY);
            else if (!charge(search, start.held)) shut_down_state(start.state);
            else {
                nodes.push_back(std::move(start));
                found = search_round(search, nodes, workers, confirm, last_pass ? options->beam : width, result);
            }
        } catch (const std::bad_alloc &) {
            raise_give_up(search, SOLVE_MEMORY);
        }
        free_states(search, nodes);
        free_children(search, workers);
        search->seen.clear();
        if (found >= 0 || search->give_up) return;
        if (!search->narrowed) {
            result->outcome = SOLVE_EXHAUSTED;
            return;
        }
        if (last_pass) {
            result->outcome = SOLVE_NARROWED;
            return;
        }
        // A pass that cut only neutral actions goes straight to the last.
        width *= WIDTH_GROWTH;
        last_pass = !search->cut_width || (options->beam > 0 && width >= options->beam);
    }
}

// The search from a state of its own (freed here), its ticks counted from 0.
static int search_from(STATE *start_state, const CONFIRM &confirm, const SOLVE_OPTIONS *options,
                       SOLVE_RESULT *result) {
    auto started = std::chrono::steady_clock::now();
    *result = SOLVE_RESULT{};
    result->depth = -1;
    SEARCH search;
    search.level = start_state->level;
    search.options = options;
    search.has_deadline = options->seconds > 0;
    search.deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options->seconds > 0 ? options->seconds : 0));
    search.give_up = 0;
    search.budget = options->max_memory;
    int threads = options->threads > 0 ? options->threads : (int)std::thread::hardware_concurrency();
    threads = std::clamp(threads, 1, 64);
    std::vector<WORKER> workers;
    NODE root{};
    root.parent = -1;
    root.state = start_state;
    if (allowed_loss_exceeded(start_state)) {
        result->outcome = SOLVE_LOST;
    } else {
        try {
            workers.resize((size_t)threads);
            for (WORKER &w : workers) w.search = &search;
            // What the search keeps throughout: the start, and per thread
            // the state its rollouts run in, a child and a spot on their way
            // and its walk's record of the cells.
            int64_t state = state_bytes(start_state);
            search.state_base = state - sheep_count(start_state) * SHEEP_BYTES +
                                (int64_t)(options->max_actions + 1) * ((int64_t)sizeof(BLOCK) + CHUNK_BYTES);
            int64_t held = state + touched_bytes(search.level) +
                           threads * (3 * state + (int64_t)search.level->w * search.level->h * HEIGHTS * 3);
            // The first action starts from a cursor at rest.
            INPUT none{};
            for (int k = 0; k < SETTLE_TICKS_MAX && !standing(root.state) && !halted(&workers[0]); k++)
                run_tick(root.state, &root.t, none, &root.keys, &workers[0]);
            if (charge(&search, held)) {
                if (!rollout(&root, &workers[0])) raise_give_up(&search, SOLVE_MEMORY);
                else if (root.saved_tick == NEVER && root.fail <= root.t && !search.give_up)
                    result->outcome = SOLVE_LOST;  // while the cursor came to rest
                else search_passes(&search, &root, held, workers, confirm, result);
            }
        } catch (const std::bad_alloc &) {
            raise_give_up(&search, SOLVE_MEMORY);
        }
        if (result->outcome != SOLVE_FOUND && search.give_up) result->outcome = search.give_up;
        if (result->outcome != SOLVE_FOUND && search.narrowed) result->narrowed = 1;
    }
    shut_down_state(root.state);
    free_children(&search, workers);
    for (WORKER &w : workers) {
        result->ticks_simulated += w.ticks;
        if (w.scratch) shut_down_state(w.scratch);
    }
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result->outcome;
}

int solve_level(LEVEL *level, const DEAL *deal, const SOLVE_OPTIONS *options, SOLVE_RESULT *result) {
    *result = SOLVE_RESULT{};
    STATE *start = init_state(level, deal);
    if (!start) {
        result->outcome = SOLVE_MEMORY;
        return result->outcome;
    }
    return search_from(start, CONFIRM{level, deal, nullptr}, options, result);
}

int solve_state(const STATE *start, const SOLVE_OPTIONS *options, SOLVE_RESULT *result) {
    *result = SOLVE_RESULT{};
    STATE *copy = start ? copy_state(nullptr, start) : nullptr;
    if (!copy) {
        result->outcome = SOLVE_MEMORY;
        return result->outcome;
    }
    return search_from(copy, CONFIRM{nullptr, nullptr, start}, options, result);
}

int solve_and_confirm(LEVEL *level, const DEAL *deal, const SOLVE_OPTIONS *options, SOLVE_RESULT *solved,
                      ATTEMPT_RESULT *result, int64_t *ticks) {
    *result = ATTEMPT_RESULT{};
    *ticks = 0;
    solve_level(level, deal, options, solved);
    return solved->outcome == SOLVE_FOUND &&
           solve_confirm(level, deal, solved->script, SOLVE_CONFIRM_TICKS, result, ticks) &&
           result->saved >= result->needed;
}
