// The stream readers of saved state, the text decoders and the MIDI input, driven by arbitrary
// bytes: the first byte picks the reader, the rest is its input. Counts read from the input must
// never allocate beyond what the input holds.
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/MidiInput.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/runtime/Version.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::istringstream in(bytes);
  try {
    switch (data[0] % 8) {
      case 0:
        while (in && !in.eof()) corvessa::readDataFromStream(in);
        break;
      case 1:
        while (in && !in.eof()) corvessa::readStringFromStream(in, 4096);
        break;
      case 2:
        while (in && !in.eof()) corvessa::readLineFromStream(in);
        break;
      case 3:
        while (in && !in.eof()) corvessa::ParameterPath::read(in, bytes.size());
        break;
      case 4: {
        corvessa::MidiInputState midi;
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
          midi.addMidi(static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]),
                       static_cast<std::uint8_t>(bytes[i + 2]), static_cast<std::int32_t>(i));
          while (!midi.isEmpty()) midi.pop();
        }
        break;
      }
      case 5: {
        const std::wstring w = corvessa::fromUtf8(bytes);
        if (corvessa::fromUtf8(corvessa::toUtf8(w)) != w) __builtin_trap();
        break;
      }
      case 6: {
        std::u16string u(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < u.size(); ++i)
          u[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) | (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        const std::wstring w = corvessa::fromUtf16(u);
        if (corvessa::fromUtf16(corvessa::toUtf16(w)) != w) __builtin_trap();
        break;
      }
      default:
        corvessa::parseVersion(corvessa::latin1ToWide(bytes));
        corvessa::naturalCompare(corvessa::latin1ToWide(bytes.substr(0, bytes.size() / 2)),
                                 corvessa::latin1ToWide(bytes.substr(bytes.size() / 2)));
        break;
    }
  } catch (const std::runtime_error&) {
    // "Data longer than maxLength" is the readers' documented answer to an oversized block.
  }
  return 0;
}
