#include "draw_fill.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The arithmetic below follows the game library's polygon3d_f (Allegro
// 4.4.3.1, src/poly3d.c: its edge set-up _fill_3d_edge_structure_f, the
// edge walk of do_polygon3d, the per-scanline set-up and clipping of
// draw_polygon_segment) and its C scanline fillers for 8-bit bitmaps
// (src/c/cscan.h: _poly_scanline_ptex, _poly_scanline_atex and
// _poly_scanline_atex_mask), which the library built without assembler
// uses. Every floating point and fixed point operation is made in the same
// order and precision, so that each pixel comes out the same; the tests
// compare the two on many random polygons. What is added is the record of
// written pixels, and the perspective filler's way of resuming a scanline
// after written pixels without redoing their divisions.

namespace hmdraw {

namespace {

// What the library keeps per edge and per scanline (POLYGON_SEGMENT), for
// the two polygon types used here.
struct SEGMENT {
    fixed u, v, du, dv;      // affine texture
    float z, dz;             // perspective: 1/z
    float fu, fv, dfu, dfv;  // perspective: u/z and v/z, times 65536
};

struct EDGE {
    int top, bottom;
    fixed x, dx;
    SEGMENT dat;
    EDGE *prev, *next;
};

// The texture as the fillers index it.
struct TEXTURE {
    const unsigned char *texels;
    int umask, vmask, vshift;
};

// The fillers' fast paths, on processors that have what they need (chosen
// at run time; the game is built for any x86-64 processor): rows of
// constant depth 8 pixels at once with 256-bit integer vectors, and
// perspective blocks with bit extraction (left out where the processor
// makes it slowly, in microcode).
#if defined(__x86_64__)
// (These run while the statics below are set up, which may be before the
// processor's features have been read for __builtin_cpu_supports.)
bool have_vectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool have_bmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}
bool have_fast_pext() {
    return have_bmi2() && have_vectors() && !__builtin_cpu_is("amdfam15h") && !__builtin_cpu_is("amdfam17h");
}
#else
bool have_vectors() { return false; }
bool have_fast_pext() { return false; }
bool have_bmi2() { return false; }
#endif
bool vectors_on = have_vectors(), pext_on = have_fast_pext();
const bool bmi2 = have_bmi2();  // the whole polygon in one function needs it too

// The library's fixed point sums and products wrap around as the machine's
// do; here they do so without undefined behaviour.
inline fixed wrap_add(fixed a, fixed b) { return (fixed)((uint32_t)a + (uint32_t)b); }
inline fixed wrap_sub(fixed a, fixed b) { return (fixed)((uint32_t)a - (uint32_t)b); }
inline fixed wrap_mul(fixed a, int b) { return (fixed)((uint32_t)a * (uint32_t)b); }

// The machine's conversion to an integer, on which the library's compiled
// fillers rely: a value beyond the type's range, or not a number, becomes the
// lowest integer. Made with the instruction itself where there is one, so
// that it is defined here too and costs no more.
#if defined(__x86_64__)
inline fixed machine_int32(float f) { return _mm_cvttss_si32(_mm_set_ss(f)); }
inline int64_t machine_int64(double f) { return _mm_cvttsd_si64(_mm_set_sd(f)); }
#else
inline fixed machine_int32(float f) { return f >= -2147483648.f && f < 2147483648.f ? (fixed)f : INT32_MIN; }
inline int64_t machine_int64(double f) {
    return f >= -9223372036854775808.0 && f < 9223372036854775808.0 ? (int64_t)f : INT64_MIN;
}
#endif

// Skips gap pixels or rows (the library's _clip_polygon_segment_f).
inline void skip_segment(SEGMENT *s, int gap, bool perspective) {
    if (!perspective) {
        s->u = wrap_add(s->u, wrap_mul(s->du, gap));
        s->v = wrap_add(s->v, wrap_mul(s->dv, gap));
    } else {
        s->z += s->dz * gap;
        s->fu += s->dfu * gap;
        s->fv += s->dfv * gap;
    }
}

// The library's _fill_3d_edge_structure_f for these two types.
bool set_edge(EDGE *edge, const V3D_f *v1, const V3D_f *v2, bool perspective, const BITMAP *bmp) {
    if (v2->y < v1->y) {
        const V3D_f *t = v1;
        v1 = v2;
        v2 = t;
    }
    edge->top = fixceil(ftofix(v1->y));
    edge->bottom = fixceil(ftofix(v2->y)) - 1;
    if (edge->bottom < edge->top) return false;

    float h1 = 1.0 / (v2->y - v1->y);
    fixed step = wrap_sub(edge->top << 16, ftofix(v1->y));
    edge->dx = ftofix((v2->x - v1->x) * h1);
    edge->x = wrap_add(ftofix(v1->x), fixmul(step, edge->dx));
    edge->prev = edge->next = nullptr;

    if (perspective) {
        float step_f = fixtof(step);
        float z1 = 1. / v1->z;
        float z2 = 1. / v2->z;
        edge->dat.dz = (z2 - z1) * h1;
        edge->dat.z = z1 + edge->dat.dz * step_f;
        float fu1 = v1->u * z1 * 65536.;
        float fv1 = v1->v * z1 * 65536.;
        float fu2 = v2->u * z2 * 65536.;
        float fv2 = v2->v * z2 * 65536.;
        edge->dat.dfu = (fu2 - fu1) * h1;
        edge->dat.dfv = (fv2 - fv1) * h1;
        edge->dat.fu = fu1 + edge->dat.dfu * step_f;
        edge->dat.fv = fv1 + edge->dat.dfv * step_f;
    } else {
        edge->dat.du = ftofix((v2->u - v1->u) * h1);
        edge->dat.dv = ftofix((v2->v - v1->v) * h1);
        edge->dat.u = wrap_add(ftofix(v1->u), fixmul(step, edge->dat.du));
        edge->dat.v = wrap_add(ftofix(v1->v), fixmul(step, edge->dat.dv));
    }

    if (bmp->clip) {
        if (edge->top < bmp->ct) {
            int gap = bmp->ct - edge->top;
            edge->top = bmp->ct;
            edge->x = wrap_add(edge->x, wrap_mul(edge->dx, gap));
            skip_segment(&edge->dat, gap, perspective);
        }
        if (edge->bottom >= bmp->cb) edge->bottom = bmp->cb - 1;
    }
    return edge->bottom >= edge->top;
}

// ---- The scanline fillers, over the free pixels only

// Runs are offsets from the scanline's first pixel: [runs[2i], runs[2i+1]).

// The whole-blocks loop's state: the sums after the blocks so far, 1/z at
// the end of the next block, and the texel position at its start.
struct PTEX_BLOCKS {
    double fu, fv, fz, dfu, dfv, dfz, z1;
    uint64_t u, v;
};

// The next block's step, as the library makes it: a quarter of the way from
// the block's start to the exact position at its end.
inline void block_step(PTEX_BLOCKS *b, uint64_t *du, uint64_t *dv) {
    b->fu += b->dfu, b->fv += b->dfv, b->fz += b->dfz;
    const int64_t nextu = machine_int64(b->fu * b->z1), nextv = machine_int64(b->fv * b->z1);
    b->z1 = 1. / (b->fz + b->dfz);
    *du = (uint64_t)((int64_t)((uint64_t)nextu - b->u) >> 2);
    *dv = (uint64_t)((int64_t)((uint64_t)nextv - b->v) >> 2);
}

// A masked run's written texels so far: the runs they make (none if
// written is null), and where the one still open started (-1: none).
struct MASK_RUNS {
    int *written;
    int count, start;
};

#if defined(__x86_64__)
// A texel's index takes bits 16 and up of u and v, no higher than bit 31
// for a texture of up to 65536 texels a side: the low 32 bits of the
// positions give the same index, and the sums wrap around in 32-bit lanes
// as they do in 64 bits. So eight indices are made at once; the texels are
// then read one by one (a gather of bytes measured slower).
struct VECTOR_TEXTURE {
    const unsigned char *texels;
    __m256i vmask, umask;
    __m128i vshift;
};

__attribute__((target("avx2"))) inline VECTOR_TEXTURE vector_texture(const TEXTURE *t) {
    return {t->texels, _mm256_set1_epi32(t->vmask << t->vshift), _mm256_set1_epi32(t->umask),
            _mm_cvtsi32_si128(16 - t->vshift)};
}

// The texels at eight positions into d[0..7].
__attribute__((target("avx2"))) inline void put_texels8(unsigned char *d, __m256i u, __m256i v,
                                                      const VECTOR_TEXTURE &t) {
    alignas(32) int index[8];
    _mm256_store_si256((__m256i *)index,
                       _mm256_add_epi32(_mm256_and_si256(_mm256_srl_epi32(v, t.vshift), t.vmask),
                                        _mm256_and_si256(_mm256_srli_epi32(u, 16), t.umask)));
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) d[k] = t.texels[index[k]];
}

