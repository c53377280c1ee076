/*
 * Turns stereo audio into parallel per-block series: plain loudness, weighted loudness, and a
 * level and an onset strength per band. AddAudio queues frames, and Process hands each full block
 * to ProcessBlock, which appends one entry to every series. Blocks must go through in order,
 * because floorHistory_ carries earlier noise floors into the next onset. BRVEnergyAnalyzer feeds
 * caller buffers to the extractor and, once finishAnalysis has called Finished, collects the
 * resulting segments.
 */
#include <brvanalysis/EnergyFeatureExtractor.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

namespace {

// FFTW's planner is not thread-safe: plans are made and destroyed under this lock.
std::mutex& energyPlanLock() {
  static std::mutex m;
  return m;
}

constexpr float kLimit = 2147483648.0f;

// NaN has to be tested first, since std::clamp would pass it through. One NaN or infinity would
// otherwise spread to every bin of its block.
float sanitised(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kLimit, kLimit); }

}  // namespace

// Owns one buffer and a plan bound to it. The transform runs in place, so executing the plan
// overwrites the input in z() with the spectrum.
struct EnergyFeatureExtractor::Fft {
  Fft() {
    data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBlock));
    std::lock_guard lock(energyPlanLock());
    plan = fftwf_plan_dft_1d(kBlock, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
  }
  ~Fft() {
    std::lock_guard lock(energyPlanLock());
    fftwf_destroy_plan(plan);
    fftwf_free(data);
  }
  std::complex<float>* z() { return reinterpret_cast<std::complex<float>*>(data); }
  fftwf_complex* data;
  fftwf_plan plan;
};

EnergyFeatureExtractor::EnergyFeatureExtractor(int sampleRate, double duration, double startFraction,
                                               double endFraction, int version)
    : rate_(sampleRate), duration_(duration), startFraction_(startFraction), endFraction_(endFraction),
      version_(std::clamp(version, 1, 2)),
      bands_{{{0, 75}, {75, 125}, {125, 180}, {180, 250}, {250, 375}, {375, 500}, {500, 800}, {800, 1200},
              {1200, 1800}, {1800, 2500}, {2500, 3700}, {3700, 5000}, {5000, 7000}, {7000, 13000}}} {
  weights_.resize(kBins);
  for (int k = 0; k < kBins; ++k) {
    const double f = k * rate_ / kBlock;
    const double f2 = f * f;
    // The A-weighting curve, which is 0 at 0 Hz, so bin 0 adds nothing to any sum. The last
    // factor, 1/sqrt(2), cancels the doubling that comes from adding mirrored bins in
    // ProcessBlock.
    weights_[k] = static_cast<float>(148840000.0 * f2 * f2 /
                                     ((f2 + 424.36000000000007) * std::sqrt((f2 + 11599.29) * (f2 + 544496.4099999999)) *
                                      (f2 + 148840000.0)) *
                                     0.7071067811865476);
  }
  window_.resize(kBlock);
  // A periodic Hann window: the divisor is kBlock, not kBlock - 1.
  for (int i = 0; i < kBlock; ++i) window_[i] = i == 0 ? 0.0f : float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kBlock));
  buffer_.reserve(32768);
  blockRms_.reserve(65536);
  weightedLevels_.reserve(65536);
  bandLevels_.resize(kBands);
  bandOnsets_.resize(kBands);
  for (int b = 0; b < kBands; ++b) {
    bandLevels_[b].reserve(65536);
    bandOnsets_[b].reserve(65536);
  }
  for (auto& f : floorHistory_) f.assign(kBins, 0.0f);
  fft_ = std::make_unique<Fft>();
}

EnergyFeatureExtractor::~EnergyFeatureExtractor() = default;

// Only the first two channels are used, and mono is copied to both sides. Whatever does not fill a
// block stays in buffer_ for the next call.
void EnergyFeatureExtractor::AddAudio(const float* samples, int channels, int frames) {
  if (!samples || channels < 1 || frames < 1) return;
  for (int f = 0; f < frames; ++f) {
    const float* frame = samples + std::size_t(f) * channels;
    const float l = sanitised(frame[0]);
    buffer_.push_back({l, channels == 1 ? l : sanitised(frame[1])});
  }
  // Must be updated before Process, which derives block positions from it.
  framesReceived_ += frames;
  Process();
}

void EnergyFeatureExtractor::AddAudio(const std::int16_t* samples, int channels, int frames) {
  if (!samples || channels < 1 || frames < 1) return;
  for (int f = 0; f < frames; ++f) {
    const std::int16_t* frame = samples + std::size_t(f) * channels;
    // Scales by 1/32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
    const float l = frame[0] * 0.000030517578f;
    buffer_.push_back({l, channels == 1 ? l : frame[1] * 0.000030517578f});
  }
  framesReceived_ += frames;
  Process();
}

