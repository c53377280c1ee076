// Trance Gate: host order, texts, the pattern and step sub-models and their state; the sequencer
// against the song position, the envelope, ties, the mix and "Position".
#include "TranceGate.h"

#include "EffectHarness.h"
#include "SynchronisedUnit.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/Components.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>
#include <corvessa/state/ModelSynchronizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace corvessa::trancegate {
namespace {

using effects::testing::EffectHarness;

const std::int32_t kCode = fourCharId("qntg");

TranceGateEditorModel& editor(EffectHarness& h) { return dynamic_cast<TranceGateEditorModel&>(h.model()); }
TranceGateDsp& voice(EffectHarness& h, int i = 0) { return *static_cast<TranceGateMasterDsp*>(h.master())->voice(i); }

TEST(TranceGateModel, IdentityHostOrderAndLayout) {
  ASSERT_TRUE(registerTranceGate());
  EffectHarness h(kCode);
  auto& m = editor(h);
  const wchar_t* names[] = {L"Enabled", L"Attack", L"Decay", L"Sustain", L"Release", L"Mix", L"Resolution", L"Pattern"};
  ASSERT_EQ(m.automatableParameterCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), kFlatParameterCount);
  EXPECT_EQ(m.parameterCount(), 9);
  EXPECT_EQ(m.componentCount(), 10);
  EXPECT_EQ(h.dspModel().getComponentCount(), 10);
  EXPECT_EQ(&m.flatParameterRef(8), static_cast<ParameterBase*>(&m.position));
  EXPECT_EQ(&m.flatParameterRef(1653), static_cast<ParameterBase*>(&m.gto));
  for (int k = 0; k < kPatterns; ++k) {
    const int at = 9 + 129 * k;
    EXPECT_EQ(&m.flatParameterRef(at), static_cast<ParameterBase*>(&m.patterns[k].length)) << k;
    EXPECT_EQ(&m.flatParameterRef(at + 1), static_cast<ParameterBase*>(&m.patterns[k].steps[0].on)) << k;
    EXPECT_EQ(&m.flatParameterRef(at + 128), static_cast<ParameterBase*>(&m.patterns[k].steps[63].tie)) << k;
  }
  auto& d = dynamic_cast<TranceGateDspModel&>(h.dspModel());
  EXPECT_EQ(&d.flatParameter(9 + 129 * 3 + 2 * 5 + 1), &d.patterns[3].steps[5].on);
  EXPECT_EQ(m.modelVersion(), 1049);
  EXPECT_EQ(h.descriptor().id, kCode);
  EXPECT_EQ(h.descriptor().category, 0);
  EXPECT_EQ(h.descriptor().productInfo.colour, static_cast<std::int32_t>(0xFF5A7E51u));
  EXPECT_EQ(std::wstring(h.descriptor().fullName), L"qRn Trance Gate");
  const unsigned char classId[16] = {0xd8, 0x92, 0x13, 0xf5, 0x32, 0x46, 0x91, 0x00,
                                     0xd1, 0x63, 0x1e, 0x00, 0xd0, 0x75, 0x90, 0x00};
  EXPECT_EQ(std::memcmp(h.descriptor().classId, classId, 16), 0);
  EXPECT_EQ(h.latency(), 0);
  EXPECT_FALSE(voice(h).freeRunning());
  h.configure(44100.0f, 2);
  EXPECT_TRUE(voice(h, 1).freeRunning());
}

