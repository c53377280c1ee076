// A stand-in for the bridge bundle: its host shutdown only counts the calls.
#include <vlplatform/Export.h>

#include <atomic>

namespace {
std::atomic<int> shutdowns{0};
}

VL_EXTERN_C void QuarrionShutdownHosts() { ++shutdowns; }
VL_EXTERN_C int CountingBridgeShutdowns() { return shutdowns.load(); }
