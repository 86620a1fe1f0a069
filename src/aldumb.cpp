#include "aldumb.h"

#include <allegro.h>

#include <cstdlib>

#include "alloc.h"

// One DUH playing into one audio stream.
struct AL_DUH_PLAYER {
    AUDIOSTREAM *stream;
    DUH_SIGRENDERER *sigrenderer;
    sample_t *mix;   // one stream buffer's worth of DUMB samples, interleaved
    int n_channels;  // 1 (mono) or 2 (stereo)
    long bufsize;    // sample frames per stream buffer
    float volume;
    float delta;  // DUMB's time step per output sample
    int ended;    // the DUH has run out
};

AL_DUH_PLAYER *al_start_duh(DUH *duh, int n_channels, long pos, float volume, long bufsize, int freq) {
    if (!duh) return nullptr;
    if (n_channels < 1 || n_channels > 2 || bufsize <= 0 || bufsize > 0x100000 || freq <= 0) return nullptr;
    // Without a digital driver a stream would be fed and never heard.
    if (!digi_driver || digi_driver->id == DIGI_NONE) return nullptr;

    AL_DUH_PLAYER *dp = (AL_DUH_PLAYER *)hm_malloc(sizeof(AL_DUH_PLAYER));
    if (!dp) return nullptr;
    dp->mix = (sample_t *)hm_malloc(sizeof(sample_t) * n_channels * bufsize);
    if (!dp->mix) {
        free(dp);
        return nullptr;
    }
    dp->sigrenderer = hm_alloc_fails() ? nullptr : duh_start_sigrenderer(duh, 0, n_channels, pos);
    if (!dp->sigrenderer) {
        free(dp->mix);
        free(dp);
        return nullptr;
    }
    dp->stream =
        hm_alloc_fails() ? nullptr : play_audio_stream((int)bufsize, 16, n_channels == 2, freq, 255, 128);
    if (!dp->stream) {
        duh_end_sigrenderer(dp->sigrenderer);
        free(dp->mix);
        free(dp);
        return nullptr;
    }
    dp->n_channels = n_channels;
    dp->bufsize = bufsize;
    dp->volume = volume;
    dp->delta = 65536.0f / freq;
    dp->ended = 0;
    return dp;
}

int al_poll_duh(AL_DUH_PLAYER *dp) {
    if (!dp) return 0;
    unsigned short *out = (unsigned short *)get_audio_stream_buffer(dp->stream);
    if (!out) return dp->ended;

    long total = dp->bufsize * dp->n_channels;
    long got = 0;
    if (!dp->ended) {
        dumb_silence(dp->mix, total);
        sample_t *buffers[1] = {dp->mix};
        got = duh_sigrenderer_generate_samples(dp->sigrenderer, dp->volume, dp->delta, dp->bufsize, buffers);
        if (got < dp->bufsize) dp->ended = 1;
        if (got < 0) got = 0;
    }
    // DUMB's 24-bit samples to the stream's unsigned 16 bits, rounded and
    // clipped; whatever the DUH did not fill is silence.
    long filled = got * dp->n_channels;
    for (long i = 0; i < total; i++) {
        long long v = i < filled ? ((long long)dp->mix[i] + 0x80) >> 8 : 0;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        out[i] = (unsigned short)(v + 0x8000);
    }
    free_audio_stream_buffer(dp->stream);
    return dp->ended;
}

void al_stop_duh(AL_DUH_PLAYER *dp) {
    if (!dp) return;
    stop_audio_stream(dp->stream);
    duh_end_sigrenderer(dp->sigrenderer);
    free(dp->mix);
    free(dp);
}
