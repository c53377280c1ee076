// MP4 files from outside: every reader of the freeform items (custom properties, the own tag,
// Serato's markers and grid) and of the cover art runs on whatever TagLib finds in the input.
#include <brvtag/TagMP4.h>

#include "FileFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::scratchFile("input.m4a");
  fuzzsupport::writeInput(path, data, size);
  auto tag = BRVTagMP4::tagAtPath(path, true);
  if (!tag) return 0;
  (void)tag->brvVelmora();
  (void)tag->brvKey();
  (void)tag->brvEnergy();
  (void)tag->brvBeatGrid();
  (void)tag->brvCuePoints();
  (void)tag->seratoCuePoints();
  (void)tag->oldSeratoMarkerData();
  (void)tag->seratoGrid();
  (void)tag->hasSeratoMetadata();
  (void)tag->hasTraktorMetadata();
  (void)tag->initialKey();
  (void)tag->energyLevel();
  (void)tag->grouping();
  (void)tag->originalImage();
  // Writing in memory only: the setters re-encode what was read.
  tag->setSeratoCuePoints({BRVTagCuePoint(1.0, "a")});
  return 0;
}
