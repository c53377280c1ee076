// The collection side of the tag object's DJ links: installed into the tag library when it loads,
// so that every tag object reaches the shared rekordbox and Traktor collections and queues.
#include <brvtag/DJLinks.h>
#include <brvtag/dj/CollectionLinks.h>
#include <brvtag/dj/TagCuePoints.h>

namespace brvtag::dj {
namespace {

BRVTagError toTagError(const Error& e) {
  BRVTagError t;
  // The domain of the collection error is not carried over; callers on the tag side get the code
  // and the texts.
  t.code = e.code;
  t.description = e.description;
  t.recoverySuggestion = e.recoverySuggestion;
  t.underlying = e.underlying;
  return t;
}

ExportCompletion adapt(DJCompletion completion) {
  // An empty completion must stay empty. Wrapped in the lambda it would look callable, and calling
  // it would throw std::bad_function_call.
  if (!completion) return {};
  return [completion = std::move(completion)](bool success, std::optional<Error> error) {
    completion(success, error ? std::optional<BRVTagError>(toTagError(*error)) : std::nullopt);
  };
}

// Serves all tag objects from one instance, so it takes the path with each call and remembers no
// cue lists: every queue call is passed on, even with unchanged cues. The base is named from the
// global namespace because brvtag::dj has a DJCollectionLinks of its own.
class SharedCollectionLinks final : public ::brvtag::DJCollectionLinks {
 public:
  std::optional<BRVTagCuePointList> traktorCuePoints(const std::string& path) override {
    const auto points = traktorCuePointsForFile(collections_, path);
    // The missing value is passed through, so the tag side can still tell an unknown track from
    // one without cues.
    return points ? std::optional(toTagCuePoints(*points)) : std::nullopt;
  }

  std::optional<BRVTagCuePointList> rekordboxCuePoints(const std::string& path, bool hotCues) override {
    const auto points = rekordboxCuePointsForFile(collections_, path, hotCues);
    return points ? std::optional(toTagCuePoints(*points)) : std::nullopt;
  }

  void queueTraktorCuePoints(const std::string& path, const BRVTagCuePointList& cues) override {
    collections_.traktorQueue().setCuePoints(fromTagCuePoints(cues), path);
  }

  void queueRekordboxCuePoints(const std::string& path, const BRVTagCuePointList& cues, bool hotCues,
                               bool memoryCues) override {
    collections_.rekordboxQueue().setCuePoints(fromTagCuePoints(cues), path, hotCues, memoryCues);
  }

  bool isTraktorDBAvailable() override { return collections_.traktor().isTraktorDBLoaded(); }
  bool canExportToTraktor(BRVTagError* error) override { return check(&BRVTraktorDatabase::canExportToTraktor, error); }
  void reloadTraktorDB(DJCompletion c) override { collections_.traktorQueue().reload(adapt(std::move(c))); }
  void saveTraktorDB(DJCompletion c) override { collections_.traktorQueue().save(adapt(std::move(c))); }
  void cancelSaveTraktorDB() override { collections_.traktorQueue().cancel(); }

  bool isRekordboxDBAvailable() override { return collections_.rekordbox().isRekordboxDBLoaded(); }
  bool canExportToRekordbox(BRVTagError* error) override {
    return check(&BRVRekordboxDatabase::canExportToRekordbox, error);
  }
  void reloadRekordboxDB(DJCompletion c) override { collections_.rekordboxQueue().reload(adapt(std::move(c))); }
  void saveRekordboxDB(DJCompletion c) override { collections_.rekordboxQueue().save(adapt(std::move(c))); }
  void cancelSaveRekordboxDB() override { collections_.rekordboxQueue().cancel(); }

 private:
  // Runs a database's export test with a local error and converts it for the caller. The caller's
  // error is written on failure alone, and may be null.
  static bool check(bool (*test)(Error*), BRVTagError* error) {
    Error e;
    const bool ok = test(&e);
    if (!ok && error) *error = toTagError(e);
    return ok;
  }

  // The shared collections are opened on first use, not when the library loads.
  DJCollections collections_ = DJCollections::shared();
};

// The variable exists for its initialiser, which runs when the library is loaded and registers the
// links. Its value is not read.
const bool installed = [] {
  ::brvtag::setDJCollectionLinks(std::make_shared<SharedCollectionLinks>());
  return true;
}();

}  // namespace
}  // namespace brvtag::dj
