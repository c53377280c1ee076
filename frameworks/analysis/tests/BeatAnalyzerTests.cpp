/*
 * Exercises the beat analyzer at two depths, and the tempo fit on its own with hand-made beat
 * lists. The shallow tests build the analyzer around a fake tracker whose answers sit in a plain
 * struct, so a test sets the struct, drives the analyzer, then reads back what arrived. The deep
 * tests feed synthetic signals to the real tracker in blocks, finish the analysis, and compare
 * tempo and beats with the known ones. In both, feeding comes before finishing, and beats are read
 * after that. The tracker version is a static setting shared by the tests, so whoever changes it
 * must put it back to 1.
 */
#include <brvanalysis/BRVBeatAnalyzer.h>

#include "AnalysisSignals.h"

#include <vlplatform/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using namespace analysis_signals;

std::string joined(const vl::log::Capture& c) {
  std::string all;
  for (const auto& l : c.lines()) all += l + "\n";
  return all;
}

// A tracker that records what the analyzer hands it and answers what the test sets.
struct FakeState {
  // Zero makes the factory deliver a kit; any other value is returned as the error code and leaves
  // the kit pointer untouched.
  int createAnswer = 0;
  float createRate = 0;
  int createChannels = 0;
  int createVersion = -1;
  float createReserved = 0;
  // Grows over successive feeds, so the expected sizes below are running totals and not the size
  // of the latest block.
  std::vector<std::vector<float>> received;  // per channel
  int preAnswer = 0;
  int finishAnswer = 0;
  int processAnswer = 0;
  float processSpeed = -1;
  std::vector<BRVBeatMark> marks;
  float overall = 0;
  int signature = 0;
};

// Holds a reference to the test's state, so the state must outlive the analyzer. The tests declare
// the state first, which makes it the last to be destroyed.
class FakeKit : public BRVBeatKit {
 public:
  explicit FakeKit(FakeState& s) : s_(s) {}
  int PreAnalysis(const float* const* channels, int channelCount, int frames) override {
    // Resizing to an unchanged channel count keeps the earlier samples. The block is stored before
    // the answer is given, so even a refused block shows up in the totals.
    s_.received.resize(channelCount);
    for (int c = 0; c < channelCount; ++c) s_.received[c].insert(s_.received[c].end(), channels[c], channels[c] + frames);
    return s_.preAnswer;
  }
  int FinishPreAnalysis(bool) override { return s_.finishAnswer; }
  int Process(float speed, int, bool, bool) override {
    s_.processSpeed = speed;
    return s_.processAnswer;
  }
  int GetNumBeatMarks(int) const override { return int(s_.marks.size()); }
  // There is no bounds check: the index must stay below what GetNumBeatMarks returns.
  int GetBeatMark(int i, BRVBeatMark* m, int) const override {
    *m = s_.marks[i];
    return 0;
  }
  float GetOverallTempo(int) const override { return s_.overall; }
  int GetTimeSignatureIdx(int) const override { return s_.signature; }

 private:
  FakeState& s_;
};

BRVBeatKitFactory fakeFactory(FakeState& s) {
  // The lambda captures the state by reference and records the arguments before it decides on
  // success, so they can be checked after a failed creation too.
  return [&s](std::unique_ptr<BRVBeatKit>& kit, float rate, int channels, int version, float reserved) {
    s.createRate = rate;
    s.createChannels = channels;
    s.createVersion = version;
    s.createReserved = reserved;
    if (s.createAnswer == 0) kit = std::make_unique<FakeKit>(s);
    return s.createAnswer;
  };
}

TEST(BeatAnalyzer, CreationHandsTheKitItsSetUp) {
  FakeState s;
  auto a = BRVBeatAnalyzer::createWithKitFactory(3, fakeFactory(s));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.createRate, 44100.0f);
  EXPECT_EQ(s.createChannels, 3);
  // Holds only while the static version is 1, which is why the version test below restores it.
  EXPECT_EQ(s.createVersion, 1);
  EXPECT_EQ(s.createReserved, 30.0f);
  EXPECT_EQ(a->adaptationSpeed(), 0.0f);

  FakeState failing;
  failing.createAnswer = 17;
  vl::log::Capture capture;
  EXPECT_EQ(BRVBeatAnalyzer::createWithKitFactory(2, fakeFactory(failing)), nullptr);
  EXPECT_NE(joined(capture).find("Could not create CaufTAKT_If instance (17)"), std::string::npos);
}