// An affine run from p while eight pixels are left, u and v being the
// position at p; returns where it stopped. Masked, only the texels that are
// not 0 change a pixel (the others are written back as they were, all of
// them within the run).
__attribute__((target("avx2"))) int atex_eights(unsigned char *d, int p, int end, uint32_t u, uint32_t v,
                                                    uint32_t du, uint32_t dv, const TEXTURE *t, MASK_RUNS *mask) {
    const VECTOR_TEXTURE vt = vector_texture(t);
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i uv = _mm256_add_epi32(_mm256_set1_epi32((int)u), _mm256_mullo_epi32(_mm256_set1_epi32((int)du), step));
    __m256i vv = _mm256_add_epi32(_mm256_set1_epi32((int)v), _mm256_mullo_epi32(_mm256_set1_epi32((int)dv), step));
    const __m256i du8 = _mm256_set1_epi32((int)(8 * du)), dv8 = _mm256_set1_epi32((int)(8 * dv));
    if (!mask) {
        for (; end - p >= 8; p += 8) {
            put_texels8(d + p, uv, vv, vt);
            uv = _mm256_add_epi32(uv, du8);
            vv = _mm256_add_epi32(vv, dv8);
        }
        return p;
    }
    int *written = mask->written;
    int count = mask->count, start = mask->start;
    for (; end - p >= 8; p += 8) {
        alignas(8) unsigned char texels[8];
        put_texels8(texels, uv, vv, vt);
        uv = _mm256_add_epi32(uv, du8);
        vv = _mm256_add_epi32(vv, dv8);
        const __m128i c = _mm_loadl_epi64((const __m128i *)texels);
        const __m128i clear = _mm_cmpeq_epi8(c, _mm_setzero_si128());
        _mm_storel_epi64((__m128i *)(d + p), _mm_blendv_epi8(c, _mm_loadl_epi64((const __m128i *)(d + p)), clear));
        if (!written) continue;
        // Bit i: pixel p+i written. Runs open and close where it changes.
        const unsigned bits = ~(unsigned)_mm_movemask_epi8(clear) & 0xFF;
        if (bits == (start >= 0 ? 0xFFu : 0u)) continue;
        for (int i = 0; i < 8;) {
            const unsigned rest = (start >= 0 ? ~bits & 0xFF : bits) >> i;
            if (!rest) break;
            i += __builtin_ctz(rest);
            if (start < 0) {
                start = p + i;
            } else {
                written[2 * count] = start, written[2 * count + 1] = p + i, count++;
                start = -1;
            }
        }
    }
    mask->count = count, mask->start = start;
    return p;
}