TEST(TranceGateModel, DefaultsTextsAndParsing) {
  EffectHarness h(kCode);
  auto& m = editor(h);
  for (const auto& p : m.patterns) {
    EXPECT_EQ(p.length.getValue(), 16);
    EXPECT_TRUE(p.length.ownUnitsModulation);
    for (const auto& s : p.steps) {
      EXPECT_EQ(s.on.getValue(), 0);
      EXPECT_EQ(s.tie.getValue(), 0);
    }
  }
  EXPECT_EQ(m.pattern.getValue(), 1);
  EXPECT_EQ(m.resolution.getFormatter()->format(m.resolution.getValue()), L"1/32");
  EXPECT_EQ(m.position.getValue(), 16);
  EXPECT_EQ(m.position.level, 0);
  EXPECT_EQ(m.attack.getFormatter()->format(0.02f), L"20.0\u202Fms");
  EXPECT_EQ(m.sustain.getFormatter()->format(1.0f), L"100\u202F%");
  EXPECT_TRUE(m.sustain.ownUnitsModulation);
  EXPECT_FALSE(m.attack.ownUnitsModulation);
  EXPECT_TRUE(m.pattern.ownUnitsModulation);
  EXPECT_FALSE(m.resolution.modulatable);
  struct Parse {
    const wchar_t* text;
    std::int32_t value;
  } parses[] = {{L"1/16T", 3}, {L"1/8T", 1}, {L"1/1", 2}, {L"1/64", 6}, {L"x", 0}};
  for (const auto& p : parses) EXPECT_EQ(m.resolution.getFormatter()->parse(p.text), p.value) << std::wstring(p.text);
  const auto& on = m.patterns[0].steps[0].on;
  EXPECT_EQ(on.getFormatter()->format(1), L"true");
  EXPECT_EQ(on.getFormatter()->format(0), L"false");
  EXPECT_EQ(on.getFormatter()->parse(L"tr"), 1);
  EXPECT_EQ(on.getFormatter()->parse(L"false"), 0);
  EXPECT_EQ(on.getFormatter()->parse(L""), 0);
  // Length stays within 2..64.
  m.patterns[2].length.setValue(1, ChangeFlags::Interactive);
  EXPECT_EQ(m.patterns[2].length.getValue(), 2);
  m.patterns[2].length.setValue(99, ChangeFlags::Interactive);
  EXPECT_EQ(m.patterns[2].length.getValue(), 64);
  EXPECT_EQ(stepsPerBeat(2), 4);
  EXPECT_EQ(stepsPerBeat(6), 16);
  EXPECT_EQ(stepsPerBeat(7), 1);
  EXPECT_EQ(stepsPerBeat(-1), 1);
}

std::string block(EditorModel& m, std::int32_t version, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, version, nullptr, &out, level};
  m.writeState(ctx);
  return out.str();
}

void read(EditorModel& m, const std::string& bytes, std::int32_t version, std::int32_t level) {
  std::istringstream in(bytes, std::ios::binary);
  StateReadContext ctx{6, version, &in, nullptr, level};
  m.readState(ctx, true);
}

