/*
 * Declares the four gain parameters, binds them to the editor and DSP models, registers the unit
 * and builds its default program file. Both model constructors run finishEffect on the same
 * kTable, which keeps their parameters in step. defaultPresetFile goes through createPlugin with
 * the unit's code, so registration has to come first; kRegistered sees to that while static
 * objects are initialised.
 */
#include "ChannelMixer.h"

#include <corvessa/effects/ParameterTable.h>

#include <corvessa/runtime/Registry.h>

#include <sstream>

namespace corvessa::matrix {

namespace {

using namespace effects;
using M = MatrixEditorModel;

// Every standard parameter is stored from the first model version on.
const boost::shared_ptr<const LinearMapper<float>> kGainMapper(new LinearMapper<float>(-1.0f, 1.0f));
// Gains show a sign and two decimals, so 0.5 reads +0.50.
const boost::shared_ptr<const RawFormatter<float>> kGainFormatter(new RawFormatter<float>(true, false, 2, L""));

// The own parameters and "GTO" lead; then every global, every slot and every Default in turn.
constexpr StateStep kOrder[] = {
    state::own(Place::Front),
    state::gto(),
    state::globals(GlobalsDspModel::ModulationConfigurationVersion, GlobalsDspModel::MonoLegato),
    state::slots(ModulationDspModel::Source, ModulationDspModel::Enabled),
    state::defaults(DefaultsDspModel::Enabled, DefaultsDspModel::GlobalTimeOffset),
};

const ParameterTable kTable({kModelVersion, 0, 0, 0, 0}, kOrder, {
    knob<&M::leftToLeft>(LeftToLeft, L"L to L", 0.0f, kGainMapper, kGainFormatter,
                         L"Left to Left: Scales the amplitude of the incoming left stereo channel from -1 (phase "
                         L"inverted) through 0 (silent) to 1 (passthrough).")
        .ownUnitsModulation(),
    knob<&M::rightToLeft>(RightToLeft, L"R to L", 0.0f, kGainMapper, kGainFormatter,
                          L"Right to Left: Take audio from the incoming right stereo channel, but outputs it to the "
                          L"left channel. Scales the amplitude from -1 (phase inverted) through 0 (silent) to 1 "
                          L"(passthrough).")
        .ownUnitsModulation(),
    knob<&M::leftToRight>(LeftToRight, L"L to R", 0.0f, kGainMapper, kGainFormatter,
                          L"Left to Right: Take audio from the incoming left stereo channel, but outputs it to the "
                          L"right channel. Scales the amplitude from -1 (phase inverted) through 0 (silent) to 1 "
                          L"(passthrough).")
        .ownUnitsModulation(),
    knob<&M::rightToRight>(RightToRight, L"R to R", 0.0f, kGainMapper, kGainFormatter,
                           L"Right to Right: Scales the amplitude of the incoming right stereo channel from -1 (phase "
                           L"inverted) through 0 (silent) to 1 (passthrough).")
        .ownUnitsModulation(),
}, kEnabledHostLast);

const EffectIdentity kIdentity{
    L"qncm", L"Channel Mixer", L"qRn Channel Mixer", kModelVersion, 9, 0xFF1F75C6u, 0,
    {0x71636E6Du, 0x4D617472u, 0x69782020u, 0x00020100u}};


// Appends the highest byte first whatever the machine's own byte order: 0x00020100 goes out as 00
// 02 01 00.
void putBigEndian(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void getMatrixDescriptor(PluginDescriptor& out, std::int32_t) { fillEffectDescriptor(out, kIdentity); }

MatrixEditorModel::MatrixEditorModel(const PluginDescriptor& descriptor, HostContext context)
    : EffectEditorModel(descriptor, context) {
  finishEffect(kTable);
}

// The count passed on equals Gto, the enumerator after the four gains, so a further gain belongs
// before it in Own.
MatrixDspModel::MatrixDspModel() : EffectDspModel(kOwnParameters) { finishEffect(kTable); }

std::string defaultPresetFile() {
  const std::int32_t code = effects::codeOf(L"qncm");
  PluginComponents unit = createPlugin(code, HostContext{HostKnotlet});
  auto& m = static_cast<MatrixEditorModel&>(*unit.editorModel);
  // All four gains are set, the zeros too, so the file does not depend on the values the new unit
  // starts with.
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
  // Counts the bytes after this field: five 4-byte fields, the 28-byte name and the 4-byte chunk
  // size make 52. A 100-byte chunk gives 152 here and a file of 160 bytes.
  putBigEndian(file, static_cast<std::uint32_t>(52 + chunk.size()));
  file += "FPCh";
  putBigEndian(file, 1);
  putBigEndian(file, static_cast<std::uint32_t>(code));
  putBigEndian(file, 0x00020100u);
  putBigEndian(file, 1);
  std::string name = "Default";
  // Pads the seven letters with 21 zero bytes; another length would shift the chunk size field and
  // break the 52 above.
  name.resize(28, '\0');
  file += name;
  putBigEndian(file, static_cast<std::uint32_t>(chunk.size()));
  return file + chunk;
}

// The function-local static registers on the first call; later calls return that first result.
bool registerMatrix() {
  static const bool registered = registerEffect<MatrixUnit>();
  return registered;
}

namespace {
// Stands after the tables because objects in one file are initialised from top to bottom.
const bool kRegistered = registerMatrix();
}  // namespace

}  // namespace corvessa::matrix
