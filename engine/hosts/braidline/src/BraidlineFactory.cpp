// Braidline as a plug-in type of the engine: its descriptor, the factory that builds and wires the
// four parts of an instance, and the registration under 'qbrd'.
#include <corvessa/braidline/BraidlineFactory.h>

#include <corvessa/braidline/BraidlineController.h>
#include <corvessa/braidline/BraidlineDsp.h>
#include <corvessa/braidline/BraidlineDspModel.h>
#include <corvessa/braidline/BraidlineEditorModel.h>
#include <corvessa/lanehost/LaneHostFactory.h>

namespace corvessa::braidline {

namespace {
// Five aux output pairs: one per band.
const lanehost::LaneHostIdentity kIdentity{L"Braidline", L"qbrd", fourCharId("qbrd"), BraidlineEditorModel::kModelVersion,
                                           10, {0x6272B1D5u, 0x4C6E6941u, 0x8E3B2D17u, 0x5A09C4F2u}, L"braidline",
                                           L"qbrd.midi"};
}  // namespace

void getBraidlineDescriptor(PluginDescriptor& d, std::int32_t) { lanehost::describeLaneHost(d, kIdentity); }

PluginComponents createBraidlinePlugin(HostContext context) {
  // Beside the lane host's streams, the editor shows the spectrum the DSP side fills.
  auto shareSpectrum = [](BraidlineEditorModel& editor, BraidlineDspModel& dsp) {
    auto block = boost::make_shared<SpectrumBlock>();
    editor.setDisplayBlock(block);
    dsp.spectrumBlock = block;
  };
  return lanehost::createLaneHost<BraidlineEditorModel, BraidlineDspModel, BraidlineController>(context, kIdentity,
                                                                                                 shareSpectrum);
}

bool registerBraidline() {
  // Once per process, however often the engine asks; the flag is kept for the bundle's report.
  static const bool registered = registerPlugin(kIdentity.id, &getBraidlineDescriptor, &createBraidlinePlugin);
  return registered;
}

}  // namespace corvessa::braidline
