/*
 * Builds a two-channel waveform overview: each block of audio becomes one point holding the mean
 * absolute level of its left and right samples. The plain C functions manage the spectrum's
 * memory, and the analyzer class owns a private copy of one. Blocks go in through analyzeFrames,
 * which writes at the bucket_ counter and grows the arrays when needed; finishAnalysis then cuts
 * the size down to the points filled. A finished spectrum can be copied with its beats stretched
 * or squeezed to equal lengths.
 */
#include <brvanalysis/BRVAudioSpectrum.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// Preconditions of the plain functions stop the process with the expression's text, in every
// build type (unlike assert, which release builds drop).
#define BRV_PRECONDITION(expr)                                                                   \
  do {                                                                                           \
    if (!(expr)) {                                                                               \
      std::fprintf(stderr, "%s:%d: %s: precondition failed: %s\n", __FILE__, __LINE__, __func__, \
                   #expr);                                                                       \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

namespace {

// The failure messages print these fixed signatures in place of __func__, so their text does not
// follow a change to the declarations.
constexpr const char* kCreateSignature = "BRVAudioSpectrum *BRVAudioSpectrumCreate(long long)";
constexpr const char* kExpandSignature = "int BRVAudioSpectrumExpand(BRVAudioSpectrum *, long long)";

// Byte count of n floats, or 0 when it would not fit in a size_t.
std::size_t floatBytes(long long n) {
  if (n <= 0) return 0;
  // Divides the limit instead of multiplying n, because the product could wrap round to a small
  // number and pass. With a 64-bit size_t up to 2^62 - 1 floats fit.
  if (static_cast<unsigned long long>(n) > std::numeric_limits<std::size_t>::max() / sizeof(float))
    return 0;
  return static_cast<std::size_t>(n) * sizeof(float);
}

// malloc(0) may answer null; one byte keeps a zero-point spectrum a valid allocation.
void* allocateFloats(long long n) {
  if (n < 0) return nullptr;
  const std::size_t bytes = floatBytes(n);
  // floatBytes answers 0 both for "no points" and for "too many", so a positive n with 0 bytes
  // must be the second case and gets no memory.
  if (n > 0 && bytes == 0) return nullptr;
  return std::malloc(bytes ? bytes : 1);
}

}  // namespace

extern "C" {

// Returns a spectrum owned by the caller, to be released with BRVAudioSpectrumDispose, or null
// with nothing left allocated. The sample values are not initialised. A negative size fails at the
// left channel and is reported as a failed malloc.
BRVAudioSpectrum* BRVAudioSpectrumCreate(long long size) {
  auto* spectrum = static_cast<BRVAudioSpectrum*>(std::malloc(sizeof(BRVAudioSpectrum)));
  if (!spectrum) {
    std::printf("%s: malloc failed to allocate audio spectrum\n", kCreateSignature);
    return nullptr;
  }
  spectrum->size = size;
  spectrum->adjusted = false;
  spectrum->left = static_cast<float*>(allocateFloats(size));
  if (!spectrum->left) {
    std::printf("%s: malloc failed to allocate left channel data\n", kCreateSignature);
    std::free(spectrum);
    return nullptr;
  }
  spectrum->right = static_cast<float*>(allocateFloats(size));
  if (!spectrum->right) {
    std::printf("%s: malloc failed to allocate right channel data\n", kCreateSignature);
    std::free(spectrum->left);
    std::free(spectrum);
    return nullptr;
  }
  return spectrum;
}

void BRVAudioSpectrumDispose(BRVAudioSpectrum* spectrum) {
  if (!spectrum) return;
  std::free(spectrum->left);
  std::free(spectrum->right);
  std::free(spectrum);
}

// Makes a deep copy with arrays of its own, sized for the points in use. For an empty spectrum
// floatBytes gives 0 and nothing is copied.
BRVAudioSpectrum* BRVAudioSpectrumCopy(const BRVAudioSpectrum* spectrum) {
  if (!spectrum) return nullptr;
  BRVAudioSpectrum* copy = BRVAudioSpectrumCreate(spectrum->size);
  if (!copy) return nullptr;
  if (const std::size_t bytes = floatBytes(spectrum->size)) {
    std::memcpy(copy->left, spectrum->left, bytes);
    std::memcpy(copy->right, spectrum->right, bytes);
  }
  copy->adjusted = spectrum->adjusted;
  return copy;
}

// Changes the size by sizeChange points, which may be negative to shrink, and returns 0 on success
// or 1 on failure. Added points hold no defined values until written. Either array may move, so
// pointers taken from it earlier must not be used afterwards.
int BRVAudioSpectrumExpand(BRVAudioSpectrum* spectrum, long long sizeChange) {
  BRV_PRECONDITION(spectrum);
  BRV_PRECONDITION(spectrum->size + sizeChange >= 0);
  const long long newSize = spectrum->size + sizeChange;
  const std::size_t bytes = floatBytes(newSize);
  if (newSize > 0 && bytes == 0) {
    std::printf("%s: realloc failed to expand left channel data allocation", kExpandSignature);
    return 1;
  }
  // One byte is asked for when the new size is zero, since realloc with 0 may free the block and
  // answer null, which would look like a failure here.
  void* left = std::realloc(spectrum->left, bytes ? bytes : 1);
  if (!left) {
    std::printf("%s: realloc failed to expand left channel data allocation", kExpandSignature);
    return 1;
  }
  // Stored at once, before the right channel is tried: realloc has already released the old block,
  // so keeping the old pointer past a right-channel failure would leave it dangling.
  spectrum->left = static_cast<float*>(left);
  void* right = std::realloc(spectrum->right, bytes ? bytes : 1);
  if (!right) {
    // The left array may already be larger; size stays, so that is harmless.
    std::printf("%s: realloc failed to expand right channel data allocation", kExpandSignature);
    return 1;
  }
  spectrum->right = static_cast<float*>(right);
  // The size changes only after both arrays fit it, so it never promises more points than either
  // channel has.
  spectrum->size = newSize;
  return 0;
}

BRVAudioSpectrum* BRVAudioSpectrumCopyAdjustedForBeats(const BRVAudioSpectrum* spectrum,
                                                        const double* positions, std::uint32_t count) {
  if (!spectrum) return nullptr;
  BRVAudioSpectrum* copy = BRVAudioSpectrumCopy(spectrum);
  if (!copy || !positions || count < 2) return copy;

  std::vector<long long> points(count);
  for (std::uint32_t k = 0; k < count; ++k) {
    const double p = positions[k] * static_cast<double>(spectrum->size);
    // A position that is no finite number cannot be placed; leave the copy as it is.
    if (!std::isfinite(p) || std::fabs(p) > 9.0e18) return copy;
    points[k] = std::llround(p);
  }
  const long long first = points.front();
  const long long last = points.back();
  // Both ends must be real points and the span must not be empty, or beatLength below would be
  // zero or negative. The plain copy is returned instead, with its adjusted flag as in the source.
  if (first < 0 || last >= copy->size || last <= first) return copy;

  const long long span = last - first;
  const double beatLength = static_cast<double>(span) / static_cast<double>(count - 1);
  for (long long i = 0; i < span; ++i) {
    const double x = static_cast<double>(i) / beatLength;
    const auto k = static_cast<std::uint32_t>(std::floor(x));
    const std::uint32_t next = std::min<std::uint32_t>(k + 1, count - 1);
    double s = static_cast<double>(points[k]) +
               static_cast<double>(points[next] - points[k]) * (x - static_cast<double>(k));
    // Ascending positions keep s within [first, last]; out-of-order ones must not read outside.
    s = std::clamp(s, static_cast<double>(first), static_cast<double>(last));
    const auto j = static_cast<long long>(std::floor(s));
    // When s lands exactly on last there is no right-hand neighbour within the span, so the point
    // is blended with itself.
    const long long j1 = std::min(j + 1, last);
    const double t = s - static_cast<double>(j);
    // Reads from the source, not from the copy, whose earlier points this loop has already
    // overwritten.
    copy->left[first + i] =
        static_cast<float>(spectrum->left[j1] * t + spectrum->left[j] * (1.0 - t));
    copy->right[first + i] =
        static_cast<float>(spectrum->right[j1] * t + spectrum->right[j] * (1.0 - t));
  }
  copy->adjusted = true;
  return copy;
}

}  // extern "C"

BRVWaveformAnalyzer::BRVWaveformAnalyzer() = default;

BRVWaveformAnalyzer::BRVWaveformAnalyzer(long long audioLength) {
  // setSpectrum takes its own copy, so the one created here must be disposed of again. Should
  // creation fail, both calls cope with the null and the analyzer simply has no spectrum.
  BRVAudioSpectrum* created = BRVAudioSpectrumCreate(audioLength + 1);
  setSpectrum(created);
  BRVAudioSpectrumDispose(created);
}

BRVWaveformAnalyzer::~BRVWaveformAnalyzer() { setSpectrum(nullptr); }

void BRVWaveformAnalyzer::setSpectrum(const BRVAudioSpectrum* spectrum) {
  // Setting the spectrum already held must do nothing: it would otherwise be disposed of first and
  // then copied from freed memory.
  if (spectrum == spectrum_) return;
  BRVAudioSpectrumDispose(spectrum_);
  spectrum_ = BRVAudioSpectrumCopy(spectrum);
}

// Each call that holds usable samples advances by one point, however many frames it brings, so the
// caller's block size sets the resolution. Only the first buffer is read, as interleaved floats.
OSStatus BRVWaveformAnalyzer::analyzeFrames(UInt32 frames, const AudioBufferList* buffer) {
  if (frames == 0 || !buffer || buffer->mNumberBuffers == 0) return noErr;
  const AudioBuffer& first = buffer->mBuffers[0];
  if (!first.mData || first.mDataByteSize == 0) return noErr;

  const UInt32 channels = first.mNumberChannels;
  const UInt32 stride = std::max<UInt32>(channels, 1);
  // Picks the last two channels: stereo gives 0 and 1, six channels give 4 and 5, and mono gives 0
  // for both. The max calls keep the unsigned subtraction from wrapping below zero.
  const UInt32 leftChannel = std::max<UInt32>(channels, 2) - 2;
  const UInt32 rightChannel = std::max<UInt32>(channels, 1) - 1;
  // Never read past the buffer: a block shorter than announced counts only its own frames.
  const UInt32 held = first.mDataByteSize / (stride * sizeof(float));
  const UInt32 count = std::min(frames, held);
  if (count == 0) return noErr;

  const auto* samples = static_cast<const float*>(first.mData);
  float leftSum = 0.0f;
  float rightSum = 0.0f;
  for (UInt32 f = 0; f < count; ++f) {
    leftSum += std::fabs(samples[f * stride + leftChannel]);
    rightSum += std::fabs(samples[f * stride + rightChannel]);
  }

  if (!spectrum_) return noErr;
  const std::uint32_t index = bucket_.load();
  while (static_cast<long long>(index) >= spectrum_->size) {
    // A failed expansion ends the loop, which would otherwise never finish. That point is then not
    // stored, but the counter still moves on.
    if (BRVAudioSpectrumExpand(spectrum_, 1024) != 0) break;
  }
  if (static_cast<long long>(index) < spectrum_->size) {
    spectrum_->left[index] = leftSum / static_cast<float>(count);
    spectrum_->right[index] = rightSum / static_cast<float>(count);
  }
  bucket_.store(index + 1);
  return noErr;
}

bool BRVWaveformAnalyzer::finishAnalysis() {
  if (!spectrum_) return false;
  // Hides points that were allocated but never written: 501 points made and 480 blocks analyzed
  // leave a size of 480. The minimum also covers a counter that ran past the arrays after a failed
  // expansion.
  spectrum_->size = std::min<long long>(bucket_.load(), spectrum_->size);
  return true;
}
