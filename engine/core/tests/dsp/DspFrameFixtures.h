// Stand-ins for the runtime around the DSP frame: a host that records the driver's calls, a
// recording DSP, and a small knotlet model whose Defaults values the tests set directly.
#pragma once

#include <corvessa/dsp/BlockDriver.h>
#include <corvessa/dsp/KnotletDsp.h>
#include <corvessa/model/StandardDspModels.h>
#include <corvessa/runtime/DspModel.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvessa::testing {

// A knotlet's DSP model with only the standard sub-models: the Globals, then the Defaults.
class PlainKnotletModel : public DspModel {
 public:
  // The flat list runs through the Globals' own parameters, then six per Globals row, then the
  // Defaults. A Defaults position p therefore sits at flat index (Globals count + 6 * kRows + p).
  // The members are already constructed when this body runs, and finishParameters comes after the
  // last addition.
  PlainKnotletModel() {
    for (int i = 0; i < globals_.getParameterCount(); ++i) addFlatParameter(globals_.getParameter(i));
    for (int r = 0; r < GlobalsDspModel::kRows; ++r)
      for (int i = 0; i < 6; ++i) addFlatParameter(globals_.row(r).getParameter(i));
    for (int i = 0; i < defaults_.getParameterCount(); ++i) addFlatParameter(defaults_.getParameter(i));
    finishParameters();
  }

  // Every parameter belongs to a sub-model, so with a count of 0 any index is out of range and
  // throws.
  DspParameter& getParameter(int) override { throw std::out_of_range("no own parameters"); }
  int getParameterCount() const override { return 0; }
  // Index 0 is the Globals and any other index gives the Defaults; there is no range check, so
  // callers must stay below getComponentCount().
  DspModelComponent& getComponent(int i) override {
    return i == 0 ? static_cast<DspModelComponent&>(globals_) : defaults_;
  }
  int getComponentCount() const override { return 2; }
  // Both slots live inside the Defaults: 0 is the automation slot, anything else the master DSP
  // slot.
  DataSlotDspBase& getDataSlot(int i) override {
    return i == 0 ? static_cast<DataSlotDspBase&>(defaults_.automationSlot()) : defaults_.masterDspSlot();
  }
  int getDataSlotCount() const override { return 2; }
  GlobalsDspModel& getGlobals() override { return globals_; }
  DefaultsDspModel& getDefaults() override { return defaults_; }

  // Writes the raw integer straight into the parameter. The position counts within the Defaults,
  // not within the flat list.
  void setDefault(int position, std::int32_t v) { defaults_.getParameter(position).value = ParameterRawData::fromInt(v); }
  void setEnabled(bool on) { setDefault(DefaultsDspModel::Enabled, on ? 1 : 0); }
  void setLocked(bool on) { setDefault(DefaultsDspModel::LockedLevel0, on ? 1 : 0); }
  void setLatency(std::int32_t samples) { setDefault(DefaultsDspModel::Latency, samples); }


 private:
  GlobalsDspModel globals_;
  DefaultsDspModel defaults_;
};

// The same with the hooks a model may provide, counting their calls.
class TestKnotletModel : public PlainKnotletModel {
 public:
  int parameterUpdates = 0;
  int beginBlocks = 0;
  // Found by the templates in place of the plain modulation pass.
  void updateKnotletParameters(const ProcessContext&, std::int32_t) { ++parameterUpdates; }
  void beginBlock(const ProcessContext&) { ++beginBlocks; }
};

// The defaults let a test state just the offset. Only the payload that matches the type is
// assigned, and the trailing {} value-initialises the last field of the note.
inline DspEvent noteOnEvent(std::int32_t offset, std::int32_t id = 1, std::uint8_t key = 60, float velocity = 0.5f) {
  DspEvent e;
  e.type = DspEventType::NoteOn;
  e.offset = offset;
  e.noteOn = {id, key, velocity, {}};
  return e;
}
inline DspEvent noteOffEvent(std::int32_t offset, std::int32_t id = 1, std::uint8_t key = 60) {
  DspEvent e;
  e.type = DspEventType::NoteOff;
  e.offset = offset;
  e.noteOff = {id, key, 0.0f};
  return e;
}
inline DspEvent controllerEvent(std::int32_t offset, std::int32_t number = 1, float value = 0.5f) {
  DspEvent e;
  e.type = DspEventType::Controller;
  e.offset = offset;
  e.controller = {number, value};
  return e;
}
// Assigns no payload, so it suits types that carry none, and also values outside the enum when a
// test needs an unknown event.
inline DspEvent plainEvent(DspEventType type, std::int32_t offset) {
  DspEvent e;
  e.type = type;
  e.offset = offset;
  return e;
}

