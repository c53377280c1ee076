// The Etchband EQ's signal path: the curve fitter with its process-wide matrix cache, the voice's
// cascade, ramps and meters, and the master's display sums.
#include "GraphicEq.h"

#include <corvessa/dsp/ProcessContext.h>
#include <corvessa/effects/SideInput.h>

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace corvessa::graphiceq {

namespace {

// One inverse matrix for the whole process, rebuilt only when a voice asks for another rate.
struct MatrixCache {
  // A thread holding upgrade ownership excludes other upgraders, so calls to setSampleRate take
  // turns from the lock to the end of the function.
  boost::upgrade_mutex mutex;
  // No usable rate is negative, so the first voice with a real rate finds a mismatch and builds
  // the matrix.
  float rate = -1.0f;
  int n = 0;
  // Packed row by row with a stride of n, not kBands: at n = 29 only the first 841 entries count.
  std::array<double, kBands * kBands> inverse{};
};

MatrixCache& matrixCache() {
  // Built on the first call, which the language makes safe between threads and free of start-up
  // order between files.
  static MatrixCache cache;
  return cache;
}

double centreOf(int i) { return static_cast<double>(bandFrequency(static_cast<float>(i))); }

}  // namespace

// Factors a row-swapped copy into lower and upper triangles, then solves once for each column of
// the identity. Both matrices are n by n, stored by rows, and n must not exceed kBands because the
// work arrays are that size.
bool invertMatrix(const double* matrix, int n, double* inverse) {
  std::array<double, kBands * kBands> lu{};
  std::array<int, kBands> perm{};
  std::copy(matrix, matrix + n * n, lu.begin());
  for (int i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i;
  const auto at = [&](int r, int c) -> double& { return lu[static_cast<std::size_t>(r * n + c)]; };
  bool singular = false;
  for (int k = 0; k < n && !singular; ++k) {
    int pivot = k;
    for (int r = k + 1; r < n; ++r)
      if (std::abs(at(r, k)) > std::abs(at(pivot, k))) pivot = r;  // first row on ties
    if (at(pivot, k) == 0.0) {
      singular = true;
      break;
    }
    if (pivot != k) {
      // Whole rows are swapped, including multipliers already stored to the left of column k, so
      // that the lower triangle stays in step with perm.
      for (int c = 0; c < n; ++c) std::swap(at(k, c), at(pivot, c));
      std::swap(perm[static_cast<std::size_t>(k)], perm[static_cast<std::size_t>(pivot)]);
    }
    for (int r = k + 1; r < n; ++r) {
      const double f = at(r, k) / at(k, k);
      at(r, k) = f;
      for (int c = k + 1; c < n; ++c) at(r, c) -= f * at(k, c);
    }
  }
  // Cleared before the singular exit, so a failed inversion leaves zeros; fitCurve then gets zero
  // gains from it.
  std::fill(inverse, inverse + n * n, 0.0);
  if (singular) return false;
  std::array<double, kBands> column{};
  for (int j = 0; j < n; ++j) {
    // Column j of the permuted identity, then forward and backward substitution.
    for (int i = 0; i < n; ++i) column[static_cast<std::size_t>(i)] = perm[static_cast<std::size_t>(i)] == j ? 1.0 : 0.0;
    // The lower triangle has an implied diagonal of ones, so only the backward pass divides. Those
    // divisors are pivots already found to be nonzero.
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k) column[static_cast<std::size_t>(i)] -= at(i, k) * column[static_cast<std::size_t>(k)];
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) column[static_cast<std::size_t>(i)] -= at(i, k) * column[static_cast<std::size_t>(k)];
      column[static_cast<std::size_t>(i)] /= at(i, i);
    }
    for (int i = 0; i < n; ++i) inverse[i * n + j] = column[static_cast<std::size_t>(i)];
  }
  return true;
}

