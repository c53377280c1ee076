// From the stored response reference to the published kernel: response loading, the bake on the
// pre-calculator's worker and the loader that keeps one bake at a time running.
#include "Convolver.h"

#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/samples/SampleLoaderTask.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvessa::convolver {

// --- response loading --------------------------------------------------------------------------------

std::filesystem::path factoryResponsePath(const ResourcePath& components) {
  if (components.size() < 2) return {};
  // Stored paths are outside input: every component must stay one name inside the folder.
  for (std::size_t i = 1; i < components.size(); ++i) {
    const std::wstring& c = components[i];
    if (c.empty() || c == L"." || c == L".." || c.find_first_of(std::wstring(L"/\\\0", 3)) != std::wstring::npos)
      return {};
  }
  ResourcePath copy = components;
  copy.front() = L"factory_samples";
  const std::filesystem::path base = (getDataFolder().dataFolder / "dependencies" / "factory_samples").lexically_normal();
  const std::filesystem::path file = (getDataFolder().dataFolder / "dependencies" / toUtf8(joinResourcePath(copy))).lexically_normal();
  const auto rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return {};
  return file;
}

SampleData ResponseReferenceLoader::decode(std::unique_ptr<std::istream> stream, const std::wstring&,
                                           const ResponseLoadOptions&) {
  if (!stream) return {};
  SampleLoaderTask task(std::move(stream));
  task.runSynchronously();
  if (task.getState() != Task::Done) return {};
  return std::move(task.sample);
}

bool ResponseReferenceLoader::hasData(const SampleReference& reference) {
  const SampleData& d = reference.data();
  return static_cast<std::int64_t>(d.channels()) * d.frameCount() > 0;
}

// --- the bake ------------------------------------------------------------------------------------------

SampleBuffer trimAndFadeResponse(const SampleBuffer& in, double start, double end, double fadeIn, double fadeOut) {
  const double frames = in.frameCount();
  const double s0 = std::floor(start * frames);
  const double length = std::max(end * frames - s0, 0.0);
  const auto outFrames = static_cast<std::int32_t>(std::ceil(length));
  const std::int32_t channels = in.channels();
  SampleBuffer out(outFrames, channels, in.sampleRate());
  const auto f = static_cast<float>(length);
  const float a = 1.0f / (static_cast<float>(fadeIn) * f);
  const float h = (1.0f - static_cast<float>(fadeOut)) * f;
  const float b = 1.0f / (f - h);
  constexpr float c = 0.13533528f;  // e^-2
  const auto first = static_cast<std::int64_t>(s0);
  for (std::int32_t i = 0; i < outFrames; ++i) {
    float p = static_cast<float>(i) * a;
    if (std::isnan(p)) p = 0.0f;  // frame 0 without a fade-in
    p = std::clamp(p, 0.0f, 1.0f);
    const float fadeInGain = (1.5f - 0.5f * p * p) * p;
    float q = 1.0f;
    if (fadeOut > 0.0 && static_cast<float>(i) > h) {
      q = (std::exp(-2.0f * (static_cast<float>(i) - h) * b) - c) / (1.0f - c);
      q = std::clamp(q, 0.0f, 1.0f);
    }
    const float fadeOutGain = q * q * (3.0f - 2.0f * q);
    // The sample takes the fade-in gain, then the fade-out gain: where the fades overlap, a
    // product of the two gains first would differ in the last bit.
    for (std::int32_t ch = 0; ch < channels; ++ch)
      out.setSample(ch, i, in.sampleClamped(ch, first + i, false) * fadeInGain * fadeOutGain);
  }
  return out;
}

