#include <corvessa/lanehost/LaneHostModels.h>

#include <corvessa/runtime/Text.h>

#include <cmath>
#include <cwctype>

namespace corvessa::braidline {

namespace {

enum : unsigned {
  Mod = 1u,     // a modulation target
  Hidden = 2u,  // left out of parameter lists unless hidden ones are asked for
  Meter = 4u,   // written back by the signal path (role 2)
  Editor = 8u,  // shown in the editor
  Own = 16u,    // modulation amounts aimed at it are shown in its own units
};

template <typename P, typename V, typename M, typename F>
void setup(P& p, const wchar_t* name, V defaultValue, const M& mapper, const F& formatter, PersistenceLevel level,
           unsigned flags, const wchar_t* description = L"") {
  p.init(name, defaultValue, mapper, formatter, (flags & Mod) != 0, description, (flags & Hidden) != 0,
         (flags & Meter) != 0 ? 2 : 1, level, (flags & Editor) != 0, true);
  p.ownUnitsModulation = (flags & Own) != 0;
}

template <typename T, typename... A>
boost::shared_ptr<const T> make(A&&... args) {
  return boost::shared_ptr<const T>(new T(std::forward<A>(args)...));
}

template <typename E>
boost::shared_ptr<const EnumMapper<E>> enumMapper() {
  return make<EnumMapper<E>>();
}

using Gain = ExponentialMapper<float>;
constexpr float kMaxGain = 3.1622777f;  // +10 dB

boost::shared_ptr<const RawFormatter<std::int32_t>> plainInt() { return make<RawFormatter<std::int32_t>>(false, false, 3, L""); }
boost::shared_ptr<const PercentFormatter<float>> percent() { return make<PercentFormatter<float>>(0, true); }
boost::shared_ptr<const DbFormatter<float>> decibels() { return make<DbFormatter<float>>(2, true); }
boost::shared_ptr<const LinearMapper<float>> unit() { return make<LinearMapper<float>>(0.0f, 1.0f); }

const wchar_t* const kNoteNames[12] = {L"C", L"C#", L"D", L"D#", L"E", L"F", L"F#", L"G", L"G#", L"A", L"A#", L"B"};

void setupSource(MasterInputSlot& slot, bool noteOn) {
  InputSourceOptions fixed;
  if (noteOn) fixed.push_back({L"Note On", -1, -1, true});
  slot.setup(L"Source", fixed, 2);
  slot.select(kMainInputId);
}

}  // namespace

// --- note formatters -------------------------------------------------------------------------------

std::wstring PitchLimitFormatter<std::int32_t>::format(std::int32_t note) const {
  // Negative notes never reach a pitch parameter (its range is 24..108). Name and octave use
  // floor division so that their text reads back as the same number ("C-3" is -24).
  const std::int32_t index = ((note % 12) + 12) % 12;
  const std::int64_t octave = (static_cast<std::int64_t>(note) - index) / 12 - 1;
  return std::wstring(kNoteNames[index]) + std::to_wstring(octave);
}

std::int32_t PitchLimitFormatter<std::int32_t>::parse(const std::wstring& text) const {
  static constexpr std::int32_t kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  std::size_t pos = 0;
  std::int32_t semitone = 0;
  if (pos < text.size()) {
    const wchar_t c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(text[pos++])));
    if (c >= L'A' && c <= L'G') semitone = kLetters[c - L'A'];
  }
  if (pos < text.size()) {
    if (text[pos] == L'#') ++semitone, ++pos;
    else if (text[pos] == L'b') --semitone, ++pos;
  }
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  std::int64_t octave = 4;
  if (pos < text.size()) {
    octave = 0;
    bool negative = false;
    if (text[pos] == L'-' || text[pos] == L'+') negative = text[pos++] == L'-';
    // Far octaves are held so the result stays an int; the parameter clamps it anyway.
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
      if (octave < 1000000) octave = octave * 10 + (text[pos] - L'0');
      ++pos;
    }
    if (negative) octave = -octave;
  }
  return static_cast<std::int32_t>(12 * (octave + 1) + semitone);
}

