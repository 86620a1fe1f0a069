// Every allocation the game makes goes through here, so that tests can make
// the n-th one fail and prove that each failure is handled and leaks nothing.
#pragma once

#include <cstddef>
#include <cstdlib>

// malloc, unless a test has armed a failure for this allocation point.
void *hm_malloc(size_t size);

// Counts one allocation point and tells whether it is the one armed to fail.
// For allocations that do not go through hm_malloc (Allegro bitmaps).
int hm_alloc_fails(void);

// Test seam: the n-th allocation point from now fails (1 is the next one);
// 0 disarms. Points are counted from the last call.
void hm_alloc_arm(long n);

// Allocation points counted since the last hm_alloc_arm.
long hm_alloc_points(void);

// ---- Spare records ------------------------------------------------------------
//
// Records of one type linked through `next` that are put aside rather than
// freed, so that what is used again and again (an attempt rewound many
// times) stops allocating.

// A record from the spares, or from the allocator when there are none; null
// when memory runs out. An allocation point all the same, so that what takes
// one meets the same points however many spares there are.
template <typename T>
T *take_spare(T **spares) {
    if (hm_alloc_fails()) return nullptr;
    T *record = *spares;
    if (!record) return (T *)malloc(sizeof(T));
    *spares = record->next;
    return record;
}

// The same, but an allocation point only when it allocates.
template <typename T>
T *reuse_spare(T **spares) {
    T *record = *spares;
    if (!record) return (T *)hm_malloc(sizeof(T));
    *spares = record->next;
    return record;
}

// Puts a record aside.
template <typename T>
void give_spare(T **spares, T *record) {
    record->next = *spares;
    *spares = record;
}

// Puts a chain of records linked through next aside.
template <typename T>
void give_spares(T **spares, T *chain) {
    while (chain) {
        T *next = chain->next;
        give_spare(spares, chain);
        chain = next;
    }
}

// Frees a chain of records linked through next.
template <typename T>
void free_chain(T *chain) {
    while (chain) {
        T *next = chain->next;
        free(chain);
        chain = next;
    }
}