// A knotlet whose audio work scales by `gain`, counting its hooks.
template <class Model>
class CountingKnotletOf : public KnotletDsp<Model> {
 public:
  float gain = 1.0f;
  // The default equals one 64-frame sub-block of the sleep tests; a negative value keeps the
  // knotlet from sleeping.
  std::int32_t tail = 64;
  int audioCalls = 0, silentCalls = 0, resets = 0, sleeps = 0, wakes = 0, modelChanges = 0;
  float rate = 0.0f;

  void setSampleRate(float r) override { rate = r; }
  std::int32_t tailSamples(double) override { return tail; }
  void onModelChanged() override { ++modelChanges; }

 protected:
  // Works in place, since main is input and output at once. With gain 1 the processed signal
  // equals the dry one, so tests that must tell them apart set another gain.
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

using CountingKnotlet = CountingKnotletOf<TestKnotletModel>;

// Keeps its own modelChanges, so a test can tell the master's notification from those its voices
// receive.
template <class Model>
class CountingMasterOf : public KnotletMasterDsp<CountingKnotletOf<Model>, Model> {
 public:
  int modelChanges = 0;
  void onModelChanged() override { ++modelChanges; }
};
using CountingMaster = CountingMasterOf<TestKnotletModel>;

// What one DSP process call saw.
struct SubBlockRecord {
  // Samples and events are copied, so a record stays valid after the buffers of its context are
  // reused or overwritten.
  std::int32_t frames;
  std::vector<std::pair<std::int32_t, std::int32_t>> events;  // (type, offset)
  double seconds, beats, beatsPerSecond;
  bool mainSilent;
  bool flushToZero;
  std::vector<float> left, right;
  std::vector<float> auxLeft;  // first auxiliary input pair, left
};

// Events wait in pending between handleEvents and the next process call, which stores them with
// the sub-block they precede.
class RecordingDsp : public Dsp {
 public:
  std::vector<SubBlockRecord> records;
  std::vector<std::pair<std::int32_t, std::int32_t>> pending;
  std::function<void(ProcessContext&)> onProcess;
  int resets = 0;

  void reset() override { ++resets; }
  void setSampleRate(float) override {}
  void handleEvents(const DspEvent* events, std::int32_t count, const DspTiming& timing) override {
    // A second call before process replaces the waiting events instead of adding to them.
    pending.clear();
    for (std::int32_t i = 0; i < count; ++i) pending.emplace_back(static_cast<std::int32_t>(events[i].type), events[i].offset);
    Dsp::handleEvents(events, count, timing);
  }
  void process(ProcessContext& c) override {
    // Taken before onProcess runs, so the record holds the input even if the callback overwrites
    // the buffers.
    SubBlockRecord r{c.frames, pending, c.seconds, c.beats, c.beatsPerSecond, c.main.silent,
                     FlushToZeroScope::isFlushToZeroOn(), {c.main.left, c.main.left + c.frames},
                     {c.main.right, c.main.right + c.frames}, {}};
    // Without a first auxiliary input, auxLeft stays empty.
    if (c.auxInputs != nullptr && c.auxInputs[0].left != nullptr)
      r.auxLeft.assign(c.auxInputs[0].left, c.auxInputs[0].left + c.frames);
    records.push_back(std::move(r));
    // Clearing here makes a sub-block that received no events record an empty list rather than the
    // previous one.
    pending.clear();
    if (onProcess) onProcess(c);
  }
};

// A master with one voice, returned for whatever index is asked. beginBlock only counts, while
// endBlock also runs the base class's work.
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
  // Borrowed, not owned; it is null until a test sets it and is handed out as it stands.
  MasterDsp* master = nullptr;
  // One entry per processParameterChanges call, in call order, so the list shows how a block was
  // divided.
  std::vector<std::int32_t> parameterChunks;
  int begins = 0, ends = 0;
  // Starts at -1 to tell "beginBlock has not run" from a block that began with 0 events.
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
