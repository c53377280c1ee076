/*
 * Precomputes the constants of a mapping that is linear near zero and exponential above, and
 * provides a shared bool mapper.
 */
#include <corvessa/model/Mappers.h>

namespace corvessa {

// The line from zero meets the exponential at 1/k with equal value and slope. For maximum 100 that
// is about 0.265 at 0.144. maximum must be positive for the logarithm.
LinExpMapper<float>::LinExpMapper(float minimum, float maximum) : ParameterMapper(minimum, maximum) {
  const float k = std::log(1024.0f);
  logHigh = std::log(maximum);
  logLow = logHigh - k;
  normalizedTop = 1.0f / k;
  linearTop = std::exp(1.0f + logLow);
  slope = k * linearTop;
}

namespace mappers {
const boost::shared_ptr<const BoolMapper>& boolMapper() {
  static const boost::shared_ptr<const BoolMapper> m(new BoolMapper());
  return m;
}
}  // namespace mappers

}  // namespace corvessa
