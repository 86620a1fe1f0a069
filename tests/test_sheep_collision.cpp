// The terrain pushes a sheep's ball gets from points, edges, lines and slope
// pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "sheep.h"

namespace {

const float Q = 0.17677669f;     // horizontal offset of the contact point on a face
const float LIFT = 0.35355338f;  // centre above the face point beneath it
const float D = 0.70710677f;

SHEEP ball(float x, float y, float z, float vx = 0, float vy = 0, float vz = 0) {
    return SHEEP{nullptr, nullptr, x, y, z, vx, vy, vz};
}

void expect_ball(const SHEEP &got, const SHEEP &want, float tol = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.vx, want.vx, tol);
    EXPECT_NEAR(got.vy, want.vy, tol);
    EXPECT_NEAR(got.vz, want.vz, tol);
}

bool same_ball(const SHEEP &a, const SHEEP &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.vx == b.vx && a.vy == b.vy && a.vz == b.vz;
}

struct PointCase {
    const char *what;
    SHEEP before;
    SHEEP after;
};

TEST(PointCollision, PushesToTheRadiusAndReflectsWhatHeadsIn) {
    const float p[3] = {1, 2, 3};
    const PointCase cases[] = {
        {"at 0.2 moves 0.05 straight away", ball(1.2f, 2, 3), ball(1.25f, 2, 3)},
        {"at 0.2 below moves down", ball(1, 2, 2.8f), ball(1, 2, 2.75f)},
        {"off the axes along (0.6, 0, 0.8)", ball(1.12f, 2, 3.16f), ball(1.15f, 2, 3.2f)},
        {"speed 0.01 straight at it leaves at 0.009", ball(1.2f, 2, 3, -0.01f), ball(1.25f, 2, 3, 0.009f)},
        {"moving away keeps its velocity", ball(1.2f, 2, 3, 0.01f, 0.003f), ball(1.25f, 2, 3, 0.01f, 0.003f)},
        {"only the normal part is reflected", ball(1.2f, 2, 3, -0.01f, 0.005f, -0.002f),
         ball(1.25f, 2, 3, 0.009f, 0.005f, -0.002f)},
        {"centre on the point is not moved", ball(1, 2, 3, -0.01f), ball(1, 2, 3, -0.01f)},
        {"just under the 0.01 distance is not moved", ball(1.0099f, 2, 3, -0.01f),
         ball(1.0099f, 2, 3, -0.01f)},
        {"at 0.25 is not moved", ball(1, 2.25f, 3, 0, -0.01f), ball(1, 2.25f, 3, 0, -0.01f)},
        {"at 0.3 is not moved", ball(0.7f, 2, 3, 0.01f), ball(0.7f, 2, 3, 0.01f)},
    };
    for (const PointCase &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = c.before;
        point_collision(&s, p[0], p[1], p[2]);
        expect_ball(s, c.after);
    }
}

TEST(PointCollision, OutOfReachLeavesTheBallBitForBit) {
    SHEEP s = ball(1.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.3f);
    SHEEP before = s;
    point_collision(&s, 0.75f, 0.0f, 0.0f);  // exactly 0.25 away
    EXPECT_TRUE(same_ball(s, before));
    point_collision(&s, 1.0f, 0.0f, 0.0f);  // exactly on it
    EXPECT_TRUE(same_ball(s, before));
}