// A block's four pixels from the packed position r, stepped by s.
__attribute__((target("avx2,bmi2"), always_inline)) inline void block_texels(unsigned char *d, uint64_t r, uint64_t s,
                                                                        const unsigned char *texels, uint64_t pick) {
    for (int i = 0; i < 4; i++, r += s) d[i] = texels[_pext_u64(r, pick)];
}

// Whole blocks of a perspective scanline while four pixels are left, for a
// texture of 2^L x 2^H texels (L up to 13, H up to 16): u's low 16+L bits
// and v's low 32 bits share one 64-bit register, u below and v from bit
// 32, so that one addition steps both. Even four steps at once carry less
// than 8 out of u's bits, into the three or more bits above them, never
// into v: so the next block's start is this block's start and four steps,
// less those bits. The index is the texel bits of both, which one bit
// extraction puts side by side, as the library's shifts and masks do. Two
// blocks at a time, 1/z at the ends of the next two is made with one packed
// division (each lane rounds as a scalar division does) from the same
// sums, made one after the other.
__attribute__((target("avx2,bmi2"))) int ptex_blocks_packed(unsigned char *d, int p, int end, PTEX_BLOCKS *blocks,
                                                       const TEXTURE *t, uint64_t *du, uint64_t *dv) {
    PTEX_BLOCKS b = *blocks;
    const uint64_t ubits = (1ull << (16 + t->vshift)) - 1, keep = ubits | ~0ull << 32;
    const uint64_t pick = ((uint64_t)t->vmask << 48) | ((uint64_t)t->umask << 16);
    const unsigned char *texels = t->texels;
    uint64_t su = *du, sv = *dv;
    uint64_t r = (b.v << 32) | (b.u & ubits);
    if (end - p >= 8) {
        // 1/z at the ends of the next two blocks, made together.
        double z1b = 1. / (b.fz + b.dfz + b.dfz);
        double z1a = b.z1;
        while (end - p >= 8) {
            const double fua = b.fu + b.dfu, fva = b.fv + b.dfv, fza = b.fz + b.dfz;
            const double fub = fua + b.dfu, fvb = fva + b.dfv, fzb = fza + b.dfz;
            b.fu = fub, b.fv = fvb, b.fz = fzb;
            const __m128d next = _mm_div_pd(_mm_set1_pd(1.), _mm_setr_pd(fzb + b.dfz, fzb + b.dfz + b.dfz));
            const int64_t eua = machine_int64(fua * z1a), eva = machine_int64(fva * z1a);
            const int64_t eub = machine_int64(fub * z1b), evb = machine_int64(fvb * z1b);
            z1a = _mm_cvtsd_f64(next), z1b = _mm_cvtsd_f64(_mm_unpackhi_pd(next, next));
            su = (uint64_t)((int64_t)((uint64_t)eua - b.u) >> 2);
            sv = (uint64_t)((int64_t)((uint64_t)eva - b.v) >> 2);
            uint64_t s = (sv << 32) | (su & ubits);
            b.u += 4 * su, b.v += 4 * sv;
            block_texels(d + p, r, s, texels, pick);
            r = (r + 4 * s) & keep;
            su = (uint64_t)((int64_t)((uint64_t)eub - b.u) >> 2);
            sv = (uint64_t)((int64_t)((uint64_t)evb - b.v) >> 2);
            s = (sv << 32) | (su & ubits);
            b.u += 4 * su, b.v += 4 * sv;
            block_texels(d + p + 4, r, s, texels, pick);
            r = (r + 4 * s) & keep;
            p += 8;
        }
        b.z1 = z1a;
    }
    while (end - p >= 4) {
        block_step(&b, &su, &sv);
        const uint64_t s = (sv << 32) | (su & ubits);
        block_texels(d + p, r, s, texels, pick);
        r = (r + 4 * s) & keep;
        b.u += 4 * su, b.v += 4 * sv;
        p += 4;
    }
    *blocks = b;
    *du = su, *dv = sv;
    return p;
}
#else
int atex_eights(unsigned char *, int p, int, uint32_t, uint32_t, uint32_t, uint32_t, const TEXTURE *, MASK_RUNS *) {
    return p;
}
int ptex_blocks_packed(unsigned char *, int p, int, PTEX_BLOCKS *, const TEXTURE *, uint64_t *, uint64_t *) { return p; }
#endif

