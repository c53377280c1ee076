#include "ChannelMixer.h"

#include <corvessa/runtime/Registry.h>

#include <sstream>

namespace corvessa::matrix {

namespace {

using effects::FlatLayout;
using effects::StandardRanges;

// Every standard parameter is stored from the first model version on.
const StandardRanges kRanges({kModelVersion, 0, 0, 0, 0});

const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-1.0f, 1.0f));
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L""));

const FlatLayout& layout() {
  static const FlatLayout l = [] {
    FlatLayout f(kRanges);
    f.own(LeftToLeft, RightToRight, kRanges.stored)
        .own(Gto, kRanges.none)
        .globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::MonoLegato)
        .slots(ModulationDspModel::Source, ModulationDspModel::Enabled);
    for (int d = DefaultsDspModel::Enabled; d <= DefaultsDspModel::GlobalTimeOffset; ++d) f.defaults(d);
    return f;
  }();
  return l;
}

const effects::EffectIdentity kIdentity{
    L"qncm", L"Channel Mixer", L"qRn Channel Mixer", kModelVersion, 9, 0xFF1F75C6u, 0,
    {0x71636E6Du, 0x4D617472u, 0x69782020u, 0x00020100u}};

void initGain(FloatParameter& p, const std::wstring& name, const std::wstring& description) {
  effects::initUserParameter(p, name, 0.0f, kGainMapper, kGainFormatter, description);
  p.ownUnitsModulation = true;
}

void putBigEndian(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void getMatrixDescriptor(PluginDescriptor& out, std::int32_t) { effects::fillEffectDescriptor(out, kIdentity); }

MatrixEditorModel::MatrixEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  initGain(leftToLeft, L"L to L",
           L"Left to Left: Scales the amplitude of the incoming left stereo channel from -1 (phase inverted) through 0 "
           L"(silent) to 1 (passthrough).");
  initGain(rightToLeft, L"R to L",
           L"Right to Left: Take audio from the incoming right stereo channel, but outputs it to the left channel. "
           L"Scales the amplitude from -1 (phase inverted) through 0 (silent) to 1 (passthrough).");
  initGain(leftToRight, L"L to R",
           L"Left to Right: Take audio from the incoming left stereo channel, but outputs it to the right channel. "
           L"Scales the amplitude from -1 (phase inverted) through 0 (silent) to 1 (passthrough).");
  initGain(rightToRight, L"R to R",
           L"Right to Right: Scales the amplitude of the incoming right stereo channel from -1 (phase inverted) through "
           L"0 (silent) to 1 (passthrough).");
  finishEffect({&leftToLeft, &rightToLeft, &leftToRight, &rightToRight},
               {&leftToLeft, &rightToLeft, &leftToRight, &rightToRight, &defaultsModel.enabled}, layout());
}

MatrixDspModel::MatrixDspModel() : EffectDspModel(kOwnParameters) {
  for (int i = LeftToLeft; i <= RightToRight; ++i) initUserRecord(i, *kGainMapper, 0.0f);
  finishEffect(layout());
}

std::string defaultPresetFile() {
  const std::int32_t code = effects::codeOf(L"qncm");
  PluginComponents unit = createPlugin(code, HostContext{HostKnotlet});
  auto& m = static_cast<MatrixEditorModel&>(*unit.editorModel);
  m.leftToLeft.setValue(1.0f, ChangeFlags::Interactive);
  m.rightToLeft.setValue(0.0f, ChangeFlags::Interactive);
  m.leftToRight.setValue(0.0f, ChangeFlags::Interactive);
  m.rightToRight.setValue(1.0f, ChangeFlags::Interactive);
  std::ostringstream body(std::ios::binary);
  unit.controller->savePreset(body);
  const std::string chunk = body.str();

  // The program file header: magic, byte size, kind, version, unit id and version, program count,
  // a 28-byte name and the chunk size, big-endian.
  std::string file = "CcnK";
  putBigEndian(file, static_cast<std::uint32_t>(52 + chunk.size()));
  file += "FPCh";
  putBigEndian(file, 1);
  putBigEndian(file, static_cast<std::uint32_t>(code));
  putBigEndian(file, 0x00020100u);
  putBigEndian(file, 1);
  std::string name = "Default";
  name.resize(28, '\0');
  file += name;
  putBigEndian(file, static_cast<std::uint32_t>(chunk.size()));
  return file + chunk;
}

bool registerMatrix() {
  static const bool registered = effects::registerEffect<MatrixUnit>();
  return registered;
}

namespace {
const bool kRegistered = registerMatrix();
}  // namespace

}  // namespace corvessa::matrix
