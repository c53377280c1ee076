#pragma once

#include <brvanalysis/TuningDetector.h>
#include <vlplatform/Export.h>

#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// An 8-bit (or wider) picture of key frames: rows of `rowStride` bytes, `height` rows.
struct VL_EXPORT KeyAnalyzerImage {
  int width = 0;
  int height = 0;
  int rowStride = 0;
  int bitsPerPixel = 0;
  std::vector<std::uint8_t> pixels;

  // Sets the size; the stride is width·bits/8 rounded up to a multiple of 4 and every pixel is 0.
  // A size that is not positive or whose bytes exceed 2^31 leaves an empty image and answers false.
  bool Create(int width, int height, int bitsPerPixel);
};

// Key features of a track: for every analysis frame an 88-value vector over the piano keys
// (A0 to C8), their sum over the track, a variant aligned to the track's drifting tuning, and
// optionally the gated loudness. Construct, AddAudio all audio, Finished, then read results.
class VL_EXPORT IKeyFeatureExtractor {
 public:
  struct Features {
    std::vector<double> values;     // 88 processed values
    std::vector<double> rawValues;  // 88 summed values
    double tuningFrequency = 440.0;
  };

  virtual int GetAlgorithmVersion() const = 0;
  virtual ~IKeyFeatureExtractor() = default;
  virtual void AddAudio(const float* samples, int channels, int frames) = 0;
  virtual void AddAudio(const std::int16_t* samples, int channels, int frames) = 0;
  virtual void Finished() = 0;
  virtual bool GetResults(Features& features) = 0;
  virtual bool GetResultsForTimeRange(Features& features, double startTime, double endTime, bool harmonicityMode) = 0;
  virtual double GetRealtimeBufferEnd() const = 0;
  virtual bool GetRealtimeResultsForTimeRange(Features& features, double startTime, double endTime,
                                              bool harmonicityMode) = 0;
  // Not available: both answer false with an empty result.
  virtual bool GetImage(KeyAnalyzerImage& image) = 0;
  virtual bool Synthesize(std::vector<float>& samples) = 0;
  // The key frames made so far between two times as an 8-bit image, 88 rows (highest key on top),
  // one column per frame, each scaled so that the range's largest value is 255.
  virtual bool GetRealtimeImage(KeyAnalyzerImage& image, double startTime, double endTime, int unused1 = 0,
                                int unused2 = 0, int unused3 = 0) = 0;
  virtual double GetLoudness() const = 0;
  virtual void ProcessFeatures(const std::vector<double>& in, std::vector<double>& out) const = 0;
  virtual void UpdateBitmap(const float* values) = 0;
};

class VL_EXPORT KeyFeatureExtractor final : public IKeyFeatureExtractor {
 public:
  static constexpr int kKeys = 88;

  KeyFeatureExtractor(int sampleRate, bool withLoudness);
  ~KeyFeatureExtractor() override;
  KeyFeatureExtractor(const KeyFeatureExtractor&) = delete;
  KeyFeatureExtractor& operator=(const KeyFeatureExtractor&) = delete;

  static int StaticGetAlgorithmVersion() { return 94; }
  static void StaticProcessFeatures(const std::vector<double>& in, std::vector<double>& out);
  // FFT size for a sample rate (a power of two from 128 to 16384 or more).
  static int FFTSizeForSampleRate(int sampleRate);

  int GetAlgorithmVersion() const override { return StaticGetAlgorithmVersion(); }
  void AddAudio(const float* samples, int channels, int frames) override;
  void AddAudio(const std::int16_t* samples, int channels, int frames) override;
  void Finished() override;
  bool GetResults(Features& features) override;
  bool GetResultsForTimeRange(Features& features, double startTime, double endTime, bool harmonicityMode) override;
  double GetRealtimeBufferEnd() const override;
  bool GetRealtimeResultsForTimeRange(Features& features, double startTime, double endTime,
                                      bool harmonicityMode) override;
  bool GetImage(KeyAnalyzerImage& image) override;
  bool Synthesize(std::vector<float>& samples) override;
  bool GetRealtimeImage(KeyAnalyzerImage& image, double startTime, double endTime, int unused1 = 0,
                        int unused2 = 0, int unused3 = 0) override;
  double GetLoudness() const override { return loudness_; }
  void ProcessFeatures(const std::vector<double>& in, std::vector<double>& out) const override {
    StaticProcessFeatures(in, out);
  }
  void UpdateBitmap(const float*) override {}

  int fftSize() const { return N_; }
  const std::vector<std::vector<float>>& keyFrames() const { return keyFrames_; }
  const std::vector<std::vector<float>>& harmonicityFrames() const { return harmonicityFrames_; }
  // The tuning curve in semitones per frame (after Finished).
  const std::vector<double>& tuningCurve() const { return tuning_.curve(); }

 private:
  struct Variant;
  void pairedFrames();
  void analyzeSpectrum(const std::complex<float>* X);
  void appendLoudness(const std::complex<float>* X);
  std::vector<SineWave> detectAndTrack(const std::complex<float>* X, Variant& v);
  std::vector<float> keyGrids(const std::vector<SineWave>& partials, double u, bool halfSemitoneWeights) const;
  double gatedMean(double gate) const;
  void compact(std::size_t limit);

  double rate_;
  bool withLoudness_;
  int N_;
  int H_;
  double binWidth_;
  int useful_;
  double scale_ = 1.0;
  std::vector<float> input_;
  std::size_t read_ = 0;
  std::vector<double> binWeights_;
  std::vector<double> halfSemitoneWeights_;
  std::vector<double> bandWidths_;
  bool weighting_ = true;
  double p_ = 1.0;
  std::vector<std::vector<float>> keyFrames_;
  std::vector<double> keySum_;
  std::vector<std::vector<float>> harmonicityFrames_;
  std::vector<double> harmonicitySum_;
  std::vector<std::vector<SineWave>> kept_;
  std::unique_ptr<Variant> keyPath_;
  std::unique_ptr<Variant> harmonicityPath_;
  std::vector<double> energies_;
  double loudness_ = 0.0;
  std::vector<double> values_;
  std::vector<double> rawValues_;
  bool finished_ = false;
  TuningDetector tuning_{16};
  struct Fft;
  std::unique_ptr<Fft> fft_;
};