// _poly_scanline_ptex. Its texel position is stepped linearly over blocks
// of four pixels, towards the exact position at the block's end, which the
// division of one block ahead gives. A block's four steps are of one whole
// number each, so the position keeps its remainder modulo 4 from block to
// block: a block after skipped ones starts at the exact position of its own
// start less that remainder, and the divisions of the skipped blocks are not
// needed, only their additions (which the library makes in double
// precision, one after the other, so they cannot be jumped).
template <bool packed>
inline void ptex_runs_with(unsigned char *d, const SEGMENT *info, const TEXTURE *t, const int *runs, int n) {
    const int vmask = t->vmask << t->vshift, vshift = 16 - t->vshift, umask = t->umask;
    const unsigned char *texture = t->texels;
    double fu = info->fu, fv = info->fv, fz = info->z;
    double dfu = info->dfu * 4, dfv = info->dfv * 4, dfz = info->dz * 4;
    double z1 = 1. / fz;
    const int64_t u0 = machine_int64(fu * z1), v0 = machine_int64(fv * z1);
    // fu, fv and fz have had `adds` steps; block k's exact end lies at the
    // position of k+1 steps. `ready` is the block whose start and step
    // are in u, v, du, dv.
    int adds = 0, ready = -1;
    // z1 is 1/fz after z1_adds steps: like the library, the division for
    // the next block is started before this block's pixels, which hides its
    // time.
    int z1_adds = -1;
    int64_t u = u0, v = v0;
    uint64_t du = 0, dv = 0;
    // The blocks one after the other from p, a block's start, to the end of
    // the run, as the library's loop goes; b holds the sums before block
    // p/4, 1/z at its end and the texel position at p. Returns the end.
    auto whole_blocks = [&](int p, int end, PTEX_BLOCKS b) {
        const int first = p;
        if (packed) p = ptex_blocks_packed(d, p, end, &b, t, &du, &dv);
        while (end - p >= 4) {
            block_step(&b, &du, &dv);
#pragma GCC unroll 4
            for (int i = 0; i < 4; i++) {
                d[p + i] = texture[(((int64_t)b.v >> vshift) & vmask) + (((int64_t)b.u >> 16) & umask)];
                b.u += (uint64_t)du;
                b.v += (uint64_t)dv;
            }
            p += 4;
        }
        if (p < end) {
            // The last block's first pixels.
            block_step(&b, &du, &dv);
            uint64_t uu = b.u, vv = b.v;
            for (; p < end; p++) {
                d[p] = texture[(((int64_t)vv >> vshift) & vmask) + (((int64_t)uu >> 16) & umask)];
                uu += du;
                vv += dv;
            }
            b.u += 4 * du, b.v += 4 * dv;
        }
        adds += (p - first + 3) >> 2;
        fu = b.fu, fv = b.fv, fz = b.fz, z1 = b.z1;
        z1_adds = adds + 1;
        // b.u and b.v are where the block after the last one starts.
        u = (int64_t)(b.u - 4 * (uint64_t)du), v = (int64_t)(b.v - 4 * (uint64_t)dv);
        ready = ((p + 3) >> 2) - 1;
        return p;
    };
    for (int r = 0; r < n; r++) {
        int p = runs[2 * r];
        const int end = runs[2 * r + 1];
        // A run from the scanline's start, as most are, goes straight to
        // the whole blocks.
        if (p == 0 && end >= 4)
            p = whole_blocks(0, end, {fu, fv, fz, dfu, dfv, dfz, 1. / (fz + dfz), (uint64_t)u0, (uint64_t)v0});
        while (p < end) {
            const int k = p >> 2;
            if (k != ready) {
                if (k == 0) {
                    u = u0, v = v0;
                } else if (ready == k - 1) {
                    u = (int64_t)((uint64_t)u + 4 * du);
                    v = (int64_t)((uint64_t)v + 4 * dv);
                } else {
                    while (adds < k) fu += dfu, fv += dfv, fz += dfz, adds++;
                    if (z1_adds != adds) z1 = 1. / fz;
                    int64_t nu = machine_int64(fu * z1), nv = machine_int64(fv * z1);
                    u = (int64_t)((uint64_t)nu - (((uint64_t)nu - (uint64_t)u0) & 3));
                    v = (int64_t)((uint64_t)nv - (((uint64_t)nv - (uint64_t)v0) & 3));
                }
                fu += dfu, fv += dfv, fz += dfz, adds++;
                if (z1_adds != adds) z1 = 1. / fz;
                int64_t nextu = machine_int64(fu * z1), nextv = machine_int64(fv * z1);
                z1 = 1. / (fz + dfz);
                z1_adds = adds + 1;
                du = (uint64_t)((int64_t)((uint64_t)nextu - (uint64_t)u) >> 2);
                dv = (uint64_t)((int64_t)((uint64_t)nextv - (uint64_t)v) >> 2);
                ready = k;
            }
            const int stop = end < 4 * k + 4 ? end : 4 * k + 4;
            int j = p - 4 * k;
            uint64_t uu = (uint64_t)u + (uint64_t)j * du;
            uint64_t vv = (uint64_t)v + (uint64_t)j * dv;
            for (; p < stop; p++) {
                d[p] = texture[(((int64_t)vv >> vshift) & vmask) + (((int64_t)uu >> 16) & umask)];
                uu += du;
                vv += dv;
            }
            if (end - p >= 4 && p == 4 * k + 4 && z1_adds == adds + 1)
                p = whole_blocks(p, end, {fu, fv, fz, dfu, dfv, dfz, z1, uu, vv});
        }
    }
}

