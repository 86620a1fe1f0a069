#include "deal.h"

enum { DEGREE = 31, SEPARATION = 3, WARM_UP = 10 * DEGREE };

void deal_start(DEAL *deal, uint32_t seed) {
    if (seed == 0) seed = 1;
    int32_t *t = deal->table;
    t[0] = (int32_t)seed;
    // 16807 * word mod (2^31 - 1) without overflow (Schrage's method). The
    // C library starts from the seed as a signed 32-bit word, so a seed with
    // the top bit set starts negative; that is kept, to deal as it does.
    int64_t word = (int32_t)seed;
    for (int i = 1; i < DEGREE; i++) {
        int64_t hi = word / 127773, lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        t[i] = (int32_t)word;
    }
    deal->front = SEPARATION;
    deal->rear = 0;
    for (int i = 0; i < WARM_UP; i++) deal_next(deal);
    deal->draws = 0;
}

DEAL game_deal(int64_t skip) {
    DEAL deal;
    deal_start(&deal, DEAL_GAME_SEED);
    for (int64_t i = 0; i < skip; i++) deal_next(&deal);
    return deal;
}

int32_t deal_next(DEAL *deal) {
    int32_t *t = deal->table;
    uint32_t sum = (uint32_t)t[deal->front] + (uint32_t)t[deal->rear];
    t[deal->front] = (int32_t)sum;
    // The lowest bit is the weakest one: it is dropped.
    int32_t draw = (int32_t)(sum >> 1);
    if (++deal->front == DEGREE) deal->front = 0;
    if (++deal->rear == DEGREE) deal->rear = 0;
    deal->draws++;
    return draw;
}
