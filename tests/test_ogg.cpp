// The music signal against the reference decoder: files are made from known
// signals with sox and oggenc, and oggdec says what they hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc.h"
#include "ogg.h"
#include "support.h"

namespace {

// DUMB counts time in units of 1/65536 second, so this is the step, about 1.486 units, from one
// output sample to the next at 44100 Hz. The clips are made at that same rate, so one rendered
// frame stands for one frame of the file and the two can be compared index by index.
const float DELTA = 65536.0f / 44100;

struct Clip {
    std::string path;
    int channels;
    std::vector<int16_t> ref;  // oggdec's samples, interleaved
    // The samples are interleaved, so a frame takes one entry per channel: the 3 second stereo
    // clip has 264600 entries and 132300 frames.
    long frames() const { return (long)ref.size() / channels; }
};

// A failed ASSERT returns from this helper only, so the caller still carries on with its next step
// after the failure is recorded.
void run(const std::string &cmd) {
    int rc = std::system(cmd.c_str());
    ASSERT_EQ(rc, 0) << cmd;
}

std::vector<int16_t> read_raw(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    // Joins each pair of bytes with the low byte first: 0x34 0x12 becomes 0x1234 and 0xFF 0xFF
    // becomes -1. The casts to uint8_t keep a byte of 0x80 or more from being sign-extended over
    // the other half. An odd last byte is dropped.
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint8_t)bytes[2 * i + 1] << 8));
    return out;
}

// Made once per process: a mono sine, a stereo file whose channels differ,
// a stream with no samples, and files that are not Ogg Vorbis.
struct Files {
    std::string dir = make_temp_dir();
    Clip mono, stereo;
    std::string empty_ogg, text, zero, cut_headers, cut_audio;

    Clip make(const std::string &name, int channels, const std::string &synth) {
        Clip c;
        c.path = dir + "/" + name + ".ogg";
        c.channels = channels;
        std::string wav = dir + "/" + name + ".wav", raw = dir + "/" + name + ".raw";
        run("sox -n -r 44100 -b 16 -c " + std::to_string(channels) + " " + wav + " " + synth);
        run("oggenc -Q -q 4 -o " + c.path + " " + wav);
        // The reference is the decoded Ogg file and not the WAV, because Vorbis is lossy and the
        // WAV's samples would not come back exactly.
        run("oggdec -Q -R -o " + raw + " " + c.path);
        c.ref = read_raw(raw);
        return c;
    }

