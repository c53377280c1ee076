#pragma once

#include <cstdint>

namespace corvessa {

// The thread a parameter value is pushed from: the editing thread, the audio thread, or a host
// on any thread. The numbers are the ones the plug-in interfaces have always carried.
enum class PushMode : std::int32_t { EditingThread = 0, AudioThread = 1, Host = 2 };

}  // namespace corvessa