// The packed blocks are made within the run's loop, with no call between.
#if defined(__x86_64__)
__attribute__((target("avx2,bmi2"), flatten))
#endif
void ptex_runs_packed(unsigned char *d, const SEGMENT *info, const TEXTURE *t, const int *runs, int n) {
    ptex_runs_with<true>(d, info, t, runs, n);
}

void ptex_runs(unsigned char *d, const SEGMENT *info, const TEXTURE *t, const int *runs, int n, bool packed) {
    if (packed)
        ptex_runs_packed(d, info, t, runs, n);
    else
        ptex_runs_with<false>(d, info, t, runs, n);
}

// _poly_scanline_atex (a perspective scanline of constant depth) and
// _poly_scanline_atex_mask. Masked, the runs of texels written (those not
// 0) go to written; their count is the result.
int atex_runs(unsigned char *d, const SEGMENT *info, const TEXTURE *t, const int *runs, int n, bool masked,
              int *written, bool vector) {
    const int vmask = t->vmask << t->vshift, vshift = 16 - t->vshift, umask = t->umask;
    const unsigned char *texture = t->texels;
    const uint32_t du = (uint32_t)info->du, dv = (uint32_t)info->dv;
    int count = 0;
    for (int r = 0; r < n; r++) {
        int p = runs[2 * r];
        const int end = runs[2 * r + 1];
        uint32_t u = (uint32_t)info->u + (uint32_t)p * du;
        uint32_t v = (uint32_t)info->v + (uint32_t)p * dv;
        if (!masked) {
            if (vector && end - p >= 8) {
                p = atex_eights(d, p, end, u, v, du, dv, t, nullptr);
                u = (uint32_t)info->u + (uint32_t)p * du;
                v = (uint32_t)info->v + (uint32_t)p * dv;
            }
#pragma GCC unroll 4
            for (; p < end; p++) {
                d[p] = texture[(((int32_t)v >> vshift) & vmask) + (((int32_t)u >> 16) & umask)];
                u += du;
                v += dv;
            }
            continue;
        }
        int start = -1;
        if (vector && end - p >= 8) {
            MASK_RUNS m = {written, count, -1};
            p = atex_eights(d, p, end, u, v, du, dv, t, &m);
            count = m.count, start = m.start;
            u = (uint32_t)info->u + (uint32_t)p * du;
            v = (uint32_t)info->v + (uint32_t)p * dv;
        }
        for (; p < end; p++) {
            unsigned char c = texture[(((int32_t)v >> vshift) & vmask) + (((int32_t)u >> 16) & umask)];
            if (c) {
                d[p] = c;
                if (start < 0) start = p;
            } else if (start >= 0 && written) {
                written[2 * count] = start, written[2 * count + 1] = p, count++;
                start = -1;
            }
            u += du;
            v += dv;
        }
        if (start >= 0 && written) written[2 * count] = start, written[2 * count + 1] = end, count++;
    }
    return count;
}

// ---- The record of written pixels

bool grow(int **array, int *capacity, int pairs) {
    if (pairs <= *capacity) return true;
    int grown = *capacity ? *capacity : 16;
    while (grown < pairs) grown *= 2;
    int *p = (int *)realloc(*array, sizeof(int) * 2 * (size_t)grown);
    if (!p) return false;
    *array = p;
    *capacity = grown;
    return true;
}

// Adds [a, b) to a row's runs.
bool mark_runs(FILL_ROW *row, int a, int b) {
    int *w = row->runs;
    int n = row->count;
    int i = 0;
    while (i < n && w[2 * i + 1] < a) i++;  // runs wholly before, not touching
    int j = i;
    while (j < n && w[2 * j] <= b) j++;  // runs touching or overlapping
    if (i == j) {
        if (!grow(&row->runs, &row->capacity, n + 1)) return false;
        w = row->runs;
        memmove(w + 2 * i + 2, w + 2 * i, sizeof(int) * 2 * (size_t)(n - i));
        w[2 * i] = a, w[2 * i + 1] = b;
        row->count = n + 1;
        return true;
    }
    if (w[2 * i] < a) a = w[2 * i];
    if (w[2 * j - 1] > b) b = w[2 * j - 1];
    w[2 * i] = a, w[2 * i + 1] = b;
    memmove(w + 2 * i + 2, w + 2 * j, sizeof(int) * 2 * (size_t)(n - j));
    row->count = n - (j - i - 1);
    return true;
}