namespace {

// The spectrum of one channel of a response, analysed at four times the smallest power of two
// that holds it: the channel's samples in the real part, zeros elsewhere and in the imaginary
// part, transformed unscaled. `visit` gets every bin (k, n, real part, imaginary part).
template <typename Visit>
void visitBakeChannelSpectrum(const SampleBuffer& response, std::int32_t channel, Visit visit) {
  const std::int32_t frames = response.frameCount();
  int order = 0;
  while ((std::int64_t{1} << order) < frames) ++order;
  // Four times the length; the transform's smallest order (4) serves the one- to three-frame
  // responses, which only direct calls can have (a bake adds the resampler's 128 frames).
  order = std::max(order + 2, IncrementalFft::kMinOrder);
  IncrementalFft plan;
  plan.prepare(order);
  const std::int32_t n = plan.size();
  float* re = allocateFftArray(n);
  float* im = nullptr;
  try {
    im = allocateFftArray(n);
  } catch (...) {
    freeFftArray(re);
    throw;
  }
  std::fill(re, re + n, 0.0f);
  std::fill(im, im + n, 0.0f);
  for (std::int32_t i = 0; i < frames; ++i) re[i] = response.sample(channel, i);
  plan.forward(re, im, kRunToCompletion, FftProgress{});
  for (std::int32_t k = 0; k < n; ++k) visit(k, n, re[k], im[k]);
  freeFftArray(re);
  freeFftArray(im);
}

// |x| from its square by the reciprocal-square-root estimate and one Newton step; squares below
// the smallest normal float count as 0.
float bakeMagnitudeFromSquare(float square) {
  if (!(square >= std::numeric_limits<float>::min())) return 0.0f;
  const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(square)));
  return square * (r * (1.5f - 0.5f * square * r * r));
}

}  // namespace

double weightedSpectralMagnitude(const SampleBuffer& response, double sampleRate) {
  if (response.frameCount() <= 0) return 0.0;
  double best = 0.0;
  for (std::int32_t ch = 0; ch < response.channels(); ++ch) {
    double sum = 0.0, weights = 0.0;
    visitBakeChannelSpectrum(response, ch, [&](std::int32_t k, std::int32_t n, float re, float im) {
      if (k > n / 2) return;  // bins 0..n/2
      const double w = 1.0 / std::max(static_cast<double>(k) * sampleRate / n, 20.0);
      const double x = re, y = im;
      sum += std::sqrt(x * x + y * y) * w;
      weights += w;
    });
    best = std::max(best, sum / weights);
  }
  return best;
}

float peakSpectralMagnitude(const SampleBuffer& response) {
  if (response.frameCount() <= 0) return 0.0f;
  float best = 0.0f;
  for (std::int32_t ch = 0; ch < response.channels(); ++ch)
    visitBakeChannelSpectrum(response, ch, [&](std::int32_t, std::int32_t, float re, float im) {
      best = std::max(best, bakeMagnitudeFromSquare(re * re + im * im));
    });
  return best;
}

FIRBakingTask::FIRBakingTask(SampleBuffer responseIn, bool reverseIn, double rate, double stretchIn, double startIn,
                             double endIn, double fadeInIn, double fadeOutIn)
    : response(std::move(responseIn)),
      sampleRate(rate),
      stretch(stretchIn),
      start(startIn),
      end(endIn),
      fadeIn(fadeInIn),
      fadeOut(fadeOutIn),
      reverse(reverseIn) {}

int FIRBakingTask::run() {
  kernel_ = boost::make_shared<FIRCombinedKernel>();
  if (response.frameCount() < 1) {
    kernel_->clear();
    return Done;
  }
  if (reverse) response = response.reversed();
  if (start > 0.0 || end < 1.0 || fadeOut > 0.0 || fadeIn > 0.0)
    response = trimAndFadeResponse(response, start, end, fadeIn, fadeOut);
  // The kernel's length is bounded: a long file would otherwise take the memory and the
  // processing time of a kernel many minutes long. What counts is the length at the processing
  // rate, stretched: a short response at a low rate, or stretched, grows in the resampling, and a
  // long one at a high rate shrinks. It is judged before the resampling, from the frames that step
  // makes (its filter's 128 added frames aside), so a refused response costs nothing. Cutting it
  // would change the sound without the user knowing, so it is refused (the kernel in use stays)
  // and the editor says why; "Start", "End" and "Stretch" can bring it within the bound.
  const float rate = static_cast<float>(sampleRate);
  const double ratio = stretch * rate / response.sampleRate();
  const double frames = std::ceil(ratio * static_cast<double>(response.frameCount()));
  if (frames > kMaxResponseFrames) {
    setErrorMessage(L"The impulse response is too long: " + std::to_wstring(static_cast<std::int64_t>(frames)) +
                    L" frames after trimming, stretching and resampling to the processing rate, and at most " +
                    std::to_wstring(kMaxResponseFrames) + L" can be used. Shorten it with Start and End, or stretch it less.");
    return Failed;
  }
  ResampledBuffer resampled = resampleSampleBuffer(response, rate, stretch, 1.0f);
  response = SampleBuffer();
  SampleBuffer& r = resampled.buffer;
  const double magnitude = weightedSpectralMagnitude(r, sampleRate);
  const double gain = 0.707 * (1.0 / std::max(magnitude, 0.001));
  float* data = r.data();
  for (std::int64_t i = 0; i < r.sampleCount(); ++i) data[i] = static_cast<float>(data[i] * gain);
  const float peak = peakSpectralMagnitude(r);
  kernel_->build(r, resampled.leadIn, r.frameCount(), std::max(peak, 0.1f));
  return Done;
}