std::wstring PitchRootFormatter<std::int32_t>::format(std::int32_t note) const {
  const float f = 440.0f * std::pow(2.0f, static_cast<float>(note) * 0.0833333358f - 5.75f);
  int decimals = 3 - static_cast<int>(std::log10(f));
  if (decimals < 0) decimals = 0;
  std::wstring hz;
  formatNumber(hz, false, decimals, L"Hz", static_cast<double>(f));
  return PitchLimitFormatter<std::int32_t>::format(note) + L" (" + hz + L")";
}

boost::shared_ptr<const EnumFormatter<BraidlineConstants::OutputMode>> outputModeFormatter() {
  static const auto f = make<EnumFormatter<BraidlineConstants::OutputMode>>(
      std::vector<std::wstring>{L"Main", L"Main + Aux", L"Aux Only"});
  return f;
}

// --- lanes, master, voice information ------------------------------------------------------------------

LaneEditorModel::LaneEditorModel() {
  static const auto enabledMapper = make<BoolMapper>();
  static const auto enabledText = make<RawFormatter<bool>>();
  static const auto gainMapper = make<Gain>(0.0f, kMaxGain, 0.05f);
  static const auto gainText = decibels();
  static const auto panMapper = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto panText = make<PanFormatter<float>>();
  static const auto mixMapper = unit();
  static const auto mixText = percent();
  static const auto postMapper = unit();
  static const auto postText = percent();
  static const auto muteMapper = make<BoolMapper>();
  static const auto muteText = make<RawFormatter<bool>>();
  static const auto soloMapper = make<BoolMapper>();
  static const auto soloText = make<RawFormatter<bool>>();
  static const auto vuMapper = make<LinearMapper<float>>(0.0f, 1000.0f);
  static const auto vuText = decibels();
  static const auto delayText = plainInt();
  static const auto gtoMapper = make<LinearMapper<std::int32_t>>(0, 1048576);
  static const auto gtoText = plainInt();
  setup(enabled, L"Enabled", 1, enabledMapper, enabledText, 2, Editor);
  setup(gain, L"Gain", 1.0f, gainMapper, gainText, 2, Mod | Editor);
  setup(pan, L"Pan", 0.0f, panMapper, panText, 2, Mod | Editor | Own);
  setup(mix, L"Mix", 1.0f, mixMapper, mixText, 2, Mod | Editor | Own);
  setup(post, L"Post", 1.0f, postMapper, postText, 2, Mod | Editor | Own);
  setup(mute, L"Mute", 0, muteMapper, muteText, 2, Editor);
  setup(solo, L"Solo", 0, soloMapper, soloText, 2, Editor);
  setup(vuLevel, L"VU Level", 0.0f, vuMapper, vuText, 0, Meter | Own);
  setup(latencyCompensationDelay, L"Latency Compensation Delay", 0, boost::shared_ptr<const LinearMapper<std::int32_t>>(),
        delayText, 0, 0);
  setup(gto, L"GTO", 0, gtoMapper, gtoText, 0, Own);
  knotlets.setPersistenceLevel(2);
  parameters_ = {&enabled, &gain, &pan, &mix, &post, &mute, &solo, &vuLevel, &latencyCompensationDelay, &gto};
}

