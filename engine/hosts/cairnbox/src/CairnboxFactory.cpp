#include <corvessa/cairnbox/CairnboxFactory.h>

#include <corvessa/cairnbox/CairnboxController.h>
#include <corvessa/cairnbox/CairnboxDspModel.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/Services.h>

#include <boost/make_shared.hpp>

namespace corvessa::cairnbox {

namespace {

using lanehost::MidiValueStream;

// The display streams: the editor side reads what the DSP side writes, so both hold the same ring.
void shareStreams(CairnboxEditorModel& editor, CairnboxDspModel& dsp) {
  auto graph = DspGraphStream::create();
  editor.setGraphStream(graph);
  dsp.graphStream = graph;

  for (std::size_t i = 0; i < 2; ++i) {
    auto s = ValueStream::create();
    editor.lfos[i].valueStream = s;
    dsp.lfos[i].valueStream = s;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    auto s = ValueStream::create();
    editor.envelopes[i].valueStream = s;
    dsp.envelopes[i].valueStream = s;
  }
  {
    auto s = ValueStream::create();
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
  for (std::size_t v = 0; v < CairnboxEditorModel::kVoices; ++v)
    for (std::size_t k = 0; k < CairnboxEditorModel::kModulators; ++k) {
      auto s = ModulatorHistoryStream::create();
      editor.voiceInfo[v].positions[k].history = s;
      dsp.voiceInfo[v].historyStreams[k] = s;
    }
  for (std::size_t k = 0; k < CairnboxEditorModel::kModulators; ++k) {
    auto s = ModulatorHistoryStream::create();
    editor.histories[k].history = s;
    dsp.historyStreams[k] = s;
  }
}

}  // namespace

void cairnboxDescriptor(PluginDescriptor& d, std::int32_t) {
  d = PluginDescriptor{};
  d.displayName = L"Cairnbox";
  d.fullName = L"Cairnbox";
  d.id = fourCharId("qcrn");
  d.modelVersion = CairnboxEditorModel::kModelVersion;
  d.version = 0x00020100;
  d.isInstrument = false;
  d.isEffect = true;
  d.isEffectsHost = true;
  d.receivesMidi = true;  // the "has lanes" flag
  d.auxInputChannels = 2;
  d.auxOutputChannels = 0;
  d.category = 6;
  // Unique to the type; only hosts that identify plug-ins by class read it.
  d.classId[0] = 0x43A1B0E7u;
  d.classId[1] = 0x9D2F4C18u;
  d.classId[2] = 0xB57E0A63u;
  d.classId[3] = 0x1C84F2D9u;
  d.productInfo.codeText = L"qcrn";
  d.productInfo.fullNameText = L"Cairnbox";
  d.productInfo.nameText = L"Cairnbox";
  d.productInfo.presetTypeText = L"cairnbox";
  d.productInfo.colour = static_cast<std::int32_t>(0xFF8080FFu);
  d.productInfo.knotlet = true;
}

PluginComponents cairnboxFactory(HostContext context) {
  PluginComponents bundle;
  auto dspModel = boost::make_shared<CairnboxDspModel>();

  PluginDescriptor descriptor;
  cairnboxDescriptor(descriptor, context.kind);
  auto model = boost::make_shared<CairnboxEditorModel>(descriptor, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());

  model->midiBindings = boost::make_shared<MidiBindings>(L"qcrn.midi");
  dspModel->midiBindings = model->midiBindings;

  shareStreams(*model, *dspModel);

  // The editor-side lists and input choices act on their DSP-side twins, which live inside the
  // DSP model and share its ownership.
  for (int i = 0; i < CairnboxEditorModel::kLanes; ++i)
    model->rawKnotletList(i)->setDspPeer(boost::shared_ptr<KnotletList>(dspModel, &dspModel->getKnotletList(i)));
  for (int i = 0; i < CairnboxEditorModel::kInputSourceSlots; ++i)
    model->rawInputSourceSlot(i)->setDspPeer(boost::shared_ptr<InputSourceDsp>(dspModel, &dspModel->getInputSource(i)));

  model->connectChildren();

  auto controller = makeController<CairnboxController>(model, context);
  controller->initPresetState();

  bundle.dspModel = dspModel;
  bundle.editorModel = model;
  bundle.controller = controller;
  // No graphical editor exists on this platform: the editor part stays empty.
  return bundle;
}

bool registerCairnbox() {
  static const bool registered = registerPlugin(fourCharId("qcrn"), &cairnboxDescriptor, &cairnboxFactory);
  return registered;
}

}  // namespace corvessa::cairnbox
