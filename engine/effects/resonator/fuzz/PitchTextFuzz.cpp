// Typed "Pitch" text: each byte is one character (0xFF stands for the minus sign U+2212). Reading
// never fails; the value, clamped like the parameter clamps it, shows as a text that reads back
// within a cent of it.
#include "Resonator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(data[i] == 0xFF ? L'\u2212' : static_cast<wchar_t>(data[i]));
  const corvessa::resonator::PitchFormatter<float> formatter;
  const float parsed = formatter.parse(text);
  if (std::isnan(parsed)) std::abort();
  const float value = std::clamp(parsed, 0.0f, 120.0f);
  const std::wstring shown = formatter.format(value);
  if (shown.empty()) std::abort();
  // Note names carry whole cents; frequencies three digits.
  const float again = formatter.parse(shown);
  if (value >= 21.0f && std::fabs(again - value) > 0.0051f) std::abort();
  return 0;
}
