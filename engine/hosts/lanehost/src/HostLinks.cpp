#include <corvessa/lanehost/HostLinks.h>

#include <corvessa/knotlets/HostProxy.h>

namespace corvessa::braidline {

namespace {
constexpr std::uint32_t kAllButModulation = 0xFFFFFFEFu;
}  // namespace

void linkHostProxy(const EventToken& token, hostproxy::HostProxyEditorModel& proxy, FloatParameter& mainGain,
                   FloatParameter& mainMix, std::array<MacroModulatorEditorModel, 8>& macros) {
  auto link = [&token](ParameterBase& from, ParameterBase& to) {
    from.changedEvent.then(
        token,
        [&to](const ParameterBase&, ParameterRawData, ParameterRawData now, std::uint32_t) {
          to.setRawData(now, ChangeFlags::Interactive);
        },
        kAllButModulation);
  };
  auto gesture = [&token](ParameterBase& proxyParameter, ParameterBase& own) {
    proxyParameter.editBeginEvent.then(token, [&own](const ParameterBase&) { own.beginEdit(); });
    proxyParameter.editEndEvent.then(token, [&own](const ParameterBase&) { own.endEdit(); });
  };
  link(mainGain, proxy.gain);
  link(proxy.gain, mainGain);
  link(mainMix, proxy.mix);
  link(proxy.mix, mainMix);
  gesture(proxy.gain, mainGain);
  gesture(proxy.mix, mainMix);
  for (std::size_t i = 0; i < macros.size(); ++i) {
    MacroModulatorEditorModel& macro = macros[i];
    FloatParameter& proxyValue = proxy.macros[i].value;
    link(macro.value, proxyValue);
    link(proxyValue, macro.value);
    gesture(proxyValue, macro.value);
    macro.name.changedEvent.then(
        token,
        [&proxyValue](ModelString&, const std::wstring&, const std::wstring& now, std::uint32_t) {
          if (now != proxyValue.getName()) proxyValue.setName(now);
        },
        ChangeFlags::All);
  }
  for (std::size_t i = 0; i < macros.size(); ++i) {
    MacroModulatorEditorModel& macro = macros[i];
    FloatParameter& proxyValue = proxy.macros[i].value;
    proxyValue.setValue(macro.value.getValue(), ChangeFlags::Interactive);
    if (proxyValue.getName() != macro.source.name()) proxyValue.setName(macro.source.name());
  }
}

boost::shared_ptr<ParameterBase> proxiedParameter(const boost::shared_ptr<EditorModel>& owner,
                                                  const hostproxy::HostProxyEditorModel& proxy,
                                                  const ParameterBase* parameter, FloatParameter& mainGain,
                                                  FloatParameter& mainMix,
                                                  std::array<MacroModulatorEditorModel, 8>& macros) {
  if (parameter == nullptr) return {};
  auto own = [&owner](ParameterBase* p) { return boost::shared_ptr<ParameterBase>(owner, p); };
  if (parameter == &proxy.gain) return own(&mainGain);
  if (parameter == &proxy.mix) return own(&mainMix);
  for (std::size_t i = 0; i < macros.size(); ++i)
    if (parameter == &proxy.macros[i].value) return own(&macros[i].value);
  return {};
}

std::wstring hostDisplayName(const ParameterBase& parameter, std::array<MacroModulatorEditorModel, 8>& macros,
                             LegacyMidiEditorModel& legacyMidi) {
  for (std::size_t i = 0; i < macros.size(); ++i)
    if (&parameter == &macros[i].value) {
      const std::wstring title = L"Macro " + std::to_wstring(i + 1);
      return parameter.getName() == title ? title : std::to_wstring(i + 1) + L": " + parameter.getName();
    }
  for (std::size_t i = 0; i < legacyMidi.sources.size(); ++i)
    if (&parameter == &legacyMidi.sources[i].value) return L"MIDI > Unused " + std::to_wstring(i + 1);
  for (std::size_t i = 0; i < legacyMidi.outputs.size(); ++i)
    if (&parameter == &legacyMidi.outputs[i].value) return L"MIDI > Unused " + std::to_wstring(i + 10);
  return {};
}

}  // namespace corvessa::braidline