MasterEditorModel::MasterEditorModel() {
  static const auto gainMapper = make<Gain>(0.0f, kMaxGain, 0.05f);
  static const auto gainText = decibels();
  static const boost::shared_ptr<const LinearMapper<float>> meterMappers[4] = {
      make<LinearMapper<float>>(0.0f, 100.0f), make<LinearMapper<float>>(0.0f, 100.0f),
      make<LinearMapper<float>>(0.0f, 100.0f), make<LinearMapper<float>>(0.0f, 100.0f)};
  static const boost::shared_ptr<const RawFormatter<float>> meterTexts[4] = {
      make<RawFormatter<float>>(false, false, 3, L""), make<RawFormatter<float>>(false, false, 3, L""),
      make<RawFormatter<float>>(false, false, 3, L""), make<RawFormatter<float>>(false, false, 3, L"")};
  static const auto mixMapper = unit();
  static const auto mixText = percent();
  setup(mainGain, L"Main Gain", 1.0f, gainMapper, gainText, 2, Mod | Editor);
  setup(vuLeft, L"VU Left", 0.0f, meterMappers[0], meterTexts[0], 0, Meter | Own);
  setup(vuRight, L"VU Right", 0.0f, meterMappers[1], meterTexts[1], 0, Meter | Own);
  setup(peakLeft, L"Peak Left", 0.0f, meterMappers[2], meterTexts[2], 0, Meter | Own);
  setup(peakRight, L"Peak Right", 0.0f, meterMappers[3], meterTexts[3], 0, Meter | Own);
  setup(mainMix, L"Main Mix", 1.0f, mixMapper, mixText, 2, Mod | Editor | Own);
  parameters_ = {&mainGain, &vuLeft, &vuRight, &peakLeft, &peakRight, &mainMix};
}

VoiceInfoEditorModel::VoiceInfoEditorModel() {
  for (int i = 0; i < 32; ++i) {
    positions[static_cast<std::size_t>(i)].setIndex(i);
    components_.push_back(&positions[static_cast<std::size_t>(i)]);
  }
}

// --- legacy sources -------------------------------------------------------------------------------------

LfoModulationSourceEditorModel::LfoModulationSourceEditorModel() {
  using C = LfoModulationSourceConstants;
  static const auto rateMapper = make<ExponentialMapper<float>>(0.1f, 50.0f, 0.0f);
  static const auto rateText = make<HzFormatter<float>>(false);
  static const auto numeratorMapper = make<LinearMapper<std::int32_t>>(1, 64);
  static const auto numeratorText = plainInt();
  static const auto denominatorMapper = enumMapper<C::SyncDenominator>();
  static const auto denominatorText = make<EnumFormatter<C::SyncDenominator>>(
      std::vector<std::wstring>{L"4", L"4t", L"8", L"8t", L"16", L"16t", L"32"});
  static const auto syncMapper = enumMapper<C::SyncMode>();
  static const auto syncText = make<EnumFormatter<C::SyncMode>>(std::vector<std::wstring>{L"free", L"sync"});
  static const auto depthMapper = unit();
  static const auto depthText = percent();
  static const auto shapeMapper = enumMapper<C::Shape>();
  // Parsed by the texts lower-cased ("smooth noise", "stepped noise"): no second table.
  static const auto shapeText = make<EnumFormatter<C::Shape>>(std::vector<std::wstring>{
      L"Sine", L"Triangle", L"Square", L"Saw", L"Smooth noise", L"Stepped noise"});
  static const auto phaseMapper = make<LinearMapper<float>>(-0.5f, 0.5f);
  static const auto phaseText = make<PhaseFormatter<float>>();
  static const auto thresholdMapper = unit();
  static const auto thresholdText = decibels();
  static const auto retriggerMapper = enumMapper<C::RetriggerMode>();
  static const auto retriggerText =
      make<EnumFormatter<C::RetriggerMode>>(std::vector<std::wstring>{L"Off", L"On", L"S & H"});
  static const auto levelMapper = unit();
  static const auto levelText = decibels();
  setup(rate, L"Rate", 1.0f, rateMapper, rateText, 2, Mod | Editor);
  setup(rateNumerator, L"Rate Numerator", 4, numeratorMapper, numeratorText, 2, Mod | Editor | Own);
  setup(rateDenominator, L"Rate Denominator", 4, denominatorMapper, denominatorText, 2, Mod | Editor);
  setup(syncMode, L"Sync Mode", 0, syncMapper, syncText, 2, Mod | Editor);
  setup(depth, L"Depth", 1.0f, depthMapper, depthText, 2, Mod | Editor | Own);
  setup(shape, L"Shape", 0, shapeMapper, shapeText, 2, Mod | Editor);
  setup(phase, L"Phase", 0.0f, phaseMapper, phaseText, 2, Mod | Editor | Own);
  setup(threshold, L"Threshold", 0.1f, thresholdMapper, thresholdText, 2, Mod | Editor | Own);
  setup(retrigger, L"Retrigger", 0, retriggerMapper, retriggerText, 2, Mod | Editor,
        L"\u00B7 ON: Retrigger the LFO when the input on the selected Source hits your Gate level. \u00B7 S & H: "
        L"Holds the value of the LFO whenever the selected Source hits your Gate level.");
  setup(inputLevel, L"Input Level", 0.0f, levelMapper, levelText, 0, Meter | Own);
  setupSource(inputSource, true);
  parameters_ = {&rate, &rateNumerator, &rateDenominator, &syncMode, &depth,
                 &shape, &phase, &threshold, &retrigger, &inputLevel};
  source_ = &source;
}

