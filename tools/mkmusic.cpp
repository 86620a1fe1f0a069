// Composes the game's theme and writes it as Ogg Vorbis: a calm tune in G
// major at 90 beats a minute, a recorder-like lead over harp arpeggios and a
// soft plucked bass, twelve bars (32 seconds) that loop seamlessly.
//
// The piece is rendered into a ring as long as the loop, so every note that
// rings past the end carries on at the beginning, and the room echo is run
// round the ring until it settles: the last sample flows into the first as
// if the piece simply went on. Everything is computed, nothing is random, so
// the output is the same on every run.
//
// Usage: hurdlemoor-mkmusic OUT.ogg
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "durable.h"

namespace {

const int RATE = 44100;
const int BPM = 90;
const int BEAT = RATE * 60 / BPM;  // 29400 samples, exact
const int BEATS_PER_BAR = 4;
const int BARS = 12;
const long LOOP = (long)BEAT * BEATS_PER_BAR * BARS;  // 32 s
const double PI = 3.14159265358979323846;

double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// The ring the piece is drawn into.
std::vector<double> ring(LOOP, 0.0);

void put(long at, double v) { ring[((at % LOOP) + LOOP) % LOOP] += v; }

// A harp-like pluck: a few harmonics, the higher ones dying sooner.
void pluck(double start_beat, double note, double amp, double ring_s) {
    long at = (long)std::lround(start_beat * BEAT);
    double f = midi_hz(note);
    long len = (long)(ring_s * 5 * RATE);
    const int H = 7;
    for (long i = 0; i < len; i++) {
        double t = (double)i / RATE;
        double attack = std::min(1.0, t / 0.006);
        double v = 0;
        for (int k = 1; k <= H; k++) {
            if (f * k > 9000) break;
            v += std::pow(k, -2.0) * std::exp(-t * k / ring_s) * std::sin(2 * PI * f * k * t);
        }
        put(at + i, amp * attack * v);
    }
}

// A soft breathy lead: mostly fundamental, a little of the octave and
// twelfth, a gentle swell and a vibrato that comes in on held notes.
void recorder(double start_beat, double beats, double note, double amp) {
    long at = (long)std::lround(start_beat * BEAT);
    double f = midi_hz(note);
    double held = beats * BEAT * 0.92 / RATE;  // slightly detached
    double release = 0.09;
    long len = (long)((held + release) * RATE);
    double phase = 0;
    for (long i = 0; i < len; i++) {
        double t = (double)i / RATE;
        double env;
        if (t < 0.05)
            env = 0.5 - 0.5 * std::cos(PI * t / 0.05);
        else if (t < held)
            env = 1.0 - 0.12 * std::min(1.0, (t - 0.05) / 1.5);
        else
            env = (1.0 - 0.12 * std::min(1.0, (held - 0.05) / 1.5)) *
                  (0.5 + 0.5 * std::cos(PI * (t - held) / release));
        double vib =
            1.0 + 0.0035 * std::min(1.0, std::max(0.0, (t - 0.3) / 0.4)) * std::sin(2 * PI * 5.2 * t);
        phase += 2 * PI * f * vib / RATE;
        double v = std::sin(phase) + 0.10 * std::sin(2 * phase) + 0.16 * std::sin(3 * phase) +
                   0.03 * std::sin(4 * phase);
        put(at + i, amp * env * v);
    }
}

struct Note {
    double beats;
    int note;  // MIDI number, 0 for a rest
};

enum { G3 = 55, A3 = 57, B3 = 59, C4 = 60, D4 = 62, E4 = 64, Fs4 = 66, G4 = 67, A4 = 69, B4 = 71 };
enum { C5 = 72, D5 = 74, E5 = 76, Fs5 = 78, G5 = 79, A5 = 81 };

// The tune, bar by bar; the last bar leads back to the first.
const std::vector<std::vector<Note>> MELODY = {
    {{1, D5}, {0.5, B4}, {0.5, C5}, {1, D5}, {1, G5}},   // G
    {{1.5, E5}, {0.5, D5}, {1, C5}, {1, E5}},            // C
    {{1, D5}, {1, B4}, {1, G4}, {0.5, B4}, {0.5, C5}},   // G
    {{1.5, D5}, {0.5, C5}, {2, A4}},                     // D
    {{1, B4}, {1, E5}, {1, G5}, {0.5, Fs5}, {0.5, E5}},  // Em
    {{1.5, E5}, {0.5, D5}, {1, C5}, {1, G4}},            // C
    {{1, B4}, {1, D5}, {1.5, G5}, {0.5, Fs5}},           // G
    {{1, E5}, {1, D5}, {2, A4}},                         // D
    {{1, G5}, {1, E5}, {1, C5}, {1, E5}},                // C
    {{1.5, D5}, {0.5, B4}, {1, G4}, {1, B4}},            // G
    {{1, C5}, {1, E5}, {1, A5}, {0.5, G5}, {0.5, E5}},   // Am
    {{1, A5}, {1, Fs5}, {1, E5}, {1, C5}},               // D, back to the top
};

// Root of each bar's chord (MIDI, bass octave) and whether it is minor.
struct Chord {
    int root;
    bool minor;
};
const Chord CHORDS[BARS] = {{43, false}, {48, false}, {43, false}, {50, false}, {52, true}, {48, false},
                            {43, false}, {50, false}, {48, false}, {43, false}, {45, true}, {50, false}};

void compose() {
    for (int bar = 0; bar < BARS; bar++) {
        double b0 = bar * BEATS_PER_BAR;
        const Chord &c = CHORDS[bar];
        int third = c.minor ? 3 : 4;

        // Bass: root on the first beat, fifth on the third.
        pluck(b0, c.root, 0.34, 0.9);
        pluck(b0 + 2, c.root + 7, 0.26, 0.9);

        // Harp: an arpeggio of eighth notes rising and falling over the chord.
        int r = c.root + 12;
        if (r < 52) r += 12;
        const int tones[5] = {r, r + 7, r + 12, r + 12 + third, r + 19};
        const int pattern[8] = {0, 1, 2, 3, 4, 3, 2, 1};
        for (int e = 0; e < 8; e++) {
            double accent = (e % 2 == 0) ? 1.0 : 0.8;
            pluck(b0 + e * 0.5, tones[pattern[e]], 0.13 * accent, 0.55);
        }

        // Lead.
        double beat = b0;
        for (const Note &n : MELODY[bar]) {
            if (n.note) recorder(beat, n.beats, n.note, 0.30);
            beat += n.beats;
        }
    }
}

// A light room: a few feedback echoes, run round the ring until the tail
// from the end has settled into the beginning.
void room() {
    const int delays[3] = {1931, 2473, 3217};
    const double feedback = 0.55, wet = 0.12;
    std::vector<double> dry = ring, out(LOOP, 0.0);
    for (int d : delays) {
        std::vector<double> line(d, 0.0);
        size_t p = 0;
        for (int pass = 0; pass < 2; pass++)
            for (long i = 0; i < LOOP; i++) {
                double y = dry[i] + feedback * line[p];
                line[p] = y;
                p = (p + 1) % d;
                if (pass == 1) out[i] += y - dry[i];
            }
    }
    for (long i = 0; i < LOOP; i++) ring[i] = dry[i] + wet * out[i];
}

bool write_pages(ogg_stream_state *os, FILE *f, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        if (fwrite(page.header, 1, page.header_len, f) != (size_t)page.header_len) return false;
        if (fwrite(page.body, 1, page.body_len, f) != (size_t)page.body_len) return false;
    }
    return true;
}

