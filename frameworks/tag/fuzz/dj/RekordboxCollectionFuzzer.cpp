// The rekordbox collection reader and writer on arbitrary files: loading never crashes, a file
// that is refused stays byte for byte as it was, and whatever loads can be updated and saved.
#include <brvtag/dj/Rekordbox.h>

#include "FuzzSupport.h"

#include <cstdlib>

using namespace brvtag::dj;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = djfuzz::folder() / "rekordbox.xml";
  djfuzz::write(file, data, size);
  BRVRekordboxDatabase db(file, [file] { return std::optional<std::filesystem::path>(file); });
  if (!db.isRekordboxDBLoaded()) {
    if (djfuzz::read(file) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
    return 0;
  }
  for (const auto& track : db.tracks()) {
    (void)track->beatTimes();
    (void)db.trackForSongFileAtURL(track->path());
    if (track->trackId() % 3 == 0) {
      track->removeAllCues(true, false);
      track->addCuesObject(BRVRekordboxCuePoint::rekordboxCueWithCuePoint(CuePoint{1.5, "x"}, 0));
    }
  }
  if (auto root = db.getRootPlaylistFolder(true))
    if (auto list = root->getPlaylist(BRVRekordboxCuepointsPlaylistName, true))
      for (const auto& track : db.tracks()) list->addTrackAsId(static_cast<std::int32_t>(track->trackId()));
  if (!db.save(nullptr)) std::abort();
  // What was written loads again.
  Error error;
  if (!db.reload(&error)) std::abort();
  return 0;
}