EnvelopeModulationSourceEditorModel::EnvelopeModulationSourceEditorModel() {
  using C = EnvelopeModulationSourceConstants;
  static const auto attackMapper = make<PowMapper<float>>(0.0f, 10.0f, 4.0f);
  static const auto decayMapper = make<PowMapper<float>>(0.0f, 10.0f, 4.0f);
  static const auto releaseMapper = make<PowMapper<float>>(0.0f, 10.0f, 4.0f);
  static const auto attackText = make<MsFormatter<float>>();
  static const auto decayText = make<MsFormatter<float>>();
  static const auto releaseText = make<MsFormatter<float>>();
  static const auto sustainMapper = unit();
  static const auto depthMapper = make<LinearMapper<float>>(0.0f, 3.0f);
  static const auto sustainText = percent();
  static const auto depthText = percent();
  static const auto thresholdMapper = unit();
  static const auto levelMapper = unit();
  static const auto thresholdText = decibels();
  static const auto levelText = decibels();
  static const auto linearMapper = make<BoolMapper>();
  static const auto legatoMapper = make<BoolMapper>();
  static const auto linearText = make<BoolFormatter>(L"Lin", L"Exp");
  static const auto legatoText = make<BoolFormatter>(L"On", L"Off");
  static const auto modeMapper = enumMapper<C::RetriggerMode>();
  static const auto modeText = make<EnumFormatter<C::RetriggerMode>>(std::vector<std::wstring>{L"Peak", L"RMS", L"ADSR"});
  setup(attack, L"Attack", 0.1f, attackMapper, attackText, 2, Mod | Editor);
  setup(decay, L"Decay", 0.1f, decayMapper, decayText, 2, Mod | Editor);
  setup(sustain, L"Sustain", 1.0f, sustainMapper, sustainText, 2, Mod | Editor | Own);
  setup(release, L"Release", 0.1f, releaseMapper, releaseText, 2, Mod | Editor);
  setup(depth, L"Depth", 1.0f, depthMapper, depthText, 2, Mod | Editor | Own);
  setup(threshold, L"Threshold", 0.1f, thresholdMapper, thresholdText, 2, Mod | Editor | Own);
  setup(linear, L"Linear", 1, linearMapper, linearText, 2, Editor, L"Set the profile of the ADSR curve.");
  setup(legato, L"Legato", 1, legatoMapper, legatoText, 2, Editor,
        L"\u00B7 OFF: New triggers start the ADSR curve from 0 dB. \u00B7 ON: New triggers start the ADSR curve from "
        L"the current level.");
  setup(mode, L"Mode", 0, modeMapper, modeText, 2, Mod | Editor,
        L"\u00B7 PEAK: The envelope follows the peak value of the Source level. \u00B7 RMS: The envelope follows the "
        L"root mean square value of the Source level. \u00B7 ADSR: Whenever the Source hits your Gate level it "
        L"triggers a predefined ADSR curve.");
  setup(inputLevel, L"Input Level", 0.0f, levelMapper, levelText, 0, Meter | Own);
  setupSource(inputSource, true);
  parameters_ = {&attack, &decay, &sustain, &release, &depth, &threshold, &linear, &legato, &mode, &inputLevel};
  source_ = &source;
}

