// Writes the Channel Mixer's factory default program (the identity matrix) through the engine's
// own preset writer: channel-mixer-preset <output path>. The file is checked in under
// engine/effects/channelmixer/resources/qncm/ and a test regenerates and compares it.
#include "ChannelMixer.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: channel-mixer-preset <output .fxp>\n");
    return 2;
  }
  if (!corvessa::matrix::registerMatrix()) {
    std::fprintf(stderr, "the Channel Mixer is not registered\n");
    return 1;
  }
  const std::string file = corvessa::matrix::defaultPresetFile();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
