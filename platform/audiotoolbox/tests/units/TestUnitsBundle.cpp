// The binary of the registration tests' component bundle.
#include "TestUnits.h"

VL_EXTERN_C AudioComponentPlugInInterface* VLTestDelayFactory(const AudioComponentDescription* d) {
  return vl::au::AUFactory<vltest::TestDelay>(d);
}
