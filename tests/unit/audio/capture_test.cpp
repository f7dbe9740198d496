#include <gmock/gmock.h>

#include <latch>

#include "rt/channel.h"
#include "server/audio/audio_service.h"
#include "server/audio/encoder_worker.h"
#include "server/audio/frame_processor.h"
#include "support/support.h"

namespace kelvoran::server {
namespace {

using audio::AudioFormat;
using audio::Samples;
using support::must;
using Floats = std::vector<float>;

constexpr AudioFormat MONO{.sample_rate = 8000, .channels = 1};

Floats block_of(float level) {
    return Floats(audio::block_size(MONO), level);
}

TEST(Capture, AnyDeviceGivesAHundredBlocksASecond) {
    for (const AudioFormat device : {AudioFormat{48000, 2}, {44100, 2}, {48000, 6}, {11025, 1}, {96000, 10}}) {
        const AudioFormat target = audio::encoder_format_for(device);
        int blocks = 0;
        auto processor = must(CaptureFrameProcessor::create(device, target, [&](Samples block) {
            EXPECT_EQ(block.size(), audio::block_size(target));
            ++blocks;
        }));
        // Deliveries have nothing to do with blocks.
        const Floats delivery(std::size_t{512} * device.channels, 0.5F);
        for (std::uint32_t i = 0; i < 200; ++i) must(processor.process(delivery));
        EXPECT_NEAR(blocks, 100.0 * 200 * 512 / device.sample_rate, 2) << device.sample_rate;
    }
    EXPECT_EQ(support::error_of(CaptureFrameProcessor::create({99, 2}, MONO, {})),
              "Invalid audio capture layout: sample_rate=99, channels=2");
}

TEST(Capture, AStalledEncoderCatchesUpWithTheNewestBlocks) {
    std::latch stalled(1);
    std::latch resume(1);
    std::vector<Bytes> packets;
    {
        CaptureEncoderWorker worker(must(audio::Encoder::create(MONO)), [&](ByteView packet) {
            packets.emplace_back(packet);
            if (packets.size() > 1) return;
            stalled.count_down();
            resume.wait();
        });
        worker.submit(block_of(0.5F));
        stalled.wait();
        for (int i = 0; i < 20; ++i) worker.submit(block_of(i < 10 ? 0.25F : -0.5F));
        resume.count_down();
    }

    Floats faded = block_of(-0.5F);
    for (int frame = 0; frame < 40; ++frame) {
        const float weight = static_cast<float>(frame + 1) / 40;
        faded[frame] = weight * -0.5F + (1 - weight) * 0.5F;
    }
    auto encoder = must(audio::Encoder::create(MONO));
    std::vector<Bytes> expected{Bytes(must(encoder.encode(block_of(0.5F)))), Bytes(must(encoder.encode(faded)))};
    while (expected.size() < 11) expected.emplace_back(must(encoder.encode(block_of(-0.5F))));
    EXPECT_EQ(packets, expected);
}

TEST(Capture, EightSecondsOfSilenceStopThePackets) {
    auto published = rt::unbounded_channel<int>();
    {
        CaptureEncoderWorker worker(must(audio::Encoder::create(MONO)), [&](ByteView) { published.sender.send(0); });
        const auto pass = [&](float level) {
            worker.submit(block_of(level));
            return published.receiver.blocking_recv_for(30s).has_value();
        };
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(pass(1e-9F));
            for (int i = 0; i < 801; ++i) ASSERT_TRUE(pass(-0.0F));
            for (int i = 0; i < 5; ++i) worker.submit(block_of(0));
        }
    }
    EXPECT_EQ(published.receiver.size(), 0U);
}

TEST(Capture, ACallKeepsAMicrophoneThatWasChosenBeforeIt) {
    using namespace audio_service;
    set_voice_call_input_device("headset", IfChosen::Keep);
    set_voice_call_input_device("built-in", IfChosen::Keep);
    EXPECT_EQ(get_voice_call_input_device(), "headset");
    forget_call_microphone();
    EXPECT_EQ(get_voice_call_input_device(), std::nullopt);
}

}  // namespace
}  // namespace kelvoran::server
