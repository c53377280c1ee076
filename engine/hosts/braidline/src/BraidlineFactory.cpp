// Braidline as a plug-in type of the engine: its descriptor, the factory that builds and wires the
// four parts of an instance, and the registration under 'qbrd'.
#include <corvessa/braidline/BraidlineFactory.h>

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineDsp.h>
#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/effects/DataBlock.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/runtime/Services.h>

#include <boost/make_shared.hpp>

namespace corvessa::braidline {

namespace {


// The display streams of the modulation sources: the editor side reads what the DSP side writes,
// so both hold the same block.
void shareStreams(BraidlineEditorModel& editor, BraidlineDspModel& dsp) {
  auto graph = DspGraphStream::create();
  editor.setGraphStream(graph);
  dsp.graphStream = graph;

  for (int i = 0; i < 2; ++i) {
    auto s = ValueStream::create();
    editor.lfos[static_cast<std::size_t>(i)].valueStream = s;
    dsp.lfos[static_cast<std::size_t>(i)].valueStream = s;
  }
  for (int i = 0; i < 2; ++i) {
    auto s = ValueStream::create();
    editor.envelopes[static_cast<std::size_t>(i)].valueStream = s;
    dsp.envelopes[static_cast<std::size_t>(i)].valueStream = s;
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
  for (int v = 0; v < BraidlineEditorModel::kVoices; ++v)
    for (int k = 0; k < BraidlineEditorModel::kModulators; ++k) {
      auto s = ModulatorHistoryStream::create();
      editor.voiceInfo[static_cast<std::size_t>(v)].positions[static_cast<std::size_t>(k)].history = s;
      dsp.voiceInfo[static_cast<std::size_t>(v)].historyStreams[static_cast<std::size_t>(k)] = s;
    }
  for (int k = 0; k < BraidlineEditorModel::kModulators; ++k) {
    auto s = ModulatorHistoryStream::create();
    editor.histories[static_cast<std::size_t>(k)].history = s;
    dsp.historyStreams[static_cast<std::size_t>(k)] = s;
  }
  auto block = boost::make_shared<SpectrumBlock>();
  editor.setDisplayBlock(block);
  dsp.spectrumBlock = block;
}

}  // namespace

void getBraidlineDescriptor(PluginDescriptor& d, std::int32_t) {
  d = PluginDescriptor{};
  d.displayName = L"Braidline";
  d.fullName = L"Braidline";
  d.id = fourCharId("qbrd");
  d.modelVersion = BraidlineEditorModel::kModelVersion;
  d.version = 0x00020100;
  d.isInstrument = false;
  d.isEffect = true;
  d.isEffectsHost = true;
  d.receivesMidi = true;
  d.auxInputChannels = 2;
  d.auxOutputChannels = 10;
  d.category = 6;
  // Unique to the type; only hosts that identify plug-ins by class read it.
  d.classId[0] = 0x6272B1D5u;
  d.classId[1] = 0x4C6E6941u;
  d.classId[2] = 0x8E3B2D17u;
  d.classId[3] = 0x5A09C4F2u;
  d.productInfo.codeText = L"qbrd";
  d.productInfo.fullNameText = L"Braidline";
  d.productInfo.nameText = L"Braidline";
  d.productInfo.presetTypeText = L"braidline";
  d.productInfo.colour = static_cast<std::int32_t>(0xFF8080FFu);
  d.productInfo.knotlet = true;
}

PluginComponents createBraidlinePlugin(HostContext context) {
  PluginComponents bundle;
  auto dspModel = boost::make_shared<BraidlineDspModel>();

  PluginDescriptor descriptor;
  getBraidlineDescriptor(descriptor, context.kind);
  auto model = boost::make_shared<BraidlineEditorModel>(descriptor, context);
  model->attach(boost::weak_ptr<EditorModel>(model), boost::weak_ptr<EditorModelComponent>());

  auto bindings = boost::make_shared<MidiBindings>(L"qbrd.midi");
  model->midiBindings = bindings;
  dspModel->midiBindings = bindings;

  shareStreams(*model, *dspModel);

  // The editor-side lists and input choices act on their DSP-side twins, which live inside the
  // DSP model and share its ownership.
  for (int i = 0; i < BraidlineEditorModel::kLanes; ++i)
    model->rawKnotletList(i)->setDspPeer(boost::shared_ptr<KnotletList>(dspModel, &dspModel->getKnotletList(i)));
  for (int i = 0; i < BraidlineEditorModel::kInputSourceSlots; ++i)
    model->rawInputSourceSlot(i)->setDspPeer(boost::shared_ptr<InputSourceDsp>(dspModel, &dspModel->getInputSource(i)));

  model->connectChildren();

  auto controller = makeController<BraidlineController>(model, context);
  controller->initPresetState();

  bundle.dspModel = dspModel;
  bundle.editorModel = model;
  bundle.controller = controller;
  // No graphical editor exists on this platform: the editor part stays empty.
  return bundle;
}

bool registerBraidline() { return registerPlugin(fourCharId("qbrd"), &getBraidlineDescriptor, &createBraidlinePlugin); }

}  // namespace corvessa::braidline