TEST(BeatAnalyzer, VersionAcceptsOnlyZeroAndOne) {
  BRVBeatAnalyzer::setAufTAKTVersion(0);
  EXPECT_EQ(BRVBeatAnalyzer::aufTAKTVersion(), 0);
  // Starting from 0 shows that a rejected value keeps the current setting: a fallback to 1 would
  // be noticed.
  for (long bad : {2L, -1L}) {
    vl::log::Capture capture;
    BRVBeatAnalyzer::setAufTAKTVersion(bad);
    EXPECT_EQ(BRVBeatAnalyzer::aufTAKTVersion(), 0) << bad;
    EXPECT_NE(joined(capture).find("+[BRVBeatAnalyzer setAufTAKTVersion:] illegal version: " + std::to_string(bad)),
              std::string::npos);
  }
  FakeState s;
  // The version set beforehand reaches the kit at creation, hence the analyzer is made while the
  // setting is still 0.
  auto a = BRVBeatAnalyzer::createWithKitFactory(2, fakeFactory(s));
  EXPECT_EQ(s.createVersion, 0);
  BRVBeatAnalyzer::setAufTAKTVersion(1);
  EXPECT_EQ(BRVBeatAnalyzer::aufTAKTVersion(), 1);
  EXPECT_NE(BRVBeatAnalyzer::aufTAKTBuild().find("aubio"), std::string::npos);
}