// Makes each row's bits reach column right-1, keeping what they hold.
bool widen_bits(FILL_COVER *cover, int right) {
    const int words = (right + 63) >> 6;
    if (words <= cover->words) return true;
    const size_t need = (size_t)cover->max_rows * (size_t)words;
    uint64_t *bits = (uint64_t *)calloc(need ? need : 1, sizeof(uint64_t));
    if (!bits) return false;
    for (int i = 0; i < cover->num_rows && cover->words; i++)
        memcpy(bits + (size_t)i * (size_t)words, cover->bits + (size_t)i * (size_t)cover->words,
               sizeof(uint64_t) * (size_t)cover->words);
    free(cover->bits);
    cover->bits = bits;
    cover->bits_capacity = need;
    cover->words = words;
    return true;
}

// The first column from x on (x < b) whose bit is set (set) or clear
// (!set) in a row's words, or b if none is before b.
template <bool set> inline int next_bit(const uint64_t *w, int x, int b) {
    int k = x >> 6;
    const int last = (b - 1) >> 6;
    uint64_t m = (set ? w[k] : ~w[k]) & first_word_mask(x);
    while (!m) {
        if (++k > last) return b;
        m = set ? w[k] : ~w[k];
    }
    const int r = 64 * k + __builtin_ctzll(m);
    return r < b ? r : b;
}

// The free runs of [a, b) in row i, as offsets from a, into runs (room for
// (b - a + 1) / 2 pairs); their count. The row's bits reach b. Columns left
// of the bitmap (a clip rectangle off) are never marked: free.
int free_runs(const FILL_COVER *cover, int i, int a, int b, int *runs) {
    const uint64_t *w = cover->bits + (size_t)i * (size_t)cover->words;
    int n = 0, x = a;
    if (x < 0) {
        x = b <= 0 ? b : next_bit<true>(w, 0, b);
        runs[0] = 0, runs[1] = x - a, n = 1;
    }
    while (x < b) {
        const int s = next_bit<false>(w, x, b);
        if (s >= b) break;
        x = next_bit<true>(w, s, b);
        runs[2 * n] = s - a, runs[2 * n + 1] = x - a, n++;
    }
    return n;
}

// Marks [a, b) of row i written (a < b; the row's bits reach b).
inline void mark(FILL_COVER *cover, int i, int a, int b) {
    if (a < 0) a = 0;
    if (a >= b) return;
    uint64_t *w = cover->bits + (size_t)i * (size_t)cover->words;
    const int wa = a >> 6, wb = (b - 1) >> 6;
    const uint64_t first = first_word_mask(a), last = last_word_mask(b);
    if (wa == wb) {
        w[wa] |= first & last;
    } else {
        w[wa] |= first;
        for (int k = wa + 1; k < wb; k++) w[k] = ~0ull;
        w[wb] |= last;
    }
    if (i < cover->marked_top) cover->marked_top = i;
    if (i > cover->marked_bottom) cover->marked_bottom = i;
}

// Marks the texels a masked fill wrote, runs of offsets from x in row i,
// and adds them to the row's runs.
bool mark_masked(FILL_COVER *cover, int i, int x, const int *written, int m) {
    bool ok = true;
    for (int k = 0; k < m; k++) {
        const int a = x + written[2 * k], b = x + written[2 * k + 1];
        mark(cover, i, a, b);
        ok = mark_runs(&cover->rows[i], a, b) && ok;
    }
    return ok;
}

// Room for the free runs of a span of w pixels and the texels written
// within them, and the row's bits reaching right.
inline bool scratch_for(FILL_COVER *cover, int w, int right) {
    // Free runs: at most one in two pixels, rounded up; the written texels
    // within them no more, as each needs a pixel not written beside it.
    return grow(&cover->scratch, &cover->scratch_capacity, w + 2) &&
           (right <= 64 * cover->words || widen_bits(cover, right));
}

// ---- One scanline and the polygon

struct POLYGON {
    BITMAP *bmp;
    bool perspective, masked;
    bool vector, packed;  // the fillers' fast paths
    TEXTURE texture;
    FILL_COVER *cover;
};

// Fills [x, x+w) of row y from the segment (already clipped).
void fill_span(POLYGON *poly, int y, int x, int w, SEGMENT *info) {
    unsigned char *d = poly->bmp->line[y] + x;
    bool affine = !poly->perspective;
    if (poly->perspective && info->dz == 0) {
        // Constant depth: the library draws it affine.
        float z1 = 1. / info->z;
        info->u = machine_int32(info->fu * z1);
        info->v = machine_int32(info->fv * z1);
        info->du = machine_int32(info->dfu * z1);
        info->dv = machine_int32(info->dfv * z1);
        affine = true;
    }
    FILL_COVER *cover = poly->cover;
    int whole[2] = {0, w};
    if (!cover) {
        if (affine)
            atex_runs(d, info, &poly->texture, whole, 1, poly->masked, nullptr, poly->vector);
        else
            ptex_runs(d, info, &poly->texture, whole, 1, poly->packed);
        return;
    }
    if (y < cover->top || y >= cover->top + cover->num_rows) return;
    if (!scratch_for(cover, w, x + w)) {
        cover->failed = true;
        return;
    }
    const int i = y - cover->top;
    int *runs = cover->scratch;
    int n = free_runs(cover, i, x, x + w, runs);
    if (n == 0) return;
    if (!poly->masked) {
        if (affine)
            atex_runs(d, info, &poly->texture, runs, n, false, nullptr, poly->vector);
        else
            ptex_runs(d, info, &poly->texture, runs, n, poly->packed);
        mark(cover, i, x, x + w);
        return;
    }
    int *written = runs + 2 * n;
    int m = atex_runs(d, info, &poly->texture, runs, n, true, written, poly->vector);
    if (!mark_masked(cover, i, x, written, m)) cover->failed = true;
}

