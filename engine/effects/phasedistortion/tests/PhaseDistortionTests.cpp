// Phase Distortion: identity, host order, texts, the "Sidechain" slot, state bodies and older
// chunks; the oversampling factors, the phase law, the side input and the vector sine.
#include "PhaseDistortion.h"

#include "EffectHarness.h"
#include "StateChecks.h"

#include <corvessa/dsp/ProcessContext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace corvessa::phasedistortion {
namespace {

using namespace effects::testing;

// Checks the effect at two levels: its model (names, texts, saved bytes, older presets) and its
// sound. For the sound tests, run() sends a 1 kHz sine through a fresh harness, and at1k() reduces
// the settled end to one complex amplitude, so that rotation shows up as an angle and level as a
// magnitude. Where two paths must do the same arithmetic, the samples are compared exactly
// instead. The voice is also called directly, to give it a context the harness would not build.
const std::int32_t kCode = fourCharId("qnpd");
const std::wstring kMinus = L"\u2212";

PhaseDistortionEditorModel& modelOf(EditorModel& m) { return static_cast<PhaseDistortionEditorModel&>(m); }
PhaseDistortionEditorModel& modelOf(EffectHarness& h) { return modelOf(h.model()); }
// The cast is unchecked and relies on the harness having been opened with kCode. The reference is
// valid only while the harness lives.
PhaseDistortionDsp& voice(EffectHarness& h) { return *static_cast<PhaseDistortionDsp*>(h.master()->dsp(0)); }

// A slot without an option list gives an empty vector.
std::vector<std::wstring> optionNames(const MasterInputSlot& slot) {
  std::vector<std::wstring> out;
  if (slot.options())
    for (const auto& o : *slot.options()) out.push_back(o.name);
  return out;
}

TEST(PhaseDistortionModel, DescriptorHostOrderAndSidechainOptions) {
  ASSERT_TRUE(registerPhaseDistortion());
  EffectHarness h(kCode);
  const PluginDescriptor d = h.descriptor();
  EXPECT_EQ(d.id, kCode);
  EXPECT_EQ(d.modelVersion, 1034);
  EXPECT_EQ(std::wstring(d.displayName), L"Phase Distortion");
  EXPECT_EQ(std::wstring(d.fullName), L"qRn Phase Distortion");
  EXPECT_EQ(d.category, 1);
  EXPECT_EQ(d.auxInputChannels, 2);
  EXPECT_EQ(d.auxOutputChannels, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(d.productInfo.colour), 0xFFBD1F4Cu);
  EXPECT_EQ(h.latency(), 0);  // despite the wet path's group delay
  EditorModel& m = h.model();
  const wchar_t* names[] = {L"Drive", L"Spread", L"Mix", L"Normalize", L"Tone", L"Bias", L"Enabled"};
  ASSERT_EQ(m.automatableParameterCount(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(m.automatableParameter(i)->getName(), names[i]) << i;
  EXPECT_EQ(m.flatParameterCount(), 625);

  struct Case {
    std::int32_t kind;
    std::vector<std::wstring> options;
  };
  for (const Case& c : {Case{HostVst2, {L"Off", L"INPUT 3+4"}}, Case{HostVst3, {L"Off", L"INPUT 3+4"}},
                        Case{HostAudioUnit, {L"Off", L"INPUT 3+4"}}, Case{HostAax, {L"Off", L"Key Input"}},
                        Case{HostKnotlet, {L"Off"}}}) {
    SCOPED_TRACE(c.kind);
    EffectHarness k(kCode, 44100.0f, 1, c.kind);
    const MasterInputSlot& slot = modelOf(k).sidechain;
    EXPECT_EQ(slot.name(), L"Sidechain");
    EXPECT_EQ(optionNames(slot), c.options);
    EXPECT_EQ(slot.selectedName(), L"Off");
    // "Off" is stored as -1, although it is the first option shown, so index 0 means the first
    // real side input.
    EXPECT_EQ(static_cast<PhaseDistortionDspModel&>(k.dspModel()).sidechain.requested.load(), -1);
  }
}

TEST(PhaseDistortionModel, Texts) {
  EffectHarness h(kCode);
  auto& m = modelOf(h);
  struct Shown {
    FloatParameter* p;
    float value;
    std::wstring text;
  };
  // Values are in turns, 0.25 being 90 degrees. Negative zero must not show a minus sign.
  for (const Shown& s : {Shown{&m.spread, 0.25f, L"90\u00B0"}, Shown{&m.bias, -0.5f, kMinus + L"180\u00B0"},
                         Shown{&m.bias, 0.5f, L"180\u00B0"}, Shown{&m.bias, 0.0f, L"0\u00B0"},
                         Shown{&m.bias, -0.0f, L"0\u00B0"}})
    EXPECT_EQ(s.p->getFormatter()->format(s.value), s.text) << s.value;
  EXPECT_EQ(m.bias.getFormatter()->formatOffset(0.125f), L"+45\u00B0");
  struct Parsed {
    const wchar_t* text;
    float turns;
  };
  // The parser divides degrees by 360 ("1,5" gives 0.0041667), takes either decimal mark and the
  // true minus sign, and reads text without a number as 0. It does not limit the result: "720" is
  // 2 turns.
  for (const Parsed& p : {Parsed{L"45", 0.125f}, Parsed{L"90\u00B0", 0.25f}, Parsed{L"\u221245", -0.125f},
                          Parsed{L"1,5", 0.0041667f}, Parsed{L"none", 0.0f}, Parsed{L"720", 2.0f}})
    EXPECT_NEAR(m.bias.getFormatter()->parse(p.text), p.turns, 1e-6f) << p.text;
  // Limiting is left to setValue, which holds 2 turns at the upper end, 0.5, and does not wrap
  // them to 0.
  m.bias.setValue(m.bias.getFormatter()->parse(L"720"), ChangeFlags::Interactive);
  EXPECT_FLOAT_EQ(m.bias.getValue(), 0.5f);
  // The scale is logarithmic: the middle is sqrt(20 * 10000) = 447.21, and 440 lies at ln(440 /
  // 20) / ln(10000 / 20) = 0.49738.
  EXPECT_NEAR(m.tone.getMapper()->fromNormalized(0.5f), 447.21f, 0.01f);
  EXPECT_NEAR(m.tone.getMapper()->toNormalized(440.0f), 0.49738f, 1e-5f);
  EXPECT_TRUE(m.bias.ownUnitsModulation);
  EXPECT_FALSE(m.tone.ownUnitsModulation);
}

// The index, the length of the name and its characters with no terminator: "Off" takes 4 + 4 + 3 =
// 11 bytes, "INPUT 3+4" takes 17.
std::string slotBytes(std::int32_t id, const std::string& name) {
  std::string s;
  putWord(s, static_cast<std::uint32_t>(id));
  putWord(s, static_cast<std::uint32_t>(name.size()));
  return s + name;
}

TEST(PhaseDistortionModel, StateBodiesEndWithTheSidechain) {
  struct Case {
    std::int32_t hostKind;
    std::int32_t level;
    bool input;
    std::size_t bytes;
  };
  // The sizes explain each other: the longer option name adds 6 bytes, and level 1 adds three
  // words. The Knotlet host's body lacks 501 modulation words (2004 bytes), which leaves nine
  // words and the 11-byte slot, 47 in all.
  for (const Case& c : {Case{HostVst2, 2, false, 2051}, Case{HostVst2, 1, false, 2063}, Case{HostVst2, 2, true, 2057},
                        Case{HostVst2, 1, true, 2069}, Case{HostKnotlet, 2, false, 47}, Case{HostKnotlet, 1, false, 59}}) {
    SCOPED_TRACE(c.bytes);
    EffectHarness h(kCode, 44100.0f, 1, c.hostKind);
    auto& m = modelOf(h);
    m.drive.setValue(0.5f, ChangeFlags::Interactive);
    if (c.input) m.sidechain.select(0);
    const std::string body = modelBody(m, c.level);
    EXPECT_EQ(body.size(), c.bytes);
    std::string head;
    // The first word tells whether the modulation configuration follows; the effect's own values
    // come right after it in both forms.
    putWord(head, c.hostKind == HostKnotlet ? 0 : 1);
    putFloat(head, 0.5f);
    EXPECT_EQ(body.substr(0, head.size()), head);
    const std::string tail = c.input ? slotBytes(0, "INPUT 3+4") : slotBytes(-1, "Off");
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
  }
}

// A preset of `version`: the six values, "Active modulations", the slots' Source, Target, Amount,
// "Enabled", then what that version holds.
std::string olderPreset(std::int32_t version, bool withSlot) {
  std::string chunk = chunkHeader(version, 2);
  putWord(chunk, 1);
  for (float v : {0.75f, 0.125f, 0.5f, 1.0f, 1000.0f, -0.25f}) putFloat(chunk, v);
  // "Active modulations" and three words for each of 100 slots.
  putWords(chunk, 0, 301);
  putWord(chunk, 1);
  if (version >= 1023) putWord(chunk, 0);  // the stored "Locked"
  // Two further words for each of the 100 slots.
  if (version >= 1024) putWords(chunk, 0, 200);
  if (withSlot) chunk += slotBytes(-1, "Off");
  return chunk;
}

TEST(PhaseDistortionModel, OlderPresetsKeepTheSidechainWhenTheyHaveNone) {
  struct Case {
    std::int32_t version;
    bool withSlot;
    const wchar_t* after;
  };
  // 1010 is the last version without the slot and 1011 the first with it, so the pair marks the
  // boundary. A preset that says nothing about the side input leaves the user's choice alone,
  // while one that stores "Off" replaces it.
  for (const Case& c : {Case{1010, false, L"INPUT 3+4"}, Case{1011, true, L"Off"}, Case{1034, true, L"Off"}}) {
    SCOPED_TRACE(c.version);
    EffectHarness h(kCode);
    auto& m = modelOf(h);
    m.sidechain.select(0);
    bool consumed = false;
    ASSERT_TRUE(loadPresetChunk(h, olderPreset(c.version, c.withSlot), &consumed));
    // Values can look right even when the reader stops early, so the test also requires that the
    // whole chunk was read.
    EXPECT_TRUE(consumed);
    EXPECT_FLOAT_EQ(m.drive.getValue(), 0.75f);
    EXPECT_FLOAT_EQ(m.spread.getValue(), 0.125f);
    EXPECT_FLOAT_EQ(m.tone.getValue(), 1000.0f);
    EXPECT_FLOAT_EQ(m.bias.getValue(), -0.25f);
    EXPECT_EQ(m.sidechain.selectedName(), c.after);
  }
}

TEST(PhaseDistortionModel, DamagedChunksAndLanes) {
  // Starts from values that differ from the defaults, so that a damaged chunk which reset the
  // model could not pass for one that left it alone.
  expectDamagedChunksKeepState(kCode, [](EffectHarness& h) {
    h.setParameter(L"Drive", 0.3f);
    modelOf(h).sidechain.select(0);
  });
  expectLaneRoundTrip(
      kCode, [](EditorModel& e) { modelOf(e).bias.setValue(0.2f, ChangeFlags::Interactive); },
      [](EditorModel& e) { EXPECT_FLOAT_EQ(modelOf(e).bias.getValue(), 0.2f); });
}

TEST(PhaseDistortionDsp, OversamplingFactors) {
  struct Case {
    float rate;
    std::int32_t factor;
  };
  EffectHarness h(kCode);
  // The factor is 300000 / rate rounded up: 48000 gives 6.25 and so 7, 96000 gives 3.125 and so 4.
  // One harness takes all the rates in turn, so the factor must also follow a change of rate.
  for (const Case& c : {Case{22050.0f, 14}, Case{32000.0f, 10}, Case{44100.0f, 7}, Case{48000.0f, 7},
                        Case{88200.0f, 4}, Case{96000.0f, 4}, Case{176400.0f, 2}, Case{192000.0f, 2}}) {
    h.configure(c.rate, 1);
    EXPECT_EQ(voice(h).oversamplingFactor(), c.factor) << c.rate;
  }
}

// The 1 kHz component of the last 4800 samples (100 periods at 48 kHz): its complex amplitude.
std::complex<double> at1k(const std::vector<float>& y) {
  std::complex<double> sum;
  // Needs at least 4800 samples, or the unsigned subtraction wraps. Exactly 100 periods keep other
  // harmonics of 1 kHz out of the sum, and the index still counts from the start of the signal, so
  // phases of separate runs can be compared.
  const std::size_t from = y.size() - 4800;
  for (std::size_t i = from; i < y.size(); ++i)
    sum += static_cast<double>(y[i]) * std::polar(1.0, -2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
  // A real sine of amplitude A correlates to A / 2 per sample, hence the factor 2: an input of 0.5
  // reads as 0.5.
  return sum * (2.0 / 4800.0);
}

struct Output {
  std::vector<float> l, r;
};

// Plays 0.3 s in place, in 30 blocks of 480, through a fresh effect. Choosing a side input and
// passing its buffer are independent, so either can be tested without the other. A side buffer
// must hold all 14400 samples.
Output run(const std::function<void(PhaseDistortionEditorModel&)>& set, int sideIndex = -1,
        const std::vector<float>* side = nullptr, float level = 0.5f) {
  EffectHarness h(kCode, 48000.0f);
  set(modelOf(h));
  if (sideIndex >= 0) modelOf(h).sidechain.select(sideIndex);
  Output out;
  out.l.resize(14400);
  for (std::size_t i = 0; i < out.l.size(); ++i)
    out.l[i] = level * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
  out.r = out.l;
  // Copied because the harness takes writable pointers; the two channels get the same signal.
  std::vector<float> sl = side ? *side : std::vector<float>(), sr = sl;
  for (std::size_t at = 0; at < out.l.size(); at += 480) {
    std::vector<float*> aux;
    if (side) aux = {sl.data() + at, sr.data() + at};
    h.process(out.l.data() + at, out.r.data() + at, 480, aux);
  }
  return out;
}

double degreesBetween(std::complex<double> a, std::complex<double> b) {
  // remainder brings the difference into -180 to 180 degrees: from 170 to -170 it is 20, not -340.
  return std::remainder(std::arg(b) - std::arg(a), 2.0 * M_PI) * 180.0 / M_PI;
}

TEST(PhaseDistortionDsp, BiasAndSpreadTurnTheSignal) {
  const Output plain = run([](PhaseDistortionEditorModel&) {});
  const Output quarter = run([](PhaseDistortionEditorModel& m) { m.bias.setValue(0.25f, ChangeFlags::Interactive); });
  const Output half = run([](PhaseDistortionEditorModel& m) { m.bias.setValue(0.5f, ChangeFlags::Interactive); });
  const Output spread = run([](PhaseDistortionEditorModel& m) { m.spread.setValue(0.25f, ChangeFlags::Interactive); });
  const auto p = at1k(plain.l), q = at1k(quarter.l);
  EXPECT_NEAR(std::abs(p), 0.5, 0.01);
  EXPECT_NEAR(std::abs(q), std::abs(p), 0.01);
  // Only the size of the turn is checked, not its direction.
  EXPECT_NEAR(std::fabs(degreesBetween(p, q)), 90.0, 2.0);
  // Half a turn multiplies by cos(pi) = -1 and the quadrature part drops out, so each sample is
  // the negated plain one, and no spectral measure is needed.
  for (std::size_t i = 0; i < plain.l.size(); ++i) EXPECT_NEAR(half.l[i], -plain.l[i], 2e-5) << i;
  const auto sl = at1k(spread.l), sr = at1k(spread.r);
  EXPECT_NEAR(std::fabs(degreesBetween(sl, sr)), 90.0, 2.0);
  // The spread is shared: each channel moves 45 degrees away from the unspread signal, which makes
  // 90 between them.
  EXPECT_NEAR(std::fabs(degreesBetween(p, sl)), 45.0, 2.0);
}

TEST(PhaseDistortionDsp, MixZeroReturnsTheInput) {
  const Output dry = run([](PhaseDistortionEditorModel& m) {
    // With a mix of 0 the output is dry + 0 * (wet - dry), the input bit for bit, even though full
    // drive makes the wet signal very different.
    m.mix.setValue(0.0f, ChangeFlags::Interactive);
    m.drive.setValue(1.0f, ChangeFlags::Interactive);
  });
  for (std::size_t i = 0; i < dry.l.size(); ++i)
    ASSERT_EQ(dry.l[i], 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0)));
}

// With the side input chosen the modulator is the side signal: a silent one leaves only "Bias";
// a chosen side input that the host did not pass modulates with the input itself, as "Off".
TEST(PhaseDistortionDsp, TheSideInputDrivesTheRotation) {
  const auto driven = [](PhaseDistortionEditorModel& m) {
    m.drive.setValue(0.7f, ChangeFlags::Interactive);
    m.bias.setValue(0.1f, ChangeFlags::Interactive);
  };
  const std::vector<float> silent(14400, 0.0f);
  std::vector<float> loud(14400);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
  const Output undriven = run([](PhaseDistortionEditorModel& m) { m.bias.setValue(0.1f, ChangeFlags::Interactive); });
  const Output self = run(driven);
  // A silent modulator leaves drive * 0 in the phase, so the result equals the undriven run
  // exactly, whatever the drive.
  EXPECT_EQ(run(driven, 0, &silent).l, undriven.l);
  EXPECT_EQ(run(driven, 0, nullptr).l, undriven.l);  // the driver feeds silence for a missing buffer
  const Output fromSide = run(driven, 0, &loud);
  EXPECT_NE(fromSide.l, undriven.l);
  // Differing from the undriven run is not enough: the result must also differ from
  // self-modulation, or the side signal might not be the one in use.
  EXPECT_NE(fromSide.l, self.l);
}

// A host that passes no side block at all (none in the context) while the stored selection names
// one: the voice modulates with its own input, exactly as with "Off".
TEST(PhaseDistortionDsp, ASelectionWithoutItsBlockActsAsOff) {
  std::vector<float> outs[2];
  for (int selected : {-1, 0}) {
    EffectHarness h(kCode, 48000.0f);
    modelOf(h).drive.setValue(0.8f, ChangeFlags::Interactive);
    modelOf(h).sidechain.select(selected);
    std::vector<float> l(64, 0.0f), r(64, 0.0f), side(64, 0.5f);
    h.process(l.data(), r.data(), 64, {side.data(), side.data()});  // values and selection adopted
    // Slot 0 collects the run with "Off" and slot 1 the run with the side input selected.
    std::vector<float>& out = outs[selected + 1];
    for (int block = 0; block < 50; ++block) {
      for (int i = 0; i < 64; ++i) l[i] = r[i] = 0.5f * std::sin(0.13f * static_cast<float>(block * 64 + i));
      // Calling the voice directly leaves the side blocks of the context unset, whereas the
      // plug-in's driver supplies silence in their place.
      ProcessContext context;
      context.main.set(l.data(), r.data());
      context.frames = 64;
      voice(h).process(context);
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  EXPECT_EQ(outs[0], outs[1]);
  // Guards the comparison above, which two silent outputs would pass as well.
  EXPECT_GT(*std::max_element(outs[0].begin(), outs[0].end()), 0.1f);
}

// Normalised, the rotation no longer depends on the level: the output scales with the input.
TEST(PhaseDistortionDsp, NormalizeMakesTheLevelIrrelevant) {
  const auto set = [](PhaseDistortionEditorModel& m) {
    m.drive.setValue(0.6f, ChangeFlags::Interactive);
    m.normalize.setValue(1.0f, ChangeFlags::Interactive);
  };
  // At full normalisation the modulator is the in-phase part divided by the magnitude, so its
  // level cancels: doubling the input doubles the output and leaves its phase alone.
  const auto a = at1k(run(set, -1, nullptr, 0.2f).l), b = at1k(run(set, -1, nullptr, 0.4f).l);
  EXPECT_NEAR(std::abs(b) / std::abs(a), 2.0, 0.02);
  EXPECT_NEAR(degreesBetween(a, b), 0.0, 1.0);
  const auto set0 = [](PhaseDistortionEditorModel& m) { m.drive.setValue(0.6f, ChangeFlags::Interactive); };
  const auto c = at1k(run(set0, -1, nullptr, 0.2f).l), d = at1k(run(set0, -1, nullptr, 0.4f).l);
  // Without normalisation a doubled input also doubles the rotation. The change may show in the
  // ratio or in the phase, so both deviations are added, with 90 degrees weighing as much as 1.0
  // in the ratio.
  EXPECT_GT(std::fabs(std::abs(d) / std::abs(c) - 2.0) + std::fabs(degreesBetween(c, d)) / 90.0, 0.05);
}

TEST(PhaseDistortionDsp, VectorSineAndReciprocalRoot) {
  // A fixed seed gives the same arguments on each run.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    // The four lanes cover different scales: up to 1000, up to 1, up to 10, and the whole numbers
    // from -1000 to 999, zero among them.
    float x[4] = {any(random), any(random) * 0.001f, any(random) * 0.01f, static_cast<float>(i % 2000) - 1000.0f};
    float y[4];
    sin4(x, y);
    for (int l = 0; l < 4; ++l) worst = std::max(worst, std::fabs(static_cast<double>(y[l]) - std::sin(static_cast<double>(x[l]))));
  }
  EXPECT_LE(worst, 2e-7);
  // 1e-6 is the smallest argument the audio loop passes, for a silent modulator. The SSE estimate
  // may be off by 1.5 / 4096, about 3.7e-4, which the tolerance only just covers.
  for (float v : {1e-6f, 0.01f, 0.5f, 1.0f, 3.0f, 1000.0f})
    EXPECT_NEAR(approximateReciprocalSqrt(v) * std::sqrt(v), 1.0f, 4e-4f) << v;
}

}  // namespace
}  // namespace corvessa::phasedistortion