TEST(BeatAnalyzer, FeedingDeinterleavesAndBoundsReads) {
  FakeState s;
  auto a = BRVBeatAnalyzer::createWithKitFactory(2, fakeFactory(s));
  std::vector<float> inter = {1, -1, 2, -2, 3, -3};
  AudioBufferList one;
  one.mNumberBuffers = 1;
  // 6 floats are 24 bytes; at 2 channels of 4 bytes each that is 3 frames, the limit that must win
  // over the 100 asked for.
  one.mBuffers[0] = {2, UInt32(inter.size() * 4), inter.data()};
  a->analyzeFrames(UInt32(100), &one);  // more frames than the buffer holds: only 3 are read
  ASSERT_EQ(s.received.size(), 2u);
  EXPECT_EQ(s.received[0], (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(s.received[1], (std::vector<float>{-1, -2, -3}));
  a->analyzeFrames(UInt32(0), &one);  // nothing for a count of 0
  EXPECT_EQ(s.received[0].size(), 3u);

  std::vector<float> l = {5, 6}, r = {7, 8};
  // The list is sized at run time because it needs room for two buffers; the one on the stack
  // above carries a single buffer.
  std::vector<unsigned char> storage(AudioBufferListSize(2));
  auto* two = reinterpret_cast<AudioBufferList*>(storage.data());
  two->mNumberBuffers = 2;
  two->mBuffers[0] = {1, 8, l.data()};
  two->mBuffers[1] = {1, 8, r.data()};
  a->analyzeFrames(UInt32(2), two);
  EXPECT_EQ(s.received[0], (std::vector<float>{1, 2, 3, 5, 6}));
  EXPECT_EQ(s.received[1], (std::vector<float>{-1, -2, -3, 7, 8}));

  // The 24 bytes hold 3 stereo frames although 5 are claimed, so each channel grows from 5 to 8
  // samples and the right one ends on -3.
  a->analyzeFrames(std::int64_t(5), std::as_bytes(std::span<const float>(inter)));  // 3 frames held
  EXPECT_EQ(s.received[0].size(), 8u);
  EXPECT_EQ(s.received[1].back(), -3.0f);

  // A refused block is said, whichever form handed it, and the feeding goes on.
  s.preAnswer = 4;
  vl::log::Capture capture;
  // A refusal by the tracker still returns 0 to the caller; the log is where it can be seen.
  EXPECT_EQ(a->analyzeFrames(UInt32(2), two), 0);
  EXPECT_EQ(a->analyzeFrames(std::int64_t(3), std::as_bytes(std::span<const float>(inter))), 0);
  std::size_t said = 0;
  for (const auto& line : capture.lines()) said += line.find("CaufTAKT_If::PreAnalysis failed (4)") != std::string::npos;
  EXPECT_EQ(said, 2u);
  // 8 samples so far, plus 2 and 3 from the refused blocks, which the fake stores before answering
  // 4.
  EXPECT_EQ(s.received[0].size(), 13u);
}

TEST(BeatAnalyzer, FinishTurnsMarksIntoBeats) {
  FakeState s;
  // Positions are frames at 44100 Hz, so 66150 becomes 66150 / 44100 = 1.5 s.
  s.marks = {{44100, 120, 0.9f}, {66150, 120, 0.8f}, {88200, 121, 0.7f}};
  s.overall = 120.5f;
  s.signature = 0;
  auto a = BRVBeatAnalyzer::createWithKitFactory(2, fakeFactory(s));
  struct Case { float speed; float handed; };
  // 75 lies above the upper limit, so the tracker must receive 50.
  a->setAdaptationSpeed(75);
  ASSERT_TRUE(a->finishAnalysis());
  EXPECT_EQ(s.processSpeed, 50.0f);
  ASSERT_NE(a->beats(), nullptr);
  EXPECT_EQ(a->beats()->beatTimes(), (std::vector<double>{1.0, 1.5, 2.0}));
  EXPECT_EQ(a->beats()->tempo(), 120.5f);
  ASSERT_EQ(a->beatmarks().size(), 3u);
  BRVBeatMark back;
  // Each beat mark is kept as raw bytes; copying them into a struct avoids reading through a
  // pointer that may not be aligned.
  std::memcpy(&back, a->beatmarks()[1].data(), 12);
  EXPECT_EQ(back.position, 66150);
  EXPECT_EQ(back.confidence, 0.8f);

  // Below the range -3 becomes 0, while the limit 50 and the inner value 12.5 pass unchanged. The
  // same analyzer is finished again for each case.
  for (Case c : {Case{-3, 0}, Case{50, 50}, Case{12.5f, 12.5f}}) {
    a->setAdaptationSpeed(c.speed);
    a->finishAnalysis();
    EXPECT_EQ(s.processSpeed, c.handed) << c.speed;
  }
}

TEST(BeatAnalyzer, KitFailuresAndShortFiles) {
  struct Case { int finish; int process; bool ok; bool beats; const char* log; };
  // The first two codes make finishing fail. 5000002 from Process counts as success, but without
  // beats and with a log line.
  const Case cases[] = {{3, 0, false, false, "CaufTAKT_If::FinishPreAnalysis failed (3)"},
                        {0, 9, false, false, "CaufTAKT_If::Process failed (9)"},
                        {0, 5000002, true, false, "File too short"}};
  for (const Case& c : cases) {
    FakeState s;
    s.finishAnswer = c.finish;
    s.processAnswer = c.process;
    // Usable marks are supplied in each case, so missing beats must come from the answer codes and
    // not from an empty list.
    s.marks = {{1000, 120, 1}, {23050, 120, 1}};
    auto a = BRVBeatAnalyzer::createWithKitFactory(2, fakeFactory(s));
    vl::log::Capture capture;
    EXPECT_EQ(a->finishAnalysis(), c.ok) << c.log;
    EXPECT_EQ(a->beats() != nullptr, c.beats) << c.log;
    EXPECT_NE(joined(capture).find(c.log), std::string::npos) << c.log;
  }
}

TEST(BeatTempoFit, RobustAgainstMissedAndStrayBeats) {
  std::vector<double> t;
  // The term (i * 37) % 7 - 3 runs from -3 to 3, giving a repeatable jitter of at most 3 ms
  // without a random generator.
  for (int i = 0; i < 100; ++i)
    if (i != 40 && i != 41) t.push_back(1.0 + i * 0.5 + ((i * 37) % 7 - 3) * 0.001);  // 120 BPM, jitter
  // With two beats missing, index 59 holds beat 61 at about 31.5 s. The stray lands near 31.71 s,
  // before the next beat at 32.0 s, so the list stays sorted.
  t.insert(t.begin() + 60, t[59] + 0.21);  // a stray beat
  EXPECT_NEAR(BRVFitOverallTempo(t.data(), t.size()), 120.0, 0.05);
  const double two[] = {1.0, 1.5};
  EXPECT_NEAR(BRVFitOverallTempo(two, 2), 120.0, 1e-9);
  // One beat has no interval, and equal times have intervals of zero; both must give 0 instead of
  // a division by zero.
  EXPECT_EQ(BRVFitOverallTempo(two, 1), 0.0);
  const double same[] = {1.0, 1.0, 1.0};
  EXPECT_EQ(BRVFitOverallTempo(same, 3), 0.0);
}

// Beat lists as the tracker gives them when it changes its mind mid-track: the fitted tempo must
// follow the steady stretches and not the jump between them.
TEST(BeatTempoFit, PhaseJumpsAndOctaveStretchesDoNotTiltTheTempo) {
  struct Stretch { double from, to, period, phase; };  // seconds, beat period, offset in periods
  struct Case { const char* what; double bpm; std::vector<Stretch> stretches; };
  const double p75 = 0.8, p160 = 60.0 / 160, p174 = 60.0 / 174;
  const std::vector<Case> cases = {
      {"half-beat jump in the middle", 75, {{1, 30, p75, 0}, {30, 60, p75, 0.5}}},
      {"double tempo at the start", 75, {{1.7, 9, p75 / 2, 0}, {10, 60, p75, 0}}},
      {"two half-beat jumps", 160, {{1.6, 28, p160, 0}, {28.8, 48, p160, 0.5}, {48.1, 60, p160, 0}}},
      {"half tempo after a start at the tempo", 174.0 / 2, {{1.5, 9, p174, 0}, {9.8, 60, 2 * p174, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<double> t;
    // Counts on across the stretches, so the jitter pattern does not restart at a jump.
    int n = 0;
    for (const Stretch& s : c.stretches) {
      // Snaps the start to the stretch's own grid. With period 0.8 and phase 0.5 the base is 0.9;
      // from 30 s on, ceil(29.1 / 0.8) = 37 puts the first beat at 30.5 s.
      const double base = 0.5 + s.phase * s.period;
      for (double at = base + std::ceil((s.from - base) / s.period) * s.period; at < s.to; at += s.period)
        t.push_back(at + ((n++ * 37) % 7 - 3) * 0.0015);  // the tracker's hop-sized jitter
    }
    EXPECT_NEAR(BRVFitOverallTempo(t.data(), t.size()), c.bpm, 0.05) << c.what;
  }
  // Drifting out of phase for a while (running 1 % fast over 40 beats) and snapping back onto the
  // beat: the snap is a whole-beat step and the steady beats on both sides keep their numbers.
  std::vector<double> t;
  for (int i = 0; i < 160; ++i) {
    double at = 0.5 + i * p160;
    // The lead grows by 1 % of a period per beat, up to 39 % (about 146 ms) at beat 99; beat 100
    // is back on the grid.
    if (i >= 60 && i < 100) at -= (i - 60) * 0.01 * p160;
    t.push_back(at + ((i * 37) % 7 - 3) * 0.0015);
  }
  EXPECT_NEAR(BRVFitOverallTempo(t.data(), t.size()), 160.0, 0.1) << "drift and snap back";
}

// Runs the real tracker over a mono signal fed as interleaved stereo blocks of 4096 frames.
std::unique_ptr<BRVBeatAnalyzer> track(const std::vector<float>& mono) {
  auto a = BRVBeatAnalyzer::create();
  const std::vector<float> st = stereo(mono);
  const std::size_t block = 4096;
  for (std::size_t f = 0; f < mono.size(); f += block) {
    const std::size_t n = std::min(block, mono.size() - f);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // A stereo frame is 2 floats or 8 bytes, so the offset is 2 * f floats and the last block may
    // be shorter. The cast is needed because the buffer takes a non-const pointer.
    list.mBuffers[0] = {2, UInt32(n * 8), const_cast<float*>(st.data() + 2 * f)};
    a->analyzeFrames(UInt32(n), &list);
  }
  // EXPECT is used because gtest's ASSERT macros work only in functions returning void.
  EXPECT_TRUE(a->finishAnalysis());
  return a;
}

TEST(BeatAnalyzer, FindsTempoAndBeatsOfClickTracksAndDrumLoops) {
  for (double bpm : {90.0, 100.0, 120.0, 123.4, 128.0, 140.0}) {
    for (int kind = 0; kind < 2; ++kind) {
      const auto signal = kind == 0 ? clickTrack(bpm, 60.0) : drumLoop(bpm, 60.0);
      auto a = track(signal);
      ASSERT_NE(a->beats(), nullptr) << bpm;
      EXPECT_NEAR(a->beats()->tempo(), bpm, 0.5) << (kind ? "drums " : "clicks ") << bpm;
      const auto& beats = a->beats()->beatTimes();
      int hit = 0, total = 0;
      for (double c : clickTimes(bpm, 60.0)) {
        if (c < 5.0) continue;
        ++total;
        // Finds the first beat not earlier than 50 ms before the click; it is a hit if it is also
        // at most 50 ms after. This needs sorted beats. At 140 BPM clicks are about 429 ms apart,
        // so no beat can serve two clicks.
        auto it = std::lower_bound(beats.begin(), beats.end(), c - 0.05);
        if (it != beats.end() && *it <= c + 0.05) ++hit;
      }
      EXPECT_GE(hit, 0.9 * total) << (kind ? "drums " : "clicks ") << bpm << ": " << hit << "/" << total;
    }
  }
}

// Outside 90–140 BPM the tracker may lock to another octave, or change its octave or phase
// mid-track on drum loops: the tempo must be the true one or its half or double within 0.5 BPM;
// the figures are printed.
TEST(BeatAnalyzer, TempoOutsideItsBestRangeIsTheTrueOneOrAnOctave) {
  for (double bpm : {75.0, 160.0, 174.0})
    for (int kind = 0; kind < 2; ++kind) {
      auto a = track(kind == 0 ? clickTrack(bpm, 60.0) : drumLoop(bpm, 60.0));
      ASSERT_NE(a->beats(), nullptr) << bpm;
      const double tempo = a->beats()->tempo();
      const char* what = kind ? "drums" : "clicks";
      // Stays 1 when no octave fits, so the check below then fails against the true tempo.
      double octave = 1;
      const double tolerance = 0.5;
      for (double o : {1.0, 2.0, 0.5})
        if (std::fabs(tempo - bpm * o) <= tolerance) octave = o;
      EXPECT_NEAR(tempo, bpm * octave, tolerance) << what << " " << bpm;
      std::printf("beat analyzer, %s at %.1f BPM: tempo %.3f%s\n", what, bpm, tempo,
                  octave == 1 ? "" : octave > 1 ? " (double tempo)" : " (half tempo)");
    }
}

TEST(BeatAnalyzer, SurvivesNonFiniteAndHugeSamplesAndSilence) {
  std::vector<float> bad = clickTrack(120, 10);
  for (std::size_t i = 0; i < bad.size(); i += 997) bad[i] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 500; i < bad.size(); i += 1999) bad[i] = std::numeric_limits<float>::infinity();
  // 3e38 is finite but close to the largest float, so it gets past a finiteness test and overflows
  // once squared in single precision.
  for (std::size_t i = 700; i < bad.size(); i += 2999) bad[i] = 3e38f;
  auto a = track(bad);
  // Having no beats is an accepted outcome for the damaged signal; if there are any, their times
  // must be finite.
  if (a->beats()) {
    for (double t : a->beats()->beatTimes()) EXPECT_TRUE(std::isfinite(t));
  }
  auto quiet = track(std::vector<float>(44100 * 5, 0.0f));
  EXPECT_EQ(quiet->beats(), nullptr);  // no beats in digital silence: "File too short"
}

}  // namespace