// The library's draw_polygon_segment.
void fill_segment(POLYGON *poly, int ytop, int ybottom, EDGE *e1, EDGE *e2, SEGMENT *info) {
    BITMAP *bmp = poly->bmp;
    if ((e2->x < e1->x) || ((e1->x == e2->x) && (e2->dx < e1->dx))) {
        EDGE *t = e1;
        e1 = e2;
        e2 = t;
    }
    SEGMENT *s1 = &e1->dat, *s2 = &e2->dat;
    const FILL_COVER *cover = poly->cover;
    for (int y = ytop; y <= ybottom; y++) {
        int x = fixceil(e1->x);
        int w = fixceil(e2->x) - x;
        if (cover) {
            // A scanline with no pixel left to write only steps the edges.
            int a = x, b = x + w;
            if (bmp->clip) {
                if (a < bmp->cl) a = bmp->cl;
                if (b > bmp->cr) b = bmp->cr;
            }
            if (b <= a || y < cover->top || y >= cover->top + cover->num_rows || row_written(cover, y, a, b)) {
                if (!poly->perspective) {
                    s1->u = wrap_add(s1->u, s1->du);
                    s2->u = wrap_add(s2->u, s2->du);
                    s1->v = wrap_add(s1->v, s1->dv);
                    s2->v = wrap_add(s2->v, s2->dv);
                } else {
                    s1->z += s1->dz;
                    s2->z += s2->dz;
                    s1->fu += s1->dfu;
                    s2->fu += s2->dfu;
                    s1->fv += s1->dfv;
                    s2->fv += s2->dfv;
                }
                e1->x = wrap_add(e1->x, e1->dx);
                e2->x = wrap_add(e2->x, e2->dx);
                continue;
            }
        }
        fixed step = wrap_sub(x << 16, e1->x);
        fixed width = wrap_sub(e2->x, e1->x);
        // The library's guard against a division by zero: the scanline is
        // not drawn (w is 0) but the edges still step.
        if (width == 0) width = -1 << 16;
        if (!poly->perspective) {
            info->du = fixdiv(wrap_sub(s2->u, s1->u), width);
            info->dv = fixdiv(wrap_sub(s2->v, s1->v), width);
            info->u = wrap_add(s1->u, fixmul(step, info->du));
            info->v = wrap_add(s1->v, fixmul(step, info->dv));
            s1->u = wrap_add(s1->u, s1->du);
            s2->u = wrap_add(s2->u, s2->du);
            s1->v = wrap_add(s1->v, s1->dv);
            s2->v = wrap_add(s2->v, s2->dv);
        } else {
            float step_f = fixtof(step);
            float w1 = 65536. / width;
            info->dz = (s2->z - s1->z) * w1;
            info->z = s1->z + info->dz * step_f;
            s1->z += s1->dz;
            s2->z += s2->dz;
            info->dfu = (s2->fu - s1->fu) * w1;
            info->dfv = (s2->fv - s1->fv) * w1;
            info->fu = s1->fu + info->dfu * step_f;
            info->fv = s1->fv + info->dfv * step_f;
            s1->fu += s1->dfu;
            s2->fu += s2->dfu;
            s1->fv += s1->dfv;
            s2->fv += s2->dfv;
        }
        if (bmp->clip) {
            if (x < bmp->cl) {
                int gap = bmp->cl - x;
                x = bmp->cl;
                w -= gap;
                skip_segment(info, gap, poly->perspective);
            }
            if (x + w > bmp->cr) w = bmp->cr - x;
        }
        if (w > 0) fill_span(poly, y, x, w, info);
        e1->x = wrap_add(e1->x, e1->dx);
        e2->x = wrap_add(e2->x, e2->dx);
    }
}

}  // namespace

bool use_fast_fill(bool on) {
    vectors_on = on && have_vectors();
    pext_on = on && have_fast_pext();
    return vectors_on || pext_on;
}