bool encode(const std::vector<float> &pcm, const char *path) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, RATE, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "Hurdlemoor theme");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x48757264);  // fixed serial number: the same file every time

    // Written whole under a name of its own, and only then put in place.
    DURABLE out;
    FILE *f = durable_begin_stream(&out, path, 0666, 0, nullptr, 0);
    bool ok = f != nullptr;
    if (ok) {
        ogg_packet id, comment, code;
        vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code);
        ogg_stream_packetin(&os, &id);
        ogg_stream_packetin(&os, &comment);
        ogg_stream_packetin(&os, &code);
        ok = write_pages(&os, f, true);

        // Packets for whatever the encoder has ready.
        auto drain = [&]() {
            while (ok && vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet packet;
                while (ok && vorbis_bitrate_flushpacket(&vd, &packet)) {
                    ogg_stream_packetin(&os, &packet);
                    ok = write_pages(&os, f, false);
                }
            }
        };
        const long CHUNK = 4096;
        for (long at = 0; ok && at < (long)pcm.size(); at += CHUNK) {
            long n = std::min(CHUNK, (long)pcm.size() - at);
            float **buf = vorbis_analysis_buffer(&vd, (int)n);
            std::memcpy(buf[0], pcm.data() + at, sizeof(float) * n);
            vorbis_analysis_wrote(&vd, (int)n);
            drain();
        }
        vorbis_analysis_wrote(&vd, 0);  // end of stream
        drain();
        ok = ok && write_pages(&os, f, true);
        ok = ok && durable_publish(&out, nullptr, DURABLE_REPLACE, nullptr, 0);
    }
    durable_end(&out);

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.ogg\n", argv[0]);
        return 1;
    }
    compose();
    room();

    // Leave headroom: the encoder's ripples must not reach full scale.
    double peak = 0;
    for (double v : ring) peak = std::max(peak, std::fabs(v));
    double gain = peak > 0 ? 0.7 / peak : 1.0;
    std::vector<float> pcm(LOOP);
    for (long i = 0; i < LOOP; i++) pcm[i] = (float)(ring[i] * gain);

    if (!encode(pcm, argv[1])) {
        fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