TEST(EdgeCollision, WorksInItsOwnPlaneAndLeavesTheThirdAxisAlone) {
    struct Case {
        const char *what;
        float a, b, va, vb;
        float want_a, want_b, want_va, want_vb;
    } cases[] = {
        {"at 0.2 in a is pushed to 0.25", 2.2f, 1, -0.01f, 0.004f, 2.25f, 1, 0.009f, 0.004f},
        {"diagonal (0.12, 0.16) goes to (0.15, 0.2)", 2.12f, 1.16f, 0, -0.01f, 2.15f, 1.2f, 0.00912f,
         0.00216f},
        {"moving away is kept", 2, 0.8f, 0, -0.01f, 2, 0.75f, 0, -0.01f},
        {"on the edge is not moved", 2, 1, 0.01f, 0, 2, 1, 0.01f, 0},
        {"at 0.25 is not moved", 2, 1.25f, 0, -0.01f, 2, 1.25f, 0, -0.01f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = ball(c.a, 7, c.b, c.va, 0.5f, c.vb);
        edge_collision(2, 1, &s.x, &s.z, &s.vx, &s.vz);
        expect_ball(s, ball(c.want_a, 7, c.want_b, c.want_va, 0.5f, c.want_vb));
    }
}

TEST(ArbitraryEdgeCollision, PushesAlongThePerpendicularOnly) {
    // The line through (1, 1, 0) running up at 45 degrees in x-z.
    struct Case {
        const char *what;
        SHEEP before, after;
    } cases[] = {
        {"beside the line in y, far along it", ball(1.5f, 1.2f, 0.5f, 0, -0.01f, 0.003f),
         ball(1.5f, 1.25f, 0.5f, 0, 0.009f, 0.003f)},
        {"under the line: pushed along (1, 0, -1)/sqrt2", ball(1.5f + 0.1f, 1, 0.5f - 0.1f, -0.01f, 0, 0.01f),
         ball(1.5f + 0.25f * D, 1, 0.5f - 0.25f * D, 0.009f, 0, -0.009f)},
        {"on the line is not moved", ball(1.3f, 1, 0.3f, 0.01f), ball(1.3f, 1, 0.3f, 0.01f)},
        {"0.3 from the line is not moved", ball(1.5f, 1.3f, 0.5f), ball(1.5f, 1.3f, 0.5f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = c.before;
        arbitrary_edge_collision(&s, 1, 1, 0, D, 0, D);
        expect_ball(s, c.after, 2e-6f);
    }
}

TEST(ArbitraryFiniteEdgeCollision, EndsActAsPointsAndTheMiddleAsALine) {
    // The segment from (0, 0, 0) to (1, 0, 0).
    const float r = 0.25f / std::sqrt(2.0f);
    struct Case {
        const char *what;
        SHEEP before, after;
    } cases[] = {
        {"before the start: pushed radially from the start", ball(-0.1f, 0.1f, 0), ball(-r, r, 0)},
        {"level with the start: the start point", ball(0, 0.2f, 0), ball(0, 0.25f, 0)},
        {"in the middle: straight out from the line", ball(0.5f, 0.1f, 0), ball(0.5f, 0.25f, 0)},
        {"past the far end: pushed radially from the end", ball(1.1f, 0.1f, 0), ball(1 + r, r, 0)},
        {"far beyond the end: nothing", ball(1.3f, 0.1f, 0), ball(1.3f, 0.1f, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = c.before;
        arbitrary_finite_edge_collision(&s, 0, 0, 0, 1, 0, 0, 1);
        expect_ball(s, c.after);
    }
}

using SlopeFn = void (*)(SHEEP *, int, int, float);

TEST(SlopeCollision, TheLeftSlopeExample) {
    SHEEP s = ball(0.5f, 0.5f, 0.8f, 0, 0, -0.01f);
    left_slope_collision(&s, 0, 0, 0);
    EXPECT_FLOAT_EQ(s.z, 0.5f + LIFT);
    EXPECT_FLOAT_EQ(s.vx, -0.009f);
    EXPECT_EQ(s.vz, 0.0f);
    EXPECT_EQ(s.x, 0.5f);
    EXPECT_EQ(s.y, 0.5f);

    SHEEP high = ball(0.5f, 0.5f, 0.9f, 0, 0, -0.01f);
    SHEEP before = high;
    left_slope_collision(&high, 0, 0, 0);
    EXPECT_TRUE(same_ball(high, before));
}

TEST(SlopeCollision, FaceLiftsAndMirrorsForEveryKind) {
    // Cell (2, 3), bottom 1. The ball sits at 0.3 across the cell in the
    // slope's own axis and sinks into the face.
    struct Case {
        const char *what;
        SlopeFn fn;
        SHEEP before;
        float surface;  // of the face beneath the centre
        float vx, vy, vz;
    } cases[] = {
        {"left rises with x", left_slope_collision, ball(2.3f, 3.5f, 1.2f, 0.004f, 0.001f, -0.01f), 1.3f,
         -0.009f, 0.001f, 0.0036f},
        {"right falls with x", right_slope_collision, ball(2.3f, 3.5f, 1.2f, 0.004f, 0.001f, -0.01f), 1.7f,
         0.009f, 0.001f, -0.0036f},
        {"away rises with y", away_slope_collision, ball(2.5f, 3.3f, 1.2f, 0.001f, 0.004f, -0.01f), 1.3f,
         0.001f, -0.009f, 0.0036f},
        {"towards falls with y", towards_slope_collision, ball(2.5f, 3.3f, 1.2f, 0.001f, 0.004f, -0.01f),
         1.7f, 0.001f, 0.009f, -0.0036f},
        {"mirrored even when leaving the face", left_slope_collision,
         ball(2.3f, 3.5f, 1.2f, -0.01f, 0, 0.01f), 1.3f, 0.009f, 0, -0.009f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = c.before;
        c.fn(&s, 2, 3, 1);
        EXPECT_NEAR(s.z, c.surface + LIFT, 1e-6f);
        EXPECT_EQ(s.x, c.before.x);
        EXPECT_EQ(s.y, c.before.y);
        EXPECT_NEAR(s.vx, c.vx, 1e-7f);
        EXPECT_NEAR(s.vy, c.vy, 1e-7f);
        EXPECT_NEAR(s.vz, c.vz, 1e-7f);
    }
}

// The face is open at both ends: the exact bound values belong to the edge
// pushes. Each case puts the ball 0.1 from the edge's height so that an edge
// push (centre moved to 0.25 from the edge) and a face push (u kept, z
// raised to the face) give plainly different results.
TEST(SlopeCollision, FaceBoundsGoToTheEdgePushes) {
    struct Case {
        const char *what;
        SlopeFn fn;
        bool across_x;
        float u;       // the ball's coordinate across the slope, cell 0
        float ea, eb;  // the edge that must push it
    } cases[] = {
        {"left low bound", left_slope_collision, true, 0 - Q, 0, 0},
        {"left high bound", left_slope_collision, true, 1 - Q, 1, 1},
        {"away low bound", away_slope_collision, false, 0 - Q, 0, 0},
        {"away high bound", away_slope_collision, false, 1 - Q, 1, 1},
        {"right low bound", right_slope_collision, true, 1 + Q, 1, 0},
        {"right high bound", right_slope_collision, true, 0 + Q, 0, 1},
        {"towards low bound", towards_slope_collision, false, 1 + Q, 1, 0},
        {"towards high bound", towards_slope_collision, false, 0 + Q, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float z = c.eb + 0.1f;
        SHEEP s = c.across_x ? ball(c.u, 0.5f, z) : ball(0.5f, c.u, z);
        c.fn(&s, 0, 0, 0);
        float u = c.across_x ? s.x : s.y;
        float along = c.across_x ? s.y : s.x;
        EXPECT_NE(u, c.u) << "the edge push moves the ball across the slope";
        EXPECT_NEAR(std::hypot(u - c.ea, s.z - c.eb), 0.25f, 1e-6f);
        EXPECT_NEAR((u - c.ea) / (s.z - c.eb), (c.u - c.ea) / 0.1f, 1e-4f)
            << "pushed straight away from the edge";
        EXPECT_EQ(along, 0.5f);

        // One step inside the bound the face takes over.
        float inside = std::nextafter(c.u, 0.5f);
        SHEEP f = c.across_x ? ball(inside, 0.5f, 0) : ball(0.5f, inside, 0);
        c.fn(&f, 0, 0, 0);
        EXPECT_EQ(c.across_x ? f.x : f.y, inside);
        EXPECT_GT(f.z, 0.1f) << "raised onto the face";
    }
}

TEST(SlopeCollision, BesideTheSlopeOnlyTheSideEdgeCounts) {
    // Left slope in cell (0, 0) with bottom 0: its side edge on y = 0 runs
    // from (0, 0, 0) up to (1, 0, 1).
    SHEEP under = ball(0.5f, -0.01f, 0.0f);
    SHEEP before = under;
    left_slope_collision(&under, 0, 0, 0);
    EXPECT_TRUE(same_ball(under, before)) << "below the face but beside the slope: no lift";

    SHEEP near = ball(0.5f, -0.01f, 0.6f, 0, 0.002f, 0);
    left_slope_collision(&near, 0, 0, 0);
    // Pushed off the diagonal edge, to 0.25 from it.
    float t = (near.x + near.z) * D;
    float px = near.x - t * D, py = near.y, pz = near.z - t * D;
    EXPECT_NEAR(std::sqrt(px * px + py * py + pz * pz), 0.25f, 1e-6f);
    EXPECT_LT(near.y, -0.01f);
    EXPECT_LT(near.z, 0.5f + LIFT) << "not lifted onto the face";

    // On the far side (y > 1) the edge on y = 1 pushes it the other way.
    SHEEP far = ball(0.5f, 1.01f, 0.6f);
    left_slope_collision(&far, 0, 0, 0);
    EXPECT_GT(far.y, 1.01f);

    // y exactly on the side face still counts as over the slope.
    SHEEP edge = ball(0.5f, 0.0f, 0.6f);
    left_slope_collision(&edge, 0, 0, 0);
    EXPECT_NEAR(edge.z, 0.5f + LIFT, 1e-6f);
    EXPECT_EQ(edge.y, 0.0f);
}

TEST(SlopeCollision, SideEdgesOfTheOtherKindsRunUpTheirSlopes) {
    // Each slope in cell (0, 0); a ball just beyond the side face, level with
    // the middle of the diagonal edge and 0.1 out from it horizontally.
    struct Case {
        const char *what;
        SlopeFn fn;
        SHEEP before;
    } cases[] = {
        {"right, beside y = 0", right_slope_collision, ball(0.5f, -0.1f, 0.5f)},
        {"away, beside x = 1", away_slope_collision, ball(1.1f, 0.5f, 0.5f)},
        {"towards, beside x = 0", towards_slope_collision, ball(-0.1f, 0.5f, 0.5f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SHEEP s = c.before;
        c.fn(&s, 0, 0, 0);
        // The middle of every such edge is at height 0.5 over the cell's
        // middle line, so the push is purely sideways to 0.25.
        EXPECT_NEAR(std::hypot(s.x - 0.5f, s.y - 0.5f), 0.75f, 1e-6f);
        EXPECT_NEAR(s.z, 0.5f, 1e-6f);
    }
}

}  // namespace
