#pragma once

#include <vlaudio/AudioUnit.h>

// Units that the layer itself provides, registered with the first use of the registry.
namespace vl::au::detail {

struct BuiltInComponent {
  AudioComponentDescription description;
  const char* name;
  UInt32 version;
  AudioComponentFactoryFunction factory;
};

// The generic output unit ('auou'/'genr'/'appl').
BuiltInComponent genericOutputComponent();

}  // namespace vl::au::detail
