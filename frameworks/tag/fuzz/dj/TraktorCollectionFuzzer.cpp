// The Traktor collection reader and writer on arbitrary files: loading never crashes, a file that
// is refused stays byte for byte as it was, and whatever loads can be updated and saved.
#include <brvtag/dj/Traktor.h>

#include "FuzzSupport.h"

#include "src/dj/DJSupport.h"

#include <cstdlib>

using namespace brvtag::dj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    setProcessListProvider([] { return std::vector<RunningApplication>{}; });
    return true;
  }();
  (void)quiet;
  const auto file = djfuzz::folder() / "collection.nml";
  djfuzz::write(file, data, size);
  BRVTraktorDatabase db(file, [file] { return std::optional<std::filesystem::path>(file); });
  if (!db.isTraktorDBLoaded()) {
    if (djfuzz::read(file) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
  }
  for (const auto& track : db.tracks()) {
    (void)track->beatTimes();
    (void)track->modificationDate();
    if (track->path()) (void)db.trackForSongFileAtURL(*track->path());
    if (track->cues().size() % 2 == 0)
      track->addCuesObject(BRVTraktorCuePoint::traktorCueWithCuePoint(CuePoint{2.25, "y"}, 1));
  }
  if (!db.save(nullptr)) std::abort();
  Error error;
  if (!db.reload(&error)) std::abort();
  return 0;
}
