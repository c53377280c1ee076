// What building a lane-host instance has in common for Braidline and Cairnbox: the descriptor
// fields both share, the display streams the editor and DSP sides share, and the wiring of the
// parts of one instance.
#pragma once

#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/lanehost/LaneHostDspModel.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/state/Controller.h>

#include <boost/make_shared.hpp>

#include <array>
#include <cstdint>

namespace corvessa::lanehost {

// What a host's descriptor says of it beside what every lane host says.
struct LaneHostIdentity {
  const wchar_t* name;        // display, full and product name
  const wchar_t* code;        // the four-character code as text
  std::int32_t id;
  std::int32_t modelVersion;
  std::int32_t auxOutputChannels;
  std::array<std::uint32_t, 4> classId;  // unique to the type; only hosts that identify plug-ins by class read it
  const wchar_t* presetType;
  const wchar_t* midiBindingsName;  // the name the instance's MIDI bindings are kept under
};

// An effects host that takes MIDI (the "has lanes" flag), with one side-input pair.
void describeLaneHost(PluginDescriptor& d, const LaneHostIdentity& identity);

// The display streams of the modulation sources: the editor side reads what the DSP side writes,
// so both hold the same ring.
template <class Editor, class Dsp>
void shareLaneHostStreams(Editor& editor, Dsp& dsp) {
  auto graph = DspGraphStream::create();
  editor.setGraphStream(graph);
  dsp.graphStream = graph;

  for (std::size_t i = 0; i < 2; ++i) {
    auto s = braidline::ValueStream::create();
    editor.lfos[i].valueStream = s;
    dsp.lfos[i].valueStream = s;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    auto s = braidline::ValueStream::create();
    editor.envelopes[i].valueStream = s;
    dsp.envelopes[i].valueStream = s;
  }
  {
    auto s = braidline::ValueStream::create();
    editor.pitch.valueStream = s;
    dsp.pitch.valueStream = s;
  }
  {
    auto first = MidiValueStream::create();
    auto second = MidiValueStream::create();
    editor.midi.first = first;
    editor.midi.second = second;
    dsp.midi.first = first;
    dsp.midi.second = second;
  }
  for (std::size_t v = 0; v < Editor::kVoices; ++v)
    for (std::size_t k = 0; k < Editor::kModulators; ++k) {
      auto s = ModulatorHistoryStream::create();
      editor.voiceInfo[v].positions[k].history = s;
      dsp.voiceInfo[v].historyStreams[k] = s;
    }
  for (std::size_t k = 0; k < Editor::kModulators; ++k) {
    auto s = ModulatorHistoryStream::create();
    editor.histories[k].history = s;
    dsp.historyStreams[k] = s;
  }
}

// What a host shares between its editor and DSP sides beside the lane host's streams: nothing.
struct ShareNothing {
  template <class Editor, class Dsp>
  void operator()(Editor&, Dsp&) const {}
};

// Builds one instance: the DSP model, the editor model wired to its DSP-side peers and display
// streams (`share` adds what the host shares beside them), and the controller with the default
// preset loaded. Exceptions propagate; whatever was built is released.
template <class Editor, class Dsp, class Control, class Share = ShareNothing>
PluginComponents createLaneHost(HostContext context, const LaneHostIdentity& identity, Share&& share = {}) {
  PluginComponents bundle;
  // The model's own allocation (one block of whole pages, freed the same way), then its owner.
  boost::shared_ptr<Dsp> dspModel(new Dsp);

  PluginDescriptor descriptor;
  describeLaneHost(descriptor, identity);
  auto model = boost::make_shared<Editor>(descriptor, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());

  model->midiBindings = boost::make_shared<MidiBindings>(identity.midiBindingsName);
  dspModel->midiBindings = model->midiBindings;

  shareLaneHostStreams(*model, *dspModel);
  share(*model, *dspModel);

  // The editor-side lists and input choices act on their DSP-side twins, which live inside the
  // DSP model and share its ownership.
  for (int i = 0; i < Editor::kLanes; ++i)
    model->rawKnotletList(i)->setDspPeer(boost::shared_ptr<KnotletList>(dspModel, &dspModel->getKnotletList(i)));
  for (int i = 0; i < Editor::kInputSourceSlots; ++i)
    model->rawInputSourceSlot(i)->setDspPeer(boost::shared_ptr<InputSourceDsp>(dspModel, &dspModel->getInputSource(i)));

  model->connectChildren();

  auto controller = makeController<Control>(model, context);
  controller->initPresetState();

  bundle.dspModel = dspModel;
  bundle.editorModel = model;
  bundle.controller = controller;
  // No graphical editor exists on this platform: the editor part stays empty.
  return bundle;
}

}  // namespace corvessa::lanehost
