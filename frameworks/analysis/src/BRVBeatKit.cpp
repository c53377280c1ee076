#include <brvanalysis/BRVBeatKit.h>

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr unsigned kWindow = 1024;
constexpr unsigned kHop = 256;  // at 512 the tracker places its beats 15-20 ms early

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  double m = v[mid];
  if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + mid)) / 2.0;
  return m;
}

class AubioBeatKit final : public BRVBeatKit {
 public:
  // Every channel is mixed down as it comes (PreAnalysis), so the count given here is not kept.
  AubioBeatKit(unsigned sampleRate, int /*channels*/)
      : sampleRate_(sampleRate),
        tempo_(new_aubio_tempo("default", kWindow, kHop, sampleRate)),
        input_(new_fvec(kHop)), output_(new_fvec(1)) {}
  ~AubioBeatKit() override {
    if (tempo_) del_aubio_tempo(tempo_);
    if (input_) del_fvec(input_);
    if (output_) del_fvec(output_);
  }
  bool valid() const { return tempo_ && input_ && output_; }

  int PreAnalysis(const float* const* channels, int channelCount, int frames) override {
    if (finished_ || channelCount <= 0 || frames <= 0) return 0;
    const float scale = 1.0f / static_cast<float>(channelCount);
    for (int f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channelCount; ++c) sum += channels[c][f];
      float mono = sum * scale;
      if (!std::isfinite(mono)) mono = 0.0f;  // the tracker's sums must stay finite
      input_->data[fill_++] = std::clamp(mono, -64.0f, 64.0f);
      if (fill_ == kHop) step();
    }
    return 0;
  }

  int FinishPreAnalysis(bool flush) override {
    if (finished_) return 0;
    if (flush) {
      // Zero hops push the last window's onsets through the tracker's delay.
      for (unsigned pad = 0; pad < kWindow / kHop + 1; ++pad) {
        while (fill_ < kHop) input_->data[fill_++] = 0.0f;
        step();
      }
    }
    finished_ = true;
    return 0;
  }

  int Process(float adaptationSpeed, int, bool, bool) override {
    adaptationSpeed_ = adaptationSpeed;
    if (marks_.size() < 2) return kFileTooShort;
    std::vector<double> times;
    for (const BRVBeatMark& m : marks_) times.push_back(m.position / double(sampleRate_));
    overall_ = static_cast<float>(BRVFitOverallTempo(times.data(), times.size()));
    return 0;
  }

  int GetNumBeatMarks(int) const override { return static_cast<int>(marks_.size()); }
  int GetBeatMark(int index, BRVBeatMark* mark, int) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= marks_.size() || !mark) return -1;
    *mark = marks_[index];
    return 0;
  }
  float GetOverallTempo(int) const override { return overall_; }
  int GetTimeSignatureIdx(int) const override { return 0; }

 private:
  void step() {
    aubio_tempo_do(tempo_, input_, output_);
    fill_ = 0;
    if (output_->data[0] != 0.0f) {
      const double last = aubio_tempo_get_last(tempo_);
      if (last >= 0 && last <= 2147483647.0) {
        const auto position = static_cast<std::int32_t>(last);
        if (marks_.empty() || position > marks_.back().position)
          marks_.push_back({position, aubio_tempo_get_bpm(tempo_), aubio_tempo_get_confidence(tempo_)});
      }
    }
  }

  unsigned sampleRate_;
  aubio_tempo_t* tempo_;
  fvec_t* input_;
  fvec_t* output_;
  unsigned fill_ = 0;
  bool finished_ = false;
  float adaptationSpeed_ = 0.0f;
  float overall_ = 0.0f;
  std::vector<BRVBeatMark> marks_;
};

}  // namespace

int BRVBeatKit::CreateInstance(std::unique_ptr<BRVBeatKit>& kit, float sampleRate, int channels, int version,
                               float /*reserved*/) {
  kit.reset();
  if (!(sampleRate >= 8000.0f && sampleRate <= 384000.0f) || channels <= 0 || channels > 64) return -1;
  if (version != 0 && version != 1) return -2;
  auto made = std::make_unique<AubioBeatKit>(static_cast<unsigned>(sampleRate), channels);
  if (!made->valid()) return -3;
  kit = std::move(made);
  return 0;
}

std::string BRVBeatKit::GetVersionString() { return "aubio " BRV_AUBIO_VERSION; }

std::string BRVBeatKit::GetBuildDate() { return __DATE__; }

double BRVFitOverallTempo(const double* t, std::size_t n) {
  if (!t || n < 2) return 0.0;
  std::vector<double> intervals;
  for (std::size_t i = 1; i < n; ++i) intervals.push_back(t[i] - t[i - 1]);
  const double m = median(intervals);
  if (!(m > 0.0)) return 0.0;
  // Beats are numbered by the median interval within runs. A step within a tenth of a beat of a
  // half (the tracker jumping to the off-beat, or running at another octave for a while) or shorter
  // than half a beat (a stray beat) starts a new run: each run keeps its own offset and all runs share
  // one slope, so such a jump cannot tilt the line. A missed beat (a step of two) and the snap back
  // after a slow drift out of phase (a step rounding to a whole beat) stay in their run.
  std::vector<double> k(n, 0.0);
  std::vector<std::size_t> run(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    const double steps = intervals[i - 1] / m;
    const double whole = std::round(steps);
    if (whole >= 1.0 && std::fabs(steps - whole) < 0.4) {
      k[i] = k[i - 1] + whole;
      run[i] = run[i - 1];
    } else {
      k[i] = 0.0;
      run[i] = run[i - 1] + 1;
    }
  }
  const std::size_t runs = run[n - 1] + 1;
  std::vector<bool> keep(n, true);
  double slope = m;
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<double> count(runs, 0.0), sk(runs, 0.0), st(runs, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      count[run[i]] += 1.0;
      sk[run[i]] += k[i];
      st[run[i]] += t[i];
    }
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!keep[i] || count[run[i]] < 2.0) continue;
      const double dk = k[i] - sk[run[i]] / count[run[i]];
      num += dk * (t[i] - st[run[i]] / count[run[i]]);
      den += dk * dk;
    }
    if (!(den > 0.0)) break;
    slope = num / den;
    // Only beats of runs that take part in the fit are judged; a lone beat says nothing.
    std::vector<double> residuals(n, 0.0), judged;
    for (std::size_t i = 0; i < n; ++i) {
      if (count[run[i]] < 2.0) continue;
      const double meanK = sk[run[i]] / count[run[i]];
      const double meanT = st[run[i]] / count[run[i]];
      residuals[i] = std::fabs(t[i] - (meanT + slope * (k[i] - meanK)));
      judged.push_back(residuals[i]);
    }
    const double spread = 1.4826 * median(judged);
    const double limit = std::max(3.0 * spread, 0.002);
    for (std::size_t i = 0; i < n; ++i)
      if (count[run[i]] >= 2.0) keep[i] = residuals[i] <= limit;
  }
  return slope > 0.0 ? 60.0 / slope : 0.0;
}