int EnergyFeatureExtractor::Process() {
  while (buffer_.size() - read_ >= std::size_t(kBlock)) {
    const long long buffered = static_cast<long long>(buffer_.size());
    // The position counts from the start of the stream, not of the buffer. With 50000 frames
    // received and 20000 still buffered, 30000 have been dropped, so read_ = 100 gives 30100.
    ProcessBlock(buffer_.data() + read_, static_cast<long long>(read_) + framesReceived_ - buffered);
    read_ += kHop;
    if (read_ > 16384) {
      // Consumed frames are erased in large batches, as each erase moves the whole remainder. The
      // count is rounded down to a multiple of 16: read_ = 16405 drops 16400 and leaves 5.
      const std::size_t drop = read_ & ~std::size_t(15);
      buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
      read_ -= drop;
    }
  }
  return static_cast<int>(read_);
}

// Linear interpolation at fraction q of the array, which is a quantile only if v is sorted. For n
// = 5 and q = 0.3, x is 1.2, so the result lies a fifth of the way from v[1] to v[2].
double EnergyFeatureExtractor::LookupValue(const float* v, std::size_t n, double q) {
  if (n == 0) return 0.0;
  if (n == 1 || q <= 0.0) return v[0];
  const double x = (n - 1) * std::min(q, 1.0);
  // Capping at n - 2 keeps v[i + 1] in range when q is 1: for n = 5, i is 3 and the fraction is 1,
  // giving v[4].
  const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
  return v[i] + (double(v[i + 1]) - v[i]) * (x - i);
}

double EnergyFeatureExtractor::LookupValue(const std::vector<double>& v, double q) {
  const std::size_t n = v.size();
  if (n == 0) return 0.0;
  if (n == 1 || q <= 0.0) return v[0];
  const double x = (n - 1) * std::min(q, 1.0);
  const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
  return v[i] + (v[i + 1] - v[i]) * (x - i);
}

