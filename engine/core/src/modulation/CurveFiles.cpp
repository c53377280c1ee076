/*
 * Reads three kinds of curve file and provides the browser models they are opened through. The
 * load functions open a stream from the matching store and pass it to the matching reader, which
 * checks the magic, reads what precedes the curve and then the curve record. Bad input comes back
 * as an empty result. The stores are built on first use, live until the program ends and share one
 * settings file.
 */
#include <corvessa/modulation/CurveFiles.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Files.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/samples/SampleFiles.h>

#include <boost/make_shared.hpp>

#include <bit>
#include <cstring>
#include <mutex>

namespace corvessa {

namespace {

// Reads exactly length bytes, so the stream then stands at the next field. "qRnLFO" with length 8
// is compared with six letters and two zero bytes.
bool readMagic(std::istream& in, const char* magic, std::size_t length) {
  std::string block(length, '\0');
  in.read(block.data(), static_cast<std::streamsize>(length));
  if (!in) return false;
  std::string expected(magic);
  expected.resize(length, '\0');  // the magic is followed by zero bytes
  return block == expected;
}

// The curve record; a damaged one (short, or a count the file does not hold) gives no curve.
boost::shared_ptr<SegmentedCurve> readCurveRecord(std::istream& in) {
  auto curve = boost::make_shared<SegmentedCurve>();
  if (!curve->read(in)) return {};
  return curve;
}

}  // namespace

// A null stream is accepted, so loadLfoShape can pass on what the store returned without checking
// it.
boost::shared_ptr<SegmentedCurve> readLfoShapeFile(std::istream* in) {
  if (in == nullptr || !in->good() || !readMagic(*in, "qRnLFO", 8)) return {};
  return readCurveRecord(*in);
}

CurveFileContents readCurveFile(std::istream* in) {
  CurveFileContents contents;
  if (in == nullptr || !in->good() || !readMagic(*in, "qRnCrv", 8)) return contents;
  const std::int32_t version = readInt32(*in);
  // Files of version 1 or lower have no loop fields; contents then keeps its initial loop values.
  // The floats are stored as 32-bit patterns, so 0x3F000000 becomes 0.5.
  if (version > 1) {
    contents.loopMode = readInt32(*in);
    contents.loopStart = std::bit_cast<float>(readUInt32(*in));
    contents.loopLength = std::bit_cast<float>(readUInt32(*in));
  }
  // A short header gives fresh contents, so half-read loop values do not reach the caller.
  if (!*in) return CurveFileContents{};
  contents.curve = readCurveRecord(*in);
  if (!contents.curve) return CurveFileContents{};
  return contents;
}

boost::shared_ptr<SegmentedCurve> readRemapFile(std::istream* in) {
  if (in == nullptr || !in->good() || !readMagic(*in, "qRnRemap", 10)) return {};
  return readCurveRecord(*in);
}

boost::shared_ptr<SegmentedCurve> loadLfoShape(const BrowserPath& path) {
  const auto in = getLfoShapeBrowserModel()->openInputStream(path);
  return readLfoShapeFile(in.get());
}

CurveFileContents loadCurve(const BrowserPath& path) {
  const auto in = getCurveBrowserModel()->openInputStream(path);
  return readCurveFile(in.get());
}

boost::shared_ptr<SegmentedCurve> loadRemap(const BrowserPath& path) {
  const auto in = getRemapBrowserModel()->openInputStream(path);
  return readRemapFile(in.get());
}

namespace {

boost::shared_ptr<SettingsFile> browsersSettings() {
  static const boost::shared_ptr<SettingsFile> file = boost::make_shared<SettingsFile>(L"browsers");
  return file;
}

// One lock for every kind of store (a static inside the template would be one per kind).
std::mutex& storeCreation() {
  static std::mutex mutex;
  return mutex;
}

// Describes one store. As the stores share a settings file, keyPrefix must differ between them:
// "lfo" leads to the keys lfo_folders, lfo_favorites and lfo_defaults.
struct StoreSpec {
  const wchar_t* contentFolder;
  const char* factoryFolder;  // below the data folder's "dependencies"
  const char* userFolder;     // below the user preset folder
  const wchar_t* keyPrefix;
};

// Operations supplies the folder and filter setters used below. The mutex is not recursive, so
// nothing called under the lock may ask for a store that is not built yet.
template <typename Operations>
boost::shared_ptr<BrowserModel> makeStore(const StoreSpec& spec, const FileFilter& filter) {
  // The stores share one settings file and subscribe to its change event, which is not made for
  // concurrent subscribers: two stores first asked for on two threads are made one at a time.
  const std::lock_guard<std::mutex> lock(storeCreation());
  const auto settings = browsersSettings();
  auto operations = boost::make_shared<Operations>();
  operations->setContentFolder(spec.contentFolder);
  const EngineFolders& folders = getDataFolder();
  operations->setFactoryFolder(folders.dataFolder / "dependencies" / spec.factoryFolder);
  operations->setUserFolder(folders.userPresetsFolder / spec.userFolder);
  operations->setFoldersSettingsFile(settings, std::wstring(spec.keyPrefix) + L"_folders");
  operations->addFileFilter(filter);
  auto model = boost::make_shared<BrowserModel>(operations);
  model->setFavoritesSettingsFile(settings, std::wstring(spec.keyPrefix) + L"_favorites");
  model->setDefaultsSettingsFile(settings, std::wstring(spec.keyPrefix) + L"_defaults");
  return model;
}

}  // namespace

// The local static is initialised once even with concurrent callers. If makeStore throws, it stays
// uninitialised and the next call tries again. The other getters work the same way.
boost::shared_ptr<BrowserModel> getLfoShapeBrowserModel() {
  static const boost::shared_ptr<BrowserModel> store = makeStore<LfoBrowserOperations>(
      {L"lfo_curves", "factory_lfos", "User LFOs", L"lfo"}, FileFilter(L"LFO", {L"lfo"}));
  return store;
}

boost::shared_ptr<BrowserModel> getLfoTableBrowserModel() {
  static const boost::shared_ptr<BrowserModel> store = makeStore<WavetableBrowserOperations>(
      {L"wavetables", "factory_wavetables", "User Wavetables", L"lfotable"}, sampleFileFilter());
  return store;
}

// Despite the verb, repeated calls return the same shared store.
boost::shared_ptr<BrowserModel> makeResponseBrowserModel() {
  static const boost::shared_ptr<BrowserModel> store = makeStore<ResponseBrowserOperations>(
      {L"impulse_responses", "factory_samples", "User Samples", L"response"}, sampleFileFilter());
  return store;
}

boost::shared_ptr<BrowserModel> getCurveBrowserModel() {
  static const boost::shared_ptr<BrowserModel> store = makeStore<CurveBrowserOperations>(
      {L"curve_curves", "factory_curves", "User Curves", L"curve"}, FileFilter(L"Curve", {L"curve"}));
  return store;
}

boost::shared_ptr<BrowserModel> getRemapBrowserModel() {
  static const boost::shared_ptr<BrowserModel> store = makeStore<RemapBrowserOperations>(
      {L"remap_curves", "factory_remaps", "User Remaps", L"remap"}, FileFilter(L"Remap", {L"remap"}));
  return store;
}

}  // namespace corvessa
