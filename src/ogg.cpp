#include "ogg.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"
#include "reason.h"

// DUMB's sample buffers run from -0x800000 to 0x7FFFFF.
static const double OGG_FULL_SCALE = 8388608.0;

// DUMB measures positions and lengths in 65536ths of a second.
static const long long DUMB_TIME_UNIT = 65536;

DUH_SIGTYPE_DESC sigtype_ogg = {
    DUMB_ID('O', 'G', 'G', ' '),
    nullptr,  // the signal only ever exists in memory
    ogg_start_samples,
    nullptr,  // no parameters
    ogg_render_samples,
    ogg_current_sample,
    ogg_end_samples,
    ogg_unload_signal,
};

// Far more than any theme: the decoder reads the file as it plays, but a
// device or a pipe under the name must not be opened by it at all.
static const size_t OGG_FILE_LIMIT = (size_t)1 << 30;

// The file as a stream for the decoder, when it is a regular file within
// the limit; null otherwise, with the words of a refusal for what the file
// is in why.
static FILE *open_music(const char *filename, char *why, size_t why_size) {
    int fault;
    int fd = file_open_regular(filename, OGG_FILE_LIMIT, &fault);
    if (fd < 0) {
        char words[64];
        if (fault == FILE_READ_TYPE || fault == FILE_READ_LIMIT)
            fail_with(why, why_size, "%s: %s", filename,
                      file_read_words(fault, OGG_FILE_LIMIT, errno, words, sizeof words));
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

DUH *dumb_load_ogg(const char *filename, int loop, char *why, size_t why_size) {
    fail_with(why, why_size, "%s", "");
    FILE *f = open_music(filename, why, why_size);
    if (!f) return nullptr;

    OggVorbis_File vf;
    if (ov_open(f, &vf, nullptr, 0) < 0) {
        fclose(f);
        return nullptr;
    }
    // From here on the decoder owns the file.

    OGG_SIGNAL *sig = (OGG_SIGNAL *)hm_malloc(sizeof(OGG_SIGNAL));
    char *name = (char *)hm_malloc(strlen(filename) + 1);
    if (!sig || !name) {
        ov_clear(&vf);
        free(sig);
        free(name);
        return nullptr;
    }
    strcpy(name, filename);

    // A stream that cannot seek could not be rewound for looping.
    if (ov_time_total(&vf, -1) == OV_EINVAL) {
        ov_clear(&vf);
        free(sig);
        free(name);
        return nullptr;
    }

    sig->filename = name;
    sig->length = (long)ov_pcm_total(&vf, -1);
    sig->bitrate = ov_bitrate(&vf, -1);
    vorbis_info *vi = ov_info(&vf, -1);
    sig->channels = vi ? vi->channels : 0;
    sig->rate = vi ? vi->rate : 0;
    sig->loop = loop;
    ov_clear(&vf);

    // The DUH's length is in DUMB's time units, unlike the signal's.
    long duh_length = sig->rate > 0 ? (long)((long long)sig->length * DUMB_TIME_UNIT / sig->rate) : 0;

    DUH_SIGTYPE_DESC *descs[1] = {&sigtype_ogg};
    sigdata_t *sigdata[1] = {sig};
    // make_duh unloads the signal itself when it fails.
    return make_duh(duh_length, 0, nullptr, 1, descs, sigdata);
}

void *ogg_start_samples(DUH *, void *signal, int n_channels, long pos) {
    OGG_SIGNAL *sig = (OGG_SIGNAL *)signal;
    FILE *f = open_music(sig->filename, nullptr, 0);
    if (!f) return nullptr;

    OGG_SAMPINFO *s = (OGG_SAMPINFO *)hm_malloc(sizeof(OGG_SAMPINFO));
    if (!s) {
        fclose(f);
        return nullptr;
    }
    if (ov_open(f, &s->vf, nullptr, 0) < 0) {
        free(s);
        fclose(f);
        return nullptr;
    }
    s->n_channels = n_channels;
    s->loop = sig->loop;

    // A failed seek leaves the decoder where it stands, which is still music.
    ogg_int64_t sample = sig->rate > 0 ? (ogg_int64_t)pos * sig->rate / DUMB_TIME_UNIT : 0;
    ov_pcm_seek(&s->vf, sample);
    return s;
}

// Where output channel k lives in DUMB's buffers: pairs of channels are
// interleaved, an odd last channel has a buffer of its own.
static sample_t *channel_base(sample_t **samples, int n_channels, int k, int *stride) {
    if (k < (n_channels & ~1)) {
        *stride = 2;
        return samples[k >> 1] + (k & 1);
    }
    *stride = 1;
    return samples[k >> 1];
}

// trunc(x) as a sample; a volume far above 1 must not overflow the conversion.
static sample_t to_sample(double x) {
    if (x >= (double)INT_MAX) return INT_MAX;
    if (x <= (double)INT_MIN) return INT_MIN;
    return (sample_t)x;
}

// Adds n decoded samples per channel, from pcm, at output position at.
static void mix_into(sample_t **samples, int n_channels, long at, float **pcm, int n_stream, long n,
                     float volume) {
    if (n_stream == n_channels) {
        double f = (double)volume * OGG_FULL_SCALE;
        for (int j = 0; j < n_stream; j++) {
            int stride;
            sample_t *dst = channel_base(samples, n_channels, j, &stride) + at * stride;
            const float *src = pcm[j];
            for (long i = 0; i < n; i++) dst[i * stride] += to_sample(src[i] * f);
        }
        return;
    }
    // Different channel counts: every output gets the average of the stream's channels.
    double f = (double)volume * OGG_FULL_SCALE / n_stream;
    for (int j = 0; j < n_stream; j++) {
        const float *src = pcm[j];
        for (int k = 0; k < n_channels; k++) {
            int stride;
            sample_t *dst = channel_base(samples, n_channels, k, &stride) + at * stride;
            for (long i = 0; i < n; i++) dst[i * stride] += to_sample(src[i] * f);
        }
    }
}

long ogg_render_samples(void *sampinfo, float volume, float, long size, sample_t **samples) {
    OGG_SAMPINFO *s = (OGG_SAMPINFO *)sampinfo;
    long done = 0;
    int just_rewound = 0;
    while (done < size) {
        float **pcm;
        long want = size - done;
        long n = ov_read_float(&s->vf, &pcm, want > INT_MAX ? INT_MAX : (int)want, nullptr);
        if (n <= 0) {
            // The end of the stream, or a read error, which ends it as well.
            // Nothing even straight after a rewind: the stream is empty, and
            // rewinding again would spin for ever.
            if (!s->loop || just_rewound) return done;
            ov_pcm_seek(&s->vf, 0);
            just_rewound = 1;
            continue;
        }
        just_rewound = 0;
        // The channels of the link these samples came from: a chained file
        // may change its channel count.
        vorbis_info *vi = ov_info(&s->vf, -1);
        if (samples && vi && vi->channels > 0)
            mix_into(samples, s->n_channels, done, pcm, vi->channels, n, volume);
        done += n;
    }
    return done;
}

enum { MAX_FRAME_BUFFERS = 16 };

// The sample the next render would start with, without moving on.
void ogg_current_sample(void *sampinfo, float volume, sample_t *samples) {
    OGG_SAMPINFO *s = (OGG_SAMPINFO *)sampinfo;
    for (int k = 0; k < s->n_channels; k++) samples[k] = 0;

    ogg_int64_t here = ov_pcm_tell(&s->vf);
    float **pcm;
    long n = ov_read_float(&s->vf, &pcm, 1, nullptr);
    if (n <= 0 && s->loop) {
        ov_pcm_seek(&s->vf, 0);
        n = ov_read_float(&s->vf, &pcm, 1, nullptr);
    }
    vorbis_info *vi = ov_info(&s->vf, -1);
    if (n > 0 && vi && vi->channels > 0 && s->n_channels <= 2 * MAX_FRAME_BUFFERS) {
        // One frame: the interleaved pairs and a lone last channel sit in
        // consecutive slots, so one flat array serves as every buffer.
        sample_t *frame[MAX_FRAME_BUFFERS];
        for (int b = 0; b < (s->n_channels + 1) / 2; b++) frame[b] = samples + 2 * b;
        mix_into(frame, s->n_channels, 0, pcm, vi->channels, 1, volume);
    }
    if (here >= 0) ov_pcm_seek(&s->vf, here);
}

void ogg_end_samples(void *sampinfo) {
    OGG_SAMPINFO *s = (OGG_SAMPINFO *)sampinfo;
    if (!s) return;
    ov_clear(&s->vf);
    free(s);
}

void ogg_unload_signal(void *signal) {
    OGG_SIGNAL *sig = (OGG_SIGNAL *)signal;
    if (!sig) return;
    free(sig->filename);
    free(sig);
}