// Every path appends exactly one entry to each series, so one index means the same block in all of
// them.
void EnergyFeatureExtractor::ProcessBlock(const Sample* block, long long p) {
  const int N = kBlock;
  if (bandBins_.empty()) {
    for (const auto& [f1, f2] : bands_) {
      int first = static_cast<int>(std::floor(f1 * N / rate_));
      int end = static_cast<int>(std::ceil(f2 * N / rate_));
      first = std::max(first, 0);
      end = std::min(end, kBins);
      // Ranges are half-open. A band that starts at or beyond kBins is stored as the empty range
      // 0..0, which the band loop below turns into zeros.
      bandBins_.push_back(first < end ? std::make_pair(first, end) : std::make_pair(0, 0));
    }
  }
  // Both limits are frame positions, and endFraction_ is measured back from the end. With 200 s at
  // 44100 Hz, a start of 0.1 gives 882000 and an end of 0.25 gives 6615000.
  const long long excludedBefore = static_cast<long long>(startFraction_ * duration_ * rate_);
  const long long excludedAfter = static_cast<long long>((1.0 - endFraction_) * duration_ * rate_);
  const long long index = static_cast<long long>(blockRms_.size());
  // A block is skipped only if it ends before the first limit or starts after the second, so one
  // straddling a limit is analysed. Zeros keep the series aligned with time; floorHistory_ is left
  // as it was.
  if (p + N < excludedBefore || p > excludedAfter) {
    blockRms_.push_back(0.0f);
    weightedLevels_.push_back(0.0f);
    for (int b = 0; b < kBands; ++b) {
      bandLevels_[b].push_back(0.0f);
      bandOnsets_[b].push_back(0.0f);
    }
    return;
  }
  // A negative rangeStart_ means no block has been analysed yet; rangeEnd_ is exclusive.
  if (rangeStart_ < 0) rangeStart_ = index;
  rangeEnd_ = index + 1;

  double energy = 0.0;
  // Only the first kHop frames count, because the next block starts right after them and no frame
  // should be measured twice.
  for (int i = 0; i < kHop; ++i)
    energy += double(block[i].left) * block[i].left + double(block[i].right) * block[i].right;
  blockRms_.push_back(static_cast<float>(std::sqrt(energy / (2.0 * kHop))));

  std::complex<float>* z = fft_->z();
  // Left goes in as the real part and right as the imaginary part, so one transform serves both
  // channels.
  for (int i = 0; i < N; ++i) z[i] = {block[i].left * window_[i], block[i].right * window_[i]};
  fftwf_execute(fft_->plan);
  std::vector<float> mag(kBins);
  mag[0] = weights_[0] * std::sqrt(2.0f * std::norm(z[0]));
  // For bins k and N - k of such a transform, the squared magnitudes add up to twice the left
  // power plus twice the right power. The channels therefore need not be separated.
  for (int k = 1; k < kBins; ++k) mag[k] = weights_[k] * std::sqrt(std::norm(z[k]) + std::norm(z[(N - k) % N]));
  double sq = 0.0;
  for (float m : mag) sq += double(m) * m;
  weightedLevels_.push_back(static_cast<float>(std::sqrt(sq / kBins)));

  // Noise floor: the 30th percentile of a window of up to 19 bins around each bin. The window
  // only ever moves up, so it is kept sorted and updated by the bins that leave and enter it.
  std::vector<float> floor(kBins);
  float window[20];
  int count = 0, low = 0, high = -1;  // the bins low..high are in the window
  for (int k = 0; k < kBins; ++k) {
    // J is the half-width, shrinking at both ends so that the window stays centred: k = 0 gives 0,
    // k = 5 gives 2 (bins 3..7), and from k = 19 on it is 9. J changes by at most 1 per bin, so
    // neither edge ever moves back.
    const int J = (std::min(kBins - k, std::min(k + 1, 20)) - 1) / 2;
    for (; low < k - J; ++low) {
      // The value was inserted from the same mag entry, so an exact match exists; among equal
      // values it does not matter which one goes.
      float* at = std::lower_bound(window, window + count, mag[low]);
      std::copy(at + 1, window + count, at);
      --count;
    }
    for (; high < k + J;) {
      const float v = mag[++high];
      float* at = std::upper_bound(window, window + count, v);
      std::copy_backward(at, window + count, window + count + 1);
      *at = v;
      ++count;
    }
    // With 19 bins the rank is 18 * 0.3 = 5.4, between the sixth and seventh smallest values.
    floor[k] = static_cast<float>(LookupValue(window, count, 0.3));
  }

  for (int b = 0; b < kBands; ++b) {
    const auto [first, end] = bandBins_[b];
    if (first >= end) {
      bandLevels_[b].push_back(0.0f);
      bandOnsets_[b].push_back(0.0f);
      continue;
    }
    double S = 0.0, F = 0.0;
    for (int k = first; k < end; ++k) {
      S += mag[k];
      double flux;
      // Version 2 counts only a rise that has lasted two blocks. A floor of 5 after 4, 1 and 2
      // (newest first) gives 4 - 2 = 2, while a sudden 9 after 1, 1, 1 gives 0. Version 1 takes
      // the plain difference, which can be negative.
      if (version_ >= 2)
        flux = std::max(0.0f, std::min(floor[k], floorHistory_[0][k]) -
                                  std::max({floorHistory_[1][k], floorHistory_[2][k], 0.0f}));
      else
        flux = double(floor[k]) - floorHistory_[0][k];
      F += flux;
    }
    // Low bands weigh more: the 7000-13000 band has its centre at 10000 and gets about 0.63, the
    // 0-75 band about 10.3.
    const double w = 0.5 * std::pow((bands_[b].first + bands_[b].second) / 2.0 / 16000.0, -0.5);
    bandOnsets_[b].push_back(static_cast<float>(F * w));
    // The onset part is taken out of the level, but a negative F is not added back.
    bandLevels_[b].push_back(static_cast<float>((S - std::max(0.0, F)) * w));
  }
  // Ages each floor by one slot, the oldest landing in slot 0 to be replaced. This has to come
  // after the band loop, which still needs the old order and floor itself.
  std::rotate(floorHistory_.rbegin(), floorHistory_.rbegin() + 1, floorHistory_.rend());
  floorHistory_[0] = std::move(floor);
}

// ---- The analyzer ------------------------------------------------------------------------------

#include <brvanalysis/BRVEnergyAnalyzer.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// AddAudio counts frames and channels in int; larger blocks go in pieces.
constexpr std::size_t kMaxPiece = 1 << 20;

double nonNegative(double v) { return v > 0.0 ? v : 0.0; }  // NaN too counts as 0

}  // namespace

BRVEnergyAnalyzer::BRVEnergyAnalyzer(double duration, double skipStart, double skipEnd) {
  const double start = nonNegative(skipStart), end = nonNegative(skipEnd);
  // Fractions that add up to exactly 1, such as 0.5 and 0.5, are refused too, as nothing would be
  // left to analyse.
  if (!(start + end < 1.0)) {
    std::fprintf(stderr, "%s: precondition failed: %s\n", "-[BRVEnergyAnalyzer initWithDuriation:skipStart:skipEnd:]",
                 "MAX(0.0, startFraction) + MAX(0.0, endFraction) < 1.0");
    std::abort();
  }
  // The rate is fixed and nothing here resamples, so callers must deliver 44100 Hz audio.
  extractor_ = std::make_unique<EnergyFeatureExtractor>(44100, nonNegative(duration), start, end,
                                                        EnergyFeatureExtractor::GetMaximumSupportedVersion());
}

