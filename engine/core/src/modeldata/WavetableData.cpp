/*
 * Converts table frames between samples and a packed half spectrum, and fills a whole table from a
 * sample stream. The complex<double> pair goes through the packed float pair, so the layout is
 * decided in one place. The loader checks the decoded sample first, then either copies it straight
 * in or brings its frames to N samples and spreads them over the table.
 */
#include <corvessa/modeldata/WavetableData.h>
#include <corvessa/runtime/Wavetable.h>
#include <corvessa/samples/SampleLoaderTask.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvessa {

namespace {
constexpr std::size_t N = WavetableData::kFrameSize;
constexpr std::size_t H = N / 2;
}  // namespace

WavetableData::WavetableData() = default;

// Listeners are notified even when the samples were zero already; nothing is compared.
void WavetableData::clear() {
  samples_.fill(0.0f);
  notifyChanged();
}

void WavetableData::copyFrom(const WavetableData& other) {
  samples_ = other.samples_;
  notifyChanged();
}

// The packed layout holds N floats: the constant term at 0, the real part of harmonic H at H, and
// for k from 1 to H - 1 the real part at k and the imaginary part at H + k. realForward delivers
// harmonic H in im[0], since the constant term has no imaginary part. The 1/N scaling is done
// here, and setFrameFromSpectrum applies none.
void WavetableData::frameToSpectrum(int i, float* spectrum) const {
  std::array<float, H> re, im;
  detail::realForward(samples_.data() + offset(i), N, re.data(), im.data());
  const float scale = 1.0f / static_cast<float>(N);
  spectrum[0] = re[0] * scale;
  spectrum[H] = im[0] * scale;
  for (std::size_t k = 1; k < H; ++k) {
    spectrum[k] = re[k] * scale;
    spectrum[H + k] = im[k] * scale;
  }
}

void WavetableData::setFrameFromSpectrum(int i, const float* spectrum) {
  std::array<float, H> re, im;
  re[0] = spectrum[0];
  im[0] = spectrum[H];
  for (std::size_t k = 1; k < H; ++k) {
    re[k] = spectrum[k];
    im[k] = spectrum[H + k];
  }
  detail::realInverse(re.data(), im.data(), N, samples_.data() + offset(i));
}

// The caller provides H + 1 entries; the first and last get a zero imaginary part.
void WavetableData::frameSpectrum(int i, std::complex<double>* spectrum) const {
  std::array<float, N> packed;
  frameToSpectrum(i, packed.data());
  spectrum[0] = {packed[0], 0.0};
  for (std::size_t k = 1; k < H; ++k) spectrum[k] = {packed[k], packed[H + k]};
  spectrum[H] = {packed[H], 0.0};
}

void WavetableData::setFrameSpectrum(int i, const std::complex<double>* spectrum) {
  std::array<float, N> packed;
  packed[0] = static_cast<float>(spectrum[0].real());
  packed[H] = static_cast<float>(spectrum[H].real());
  for (std::size_t k = 1; k < H; ++k) {
    packed[k] = static_cast<float>(spectrum[k].real());
    packed[H + k] = static_cast<float>(spectrum[k].imag());
  }
  setFrameFromSpectrum(i, packed.data());
}

namespace {

// One source frame of n samples brought to 2048 samples in the frequency domain.
void resampleFrame(const float* in, std::size_t n, float* out) {
  // For n = 1, n / 2 is 0, so the minimum of one element keeps re[0] and im[0] valid.
  std::vector<float> re(std::max<std::size_t>(n / 2, 1)), im(std::max<std::size_t>(n / 2, 1));
  detail::realForward(in, n, re.data(), im.data());
  std::array<float, H> bigRe{}, bigIm{};
  const float scale = 1.0f / static_cast<float>(n);
  const std::size_t half = n / 2;
  bigRe[0] = re[0] * scale;
  for (std::size_t k = 1; k < half; ++k) {
    bigRe[k] = re[k] * scale;
    bigIm[k] = im[k] * scale;
  }
  // Harmonic n/2 keeps its real part only (for n = 1 it is the DC term itself).
  if (half >= 1) {
    // With n = 256, harmonics 1 to 127 are copied above, bin 128 gets im[0] / 256, and the higher
    // bins stay zero.
    if (half < H) bigRe[half] = im[0] * scale;
    else bigIm[0] = im[0] * scale;
  }
  detail::realInverse(bigRe.data(), bigIm.data(), N, out);
}

}  // namespace