    Files() {
        mono = make("mono", 1, "synth 1.0 sine 440 vol 0.5");
        stereo = make("stereo", 2, "synth 3.0 sine 300 sine 1250 vol 0.45");
        empty_ogg = dir + "/empty.ogg";
        run("sox -n -r 44100 -b 16 -c 1 " + dir + "/empty.wav trim 0 0");
        run("oggenc -Q -o " + empty_ogg + " " + dir + "/empty.wav");
        text = write_temp_file("notes.ogg", "plain text, not a sound file\n");
        zero = write_temp_file("zero.ogg", "");
        std::ifstream in(stereo.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 200 bytes end before the Vorbis setup header is complete, so this file cannot be opened,
        // while two thirds of the file below keeps whole headers and part of the sound.
        cut_headers = write_temp_file("cut_headers.ogg", bytes.substr(0, 200));
        cut_audio = write_temp_file("cut_audio.ogg", bytes.substr(0, bytes.size() * 2 / 3));
    }
};

const Files &files() {
    // Built on the first call and then shared by the tests, so a test that changes a file has to
    // work on its own copy.
    static Files f;
    return f;
}

// What the renderer gives for size samples per channel; out is interleaved
// as DUMB lays it out.
long render(DUH *duh, int n_channels, long pos, float volume, long size, std::vector<int> *out,
            DUH_SIGRENDERER **keep = nullptr) {
    // With a renderer already in *keep, playback goes on from where it stopped and pos is ignored.
    // A renderer that cannot be started gives -1, which differs from the 0 of a stream that has
    // ended.
    DUH_SIGRENDERER *sr = keep && *keep ? *keep : duh_start_sigrenderer(duh, 0, n_channels, pos);
    if (!sr) return -1;
    sample_t **buf = allocate_sample_buffer(n_channels, size);
    // The whole buffer starts as silence, so frames the renderer does not produce read as 0 in
    // out. The tests for the end of a stream and for an empty one count on that.
    dumb_silence(buf[0], n_channels * size);
    long n = duh_sigrenderer_generate_samples(sr, volume, DELTA, size, buf);
    out->assign(buf[0], buf[0] + n_channels * size);
    destroy_sample_buffer(buf);
    // A caller that passes keep owns the renderer from here on and must end it before unloading
    // the DUH.
    if (keep)
        *keep = sr;
    else
        duh_end_sigrenderer(sr);
    return n;
}

// The reference sample at frame i for output channel k, at DUMB's full scale.
double expected(const Clip &c, int n_channels, long i, int k, float volume) {
    double v = 0;
    if (c.channels == n_channels) {
        v = c.ref[i * c.channels + k];
    } else {
        // Stereo into mono is the average: 1000 and 3000 give 2000, which is 512000 after scaling.
        // Mono into stereo also comes this way, and dividing by 1 gives both outputs the same
        // sample.
        for (int j = 0; j < c.channels; j++) v += c.ref[i * c.channels + j];
        v /= c.channels;
    }
    // The factor 256 lifts 16-bit samples to 24 bits, so 16384 becomes 4194304, or 0x400000.
    return v * 256.0 * volume;
}

// Compares got (frames from `from` on, n of them) with the reference starting at ref_from.
void expect_matches(const Clip &c, int n_channels, float volume, const std::vector<int> &got, long from,
                    long ref_from, long n) {
    // oggdec rounds to 16 bits; allow a little more than that.
    const double tol = 1.6 * 256;
    long bad = 0;
    for (long i = 0; i < n; i++)
        for (int k = 0; k < n_channels; k++) {
            double want = expected(c, n_channels, ref_from + i, k, volume);
            double have = got[(from + i) * n_channels + k];
            // Every sample out of tolerance is counted, but only the first five are printed, so a
            // wholly wrong render does not flood the log.
            if (std::fabs(want - have) > tol && bad++ < 5)
                ADD_FAILURE() << "frame " << from + i << " channel " << k << ": " << have << " vs " << want;
        }
    EXPECT_EQ(bad, 0);
}

TEST(OggSignal, RendersTheReferenceSamplesInEveryChannelLayout) {
    struct Case {
        const Clip *clip;
        int n_channels;
        float volume;
    };
    const Files &f = files();
    const Case cases[] = {
        {&f.mono, 1, 1.0f},   {&f.mono, 1, 0.5f},   {&f.stereo, 1, 1.0f}, {&f.stereo, 1, 0.3f},
        {&f.stereo, 2, 1.0f}, {&f.stereo, 2, 0.7f}, {&f.mono, 2, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip->path + " into " + std::to_string(c.n_channels) + " at " +
                     std::to_string(c.volume));
        DUH *duh = dumb_load_ogg(c.clip->path.c_str(), 0);
        ASSERT_NE(duh, nullptr);
        std::vector<int> got;
        long frames = c.clip->frames();
        ASSERT_EQ(render(duh, c.n_channels, 0, c.volume, frames, &got), frames);
        expect_matches(*c.clip, c.n_channels, c.volume, got, 0, 0, frames);
        unload_duh(duh);
    }
}

TEST(OggSignal, StereoChannelsStaySeparateAndFullScaleIsDumbs) {
    // Guards the comparison above: the channels really differ, so swapping or
    // averaging them would show, and the loud parts reach DUMB's 24-bit scale.
    const Clip &c = files().stereo;
    DUH *duh = dumb_load_ogg(c.path.c_str(), 0);
    ASSERT_NE(duh, nullptr);
    std::vector<int> got;
    ASSERT_EQ(render(duh, 2, 0, 1.0f, c.frames(), &got), c.frames());
    long apart = 0;
    int peak = 0;
    for (long i = 0; i < c.frames(); i++) {
        // 0x100000 is 4096 steps of a 16-bit sample, far beyond the tolerance used in the
        // comparison.
        if (std::abs(got[2 * i] - got[2 * i + 1]) > 0x100000) apart++;
        peak = std::max(peak, std::abs(got[2 * i]));
    }
    EXPECT_GT(apart, c.frames() / 10);
    // The clip is made at volume 0.45, so its peak should be near 3774873, between the bounds of
    // 3355443 and 4194304.
    EXPECT_GT(peak, (int)(0.4 * 0x800000));
    EXPECT_LT(peak, (int)(0.5 * 0x800000));
    unload_duh(duh);
}

TEST(OggSignal, LoopingRenderCarriesOnFromTheStartWithinOneCall) {
    const Clip &c = files().mono;
    DUH *duh = dumb_load_ogg(c.path.c_str(), 1);
    ASSERT_NE(duh, nullptr);
    std::vector<int> got;
    long frames = c.frames(), extra = 3000;
    // Start half a second in, so the end falls inside the call.
    long start = 22050;
    long size = frames - start + extra;
    // Position 32768 is half a second, frame 22050. With 44100 frames in the clip the call asks
    // for 25050: the first 22050 run to the end and the last 3000 must be frames 0 to 2999 again.
    ASSERT_EQ(render(duh, 1, 32768, 1.0f, size, &got), size);
    expect_matches(c, 1, 1.0f, got, 0, start, frames - start);
    expect_matches(c, 1, 1.0f, got, frames - start, 0, extra);
    unload_duh(duh);
}

TEST(OggSignal, NonLoopingRenderReturnsWhatIsLeftThenNothing) {
    const Clip &c = files().mono;
    DUH *duh = dumb_load_ogg(c.path.c_str(), 0);
    ASSERT_NE(duh, nullptr);
    DUH_SIGRENDERER *sr = nullptr;
    std::vector<int> got;
    long frames = c.frames();
    ASSERT_EQ(render(duh, 1, 0, 1.0f, frames - 1000, &got, &sr), frames - 1000);
    // Only 1000 frames are left of the 4096 asked for, and the return value must say so.
    ASSERT_EQ(render(duh, 1, 0, 1.0f, 4096, &got, &sr), 1000);
    expect_matches(c, 1, 1.0f, got, 0, frames - 1000, 1000);
    for (long i = 1000; i < 4096; i++) ASSERT_EQ(got[i], 0) << i;
    EXPECT_EQ(render(duh, 1, 0, 1.0f, 4096, &got, &sr), 0);
    // Asked once more, to show that a finished renderer stays finished.
    EXPECT_EQ(render(duh, 1, 0, 1.0f, 4096, &got, &sr), 0);
    duh_end_sigrenderer(sr);
    unload_duh(duh);
}

TEST(OggSignal, PositionsAndLengthAreInDumbTime) {
    const Clip &c = files().stereo;
    DUH *duh = dumb_load_ogg(c.path.c_str(), 0);
    ASSERT_NE(duh, nullptr);
    // 132300 frames are 3 seconds, so the length is 3 times 65536, or 196608.
    EXPECT_EQ(duh_get_length(duh), c.frames() * 65536L / 44100);
    // 0.75 s in is sample 33075.
    std::vector<int> got;
    ASSERT_EQ(render(duh, 1, 49152, 1.0f, 5000, &got), 5000);
    expect_matches(c, 1, 1.0f, got, 0, 33075, 5000);
    unload_duh(duh);
}

TEST(OggSignal, SkippingWithoutABufferAndPeekingKeepThePlace) {
    const Clip &c = files().stereo;
    DUH *duh = dumb_load_ogg(c.path.c_str(), 1);
    ASSERT_NE(duh, nullptr);
    DUH_SIGRENDERER *sr = duh_start_sigrenderer(duh, 0, 2, 0);
    ASSERT_NE(sr, nullptr);
    // DUMB allows skipping ahead with no buffer at all.
    ASSERT_EQ(duh_sigrenderer_generate_samples(sr, 1.0f, DELTA, 10000, nullptr), 10000);
    sample_t now[2] = {12345, 12345};
    duh_sigrenderer_get_current_sample(sr, 1.0f, now);
    std::vector<int> got;
    ASSERT_EQ(render(duh, 2, 0, 1.0f, 100, &got, &sr), 100);
    // The peek before this render must not move the position: after 10000 skipped frames the next
    // one is still frame 10000.
    expect_matches(c, 2, 1.0f, got, 0, 10000, 100);
    EXPECT_NEAR(now[0], got[0], 256);
    EXPECT_NEAR(now[1], got[1], 256);
    // If both channels were equal here, a peek that swapped them would go unnoticed.
    EXPECT_NE(got[0], got[1]);

    // At the very end of a looping stream the next sample is the first one.
    long left = c.frames() - 10100;
    // 10000 skipped and 100 rendered frames make 10100, so this skip stops exactly at the end
    // without wrapping yet.
    ASSERT_EQ(duh_sigrenderer_generate_samples(sr, 1.0f, DELTA, left, nullptr), left);
    duh_sigrenderer_get_current_sample(sr, 1.0f, now);
    ASSERT_EQ(render(duh, 2, 0, 1.0f, 10, &got, &sr), 10);
    expect_matches(c, 2, 1.0f, got, 0, 0, 10);
    EXPECT_NEAR(now[0], got[0], 256);
    EXPECT_NEAR(now[1], got[1], 256);
    duh_end_sigrenderer(sr);
    unload_duh(duh);
}

TEST(OggSignal, FilesThatAreNotOggVorbisLoadAsNothing) {
    const Files &f = files();
    const std::string names[] = {f.dir + "/no-such-file.ogg", f.text, f.zero, f.cut_headers, f.dir};
    for (const std::string &name : names)
        for (int loop = 0; loop < 2; loop++) EXPECT_EQ(dumb_load_ogg(name.c_str(), loop), nullptr) << name;
}

TEST(OggSignal, TruncatedFilePlaysWhatIsThereAndEnds) {
    const Files &f = files();
    const Clip &c = f.stereo;
    DUH *duh = dumb_load_ogg(f.cut_audio.c_str(), 0);
    ASSERT_NE(duh, nullptr);
    std::vector<int> got;
    long n = render(duh, 1, 0, 1.0f, c.frames(), &got);
    EXPECT_GT(n, c.frames() / 4);
    EXPECT_LT(n, c.frames());
    // What does come out before the cut must still match the reference, up to the last frame
    // returned.
    expect_matches(c, 1, 1.0f, got, 0, 0, n);
    unload_duh(duh);
}

TEST(OggSignal, EmptyLoopingStreamEndsTheCallInsteadOfSpinning) {
    const Files &f = files();
    DUH *duh = dumb_load_ogg(f.empty_ogg.c_str(), 1);
    ASSERT_NE(duh, nullptr);
    EXPECT_EQ(duh_get_length(duh), 0);
    alarm(20);  // a spinning render fails the test instead of hanging it
    DUH_SIGRENDERER *sr = nullptr;
    std::vector<int> got;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(render(duh, 1, 0, 1.0f, 4096, &got, &sr), 0);
        for (int v : got) ASSERT_EQ(v, 0);
    }
    // A value other than 0 shows that the peek really writes silence when there is no sample to
    // give.
    sample_t now[1] = {777};
    duh_sigrenderer_get_current_sample(sr, 1.0f, now);
    EXPECT_EQ(now[0], 0);
    alarm(0);
    duh_end_sigrenderer(sr);
    unload_duh(duh);
}