std::string hex(const std::string& s, std::size_t from, std::size_t n) {
  std::string out;
  char b[3];
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

void setUp(TranceGateEditorModel& m) {
  m.attack.setValue(0.01f, ChangeFlags::Interactive);
  m.sustain.setValue(0.5f, ChangeFlags::Interactive);
  m.resolution.setValue(TranceGateConstants::Sixteenth, ChangeFlags::Interactive);
  m.pattern.setValue(3, ChangeFlags::Interactive);
  m.patterns[0].length.setValue(8, ChangeFlags::Interactive);
  m.patterns[0].steps[0].on.setValue(1, ChangeFlags::Interactive);
  m.patterns[0].steps[1].tie.setValue(1, ChangeFlags::Interactive);
  m.patterns[7].steps[63].on.setValue(1, ChangeFlags::Interactive);
  m.position.setValue(5, ChangeFlags::Interactive);
  m.gto.setValue(6, ChangeFlags::Interactive);
}

// The body: the all-present word, "Enabled", the seven stored own values, then each slot's
// Length and its steps' On and Tie.
TEST(TranceGateModel, StateBodiesStandAloneAndInAHost) {
  for (std::int32_t kind : {std::int32_t{HostVst2}, std::int32_t{HostKnotlet}}) {
    SCOPED_TRACE(kind);
    EffectHarness a(kCode, 44100.0f, 1, kind);
    setUp(editor(a));
    const std::string preset = block(a.model(), 1049, 2), whole = block(a.model(), 1049, 1);
    EXPECT_EQ(hex(preset, 0, 56), std::string(kind == HostKnotlet ? "00000000" : "01000000") +
                                      "01000000" "0ad7233c" "cdcccc3d" "0000003f" "0ad7a33c" "0000803f" "02000000"
                                      "03000000" "08000000" "01000000" "00000000" "00000000" "01000000");  // step 2 tied
    EXPECT_EQ(hex(preset, 36 + 129 * 4 * 7 + 4 + 63 * 8, 8), "0100000000000000");  // slot 8, step 64
    EXPECT_EQ(hex(whole, 0, 36 + 1032 * 4), hex(preset, 0, 36 + 1032 * 4));
    if (kind != HostKnotlet) {
      EXPECT_EQ(preset.size(), 6172u);
      EXPECT_EQ(whole.size(), 6184u);
    }
    EffectHarness b(kCode, 44100.0f, 1, kind);
    auto& n = editor(b);
    n.gto.setValue(2, ChangeFlags::Interactive);
    read(b.model(), preset, 1049, 2);
    EXPECT_EQ(n.pattern.getValue(), 3);
    EXPECT_EQ(n.patterns[0].length.getValue(), 8);
    EXPECT_EQ(n.patterns[0].steps[1].tie.getValue(), 1);
    EXPECT_EQ(n.patterns[7].steps[63].on.getValue(), 1);
    EXPECT_EQ(n.position.getValue(), 16);  // never restored
    EXPECT_EQ(n.gto.getValue(), 2);
  }
}

// States of 1003 and before still carry a Position value after "Pattern"; it is skipped.
TEST(TranceGateModel, OlderStatesSkipThePosition) {
  EffectHarness a(kCode);
  setUp(editor(a));
  std::string old = block(a.model(), 1003, 2);
  old.insert(36, std::string("\x2a\x00\x00\x00", 4));
  EffectHarness b(kCode);
  read(b.model(), old, 1003, 2);
  auto& n = editor(b);
  EXPECT_EQ(n.position.getValue(), 16);
  EXPECT_EQ(n.pattern.getValue(), 3);
  EXPECT_EQ(n.patterns[0].length.getValue(), 8);
  EXPECT_EQ(n.patterns[7].steps[63].on.getValue(), 1);
  EXPECT_EQ(n.resolution.getValue(), TranceGateConstants::Sixteenth);
}

// Cut chunks fail and keep the state; a newer model's chunk is kept whole, written back as it
// came, and leaves the output dry.
TEST(TranceGateModel, CutAndNewerChunks) {
  EffectHarness h(kCode);
  editor(h).patterns[1].length.setValue(12, ChangeFlags::Interactive);
  const std::string whole = h.saveState();
  editor(h).patterns[1].length.setValue(5, ChangeFlags::Interactive);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(h.loadState(whole.substr(0, cut))) << cut;
    EXPECT_EQ(editor(h).patterns[1].length.getValue(), 5) << cut;
  }
  ASSERT_TRUE(h.loadState(whole));
  EXPECT_EQ(h.saveState(), whole);
  std::string newer = whole;
  newer[4] = static_cast<char>(0x1A);  // one model version later
  ASSERT_TRUE(h.loadState(newer));
  EXPECT_EQ(h.saveState(), newer);
  std::vector<float> l(2048), r(2048);
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = r[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
  const auto in = l;
  h.processAll(l, r, 256);  // a new unit with every step off would be silent
  EXPECT_EQ(l, in);
}

TEST(TranceGateModel, RoundTripsInALane) {
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(kCode, u"L\x0001", &root));
  ASSERT_EQ(lane.size(), 1);
  auto& m = dynamic_cast<TranceGateEditorModel&>(*lane.at(0)->getEditorModel());
  m.patterns[4].steps[9].on.setValue(1, 0x2);
  m.decay.setValue(0.3f, 0x2);
  std::ostringstream out(std::ios::binary);
  lane.write(out);
  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  auto& c = dynamic_cast<TranceGateEditorModel&>(*copy.at(0)->getEditorModel());
  EXPECT_EQ(c.patterns[4].steps[9].on.getValue(), 1);
  EXPECT_EQ(c.decay.getValue(), 0.3f);
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

// One sub-block straight into the voice at a chosen song position.
void runAt(TranceGateDsp& dsp, double beats, std::vector<float>& l, std::vector<float>& r, double beatsPerSecond = 2.0) {
  ProcessContext c;
  c.main.set(l.data(), r.data());
  c.frames = static_cast<std::int32_t>(l.size());
  c.beats = beats;
  c.beatsPerSecond = beatsPerSecond;
  dsp.process(c);
}

std::int32_t publishedPosition(EffectHarness& h) { return h.dspModel().getParameter(Position).value.asInt(); }

// At 120 bpm, "1/16" and 48 kHz a step lasts 6000 samples; with every other step on, the gate
// opens and closes on those boundaries. (The driver's song position starts at beat -1.)
TEST(TranceGateDsp, StepsFollowTheSongPosition) {
  EffectHarness h(kCode, 48000.0f);
  auto& m = editor(h);
  m.resolution.setValue(TranceGateConstants::Sixteenth, ChangeFlags::Interactive);
  m.attack.setValue(0.005f, ChangeFlags::Interactive);
  m.release.setValue(0.005f, ChangeFlags::Interactive);
  for (int s = 0; s < kSteps; s += 2) m.patterns[0].steps[static_cast<std::size_t>(s)].on.setValue(1, ChangeFlags::Interactive);
  std::vector<float> l(6000 * 20, 1.0f), r(l.size(), 1.0f);
  for (std::size_t at = 0; at < l.size(); at += 64) {
    const std::size_t n = std::min<std::size_t>(64, l.size() - at);
    h.process(l.data() + at, r.data() + at, static_cast<std::int32_t>(n));
    const double steps = (-1.0 + 2.0 * static_cast<double>(at + n) / 48000.0) * 4.0;
    if (std::fabs(steps - std::round(steps)) < 1e-6) continue;  // the driver's running sum may land either side
    const auto expected = static_cast<std::int32_t>(std::fmod(std::fmod(std::floor(steps), 16.0) + 16.0, 16.0));
    ASSERT_EQ(publishedPosition(h), expected) << at;
  }
  // Beat -1 is step 12 (on); each 6000 samples the next step.
  for (int k = 0; k < 20; ++k) {
    const bool on = (12 + k) % 2 == 0;
    const float mid = l[static_cast<std::size_t>(k * 6000 + 3000)];
    if (on)
      EXPECT_NEAR(mid, 1.0f, 1e-4f) << k;
    else
      EXPECT_LT(mid, 1e-5f) << k;
  }
}

// "Position" is an output: the step the sequencer reaches shows on the editor side once the
// synchroniser has passed the published value on, and each later step replaces it.
TEST(TranceGateModel, PositionReachesTheEditor) {
  effects::testing::SynchronisedUnit unit(kCode, 48000.0f, [](EditorModel& model) {
    dynamic_cast<TranceGateEditorModel&>(model).resolution.setValue(TranceGateConstants::Sixteenth,
                                                                     ChangeFlags::Interactive);
  });
  PluginComponents& parts = unit.parts;
  auto& m = dynamic_cast<TranceGateEditorModel&>(*parts.editorModel);
  ASSERT_EQ(parts.dspModel->getParameter(Resolution).value.asInt(), TranceGateConstants::Sixteenth);

  TranceGateDsp& dsp = *static_cast<TranceGateMasterDsp*>(unit.master.get())->voice(0);
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  struct Case {
    double beats;
    std::int32_t step;
  };
  for (const Case& c : {Case{0.3, 1}, Case{2.6, 10}, Case{-0.25, 15}, Case{3.9, 15}, Case{4.0, 0}}) {
    SCOPED_TRACE(c.beats);
    runAt(dsp, c.beats, l, r);
    unit.publish();
    EXPECT_EQ(m.position.getValue(), c.step);
    EXPECT_TRUE(parts.dspModel->publishList().empty());
  }
}

TEST(TranceGateDsp, PreRollIsTheLastStep) {
  EffectHarness h(kCode, 48000.0f);
  editor(h).resolution.setValue(TranceGateConstants::Sixteenth, ChangeFlags::Interactive);
  std::vector<float> l(1, 0.5f), r(1, 0.5f);
  h.process(l.data(), r.data(), 1);  // takes the settings over
  TranceGateDsp& dsp = voice(h);
  dsp.reset();
  EXPECT_EQ(dsp.currentStep(), -1);
  runAt(dsp, -0.25, l, r);
  EXPECT_EQ(dsp.currentStep(), 15);
  editor(h).patterns[0].length.setValue(5, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 1);
  dsp.reset();
  runAt(dsp, -0.25, l, r);
  EXPECT_EQ(dsp.currentStep(), 4);
  // A Resolution outside the table plays one step per beat.
  h.dspModel().getParameter(Resolution).value = ParameterRawData::fromInt(9);
  dsp.reset();
  runAt(dsp, 2.5, l, r);
  EXPECT_EQ(dsp.currentStep(), 2);
}

// Decay and release follow exp(-3 t / T); the attack is linear from the current level.
TEST(TranceGateDsp, EnvelopeShapes) {
  const float t = 1.0f / 48000.0f;
  AdsrEnvelope e;
  e.gate = true;
  e.stage = AdsrEnvelope::AttackStage;
  for (int i = 0; i < 480; ++i) e.next(t, 0.02f, 0.1f, 0.25f, 0.05f);  // half the attack
  EXPECT_NEAR(e.level, 0.5f, 1e-3f);
  EXPECT_EQ(e.stage, AdsrEnvelope::AttackStage);
  for (int i = 0; i < 480; ++i) e.next(t, 0.02f, 0.1f, 0.25f, 0.05f);
  EXPECT_NEAR(e.level, 1.0f, 1e-3f);
  for (int i = 0; i < 4800; ++i) e.next(t, 0.02f, 0.1f, 0.25f, 0.05f);  // 0.1 s of decay
  EXPECT_EQ(e.stage, AdsrEnvelope::DecayStage);
  EXPECT_NEAR(e.level, 0.25f + 0.75f * std::exp(-3.0f), 2e-3f);
  const float from = e.level;
  e.gate = false;
  for (int i = 0; i < 1200; ++i) e.next(t, 0.02f, 0.1f, 0.25f, 0.05f);  // 25 ms: the release is faster
  EXPECT_NEAR(e.level, std::min(0.25f + (from - 0.25f) * std::exp(-0.75f), from * std::exp(-1.5f)), 2e-3f);
  for (int i = 0; i < 48000; ++i) e.next(t, 0.02f, 0.1f, 0.25f, 0.05f);
  EXPECT_EQ(e.stage, AdsrEnvelope::Idle);
  EXPECT_EQ(e.level, 0.0f);

  // Sustain 1: no decay. Decay 0: straight to the sustain level. Release 0: silence at once.
  AdsrEnvelope s;
  s.gate = true;
  s.stage = AdsrEnvelope::AttackStage;
  for (int i = 0; i < 2000; ++i) s.next(t, 0.005f, 0.1f, 1.0f, 0.05f);
  EXPECT_EQ(s.level, 1.0f);
  AdsrEnvelope d;
  d.gate = true;
  d.stage = AdsrEnvelope::AttackStage;
  for (int i = 0; i < 241; ++i) d.next(t, 0.005f, 0.0f, 0.4f, 0.05f);
  EXPECT_EQ(d.level, 0.4f);
  d.gate = false;
  EXPECT_EQ(d.next(t, 0.005f, 0.0f, 0.4f, 0.0f), 0.0f);
  EXPECT_EQ(d.stage, AdsrEnvelope::Idle);
}

// Two consecutive steps on, the first tied: the second does not retrigger the attack. A tied step
// followed by an off step closes the gate all the same.
TEST(TranceGateDsp, TiesHoldTheEnvelope) {
  EffectHarness h(kCode, 48000.0f);
  auto& m = editor(h);
  m.resolution.setValue(TranceGateConstants::Eighth, ChangeFlags::Interactive);
  m.sustain.setValue(0.5f, ChangeFlags::Interactive);
  m.decay.setValue(0.005f, ChangeFlags::Interactive);
  auto& steps = m.patterns[0].steps;
  steps[0].on.setValue(1, ChangeFlags::Interactive);
  steps[0].tie.setValue(1, ChangeFlags::Interactive);
  steps[1].on.setValue(1, ChangeFlags::Interactive);
  steps[1].tie.setValue(1, ChangeFlags::Interactive);
  std::vector<float> l(64, 1.0f), r(64, 1.0f);
  h.process(l.data(), r.data(), 64);
  TranceGateDsp& dsp = voice(h);
  dsp.reset();
  for (int b = 0; b < 150; ++b) runAt(dsp, b * 64 * 2.0 / 48000.0, l, r);  // 0.4 beat: step 0 sustains
  EXPECT_EQ(dsp.envelope().stage, AdsrEnvelope::DecayStage);
  EXPECT_NEAR(dsp.envelope().level, 0.5f, 1e-3f);
  runAt(dsp, 0.5, l, r);  // step 1: tied from step 0, no new attack
  EXPECT_EQ(dsp.currentStep(), 1);
  EXPECT_EQ(dsp.envelope().stage, AdsrEnvelope::DecayStage);
  EXPECT_TRUE(dsp.envelope().gate);
  runAt(dsp, 1.0, l, r);  // step 2 is off: the tie does not keep it open
  EXPECT_FALSE(dsp.envelope().gate);
  runAt(dsp, 1.5, l, r);
  steps[1].tie.setValue(0, ChangeFlags::Interactive);
  steps[0].tie.setValue(0, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 64);
  dsp.reset();
  for (int b = 0; b < 150; ++b) runAt(dsp, b * 64 * 2.0 / 48000.0, l, r);
  runAt(dsp, 0.5, l, r);  // untied: the second step attacks again
  EXPECT_EQ(dsp.envelope().stage, AdsrEnvelope::AttackStage);
}

TEST(TranceGateDsp, MixAndSilence) {
  std::vector<float> in(4096);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
  {
    EffectHarness h(kCode);  // no step on: silence at Mix 1
    auto l = in, r = in;
    h.processAll(l, r, 128);
    for (float x : l) EXPECT_EQ(x, 0.0f);
  }
  {
    EffectHarness h(kCode);
    h.setParameter(L"Mix", 0.0f);
    auto l = in, r = in;
    h.processAll(l, r, 128);
    EXPECT_EQ(l, in);
  }
}

// Several voices run from their own last note: a note-on restarts at step 0 unless Mono Legato is
// on and another key is still held.
TEST(TranceGateDsp, FreeRunningVoicesRestartOnNotes) {
  EffectHarness h(kCode, 48000.0f, 2);
  TranceGateDsp& dsp = voice(h);
  ASSERT_TRUE(dsp.freeRunning());
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  runAt(dsp, 100.0, l, r);
  EXPECT_NEAR(dsp.position(), 64.0 * 8.0 * 2.0 / 48000.0, 1e-12);  // from 0, not from the song
  NoteOnPayload note{};
  note.noteId = 1;
  note.key = 60;
  dsp.noteOn(note, DspTiming{});
  EXPECT_EQ(dsp.position(), 0.0);
  runAt(dsp, 100.0, l, r);
  h.model().globals().monoLegato.setValue(1, ChangeFlags::Interactive);
  h.process(l.data(), r.data(), 64);
  const double before = dsp.position();
  note.noteId = 2;
  note.key = 62;
  dsp.noteOn(note, DspTiming{});  // key 60 still held
  EXPECT_EQ(dsp.position(), before);
}

}  // namespace
}  // namespace corvessa::trancegate
