// An Ogg Vorbis file as a music signal for DUMB.
#pragma once

#include <dumb.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// What the loader learnt about a file; owned by the DUH once made. Every
// playback opens the file afresh, so only its name and figures are kept.
struct OGG_SIGNAL {
    char *filename;  // private copy, owned
    long length;     // samples per channel over the whole stream
    long bitrate;    // average bit rate, for information only
    int channels;    // for information only
    long rate;       // Hz; turns DUMB positions into sample positions
    int loop;        // non-zero: start again at the beginning when the stream ends
};

// One playback of an OGG_SIGNAL.
struct OGG_SAMPINFO {
    OggVorbis_File vf;  // the open decoder; owns the open file
    int n_channels;     // output channels the renderer asked for
    int loop;
};

// The signal type: id 'OGG ', no DUH-file loader, no parameters.
extern DUH_SIGTYPE_DESC sigtype_ogg;

// The music DUH of an Ogg Vorbis file; null on any failure. Only a regular
// file of at most 1 GiB is ever opened, for loading and for every playback;
// another is refused with the reason in why when it is not null
// ("music.ogg: not a regular file", "music.ogg: larger than 1024 MiB"),
// which is left empty for any other failure.
DUH *dumb_load_ogg(const char *filename, int loop, char *why = nullptr, size_t why_size = 0);

// The signal type's callbacks, as DUMB calls them. Positions are DUMB's
// (65536 to the second); samples are DUMB's (full scale 0x800000, stereo
// interleaved in the first buffer).
void *ogg_start_samples(DUH *duh, void *signal, int n_channels, long pos);
long ogg_render_samples(void *sampinfo, float volume, float delta, long size, sample_t **samples);
void ogg_current_sample(void *sampinfo, float volume, sample_t *samples);
void ogg_end_samples(void *sampinfo);
void ogg_unload_signal(void *signal);