PitchModulationSourceEditorModel::PitchModulationSourceEditorModel() {
  static const auto lowestMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto highestMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto rootMapper = make<LinearMapper<std::int32_t>>(24, 108);
  static const auto lowestText = make<PitchLimitFormatter<std::int32_t>>();
  static const auto highestText = make<PitchLimitFormatter<std::int32_t>>();
  static const auto rootText = make<PitchRootFormatter<std::int32_t>>();
  static const auto sensitivityMapper = unit();
  static const auto sensitivityText = percent();
  static const auto thresholdMapper = unit();
  static const auto levelMapper = unit();
  static const auto thresholdText = decibels();
  static const auto levelText = decibels();
  static const auto visibleText = make<RawFormatter<bool>>();
  setup(lowestNote, L"Lowest Note", 36, lowestMapper, lowestText, 2, Editor | Own,
        L"Lower note limit to use in pitch detection.");
  setup(highestNote, L"Highest Note", 84, highestMapper, highestText, 2, Editor | Own,
        L"Upper note limit to use in pitch detection.");
  setup(sensitivity, L"Sensitivity", 0.5f, sensitivityMapper, sensitivityText, 2, Editor | Own,
        L"Adjusts how sensitive the pitch tracking algorithm should be to pitch changes. A higher value yields "
        L"faster tracking, but is more prone to glitching.");
  setup(root, L"Root", 69, rootMapper, rootText, 2, Editor | Own,
        L"The root note for modulation. Higher tracked notes will yield positive modulation and lower tracked notes "
        L"will yield negative modulation.");
  setup(threshold, L"Threshold", 0.0031622776f, thresholdMapper, thresholdText, 2, Editor | Own,
        L"Lower signal strength limit for tracking.");
  setup(inputLevel, L"Input Level", 0.0f, levelMapper, levelText, 0, Meter | Own);
  setup(visible, L"Visible", 0, boost::shared_ptr<const LinearMapper<std::int32_t>>(), visibleText, 0, 0);
  setupSource(inputSource, false);
  parameters_ = {&lowestNote, &highestNote, &sensitivity, &root, &threshold, &inputLevel, &visible};
  source_ = &source;
}

MidiModWheelModulationSourceEditorModel::MidiModWheelModulationSourceEditorModel() {
  static const auto mapper = unit();
  static const auto text = percent();
  setup(value, L"Mod Wheel", 0.0f, mapper, text, 2, Hidden | Editor | Own);
  parameters_ = {&value};
  source_ = &source;
}

MidiPitchWheelModulationSourceEditorModel::MidiPitchWheelModulationSourceEditorModel() {
  static const auto mapper = make<LinearMapper<float>>(-1.0f, 1.0f);
  static const auto text = percent();
  setup(value, L"Pitch Wheel", 0.0f, mapper, text, 2, Hidden | Editor | Own);
  parameters_ = {&value};
  source_ = &source;
}

MidiModulationSourceEditorModel::MidiModulationSourceEditorModel() {
  static const auto mapper = unit();
  static const auto text = percent();
  setup(value, L"Value", 0.0f, mapper, text, 2, Hidden | Editor | Own);
  parameters_ = {&value};
  source_ = &source;
}

MidiModulationSourceOutputEditorModel::MidiModulationSourceOutputEditorModel() {
  static const auto mapper = unit();
  static const auto text = percent();
  setup(value, L"Value", 0.0f, mapper, text, 0, Meter | Own);
  parameters_ = {&value};
}

LegacyMidiEditorModel::LegacyMidiEditorModel() {
  components_ = {&modWheel, &pitchWheel};
  for (int i = 0; i < 9; ++i) {
    sources[static_cast<std::size_t>(i)].setIndex(i < 3 ? i : i - 3);
    components_.push_back(&sources[static_cast<std::size_t>(i)]);
  }
  for (int i = 0; i < 3; ++i) {
    outputs[static_cast<std::size_t>(i)].setIndex(i);
    components_.push_back(&outputs[static_cast<std::size_t>(i)]);
  }
}

}  // namespace corvessa::braidline