bool begin_cover(FILL_COVER *cover, int top, int bottom) {
    int n = bottom - top + 1;
    if (n < 0) n = 0;
    if (n > cover->max_rows) {
        FILL_ROW *rows = (FILL_ROW *)realloc(cover->rows, sizeof(FILL_ROW) * (size_t)n);
        if (!rows) return false;
        for (int i = cover->max_rows; i < n; i++) rows[i] = {0, 0, nullptr};
        cover->rows = rows;
        const size_t need = (size_t)n * (size_t)cover->words;
        if (need > cover->bits_capacity) {
            // Nothing in them is kept: every row is cleared below.
            free(cover->bits);
            cover->bits = (uint64_t *)calloc(need, sizeof(uint64_t));
            cover->bits_capacity = cover->bits ? need : 0;
            if (!cover->bits) {
                cover->words = 0;
                cover->max_rows = n;
                cover->num_rows = 0;
                return false;
            }
        }
        cover->max_rows = n;
    }
    cover->num_rows = n;
    cover->top = top;
    cover->failed = false;
    for (int i = 0; i < n; i++) cover->rows[i].count = 0;
    if (cover->words && cover->marked_top <= cover->marked_bottom)
        memset(cover->bits + (size_t)cover->marked_top * (size_t)cover->words, 0,
               sizeof(uint64_t) * (size_t)cover->words * (size_t)(cover->marked_bottom - cover->marked_top + 1));
    cover->marked_top = INT32_MAX;
    cover->marked_bottom = -1;
    return true;
}

void free_cover(FILL_COVER *cover) {
    for (int i = 0; i < cover->max_rows; i++) free(cover->rows[i].runs);
    free(cover->rows);
    free(cover->scratch);
    free(cover->bits);
    *cover = FILL_COVER{};
}

namespace {

inline void fill_polygon_with(BITMAP *bmp, int type, BITMAP *texture, int vc, V3D_f *vtx[], FILL_COVER *cover) {
    if (vc < 3 || vc > 16) return;
    POLYGON poly;
    poly.bmp = bmp;
    poly.perspective = type == POLYTYPE_PTEX;
    poly.masked = type == POLYTYPE_ATEX_MASK;
    poly.cover = cover;
    poly.texture.texels = texture->line[0];
    poly.texture.umask = texture->w - 1;
    poly.texture.vmask = texture->h - 1;
    poly.texture.vshift = 0;
    while ((1 << poly.texture.vshift) < texture->w) poly.texture.vshift++;
    poly.vector = vectors_on && texture->w <= 65536 && texture->h <= 65536;
    poly.packed = pext_on && texture->w == 1 << poly.texture.vshift && poly.texture.vshift <= 13 &&
                  texture->h <= 65536 && (texture->h & (texture->h - 1)) == 0;

    // The edges, linked in the polygon's order (polygon3d_f's edge list).
    EDGE edges[16];
    EDGE *edge = edges, *start = edges, *last = nullptr;
    int top = INT32_MAX, bottom = INT32_MIN;
    const V3D_f *v2 = vtx[vc - 1];
    for (int c = 0; c < vc; c++) {
        const V3D_f *v1 = v2;
        v2 = vtx[c];
        if (set_edge(edge, v1, v2, poly.perspective, bmp)) {
            if (edge->top < top) top = edge->top, start = edge;
            if (edge->bottom > bottom) bottom = edge->bottom;
            if (last) last->next = edge, edge->prev = last;
            last = edge;
            edge++;
        }
    }
    if (!last) return;
    edges[0].prev = --edge;
    edge->next = &edges[0];

    // do_polygon3d: walk down the left and right edges together.
    SEGMENT info{};
    EDGE *left = start;
    if ((left->prev != left->next) && (left->prev->top == top)) left = left->prev;
    EDGE *right = left->next;
    int ytop = top;
    for (;;) {
        int ybottom = right->bottom <= left->bottom ? right->bottom : left->bottom;
        fill_segment(&poly, ytop, ybottom, left, right, &info);
        if (ybottom >= bottom) break;
        if (ybottom >= left->bottom) left = left->prev;
        if (ybottom >= right->bottom) right = right->next;
        ytop = ybottom + 1;
    }
}

// On processors with the fast paths' instructions, the whole polygon is
// made in one function, every call inlined: the calls of each scanline and
// run cost as much as a short run's pixels.
#if defined(__x86_64__)
__attribute__((target("avx2,bmi2"), flatten)) void fill_polygon_flat(BITMAP *bmp, int type, BITMAP *texture, int vc,
                                                                     V3D_f *vtx[], FILL_COVER *cover) {
    fill_polygon_with(bmp, type, texture, vc, vtx, cover);
}
#endif

}  // namespace

void fill_polygon(BITMAP *bmp, int type, BITMAP *texture, int vc, V3D_f *vtx[], FILL_COVER *cover) {
#if defined(__x86_64__)
    if (vectors_on && bmi2) return fill_polygon_flat(bmp, type, texture, vc, vtx, cover);
#endif
    fill_polygon_with(bmp, type, texture, vc, vtx, cover);
}

void fill_uncovered(BITMAP *bmp, FILL_COVER *cover, int left, int right, int top, int bottom, int colour) {
    for (int y = top; y <= bottom; y++) {
        if (y < cover->top || y >= cover->top + cover->num_rows || left >= right) continue;
        if (!scratch_for(cover, right - left, right)) {
            cover->failed = true;
            continue;
        }
        int n = free_runs(cover, y - cover->top, left, right, cover->scratch);
        for (int i = 0; i < n; i++)
            memset(bmp->line[y] + left + cover->scratch[2 * i], colour,
                   (size_t)(cover->scratch[2 * i + 1] - cover->scratch[2 * i]));
        if (n) mark(cover, y - cover->top, left, right);
    }
}

}  // namespace hmdraw
