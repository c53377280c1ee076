// Any bytes as a sample reference, a wavetable reference and a curve record.
#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modeldata/SegmentedCurve.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

// Runs the same bytes through three readers, each on its own stream so that none starts where
// another stopped; a refused curve is not used further.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(bytes);
    boost::shared_ptr<corvessa::SampleReference> ref;
    corvessa::readSampleReference(in, ref);
  }
  {
    std::istringstream in(bytes);
    boost::shared_ptr<corvessa::WavetableReference> ref;
    corvessa::readWavetableReference(in, ref);
  }
  {
    std::istringstream in(bytes);
    corvessa::SegmentedCurve curve;
    if (curve.read(in)) {
      curve.evaluate(0.5f);
      curve.evaluatePeriodic(0.25f, 1.0f);
      // Rebuilt only after both evaluations, so those work on the curve just as it was read.
      curve.updateTangents(1.0f);
      curve.updateTangents(0.0f);
    }
  }
  return 0;
}