// Column i holds what a 40 dB section at band i does at each centre, divided by 40. The norm is a
// power, so 10 * log10(h) / 40 becomes log10(h) * 0.25: a power of 10000 gives 1, a spill of 10 dB
// gives 0.25.
void buildInverseMatrix(float sampleRate, int n, double* inverse) {
  std::array<double, kBands * kBands> matrix{};
  for (int i = 0; i < n; ++i) {
    BiquadSection s;
    designMatchedPeak(s, sampleRate, centreOf(i), kBandQ, 40.0);
    for (int j = 0; j < n; ++j) {
      const double h = std::norm(biquadResponse(s, centreOf(j), sampleRate));
      // dB response per dB of section gain at band j.
      matrix[static_cast<std::size_t>(j * n + i)] = std::log10(h) * 0.25;
    }
  }
  invertMatrix(matrix.data(), n, inverse);
}

void CurveFitter::setSampleRate(float rate) {
  // Stays false when the rate leaves no band below half of it, and fitCurve then returns zero
  // gains.
  ready_ = false;
  rate_ = rate;
  n_ = bandCountFor(rate);
  if (n_ == 0) return;
  MatrixCache& cache = matrixCache();
  boost::upgrade_lock<boost::upgrade_mutex> lock(cache.mutex);
  if (cache.rate != rate) {
    boost::upgrade_to_unique_lock<boost::upgrade_mutex> unique(lock);
    if (cache.rate != rate) {
      cache.inverse.fill(0.0);
      buildInverseMatrix(rate, n_, cache.inverse.data());
      cache.rate = rate;
      cache.n = n_;
    }
  }
  // Copied while the lock is still held, so another voice cannot rebuild the matrix midway. From
  // here on fitCurve reads this private copy and needs no lock.
  std::copy(cache.inverse.begin(), cache.inverse.begin() + n_ * n_, inverse_.begin());
  for (int j = 0; j < n_; ++j) points_[static_cast<std::size_t>(j)] = responsePoint(centreOf(j), rate);
  ready_ = true;
}

// The matrix assumes that decibels add in proportion to gain, which is only roughly true of real
// sections. The first solve is therefore an estimate, and each pass measures the cascade and
// corrects what is fed to the matrix. The pass count is fixed, so the cost does not depend on the
// curve.
void CurveFitter::fitCurve(const float* targets, double* gains) const {
  std::fill(gains, gains + kBands, 0.0);
  if (!ready_) return;
  const int n = n_;
  std::array<double, kBands> t{}, r{};
  for (int j = 0; j < n; ++j) t[static_cast<std::size_t>(j)] = r[static_cast<std::size_t>(j)] = targets[j];
  const auto solve = [&] {
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int j = 0; j < n; ++j) sum += inverse_[static_cast<std::size_t>(i * n + j)] * r[static_cast<std::size_t>(j)];
      gains[i] = sum;
    }
  };
  solve();
  std::array<BiquadSection, kBands> sections{};
  for (int pass = 0; pass < 6; ++pass) {
    designSections(gains, 1.0, sections.data());
    for (int j = 0; j < n; ++j) {
      // Each centre's cosines and sines are taken once per rate: no trigonometry here, as a band
      // moved every block refits on the audio thread.
      const ResponsePoint& point = points_[static_cast<std::size_t>(j)];
      // Multiplying powers adds decibels, so one logarithm per centre is enough: two sections with
      // power 10 each give 100, which is 20 dB.
      float power = 1.0f;
      for (int i = 0; i < n; ++i)
        power *= static_cast<float>(std::norm(biquadResponse(sections[static_cast<std::size_t>(i)], point)));
      const float achieved = 10.0f * std::log10(power);
      // The shortfall accumulates in r while t keeps the wanted curve. With a target of 6 and 5.5
      // achieved, r goes from 6 to 6.5; if the next pass reaches 5.9, it goes to 6.6.
      r[static_cast<std::size_t>(j)] += t[static_cast<std::size_t>(j)] - static_cast<double>(achieved);
    }
    solve();
  }
}