TEST(OggSignal, FileGoneBeforePlaybackMeansNoRenderer) {
    const Files &f = files();
    std::string copy = f.dir + "/gone.ogg";
    run("cp " + f.mono.path + " " + copy);
    DUH *duh = dumb_load_ogg(copy.c_str(), 1);
    ASSERT_NE(duh, nullptr);
    // Overwritten with something else: no longer Ogg Vorbis.
    run("cp " + f.text + " " + copy);
    // The load succeeded, yet starting fails, so the file is read again for each new renderer.
    EXPECT_EQ(duh_start_sigrenderer(duh, 0, 1, 0), nullptr);
    unlink(copy.c_str());
    EXPECT_EQ(duh_start_sigrenderer(duh, 0, 1, 0), nullptr);
    unload_duh(duh);
}

TEST(OggSignal, EveryFailedAllocationIsHandled) {
    const Clip &c = files().mono;
    // Loading: fail each allocation point in turn until one load gets through.
    DUH *duh = nullptr;
    long n = 1;
    // Points 1 and 2 fail and the load with n = 3 succeeds. The loop still adds one before it
    // tests duh, which is why n ends at 4.
    for (; n < 10 && !duh; n++) {
        hm_alloc_arm(n);
        duh = dumb_load_ogg(c.path.c_str(), 1);
    }
    hm_alloc_arm(0);
    ASSERT_NE(duh, nullptr);
    EXPECT_EQ(n, 4);  // the signal and its name were the points that failed

    hm_alloc_arm(1);
    EXPECT_EQ(duh_start_sigrenderer(duh, 0, 1, 0), nullptr);
    hm_alloc_arm(0);
    std::vector<int> got;
    // The failed start must leave the loaded DUH usable, so a normal render follows it.
    EXPECT_EQ(render(duh, 1, 0, 1.0f, 100, &got), 100);
    unload_duh(duh);
}

TEST(OggSignal, DestructorsAcceptNull) {
    ogg_end_samples(nullptr);
    ogg_unload_signal(nullptr);
    unload_duh(nullptr);
    // All fields are zero, as in a signal whose setup stopped early. The unload call takes it
    // over, so the test does not free it.
    OGG_SIGNAL *sig = (OGG_SIGNAL *)calloc(1, sizeof(OGG_SIGNAL));
    ogg_unload_signal(sig);  // no file name yet
}

}  // namespace
