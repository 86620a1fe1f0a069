// Copies of an attempt: a copy made at any tick runs on exactly as the
// original would, the two never share anything, and copying again into the
// same storage (rewinding) needs no new memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "load.h"
#include "logic.h"
#include "replay.h"
#include "support.h"

namespace {

// Everything a tick can change, folded into one number: the scalars, the
// deal, every sheep and every node of every column, floats by their bits.
// Also checks that the sheep's links agree both ways.
struct Hash {
    uint64_t h = 1469598103934665603ULL;
    template <typename T>
    void add(const T &v) {
        unsigned char bytes[sizeof v];
        memcpy(bytes, &v, sizeof v);
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ULL;
    }
};

uint64_t fingerprint(const STATE *s) {
    Hash f;
    f.add(s->sheep_left), f.add(s->sheep_saved), f.add(s->sheep_lost), f.add(s->next_blower);
    f.add(s->release_timer), f.add(s->player_x), f.add(s->player_y), f.add(s->player_z);
    f.add(s->bob_phase), f.add(s->player_dir), f.add(s->move_step), f.add(s->move_dir), f.add(s->move_dz);
    f.add(s->fall_offset), f.add(s->fall_speed), f.add(s->turn_angle), f.add(s->turn_delay), f.add(s->tilt);
    f.add(s->pipeline), f.add(s->pipeline_shift), f.add(s->action_timer), f.add(s->tick), f.add(s->end_timer);
    f.add(s->deal.table), f.add(s->deal.front), f.add(s->deal.rear), f.add(s->deal.draws);
    const SHEEP *newer = nullptr;
    for (const SHEEP *sh = s->sheep; sh; sh = sh->next) {
        EXPECT_EQ(sh->prev, newer) << "a sheep's link to the newer one";
        newer = sh;
        f.add(sh->x), f.add(sh->y), f.add(sh->z), f.add(sh->vx), f.add(sh->vy), f.add(sh->vz);
    }
    f.add(-1);
    for (int y = 0; y < s->level->h; y++)
        for (int x = 0; x < s->level->w; x++) {
            for (const BLOCK *b = s->columns[y][x]; b; b = b->next) f.add(b->kind), f.add(b->z), f.add(b->vz);
            f.add(-1);
        }
    return f.h;
}

bool blocks_falling(const STATE *s) {
    for (int y = 0; y < s->level->h; y++)
        for (int x = 0; x < s->level->w; x++)
            for (const BLOCK *b = s->columns[y][x]; b; b = b->next)
                if (b->vz != 0.0f) return true;
    return false;
}

// A shipped level and its proof: the keys of every tick, and the fingerprint
// of the state after every tick of a plain run (index 0: as built).
struct Proof {
    LEVEL *level = nullptr;
    std::vector<INPUT> keys;  // keys[t] is held in tick t; keys[0] is unused
    std::vector<uint64_t> after;
    // The first tick after which blocks are falling, sheep are out, and
    // both; -1 for never.
    int64_t falling = -1, sheep_out = -1, both = -1;
};

class CopyState : public ::testing::Test {
protected:
    void SetUp() override {
        set = load_levelset(source_path("data/levels.hmr").c_str());
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        hm_alloc_arm(0);
        unload_levelset(set);
    }

    Proof proof(int number) {
        Proof p;
        p.level = &set->levels[number - 1];
        char path[64], why[256];
        snprintf(path, sizeof path, "data/solutions/%02d.keys", number);
        KEY_SCRIPT script{nullptr, 0};
        if (!read_key_script(source_path(path).c_str(), &script, why, sizeof why)) {
            ADD_FAILURE() << why;
            return p;
        }
        STATE *s = init_state(p.level, &deal);
        p.keys.push_back(INPUT{});
        p.after.push_back(fingerprint(s));
        INPUT held{};
        int64_t next = 0;
        for (int64_t t = 1;; t++) {
            if (next < script.count && script.steps[next].tick == t) {
                if (script.steps[next].esc) break;
                held = script.steps[next++].held;
            }
            p.keys.push_back(held);
            int ended = update_logic(s, held);
            p.after.push_back(fingerprint(s));
            bool falls = blocks_falling(s);
            if (p.falling < 0 && falls) p.falling = t;
            if (p.sheep_out < 0 && s->sheep) p.sheep_out = t;
            if (p.both < 0 && falls && s->sheep) p.both = t;
            if (ended) break;
        }
        shut_down_state(s);
        free_key_script(&script);
        return p;
    }

    // Runs s from after tick `from` to the proof's end; every tick must give
    // the plain run's state.
    static void runs_as_the_proof(STATE *s, const Proof &p, int64_t from, const char *who) {
        SCOPED_TRACE(who);
        ASSERT_EQ(fingerprint(s), p.after[from]) << "as copied, after tick " << from;
        for (int64_t t = from + 1; t < (int64_t)p.keys.size(); t++) {
            update_logic(s, p.keys[t]);
            ASSERT_EQ(fingerprint(s), p.after[t]) << "after tick " << t;
        }
    }

