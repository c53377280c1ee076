/*
 * Checks how processBlock cuts a host block into chunks, hands over queued events, runs the
 * transport clock and treats the audio buffers. Most tests build a Driver, queue events, run one
 * block and compare what the recording master and host saw. The split rules are tested twice, with
 * worked cases and with random blocks held to invariants. The rest covers limits and special
 * inputs: a full queue, zero frames, missing or shared buffers, a missing master and the
 * floating-point mode.
 */
#include "DspFrameFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>

namespace corvessa {
namespace {

using testing::RecordingHost;
using testing::RecordingMaster;

// Only NoteOn is told apart; any other type passed in gives a note-off.
DspEvent note(DspEventType type, std::int32_t offset) {
  return type == DspEventType::NoteOn ? testing::noteOnEvent(offset) : testing::noteOffEvent(offset);
}
DspEvent controller(std::int32_t offset) { return testing::controllerEvent(offset); }

// One stereo host block with owned buffers.
struct Block {
  // The right channel is the negated left, so swapped or duplicated channels show up in a
  // comparison. The pointer arrays refer to this object's own vectors, and a copied Block would
  // still point into the one it came from.
  explicit Block(int frames, float value = 0.25f) : left(frames, value), right(frames, -value), outL(frames), outR(frames) {}
  std::vector<float> left, right, outL, outR;
  const float* in[2] = {left.data(), right.data()};
  float* out[2] = {outL.data(), outR.data()};
};

// The host double points at the master in the same object, so a Driver is used where it is built
// and not copied. A test can replace the master or the timing before it calls run.
struct Driver {
  DspEventQueue queue;
  RecordingMaster master;
  RecordingHost host;
  // Two beats per second, that is 120 bpm, starting at position zero.
  DspTiming hostTiming{0.0, 0.0, 2.0};
  Driver() {
    queue.reset();
    host.master = &master;
  }
  void run(Block& b, int frames, float rate = 48000.0f) {
    processBlock(queue, {}, host, hostTiming, b.in, rate, b.out, frames, false, nullptr);
  }
  // Lists the chunk lengths the voice was given. It stays empty when no audio is processed, for
  // instance with null outputs.
  std::vector<std::int32_t> chunks() const {
    std::vector<std::int32_t> v;
    for (const auto& r : master.voice.records) v.push_back(r.frames);
    return v;
  }
};

using Events = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Events are listed in the order they are queued, which need not be the order of their offsets.
// The handed list has one entry per chunk, empty ones included.
struct SplitCase {
  const char* name;
  std::vector<DspEvent> events;
  std::int32_t frames;
  std::vector<std::int32_t> chunks;
  std::vector<Events> handed;  // events per chunk, (type, offset)
};

TEST(BlockDriver, SplitsAtNoteEventsIntoChunksOfAtMost64) {
  // In the first case the note at 70 divides 200 frames into 70 and 130. No chunk may exceed 64,
  // so 70 becomes 35 + 35 and 130 becomes 43 + 43 + 44. The controller at 10 causes no cut and
  // goes out with the first chunk. Offsets are handed over as queued, relative to the host block:
  // 500 in a block of 64 cuts at frame 63 but still reads 500.
  const SplitCase cases[] = {
      {"note on at 70, controller at 10",
       {controller(10), note(DspEventType::NoteOn, 70)},
       200,
       {35, 35, 43, 43, 44},
       {{{3, 10}}, {}, {{1, 70}}, {}, {}}},
      {"note on at frame 0 does not split", {note(DspEventType::NoteOn, 0)}, 200, {50, 50, 50, 50}, {{{1, 0}}, {}, {}, {}}},
      {"two notes at one offset split once",
       {note(DspEventType::NoteOn, 100), note(DspEventType::NoteOff, 100)},
       200,
       {50, 50, 50, 50},
       {{}, {}, {{1, 100}, {2, 100}}, {}}},
      {"out of order waits for the later event",
       {note(DspEventType::NoteOn, 150), note(DspEventType::NoteOff, 50)},
       200,
       {50, 50, 50, 50},
       {{}, {}, {}, {{1, 150}, {2, 50}}}},
      {"130 samples", {}, 130, {43, 43, 44}, {{}, {}, {}}},
      {"offsets past the end are taken as the last frame",
       {controller(-3), note(DspEventType::NoteOn, 500)},
       64,
       {63, 1},
       {{{3, -3}}, {{1, 500}}}},
      {"other types never split", {controller(5), testing::plainEvent(DspEventType::Reset, 40)}, 64, {64}, {{{3, 5}, {6, 40}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    for (const auto& e : c.events) d.queue.add(e);
    Block b(c.frames);
    d.run(b, c.frames);
    EXPECT_EQ(d.chunks(), c.chunks);
    // The host's parameter step runs once per chunk with the same lengths as the audio.
    EXPECT_EQ(d.host.parameterChunks, c.chunks);
    // This must stop the case on a mismatch, because the loop below indexes the records by the
    // expected count.
    ASSERT_EQ(d.master.voice.records.size(), c.handed.size());
    for (std::size_t i = 0; i < c.handed.size(); ++i) EXPECT_EQ(d.master.voice.records[i].events, c.handed[i]) << i;
    EXPECT_EQ(d.queue.count, 0);
    // The host is told of the block once, while the master begins and ends with each chunk.
    EXPECT_EQ(d.host.begins, 1);
    EXPECT_EQ(d.host.ends, 1);
    EXPECT_EQ(d.master.begins, static_cast<int>(c.chunks.size()));
    EXPECT_EQ(d.master.ends, static_cast<int>(c.chunks.size()));
  }
}

// Random blocks: the sub-blocks tile the block in chunks of 1..64, every queued event is handed
// over exactly once and in queue order, no later than the chunk that contains its offset, and
// note events start a chunk unless an earlier queued event held them back.
TEST(BlockDriver, RandomBlocksKeepTheSplitInvariants) {
  // The fixed seed repeats the same trials with a given standard library, so a failure can be
  // reproduced.
  std::mt19937 rng(20261216);
  for (int trial = 0; trial < 300; ++trial) {
    Driver d;
    const int frames = std::uniform_int_distribution<int>(0, 700)(rng);
    const int eventCount = std::uniform_int_distribution<int>(0, 12)(rng);
    std::vector<std::pair<std::int32_t, std::int32_t>> queued;
    for (int i = 0; i < eventCount; ++i) {
      // Offsets run past both ends of the block on purpose, to exercise the clamping to the first
      // and last frame.
      const int offset = std::uniform_int_distribution<int>(-5, frames + 5)(rng);
      const auto type = static_cast<DspEventType>(std::uniform_int_distribution<int>(1, 6)(rng));
      DspEvent e = testing::plainEvent(type, offset);
      d.queue.add(e);
      queued.emplace_back(static_cast<std::int32_t>(type), offset);
    }
    // A block of 0 frames still gets buffers of one sample, so its pointers refer to real storage.
    Block b(std::max(frames, 1));
    d.run(b, frames);
    // The inner max keeps the upper bound at 0 for an empty block; std::clamp is undefined when
    // the upper bound lies below the lower one.
    const auto clamp = [&](std::int32_t offset) { return std::clamp(offset, 0, std::max(frames - 1, 0)); };
    int covered = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> handed;
    int latestBefore = 0;  // the largest clamped offset queued before the current event
    for (const auto& r : d.master.voice.records) {
      ASSERT_GE(r.frames, 1);
      ASSERT_LE(r.frames, 64);
      for (const auto& e : r.events) {
        const int offset = clamp(e.second);
        EXPECT_LT(offset, covered + r.frames) << "handed after its chunk";
        const bool note = e.first == 1 || e.first == 2;
        // The queue is not sorted, so an earlier event with a larger offset delays those behind
        // it. With a note queued at 150 and then one at 50, the second goes out in the chunk
        // starting at 150; 50 is below latestBefore, and the check is skipped for it.
        if (note && offset >= latestBefore) {
          EXPECT_EQ(covered, offset) << "a note event starts its chunk";
        }
        latestBefore = std::max(latestBefore, offset);
        handed.push_back(e);
      }
      covered += r.frames;
    }
    EXPECT_EQ(covered, frames);
    // An empty block produces no records to compare, yet the queue must still be emptied, as the
    // check below shows.
    if (frames > 0) {
      EXPECT_EQ(handed, queued);
    }
    EXPECT_EQ(d.queue.count, 0);
  }
}

TEST(BlockDriver, QueueHolds2048Events) {
  DspEventQueue q;
  q.reset();
  for (int i = 0; i < 2049; ++i) q.add(controller(i));
  EXPECT_EQ(q.count, 2048);
  // The last slot holds offset 2047, so at the limit the newest event is dropped and the older
  // ones stay.
  EXPECT_EQ(q.events[2047].offset, 2047);
  Driver d;
  // All offsets are 0, so the full queue has to reach the voice in the first chunk.
  for (int i = 0; i < 2049; ++i) d.queue.add(controller(0));
  Block b(64);
  d.run(b, 64);
  EXPECT_EQ(d.host.eventsAtBegin, 2048);
  EXPECT_EQ(d.master.voice.records[0].events.size(), 2048u);
}

TEST(BlockDriver, ZeroFramesRunsTheSynchroniserOnly) {
  Driver d;
  d.queue.add(note(DspEventType::NoteOn, 0));
  d.hostTiming = {-1.0, -1.0, 2.0};
  Block b(1);
  d.run(b, 0);
  EXPECT_EQ(d.host.begins, 1);
  EXPECT_EQ(d.host.ends, 1);
  EXPECT_TRUE(d.master.voice.records.empty());
  EXPECT_EQ(d.queue.count, 0);
  // No frames passed, so the clock has not moved on from -1.0.
  EXPECT_EQ(d.queue.timing.seconds, -1.0);
}

TEST(BlockDriver, TransportRunsByItselfAndResynchronises) {
  Driver d;
  // At 1000 Hz, 100 frames last 0.1 s. Seconds go from 10.0 to 10.1, and beats gain 0.1 * 2 to
  // reach 20.2. The block runs as 50 + 50 frames, so the second chunk starts at 10.05.
  d.hostTiming = {10.0, 20.0, 0.0};  // tempo 0 counts as 120 bpm
  Block b(100);
  d.run(b, 100, 1000.0f);
  EXPECT_DOUBLE_EQ(d.queue.timing.seconds, 10.1);
  EXPECT_DOUBLE_EQ(d.queue.timing.beats, 20.2);
  EXPECT_EQ(d.master.voice.records[1].seconds, 10.05);
  d.run(b, 100, 1000.0f);  // the same report: the clock keeps running
  EXPECT_NEAR(d.queue.timing.seconds, 10.2, 1e-12);
  // Each value is followed separately. Seconds jump to the new report and end at 3.0 + 0.1, while
  // beats run on from 20.4 and gain 0.1 * 3 at the new tempo.
  d.hostTiming = {3.0, std::numeric_limits<double>::quiet_NaN(), 3.0};
  d.run(b, 100, 1000.0f);
  EXPECT_NEAR(d.queue.timing.seconds, 3.1, 1e-12);
  EXPECT_NEAR(d.queue.timing.beats, 20.4 + 0.3, 1e-12);  // NaN is no change
  EXPECT_EQ(d.queue.timing.beatsPerSecond, 3.0);
  // Clearing forgets the position but keeps the tempo; only reset brings the tempo back to 2.0.
  d.queue.clear();
  EXPECT_EQ(d.queue.timing.seconds, -1.0);
  EXPECT_EQ(d.queue.timing.beatsPerSecond, 3.0);
  d.queue.reset();
  EXPECT_EQ(d.queue.hostTiming.beatsPerSecond, 2.0);
}

TEST(BlockDriver, SilenceMarksTheMainInput) {
  // This is 2 to the power of -20. The bound is exclusive: a sample exactly at it already counts
  // as sound, and so does NaN.
  const float limit = 9.5367431640625e-7f;
  const struct {
    float sample;
    bool silent;
  } cases[] = {{0.0f, true}, {limit * 0.99f, true}, {-limit * 0.99f, true}, {limit, false}, {-limit, false},
               {std::numeric_limits<float>::quiet_NaN(), false}, {1.0f, false}};
  for (const auto& c : cases) {
    Driver d;
    Block b(64, 0.0f);
    // A single sample in the right channel decides the result, so both channels must be scanned.
    b.right[37] = c.sample;
    d.run(b, 64);
    EXPECT_EQ(d.master.voice.records[0].mainSilent, c.silent) << c.sample;
  }
  StereoBlock empty;
  // The flag is preset to false, so the true result has to come from the zero length.
  empty.silent = false;
  EXPECT_TRUE(detectSilence(empty, 0));
}

TEST(BlockDriver, MonoAndInPlaceBuffers) {
  Driver d;
  Block b(64);
  // A null right input makes the voice see the left channel on both sides.
  const float* mono[2] = {b.left.data(), nullptr};
  processBlock(d.queue, {}, d.host, d.hostTiming, mono, 48000.0f, b.out, 64, false, nullptr);
  EXPECT_EQ(d.master.voice.records[0].right, b.left);
  EXPECT_EQ(d.master.voice.records[0].left, b.left);

  Driver inPlace;
  std::vector<float> l(64, 0.5f), r(64, -0.5f);
  // Input and output share their storage. The record must show the 0.5 that came in, and the 9.0
  // written during processing must appear in the same buffer afterwards.
  float* io[2] = {l.data(), r.data()};
  inPlace.master.voice.onProcess = [](ProcessContext& c) { c.main.left[0] = 9.0f; };
  processBlock(inPlace.queue, {}, inPlace.host, inPlace.hostTiming, io, 48000.0f, io, 64, false, nullptr);
  EXPECT_EQ(inPlace.master.voice.records[0].left, std::vector<float>(64, 0.5f));
  EXPECT_EQ(l[0], 9.0f);
}

TEST(BlockDriver, AuxiliaryInputSharingAnOutputIsKept) {
  Driver d;
  std::vector<float> main(64, 0.1f), aux(64, 0.7f), auxR(64, 0.3f), out0(64), out1(64), auxOut1(64);
  const float* in[4] = {main.data(), main.data(), aux.data(), auxR.data()};
  // The third output is the same buffer as the third input. The voice must see 0.7 there although
  // the buffer ends up zeroed, so the input has to be taken before the output is cleared.
  float* out[4] = {out0.data(), out1.data(), aux.data(), auxOut1.data()};
  processBlock(d.queue, {2, 2}, d.host, d.hostTiming, in, 48000.0f, out, 64, false, nullptr);
  EXPECT_EQ(d.master.voice.records[0].auxLeft, std::vector<float>(64, 0.7f));
  EXPECT_EQ(aux, std::vector<float>(64, 0.0f));  // auxiliary outputs are zeroed
}

TEST(BlockDriver, SideInputsAreCountedAndRangeChecked) {
  const struct {
    std::int32_t declared;
    std::int32_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {14, 7}, {40, 7}};
  // Side channels are grouped in pairs, rounded up and capped at 7 pairs: 3 channels give 2, and
  // 40 still give 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    Driver d;
    std::vector<float> ch(64, 0.25f);
    std::vector<const float*> in(static_cast<std::size_t>(2 + c.declared), ch.data());
    std::vector<float> out0(64), out1(64);
    float* out[2] = {out0.data(), out1.data()};
    std::int32_t count = -1;
    // The starting values are the failing ones, so the checks cannot pass if the callback never
    // runs.
    bool inside = false, beyond = true, negative = true;
    d.master.voice.onProcess = [&](ProcessContext& ctx) {
      count = ctx.auxInputCount;
      inside = c.blocks == 0 || (ctx.auxInput(c.blocks - 1) != nullptr && ctx.auxInput(c.blocks - 1)->left != nullptr);
      beyond = ctx.auxInput(c.blocks) != nullptr;
      negative = ctx.auxInput(-1) != nullptr;
    };
    processBlock(d.queue, {c.declared, 0}, d.host, d.hostTiming, in.data(), 48000.0f, out, 64, false, nullptr);
    EXPECT_EQ(count, c.blocks);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(beyond);
    EXPECT_FALSE(negative);
  }
  ProcessContext none;
  EXPECT_EQ(none.auxInput(0), nullptr);
}

TEST(BlockDriver, NullOutputsSkipAudioButNotParametersOrTransport) {
  Driver d;
  Block b(128);
  // The voice is skipped, but 128 frames still make two parameter chunks of 64 and move the clock
  // by 128 / 1000 = 0.128 s.
  processBlock(d.queue, {}, d.host, d.hostTiming, b.in, 1000.0f, nullptr, 128, false, nullptr);
  EXPECT_TRUE(d.master.voice.records.empty());
  EXPECT_EQ(d.host.parameterChunks, (std::vector<std::int32_t>{64, 64}));
  EXPECT_DOUBLE_EQ(d.queue.timing.seconds, 0.128);
}

TEST(BlockDriver, WithoutAMasterTheInputPassesUnchanged) {
  Driver d;
  d.host.master = nullptr;
  Block b(100);
  d.run(b, 100);
  EXPECT_EQ(b.outL, b.left);
  EXPECT_EQ(b.outR, b.right);
  // With no master the parameter step is skipped as well, unlike the case of null outputs.
  EXPECT_TRUE(d.host.parameterChunks.empty());
}

TEST(BlockDriver, FlushToZeroOnlyForTheCall) {
  for (bool initially : {false, true}) {
    SCOPED_TRACE(initially);
    {
      // The optional scope sets the mode the caller has before the call. It ends with the
      // enclosing braces, so the last check of each pass sees the mode switched off again.
      std::optional<FlushToZeroScope> outer;
      if (initially) outer.emplace();
      Driver d;
      Block b(64);
      d.run(b, 64);
      EXPECT_TRUE(d.master.voice.records[0].flushToZero);
      EXPECT_EQ(FlushToZeroScope::isFlushToZeroOn(), initially);

      // An exception from the voice must pass through processBlock and still leave the caller's
      // mode as it was.
      d.master.voice.onProcess = [](ProcessContext&) { throw std::runtime_error("dsp failed"); };
      EXPECT_THROW(d.run(b, 64), std::runtime_error);
      EXPECT_EQ(FlushToZeroScope::isFlushToZeroOn(), initially);
    }
    EXPECT_FALSE(FlushToZeroScope::isFlushToZeroOn());
  }
}

TEST(BlockDriver, FlushToZeroFlushesDenormalResults) {
  // The product 1e-40 lies below the smallest normal float, about 1.2e-38, but can still be held
  // as a denormal. The volatile operand makes the multiplication happen at run time, under the
  // mode then in force.
  volatile float tiny = 1e-30f;
  float result = 0.0f;
  {
    const FlushToZeroScope scope;
    result = tiny * 1e-10f;
  }
  EXPECT_EQ(result, 0.0f);
  // The same product outside the scope must be non-zero, which shows that the zero above came from
  // the mode and not from the numbers.
  volatile float again = tiny * 1e-10f;
  EXPECT_NE(again, 0.0f);
}

}  // namespace
}  // namespace corvessa
