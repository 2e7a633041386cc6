// SDL 2 sound device of an audio element (dummy driver: no sound card here).
#include "audio/AudioOutputImpl.h"
#include "audio/AudioOutput_SDL.h"

#include <gtest/gtest.h>

namespace {

// Writes nothing to the stream, since these tests check states and sizes, not sound.
void silentFill(void*, uint8_t*, int) {}

TEST(AudioOutputSDL, InitRejectsZeroRateOrChannelsAndIsIdempotent)
{
    CAudioOutput_SDL out;
    // Both rejected calls leave the object Closed, so the same object can still be built below.
    EXPECT_EQ(out.init(1, 8000, 0), -1);
    EXPECT_EQ(out.init(1, 0, 1), -1);
    EXPECT_EQ(out.state(), CAudioOutput_SDL::Closed);
    ASSERT_EQ(out.init(1, 8000, 1), 0);
    EXPECT_EQ(out.state(), CAudioOutput_SDL::Built);
    EXPECT_EQ(out.init(1, 44100, 2), 0) << "a built device ignores a second init";
    int f = 0, c = 0, x = 0;
    // The values of the first init must come back, which shows that the second returned 0 without
    // applying 44100 Hz stereo.
    out.getAudioInfo(&f, &c, &x);
    EXPECT_EQ(f, 8000);
    EXPECT_EQ(c, 1);
}

TEST(AudioOutputSDL, FillSizeFollowsRateAndStatesFollowPlayPause)
{
    struct Row {
        int rate;
        int samples;
    };
    // The size does not scale with the rate: 32000 and 8000 both ask for 2048 samples, which last
    // 64 ms and 256 ms.
    for (Row r : {Row{44100, 4096}, Row{32000, 2048}, Row{8000, 2048}}) {
        CAudioOutput_SDL out;
        ASSERT_EQ(out.init(1, r.rate, 1), 0);
        out.pause(); // before any play: the device keeps running
        EXPECT_EQ(out.state(), CAudioOutput_SDL::Built);
        out.setCallback(&silentFill, nullptr);
        ASSERT_TRUE(out.isDeviceOpen()) << r.rate;
        EXPECT_EQ(out.requestedSamples(), r.samples) << r.rate;
        out.play();
        EXPECT_EQ(out.state(), CAudioOutput_SDL::Playing);
        out.pause();
        EXPECT_EQ(out.state(), CAudioOutput_SDL::Paused);
        out.close();
        EXPECT_EQ(out.state(), CAudioOutput_SDL::Closed);
        out.close(); // second close does nothing
    }
}

TEST(AudioOutputImpl, OnlyTypeZeroMakesADevice)
{
    CAudioOutputImpl impl;
    // The last argument is the type, so this call fails on type 1 and the next one on zero
    // channels.
    EXPECT_FALSE(impl.init(1, 8000, 1, 1));
    EXPECT_FALSE(impl.isInit());
    EXPECT_FALSE(impl.init(1, 8000, 0, 0));
    ASSERT_TRUE(impl.init(1, 8000, 1, 0));
    // Unlike CAudioOutput_SDL::init, which returns 0 when repeated, a second init here reports
    // failure.
    EXPECT_FALSE(impl.init(1, 8000, 1, 0)) << "already initialised";
    impl.uninit();
    EXPECT_FALSE(impl.isInit());
    EXPECT_EQ(impl.device(), nullptr);
}

} // namespace
