// Joins the tag object to the DJ-collection code: installs, when the library loads, links that
// forward to the shared rekordbox and Traktor collections and their export queues.
#include <brvtag/DJLinks.h>
#include <brvtag/dj/CollectionLinks.h>

namespace brvtag {
namespace {

// Carries over time and name only, in the same order.
dj::CuePoints toDJ(const BRVTagCuePointList& cues) {
  dj::CuePoints out;
  out.reserve(cues.size());
  for (const auto& c : cues) out.push_back(dj::CuePoint{c.time(), c.name()});
  return out;
}

BRVTagCuePointList fromDJ(const dj::CuePoints& cues) {
  BRVTagCuePointList out;
  out.reserve(cues.size());
  for (const auto& c : cues) out.emplace_back(c.time, c.name);
  return out;
}

// Copies field by field, as the two sides have separate error types and the tag's callers know
// only BRVTagError.
BRVTagError fromDJ(const dj::Error& e) {
  BRVTagError out;
  out.domain = e.domain;
  out.code = e.code;
  out.description = e.description;
  out.recoverySuggestion = e.recoverySuggestion;
  out.underlying = e.underlying;
  return out;
}

// Wraps a completion so that the collection code can call it with its own error type. An empty
// completion stays empty instead of becoming a wrapper that would call nothing.
dj::ExportCompletion forward(DJCompletion completion) {
  if (!completion) return {};
  return [completion = std::move(completion)](bool ok, std::optional<dj::Error> error) {
    completion(ok, error ? std::optional<BRVTagError>(fromDJ(*error)) : std::nullopt);
  };
}

// Runs a check that reports through dj::Error and translates the result. The check gets a null
// pointer when the caller wants no error, and the caller's object is written only on failure, so
// after a success it still holds what it held before.
template <class F>
bool withError(BRVTagError* error, F call) {
  dj::Error e;
  const bool ok = call(error ? &e : nullptr);
  if (!ok && error) *error = fromDJ(e);
  return ok;
}

// Holds no state: each cue point call makes a dj::DJCollectionLinks for its path and drops it on
// return, while the database calls go to static functions.
class SharedCollections final : public DJCollectionLinks {
 public:
  std::optional<BRVTagCuePointList> traktorCuePoints(const std::string& path) override {
    dj::DJCollectionLinks links(path);
    // Tested first so that a missing track gives nullopt and a track without cue points an empty
    // list. BRVTag::isInTraktorDB() relies on the difference.
    if (!links.isInTraktorDB()) return std::nullopt;
    return fromDJ(links.traktorCuePoints());
  }
  std::optional<BRVTagCuePointList> rekordboxCuePoints(const std::string& path, bool hotCues) override {
    dj::DJCollectionLinks links(path);
    // The test does not depend on hotCues, so both kinds give nullopt for the same tracks.
    if (!links.isInRekordboxDB()) return std::nullopt;
    return fromDJ(hotCues ? links.rekordboxHotCuePoints() : links.rekordboxMemoryCuePoints());
  }
  void queueTraktorCuePoints(const std::string& path, const BRVTagCuePointList& cues) override {
    dj::DJCollectionLinks(path).setTraktorCuePoints(toDJ(cues));
  }
  void queueRekordboxCuePoints(const std::string& path, const BRVTagCuePointList& cues, bool hotCues,
                               bool memoryCues) override {
    dj::DJCollectionLinks links(path);
    // Both flags need the combined setter, so this case comes before the single ones. With neither
    // flag set, nothing is queued.
    if (hotCues && memoryCues)
      links.setRekordboxHotAndMemoryCuePoints(toDJ(cues));
    else if (hotCues)
      links.setRekordboxHotCuePoints(toDJ(cues));
    else if (memoryCues)
      links.setRekordboxMemoryCuePoints(toDJ(cues));
  }
  bool isTraktorDBAvailable() override { return dj::DJCollectionLinks::isTraktorDBAvailable(); }
  bool canExportToTraktor(BRVTagError* error) override {
    return withError(error, [](dj::Error* e) { return dj::DJCollectionLinks::canExportToTraktor(e); });
  }
  void reloadTraktorDB(DJCompletion c) override {
    dj::DJCollectionLinks::reloadTraktorDBWithCompletionBlock(forward(std::move(c)));
  }
  void saveTraktorDB(DJCompletion c) override {
    dj::DJCollectionLinks::saveTraktorDBWithCompletionBlock(forward(std::move(c)));
  }
  void cancelSaveTraktorDB() override { dj::DJCollectionLinks::cancelSaveTraktorDB(); }
  bool isRekordboxDBAvailable() override { return dj::DJCollectionLinks::isRekordboxDBAvailable(); }
  bool canExportToRekordbox(BRVTagError* error) override {
    return withError(error, [](dj::Error* e) { return dj::DJCollectionLinks::canExportToRekordbox(e); });
  }
  void reloadRekordboxDB(DJCompletion c) override {
    dj::DJCollectionLinks::reloadRekordboxDBWithCompletionBlock(forward(std::move(c)));
  }
  void saveRekordboxDB(DJCompletion c) override {
    dj::DJCollectionLinks::saveRekordboxDBWithCompletionBlock(forward(std::move(c)));
  }
  void cancelSaveRekordboxDB() override { dj::DJCollectionLinks::cancelSaveRekordboxDB(); }
};

// The value itself means nothing; it exists so that its initialiser runs at load time. The
// installation does not depend on the order of static initialisers, because setDJCollectionLinks()
// creates its storage on first use.
const bool installed = [] {
  setDJCollectionLinks(std::make_shared<SharedCollections>());
  return true;
}();

}  // namespace
}  // namespace brvtag
