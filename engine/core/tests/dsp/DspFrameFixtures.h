// Stand-ins for the runtime around the DSP frame: a host that records the driver's calls, a
// recording DSP, and a small knotlet model whose Defaults values the tests set directly.
#pragma once

#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/KnotletDsp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvessa::testing {

struct FakeKnotletModel {
  bool enabled = true;
  bool locked = false;
  std::int32_t latency = 0;
  int parameterUpdates = 0;
  int beginBlocks = 0;
};

}  // namespace corvessa::testing

namespace corvessa {
// The fake stands in for a DSP model; the frame only passes its address around.
template <>
struct KnotletModelTraits<testing::FakeKnotletModel> {
  using M = testing::FakeKnotletModel;
  static M* cast(DspModel* m) { return reinterpret_cast<M*>(m); }
  static bool enabled(const M& m) { return m.enabled; }
  static bool locked(const M& m) { return m.locked; }
  static std::int32_t latency(const M& m) { return m.latency; }
  static void updateParameters(M& m, const ProcessContext&, std::int32_t) { ++m.parameterUpdates; }
  static void beginBlock(M& m, const ProcessContext&) { ++m.beginBlocks; }
};
}  // namespace corvessa

namespace corvessa::testing {

inline DspModel* asModel(FakeKnotletModel& m) { return reinterpret_cast<DspModel*>(&m); }

// A knotlet whose audio work scales by `gain`, counting its hooks.
class CountingKnotlet : public KnotletDsp<FakeKnotletModel> {
 public:
  float gain = 1.0f;
  std::int32_t tail = 64;
  int audioCalls = 0, silentCalls = 0, resets = 0, sleeps = 0, wakes = 0, modelChanges = 0;
  float rate = 0.0f;

  void setSampleRate(float r) override { rate = r; }
  std::int32_t tailSamples(double) override { return tail; }
  void onModelChanged() override { ++modelChanges; }

 protected:
  void processAudio(ProcessContext& c) override {
    ++audioCalls;
    for (int i = 0; i < c.frames; ++i) {
      c.main.left[i] *= gain;
      c.main.right[i] *= gain;
    }
  }
  void processSilent(ProcessContext&) override { ++silentCalls; }
  void resetState() override { ++resets; }
  void onSleep() override { ++sleeps; }
  void onWake() override { ++wakes; }
};

class CountingMaster : public KnotletMasterDsp<CountingKnotlet, FakeKnotletModel> {
 public:
  int modelChanges = 0;
  void onModelChanged() override { ++modelChanges; }
};

// What one DSP process call saw.
struct SubBlockRecord {
  std::int32_t frames;
  std::vector<std::pair<std::int32_t, std::int32_t>> events;  // (type, offset)
  double seconds, beats, beatsPerSecond;
  bool mainSilent;
  bool flushToZero;
  std::vector<float> left, right;
  std::vector<float> auxLeft;  // first auxiliary input pair, left
};

class RecordingDsp : public Dsp {
 public:
  std::vector<SubBlockRecord> records;
  std::vector<std::pair<std::int32_t, std::int32_t>> pending;
  std::function<void(ProcessContext&)> onProcess;
  int resets = 0;

  void reset() override { ++resets; }
  void setSampleRate(float) override {}
  void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) override {
    pending.clear();
    for (std::int32_t i = 0; i < count; ++i) pending.emplace_back(events[i].type, events[i].offset);
    Dsp::handleEvents(events, count, timing);
  }
  void process(ProcessContext& c) override {
    SubBlockRecord r{c.frames, pending, c.seconds, c.beats, c.beatsPerSecond, c.main.silent,
                     FlushToZeroScope::isFlushToZeroOn(), {c.main.left, c.main.left + c.frames},
                     {c.main.right, c.main.right + c.frames}, {}};
    if (c.auxInputs != nullptr && c.auxInputs[0].left != nullptr)
      r.auxLeft.assign(c.auxInputs[0].left, c.auxInputs[0].left + c.frames);
    records.push_back(std::move(r));
    pending.clear();
    if (onProcess) onProcess(c);
  }
};

class RecordingMaster : public MasterDsp {
 public:
  RecordingDsp voice;
  int begins = 0, ends = 0;
  std::int32_t count() const override { return 1; }
  Dsp* dsp(std::int32_t) override { return &voice; }
  void beginBlock(ProcessContext&) override { ++begins; }
  void endBlock(ProcessContext& c) override {
    ++ends;
    MasterDsp::endBlock(c);
  }
};

class RecordingHost : public BlockHost {
 public:
  MasterDsp* master = nullptr;
  std::vector<std::int32_t> parameterChunks;
  int begins = 0, ends = 0;
  std::int32_t eventsAtBegin = -1;

  void beginBlock(const DspEvent*, std::int32_t count, std::int32_t) override {
    ++begins;
    eventsAtBegin = count;
  }
  MasterDsp* masterDsp() override { return master; }
  void processParameterChanges(MasterDsp&, std::int32_t frames) override { parameterChunks.push_back(frames); }
  void endBlock() override { ++ends; }
};

}  // namespace corvessa::testing