// Amount scales the decibels, not the signal: 12 dB at 0.5 is designed as a 6 dB section. Writes
// kBands entries whatever the rate, with bands past n_ passing the signal unchanged.
void CurveFitter::designSections(const double* gains, double amount, BiquadSection* out) const {
  for (int i = 0; i < kBands; ++i) {
    if (i < n_)
      designMatchedPeak(out[i], rate_, centreOf(i), kBandQ, gains[i] * amount);
    else
      out[i] = BiquadSection::identity();
  }
}

// --- voice -------------------------------------------------------------------------------------------

GraphicEqDsp::GraphicEqDsp(GraphicEqMasterDsp* master) : master_(master) {
  for (Section& s : sections_)
    for (int c = 0; c < 2; ++c) {
      s.b0[c] = 1.0;
      s.b1[c] = s.b2[c] = s.a1[c] = s.a2[c] = 0.0;
    }
  resetState();
}

void GraphicEqDsp::setSampleRate(float rate) {
  rate_ = rate;
  fitter_.setSampleRate(rate);
  n_ = fitter_.bandCount();
  // Sections designed for another rate would be wrong at this one.
  curveChanged_ = mixChanged_ = true;
  meters_.setSampleRate(rate);
}

// Besides clearing filter memory, this forces a refit and puts the stereo ramp straight at its
// end, so a restarted voice doesn't fade between modes. Without a model it assumes Mid/Side.
void GraphicEqDsp::resetState() {
  for (SectionState& s : states_) s = SectionState{};
  for (auto& c : curves_) c.fill(0.0f);
  for (auto& f : fitted_) f.fill(0.0);
  curveChanged_ = mixChanged_ = true;
  const GraphicEqDspModel* m = model();
  stereoPosition_ = m == nullptr || m->ownInt(EqModeParameter) == GraphicEqConstants::MidSide ? 1.0f : 0.0f;
  matrix_.reset();
  meters_.reset();
  gain_.reset();
}

// Turns both fitted curves into the two lanes of each section. Mix enters here and not in the fit,
// so moving it costs a redesign but no solving. Filter memory is left alone, so the sound carries
// on across the change.
void GraphicEqDsp::designCascade(float mix) {
  std::array<BiquadSection, kBands> a{}, b{};
  fitter_.designSections(fitted_[0].data(), mix, a.data());
  fitter_.designSections(fitted_[1].data(), mix, b.data());
  for (int i = 0; i < n_; ++i) {
    Section& s = sections_[static_cast<std::size_t>(i)];
    const BiquadSection* pair[2] = {&a[static_cast<std::size_t>(i)], &b[static_cast<std::size_t>(i)]};
    for (int c = 0; c < 2; ++c) {
      s.b0[c] = pair[c]->b0;
      s.b1[c] = pair[c]->b1;
      s.b2[c] = pair[c]->b2;
      s.a1[c] = pair[c]->a1;
      s.a2[c] = pair[c]->a2;
    }
  }
}

void GraphicEqDsp::runCascade(std::int32_t n) {
  std::array<SectionState*, kBands> states;
  for (std::size_t i = 0; i < states.size(); ++i) states[i] = &states_[i];
  runStereoCascade(sections_.data(), states.data(), n_, work_[0], work_[1], n);
}

void GraphicEqDsp::publishMeters() {
  if (GraphicEqDspModel* m = model()) meters_.publish(*m, CurrentMsLeft);
}

// In mode 1 the frames come from the context; otherwise nothing is pushed, unless the caller asks
// for zeros, as processSilent does. The array holds kMaxBlock frames, so n must already be
// limited.
void GraphicEqDsp::writeReference(const ProcessContext& context, std::int32_t n, bool midSide, bool zerosWithoutInput) {
  GraphicEqDspModel* m = model();
  if (m == nullptr) return;
  const boost::shared_ptr<FrameStream>& stream = m->streams.reference;
  if (!stream) return;
  std::array<float2, kMaxBlock> frames{};
  if (m->referenceMode() == 1)
    referenceFrames(context, n, midSide, frames.data());
  else if (!zerosWithoutInput)
    return;
  stream->push(frames.data(), n);
}