// --- the loader --------------------------------------------------------------------------------------------

FIRKernelLoader::FIRKernelLoader(boost::shared_ptr<ConvolverEditorModel> model,
                                 boost::shared_ptr<PreCalculator> preCalculator, TaskQueue* queue)
    : model_(std::move(model)), preCalculator_(std::move(preCalculator)), queue_(queue) {
  ConvolverEditorModel& m = *model_;
  const auto& token = getEventToken();
  m.defaultsModel.sampleRate.changedEvent.thenPlain(token, [this] { invalidate(); }, ChangeFlags::All);
  m.loadedResponseSlot.changedEvent.then(
      token,
      [this](DataSlotEditorBase&, boost::shared_ptr<const void>, boost::shared_ptr<const void>, std::uint32_t) {
        invalidate();
      },
      ChangeFlags::All);
  for (ParameterBase* p : std::initializer_list<ParameterBase*>{&m.stretch, &m.start, &m.end, &m.fadeIn, &m.fadeOut,
                                                                &m.reverse})
    p->changedEvent.thenPlain(token, [this] { invalidate(); }, ChangeFlags::All);
  m.getChangeBatchEndedEvent().thenPlain(token, [this] { update(); });
  dirty_ = true;
  update();
}

void FIRKernelLoader::invalidate() {
  dirty_ = true;
  update();
}

void FIRKernelLoader::update() {
  struct Notify {
    FIRKernelLoader& loader;
    ~Notify() { loader.changed.fire(); }
  } notify{*this};
  ConvolverEditorModel& m = *model_;
  if (m.isInChangeBatch() || baking_) return;
  if (!(m.getSampleRate() > 1.0f)) return;
  if (!dirty_) return;
  dirty_ = false;
  baking_ = true;
  const boost::shared_ptr<const SampleReference> loaded = m.loadedResponseSlot.get();
  SampleBuffer response = loaded ? loaded->data().toStereo() : SampleBuffer(0, 2, 44100.0f);
  auto task = boost::make_shared<FIRBakingTask>(std::move(response), m.reverse.getValue() != 0, m.getSampleRate(),
                                                m.stretch.getValue(), m.start.getValue(), m.end.getValue(),
                                                m.fadeIn.getValue(), m.fadeOut.getValue());
  task->done.then(getEventToken(), [this](Task& t) { onBakingDone(t); });
  ++bakes_;
  preCalculator_->add(task, queue_);
}

void FIRKernelLoader::onBakingDone(Task& finished) {
  baking_ = false;
  auto& task = static_cast<FIRBakingTask&>(finished);
  ConvolverEditorModel& m = *model_;
  if (task.getState() == Task::Done && task.kernel()) {
    m.beginChangeBatch();
    m.kernelSlot.setValue(task.kernel(), ChangeFlags::Interactive);
    m.responseStatus.setValue(L"", ChangeFlags::Interactive);
    m.endChangeBatch();
  } else {
    // The previous kernel stays in use; the editor and the log say why.
    m.responseStatus.setValue(task.getErrorMessage(), ChangeFlags::Interactive);
    logWarning(L"Convolver: the impulse response could not be prepared: " + task.getErrorMessage());
  }
  update();
}

}  // namespace corvessa::convolver