// Success is signalled by leaving error as it was, so pass an empty string. The error returns come
// before the first write, so a refused file leaves the table unchanged.
void loadWavetableFromSample(WavetableData& table, std::wstring& error, std::unique_ptr<std::istream> stream) {
  SampleLoaderTask task(std::move(stream));
  task.runSynchronously();
  if (task.getState() != Task::Done) {
    error = task.getErrorMessage().empty() ? L"Unable to load sample" : task.getErrorMessage();
    return;
  }
  const auto [frameSize, mode] = task.wavetableFrameSize();
  if (frameSize <= 0) {
    error = L"Sample not in wavetable format";
    return;
  }
  if (frameSize > static_cast<std::int32_t>(N)) {
    error = L"Wavetable has too long frames";
    return;
  }
  const auto n = static_cast<std::size_t>(frameSize);
  // The spectral resampling needs a power-of-two frame, and a file needs at least one frame.
  if (!detail::isTransformSize(n)) {
    error = L"Wavetable frame size is not a power of two";
    return;
  }
  const SampleData& sample = task.sample;
  const std::size_t frames = sample.data() == nullptr ? 0 : static_cast<std::size_t>(sample.frameCount());
  // Division drops an incomplete last frame: 5000 sample frames at n = 2048 give f0 = 2.
  const std::size_t f0 = frames / n;
  if (f0 == 0) {
    error = L"Wavetable holds no complete frame";
    return;
  }
  if (n == N && f0 >= WavetableData::kFrames) {
    // The first 524,288 values in order, whatever the channel count.
    std::memcpy(table.samples(), sample.data(), WavetableData::kSampleCount * sizeof(float));
    return;
  }

  const std::size_t count = std::min<std::size_t>(f0, WavetableData::kFrames);
  const auto channels = static_cast<std::size_t>(sample.channels());
  std::vector<float> source(count * N), frameIn(n);
  for (std::size_t f = 0; f < count; ++f) {
    // Takes the first channel of interleaved data.
    for (std::size_t j = 0; j < n; ++j) frameIn[j] = sample.data()[(f * n + j) * channels];
    float* out = source.data() + f * N;
    if (n == N) std::copy(frameIn.begin(), frameIn.end(), out);
    else resampleFrame(frameIn.data(), n, out);
  }

  const float r = 1.0f / 255.0f;
  const auto F = static_cast<std::int64_t>(count);
  std::int64_t previous = -1, keyFrame = 0;
  for (int i = 0; i < WavetableData::kFrames; ++i) {
    std::int64_t k;
    // Mode 0 holds each source frame in steps. With F = 4, i = 63 gives 252/255, so k = 0, and i =
    // 64 gives 256/255, so k = 1; i = 255 gives about 4, which min() holds at 3.
    if (mode == 0) {
      k = std::min<std::int64_t>(F - 1, static_cast<std::int64_t>(static_cast<float>(i * F) * r));
    } else {
      // Other modes put the source frames at key positions and end on the last one: F = 4 gives
      // keys at i = 0, 85, 170 and 255.
      k = std::min<std::int64_t>(F - 1, static_cast<std::int64_t>(static_cast<float>(i * (F - 1)) * r));
    }
    std::copy_n(source.data() + static_cast<std::size_t>(k) * N, N, table.frame(i).data());
    // Frame i has just been written, so both ends of the gap hold source frames before the frames
    // between them are interpolated.
    if (mode != 0 && k != previous) {
      if (previous >= 0) {
        if (mode == 1) interpolateWavetableFramesLinear(table.all(), static_cast<int>(keyFrame), i);
        else interpolateWavetableFramesSpectral(table.all(), static_cast<int>(keyFrame), i, false);
      }
      keyFrame = i;
    }
    previous = k;
  }
}

SampleChunk makeWavetableMarkerChunk() {
  return {static_cast<std::int32_t>(fourCC("clm ")), "<!>2048 10000000 Made with Quarrion Corvessa"};
}

}  // namespace corvessa
