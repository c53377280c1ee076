// FLAC files from outside: the readers of the Xiph comment fields (custom properties, the own
// tag, Serato's markers and grid, the generic keys over the ID3 tags) and of the pictures.
#include <brvtag/TagFLAC.h>

#include "FileFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::scratchFile("input.flac");
  fuzzsupport::writeInput(path, data, size);
  auto tag = BRVTagFLAC::tagAtPath(path, true);
  if (!tag) return 0;
  (void)tag->brvVelmora();
  (void)tag->brvKey();
  (void)tag->brvEnergy();
  (void)tag->brvBeatGrid();
  (void)tag->brvCuePoints();
  (void)tag->seratoCuePoints();
  (void)tag->seratoGrid();
  (void)tag->hasSeratoMetadata();
  (void)tag->hasTraktorMetadata();
  (void)tag->comment();
  (void)tag->tempo();
  (void)tag->energyLevel();
  (void)tag->initialKey();
  (void)tag->allComments();
  (void)tag->originalImage();
  tag->setSeratoCuePoints({BRVTagCuePoint(1.0, "a")});
  return 0;
}