    LEVELSET *set = nullptr;
    const DEAL deal = game_deal(0);
};

// Along every shipped proof, copies made at several ticks (the first with
// blocks falling, with sheep out, with both) run to the proof's end exactly as
// the original: one a fresh state, one made in the storage of a state of
// another level that has been copied into and run before. Each copy runs to
// the end while the original waits, and the original then goes on as if
// nothing had happened; at the last point the original is freed first.
TEST_F(CopyState, ACopyRunsOnAsTheOriginalAndApartFromIt) {
    int with_sheep_and_falls = 0;
    for (int number = 1; number <= set->num_levels; number++) {
        SCOPED_TRACE("level " + std::to_string(number));
        Proof p = proof(number);
        ASSERT_GT(p.keys.size(), 10u);
        const int64_t end = (int64_t)p.keys.size() - 1;
        std::vector<int64_t> points = {0, end / 2, end - 3};
        for (int64_t t : {p.falling, p.sheep_out, p.both})
            if (t > 0) points.push_back(t);
        with_sheep_and_falls += p.both > 0;
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());

        STATE *original = init_state(p.level, &deal);
        STATE *reused = init_state(&set->levels[number % set->num_levels], &deal);
        ASSERT_TRUE(original && reused);
        for (int64_t t = 0; t <= end; t++) {
            if (t > 0) update_logic(original, p.keys[t]);
            ASSERT_EQ(fingerprint(original), p.after[t]) << "the original, after tick " << t;
            if (t != points.front()) continue;
            points.erase(points.begin());
            STATE *fresh = copy_state(nullptr, original);
            ASSERT_NE(fresh, nullptr);
            ASSERT_EQ(copy_state(reused, original), reused);
            if (points.empty()) {
                shut_down_state(original);
                original = nullptr;
            }
            runs_as_the_proof(fresh, p, t, "a fresh copy");
            shut_down_state(fresh);
            runs_as_the_proof(reused, p, t, "a copy into used storage");
            if (!original) break;
        }
        shut_down_state(original);
        shut_down_state(reused);
    }
    EXPECT_GT(with_sheep_and_falls, 0) << "no proof had sheep out while blocks fell";
}

// Rewinding to the same point again and again: once the storage has held an
// attempt, copying into it again takes no memory, and the rewound attempt
// plays the same again.
TEST_F(CopyState, RewindingAgainTakesNoMemory) {
    // Level 19 has sheep out while blocks fall; 16 and 20 lean on the deal.
    for (int number : {19, 16, 20}) {
        SCOPED_TRACE("level " + std::to_string(number));
        Proof p = proof(number);
        ASSERT_GT(p.sheep_out, 0);
        const int64_t from = p.both > 0 ? p.both : p.sheep_out, end = (int64_t)p.keys.size() - 1;
        STATE *point = init_state(p.level, &deal);
        for (int64_t t = 1; t <= from; t++) update_logic(point, p.keys[t]);
        STATE *attempt = copy_state(nullptr, point);
        ASSERT_NE(attempt, nullptr);
        for (int round = 0; round < 3; round++) {
            // Play on to the end, where blocks were dropped and dug and sheep
            // have come and gone, then rewind.
            for (int64_t t = from + 1; t <= end; t++) update_logic(attempt, p.keys[t]);
            hm_alloc_arm(0);
            ASSERT_EQ(copy_state(attempt, point), attempt);
            EXPECT_EQ(hm_alloc_points(), 0) << "round " << round;
            ASSERT_EQ(fingerprint(attempt), p.after[from]);
        }
        runs_as_the_proof(attempt, p, from, "rewound");
        shut_down_state(attempt);
        shut_down_state(point);
    }
}

// Memory running out at any point of a copy: a fresh copy is null and
// leaves nothing behind; a state copied into can still be freed, or copied
// into again to a whole copy.
TEST_F(CopyState, EveryAllocationFailureIsHandled) {
    Proof p = proof(19);
    ASSERT_GT(p.both, 0);
    STATE *from = init_state(p.level, &deal);
    for (int64_t t = 1; t <= p.both; t++) update_logic(from, p.keys[t]);
    for (bool into_existing : {false, true}) {
        SCOPED_TRACE(into_existing ? "into a state of another level" : "a fresh copy");
        long n = 1;
        for (;; n++) {
            ASSERT_LT(n, 100000);
            STATE *to = into_existing ? init_state(&set->levels[0], &deal) : nullptr;
            hm_alloc_arm(n);
            STATE *copy = copy_state(to, from);
            long points = hm_alloc_points();
            hm_alloc_arm(0);
            if (copy) {
                EXPECT_LT(points, n);
                EXPECT_EQ(fingerprint(copy), p.after[p.both]);
                shut_down_state(copy);
                break;
            }
            EXPECT_GE(points, n) << "failed without reaching the armed point";
            if (to && n % 2) {
                ASSERT_EQ(copy_state(to, from), to) << "copied into again after point " << n;
                EXPECT_EQ(fingerprint(to), p.after[p.both]);
            }
            shut_down_state(to);
        }
        EXPECT_GT(n, 2);
    }
    shut_down_state(from);
}

}  // namespace
