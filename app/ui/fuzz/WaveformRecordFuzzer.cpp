#include <vlui/Waveform.h>

#include <vlplatform/Plist.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// Arbitrary bytes as a waveform cache file: the record and its waveform decode, and what decodes
// is fitted and archived again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = vl::plist::parse(text);
  if (!record) return 0;
  std::shared_ptr<vl::ui::BRVWaveform> waveform;
  double length = 0;
  if (vl::ui::BRVAudioAnalyzer::readCacheRecord(*record, waveform, length) && waveform) {
    waveform->fitInRect(QRectF(0, 0, 64, 16));
    (void)waveform->totalArea();
    (void)vl::ui::BRVWaveform::decode(waveform->encode());
    (void)waveform->reducedTo(7);
  }
  if (auto direct = vl::ui::BRVWaveform::decode(*record)) direct->fitInRect2(QRectF(0, 0, 30, 10));
  return 0;
}