BRVEnergyAnalyzer::~BRVEnergyAnalyzer() = default;

OSStatus BRVEnergyAnalyzer::analyzeFrames(UInt32 frames, const AudioBufferList* buffer) {
  if (!extractor_ || frames == 0 || !buffer || buffer->mNumberBuffers == 0 || !buffer->mBuffers[0].mData ||
      buffer->mBuffers[0].mDataByteSize == 0)
    return 0;
  const UInt32 buffers = buffer->mNumberBuffers;
  const UInt32 perBuffer = buffer->mBuffers[0].mNumberChannels;
  // The first buffer's channel count is applied to all buffers; zero must be ruled out before the
  // divisions below.
  if (perBuffer == 0 || perBuffer > 64 || buffers > 64) return 0;
  if (buffers == 1) {
    // Never read past the buffer, whatever the frame count says.
    const AudioBuffer& ab = buffer->mBuffers[0];
    const std::size_t n = std::min<std::size_t>(frames, ab.mDataByteSize / (4 * perBuffer));
    const auto* in = static_cast<const float*>(ab.mData);
    for (std::size_t done = 0; done < n;) {
      const std::size_t piece = std::min(kMaxPiece, n - done);
      extractor_->AddAudio(in + done * perBuffer, int(perBuffer), int(piece));
      done += piece;
    }
    return 0;
  }
  // One channel per buffer: interleave frame by frame, no further than the shortest buffer.
  std::size_t n = frames;
  for (UInt32 b = 0; b < buffers; ++b) {
    const AudioBuffer& ab = buffer->mBuffers[b];
    if (!ab.mData) return 0;
    n = std::min<std::size_t>(n, ab.mDataByteSize / (4 * perBuffer));
  }
  const std::size_t channels = std::size_t(buffers) * perBuffer;
  std::vector<float> interleaved;
  for (std::size_t done = 0; done < n;) {
    const std::size_t piece = std::min(kMaxPiece, n - done);
    interleaved.assign(piece * channels, 0.0f);
    for (UInt32 b = 0; b < buffers; ++b) {
      const auto* in = static_cast<const float*>(buffer->mBuffers[b].mData);
      // With two mono buffers, frame 3 of the second lands at 3 * 2 + 1 = 7.
      for (std::size_t f = 0; f < piece; ++f)
        for (UInt32 c = 0; c < perBuffer; ++c)
          interleaved[f * channels + b * perBuffer + c] = in[(done + f) * perBuffer + c];
    }
    extractor_->AddAudio(interleaved.data(), int(channels), int(piece));
    done += piece;
  }
  return 0;
}

OSStatus BRVEnergyAnalyzer::analyzeFrames(std::int64_t frames, BRVSampleBufferBytes sampleBuffer) {
  if (!extractor_ || frames <= 0) return 0;
  // Frames are taken as interleaved stereo floats, 8 bytes each; a partial frame at the end is
  // dropped.
  const std::size_t n = std::min<std::size_t>(std::size_t(frames), sampleBuffer.size() / 8);
  // A copy: the sample buffer's bytes need not be aligned for floats.
  std::vector<float> copy(n * 2);
  if (n) std::memcpy(copy.data(), sampleBuffer.data(), n * 8);
  for (std::size_t done = 0; done < n;) {
    const std::size_t piece = std::min(kMaxPiece, n - done);
    extractor_->AddAudio(copy.data() + done * 2, 2, int(piece));
    done += piece;
  }
  return 0;
}

bool BRVEnergyAnalyzer::finishAnalysis() {
  if (!extractor_) return false;
  // Has to run before any segment is read.
  extractor_->Finished();
  std::vector<std::shared_ptr<const BRVEnergySegment>> segments;
  for (int i = 0; i < extractor_->GetSegmentCount(); ++i) {
    EnergyFeatureExtractor::SegmentFeatures features;
    // Failed and skipped segments are left out, so positions in the list can differ from the
    // extractor's indices. An empty list still counts as success.
    if (!extractor_->GetSegmentResults(i, features) || features.skipped) continue;
    if (auto segment = BRVEnergySegment::segmentWithSegmentFeatures(&features)) segments.push_back(std::move(segment));
  }
  setEnergySegments(std::move(segments));
  return true;
}
