#pragma once

#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/presets/BrowserOperations.h>

#include <boost/shared_ptr.hpp>

#include <istream>

// The shapes modulators load from libraries: LFO shapes ("lfo"), curves with their loop settings
// ("curve") and remap curves ("remap"), each with its own small file form and its own resource
// store (factory folder, user folder, added folders, banks, favourites and default). LFO tables
// (wavetables) have a store of the same kind over sample files.
namespace corvessa {

struct CurveFileContents {
  boost::shared_ptr<SegmentedCurve> curve;  // empty on failure
  std::int32_t loopMode = 0;                // 0 Off, 1 Infinite, 2 Sustain, 3 Fwd-Rev, 4 Reverse
  float loopStart = 0.0f;
  float loopLength = 1.0f;
};

// A missing, unreadable, foreign or damaged file gives the empty result; nothing throws.
boost::shared_ptr<SegmentedCurve> readLfoShapeFile(std::istream* in);
CurveFileContents readCurveFile(std::istream* in);
boost::shared_ptr<SegmentedCurve> readRemapFile(std::istream* in);

// Opened through the store (a plain file or a bank member).
boost::shared_ptr<SegmentedCurve> loadLfoShape(const BrowserPath& path);
CurveFileContents loadCurve(const BrowserPath& path);
boost::shared_ptr<SegmentedCurve> loadRemap(const BrowserPath& path);

class LfoBrowserOperations : public BankBrowserOperations {
 public:
  using BankBrowserOperations::BankBrowserOperations;
};
class WavetableBrowserOperations : public BankBrowserOperations {
 public:
  using BankBrowserOperations::BankBrowserOperations;
};
class ResponseBrowserOperations : public BankBrowserOperations {
 public:
  using BankBrowserOperations::BankBrowserOperations;
};
class CurveBrowserOperations : public BankBrowserOperations {
 public:
  using BankBrowserOperations::BankBrowserOperations;
};
class RemapBrowserOperations : public BankBrowserOperations {
 public:
  using BankBrowserOperations::BankBrowserOperations;
};

// Process-wide stores, each made once on first use (from any thread).
boost::shared_ptr<BrowserModel> getLfoShapeBrowserModel();
boost::shared_ptr<BrowserModel> getLfoTableBrowserModel();
boost::shared_ptr<BrowserModel> getCurveBrowserModel();
boost::shared_ptr<BrowserModel> getRemapBrowserModel();
// The Convolver's impulse responses: sample files below "factory_samples" and "User Samples".
boost::shared_ptr<BrowserModel> makeResponseBrowserModel();

}  // namespace corvessa