void GraphicEqDsp::processAudio(ProcessContext& context) {
  GraphicEqDspModel* m = model();
  if (m == nullptr) return;
  const std::int32_t n = context.frames < kMaxBlock ? context.frames : kMaxBlock;
  if (n <= 0) return;

  const float mix = m->ownFloat(Mix);
  if (mix != lastMix_) {
    mixChanged_ = true;
    lastMix_ = mix;
  }
  const bool midSide = m->ownInt(EqModeParameter) == GraphicEqConstants::MidSide;
  // A full ramp lasts 0.1 s: 480 frames at 48000 Hz move it by 480 / 4800 = 0.1, so switching
  // modes takes ten such blocks.
  const float delta = static_cast<float>(n) / (0.1f * rate_);
  stereoPosition_ = std::clamp(stereoPosition_ + (midSide ? delta : -delta), 0.0f, 1.0f);
  const float x = stereoPosition_;
  // Eases both ends of the ramp: 0.25 becomes 0.15625, while 0, 0.5 and 1 stay as they are.
  const float amount = x * x * (3.0f - 2.0f * x);

  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < kBands; ++i) {
      const float v = m->bandGain(g, i);
      float& seen = curves_[static_cast<std::size_t>(g)][static_cast<std::size_t>(i)];
      if (v != seen) {
        seen = v;
        curveChanged_ = true;
      }
    }
  // A new fit also needs new sections, hence mixChanged_ is set here and tested afterwards.
  // Reversing the two tests would delay the new curve by a block.
  if (curveChanged_) {
    fitter_.fitCurve(curves_[0].data(), fitted_[0].data());
    fitter_.fitCurve(curves_[1].data(), fitted_[1].data());
    curveChanged_ = false;
    mixChanged_ = true;
  }
  if (mixChanged_) {
    designCascade(mix);
    mixChanged_ = false;
  }

  std::copy(context.main.left, context.main.left + n, work_[0]);
  std::copy(context.main.right, context.main.right + n, work_[1]);
  const bool measuring = m->isMeasuring();
  // While measuring, the analyser gets the untouched input. Otherwise it is fed after the gain but
  // before decoding, so in Mid/Side mode it sees mid and side.
  if (measuring && master_ != nullptr) master_->addAnalysisFrames(work_[0], work_[1], n);
  float* const pair[2] = {work_[0], work_[1]};
  matrix_.encodePair(pair, n, amount);
  runCascade(n);
  gain_.apply(work_[0], work_[1], n, std::pow(10.0, static_cast<double>(m->ownFloat(Gain)) * 0.05));
  if (!measuring && master_ != nullptr) master_->addAnalysisFrames(work_[0], work_[1], n);
  // Must use the same amount as the encoding above, or the channels would not come back as they
  // went in.
  matrix_.decodePair(pair, n, amount);
  std::copy(work_[0], work_[0] + n, context.main.left);
  std::copy(work_[1], work_[1] + n, context.main.right);

  meters_.update(work_[0], work_[1], n);
  if (context.publish) writeReference(context, n, midSide, false);
  publishMeters();
  if (master_ != nullptr) master_->addLevelSamples(work_[0], work_[1], n);
}

// Stands in for processAudio when there is no signal: meters fall and are published on every call,
// while zeros go to the display streams only when the context publishes.
void GraphicEqDsp::processSilent(ProcessContext& context) {
  GraphicEqDspModel* m = model();
  const std::int32_t n = context.frames < kMaxBlock ? context.frames : kMaxBlock;
  if (n <= 0) return;
  meters_.decay(n);
  publishMeters();
  if (m == nullptr || !context.publish) return;
  std::array<float, kMaxBlock> zeros{};
  std::array<float2, kMaxBlock> zeroFrames{};
  if (m->streams.level) m->streams.level->push(zeros.data(), n);
  if (m->streams.analysis) m->streams.analysis->push(zeroFrames.data(), n);
  writeReference(context, n, m->ownInt(EqModeParameter) == GraphicEqConstants::MidSide, true);
}

}  // namespace corvessa::graphiceq
