#pragma once

// A host made off the main thread, as the bridge is used: the plug-in's own calls come back to
// the main thread (the test thread), where the fixture serves them.

#include "BridgeTestSupport.h"
#include "QuarrionHost.h"

#include <memory>
#include <string>

namespace bridgeling_test {

inline std::unique_ptr<quarrion::QuarrionHost> loadOffMain(const std::string& core, double rate = 44100) {
  std::unique_ptr<quarrion::QuarrionHost> host;
  offMainThread([&] { host = std::make_unique<quarrion::QuarrionHost>(core, rate); });
  return host;
}

}  // namespace bridgeling_test
