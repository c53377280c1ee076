// The Convolver ("qnco"): convolves its input with an impulse response without adding latency.
// The response is trimmed, faded, reversed, resampled with a stretch factor and normalised, then
// baked in the background into an FIR kernel (a direct head and FFT segments); a pre-delay in
// time or tempo steps, feedback, a tone tilt and a dry/wet mix surround the convolution.
#pragma once

#include <corvessa/runtime/Registry.h>
#include "ConvolverFft.h"
#include "ConvolverKernel.h"

#include <corvessa/dsp/DelayLines.h>
#include <corvessa/dsp/FilterDesign.h>
#include <corvessa/effects/EffectUnit.h>
#include <corvessa/model/PreCalculator.h>
#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modulation/LfoTableLoading.h>
#include <corvessa/modulation/ModulationConstants.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Tasks.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvessa::convolver {

// The effect's four-character code: its id in the engine's registry and the hosts' plug-in lists.
inline constexpr std::int32_t kCode = fourCharId("qnco");

inline constexpr std::int32_t kModelVersion = 1018;
inline constexpr int kFlatParameterCount = 633;
inline constexpr int kPreDelayComponent = 103;
// The longest response a bake keeps, in frames at the processing rate after trimming and
// stretching (about 21.8 s at 48 kHz); the resampler's 128 frames of filter tail come on top.
// Such a kernel has 14 segments (orders 7 to 20): about 34 MB of spectra, and each voice's
// convolution about 150 MB of buffers.
inline constexpr std::int32_t kMaxResponseFrames = 1 << 20;
inline constexpr float kMaxPreDelaySeconds = 2.0f;

// Own parameters in model order; "GTO" (9) is the frame's.
enum Own : int { Mix, Stretch, Start, End, FadeOut, FadeIn, Feedback, Tone, Reverse, Gto };
inline constexpr int kOwnParameters = Gto;

enum PreDelayParameter : int { DelayTime, DelaySteps, DelayDenominator, DelaySyncMode };

struct PreDelayConstants {
  enum class SyncMode : std::int32_t { Time = 0, Sync = 1, Count };
};

void getConvolverDescriptor(PluginDescriptor& out, std::int32_t hostKind);

// The pre-delay in seconds for the settings and tempo (not yet limited to 0..2 s).
float preDelaySeconds(std::int32_t mode, float seconds, std::int32_t steps, std::int32_t denominator,
                      double beatsPerSecond);

// Fade lengths as percentages with three significant digits: "0.00 %", "12.3 %", "100 %".
template <typename T> class FadeFormatter;
template <>
class FadeFormatter<float> : public ParameterFormatter<float> {
 public:
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

 private:
  static std::wstring text(float v, bool plus);
};

// Start and End as a time within the loaded response: fraction x length in "s" or "ms".
template <typename T> class EndFormatter;
template <>
class EndFormatter<float> : public ParameterFormatter<float> {
 public:
  explicit EndFormatter(float lengthSeconds) : length(lengthSeconds) {}
  std::wstring format(float v) const override { return text(v, false); }
  std::wstring formatOffset(float v) const override { return text(v, true); }
  float parse(const std::wstring& text) const override;

  const float length;

 private:
  std::wstring text(float v, bool plus) const;
};

class PreDelayEditorModel : public EditorModelComponent {
 public:
  PreDelayEditorModel();
  int parameterCount() const override { return 4; }
  ParameterBase* rawParameter(int i) override;

  FloatParameter time;  // seconds, although its name says milliseconds
  IntParameter steps;
  Parameter<RateConstants::SyncDenominator, true> denominator;
  Parameter<PreDelayConstants::SyncMode, true> syncMode;
};

// The kernel slot holds the kernel in use until a bake publishes the next one. The resets of a
// state load or of the defaults leave it alone: emptied, it would run the Convolver without a
// kernel and report latency 0 until the loaded state's bake is done.
class KernelSlotEditor final : public DataSlotEditor<FIRCombinedKernel> {
 public:
  void setUntyped(boost::shared_ptr<const void> value, std::uint32_t flags) override {
    if (value) DataSlotEditor::setUntyped(std::move(value), flags);
  }
};

class ConvolverEditorModel : public effects::EffectEditorModel {
 public:
  ConvolverEditorModel(const PluginDescriptor& descriptor, HostContext context);

  int componentCount() const override { return 3; }
  EditorModelComponent* rawComponent(int i) override;
  ModelString* rawTextSlot(int i) override { return i == 0 ? &responseName : nullptr; }
  int textSlotCount() const override { return 1; }
  DataSlotEditorBase* rawFlatDataSlot(int i) override;
  int flatDataSlotCount() const override { return 5; }

  FloatParameter mix;
  FloatParameter stretch;
  FloatParameter start;
  FloatParameter end;
  FloatParameter fadeOut;
  FloatParameter fadeIn;
  FloatParameter feedback;
  FloatParameter tone;
  BoolParameter reverse;
  PreDelayEditorModel preDelay;

  ModelString responseName;
  // What the editor shows about the response in use: why it could not be used, or nothing. Not
  // a text slot, so never stored.
  ModelString responseStatus;
  PersistedDataSlotEditor<SampleReference> responseReferenceSlot;
  DataSlotEditor<SampleReference> loadedResponseSlot;
  KernelSlotEditor kernelSlot;
};

class PreDelayDspModel : public DspRecordComponent<4> {
 public:
  PreDelayDspModel();
  DspModelComponent& getComponent(int index) override;  // none: throws std::out_of_range
};

class ConvolverDspModel : public effects::EffectDspModel {
 public:
  ConvolverDspModel();

  DspModelComponent& getComponent(int i) override;
  int getComponentCount() const override { return 3; }
  DataSlotDspBase& getDataSlot(int i) override;
  int getDataSlotCount() const override { return 5; }

  PreDelayDspModel preDelay;
  DataSlotDsp<SampleReference> responseReferenceSlot;
  DataSlotDsp<SampleReference> loadedResponseSlot;
  DataSlotDsp<FIRCombinedKernel> kernelSlot;

 protected:
  DspParameter& componentRecord(int component, int parameter) override;
};

// --- convolution engine --------------------------------------------------------------------------

// The work split of every segment, measured once per process on the first 128-point plan: the
// forward cost F, the products P = 65 and twice the inverse cost V, T = F + P + V.
struct SegmentSchedule {
  std::int64_t forward = 0;
  std::int64_t products = 0;
  std::int64_t inverse2 = 0;
  std::int64_t total() const { return forward + products + inverse2; }
};
const SegmentSchedule& segmentSchedule();

// One kernel segment's running convolution: the block of N input samples filled during one block
// period is transformed once (both channels packed as one complex signal), multiplied with the
// spectra of the segment's two partitions and transformed back twice during the next period; the
// result of partition 1 is heard during the two periods after that, the result of partition 2 one
// period later, overlap-added. With M = 2N every tap is heard at exactly its delay. The work of a
// period is spread evenly over it: the forward transform up to the forward end, the products up to
// the products end, both inverse transforms up to the block end.
class ConvolutionSegment {
 public:
  explicit ConvolutionSegment(int order);  // allocates and prepares the plan
  ~ConvolutionSegment();
  ConvolutionSegment(const ConvolutionSegment&) = delete;
  ConvolutionSegment& operator=(const ConvolutionSegment&) = delete;

  void setKernel(const KernelSegment* kernel) { kernel_ = kernel; }
  void reset();
  // The segment's output for the next n samples (n <= 64 <= N) into the two channels. The output
  // of a block period depends only on blocks before it, so it is known before the samples' input;
  // at a block end within the n samples the block's remaining work is done and the buffers rotate.
  void output(float* left, float* right, std::int32_t n);
  // The input of the same n samples, given after output.
  void writeInput(const float* left, const float* right, std::int32_t n);
  // One input pair and its output added to the two outputs: the two calls above for one sample.
  void process(float left, float right, float& outLeft, float& outRight);
  // The work due by the current position.
  void advance();

  int order() const { return order_; }
  std::int32_t blockLength() const { return n_; }
  std::int32_t forwardEnd() const { return forwardEnd_; }
  std::int32_t productsEnd() const { return productsEnd_; }
  std::int32_t generation() const { return generation_; }
  // Transform units and product bins done since construction (for load measurements).
  std::int64_t unitsDone() const { return unitsDone_; }

 private:
  // The nine buffer pairs (left or real part, right or imaginary part); the roles rotate at every
  // block end by pointer exchange.
  enum Role {
    Input,
    Work,
    Product1,
    Product2,
    Result1New,
    Result1Previous,
    Result2New,
    Result2Previous,
    Result2BeforePrevious,
    kRoles
  };
  float* re(Role r) const { return buffers_[2 * r]; }
  float* im(Role r) const { return buffers_[2 * r + 1]; }
  void rotate();
  // Outputs for positions [from, from + count) of the current period.
  void outputSpan(float* left, float* right, std::int32_t from, std::int32_t count) const;
  // Both products for bins q..q+3 (1 <= q, q + 3 <= N) and their mirrors M - q.
  void multiplyFour(std::int32_t q);

  int order_;
  std::int32_t m_;
  std::int32_t n_;
  std::int32_t pos_ = 0;
  std::int32_t generation_ = -1;
  std::int32_t stage_ = 0;
  std::int32_t binsDone_ = 0;
  std::int32_t forwardEnd_ = 0;
  std::int32_t productsEnd_ = 0;
  // Where output left the input of its samples: the position of the first, and how many of them
  // belong to the block that ended within them (0: none ended).
  std::int32_t inputAt_ = 0;
  std::int32_t inputBeforeEnd_ = 0;
  const KernelSegment* kernel_ = nullptr;
  std::array<float*, 2 * kRoles> buffers_{};
  IncrementalFft plan_;
  FftProgress progress_;
  std::int64_t unitsDone_ = 0;
};

class ConvolutionEngine {
 public:
  ConvolutionEngine();

  void setKernel(boost::shared_ptr<const FIRCombinedKernel> kernel);
  void setSampleRate(float rate);
  void reset();
  const boost::shared_ptr<const FIRCombinedKernel>& kernel() const { return kernel_; }
  std::vector<std::unique_ptr<ConvolutionSegment>>& segments() { return segments_; }

  // The wet signal of n samples in place: feedback, pre-delay, head FIR and segments.
  void process(float* left, float* right, std::int32_t n, float delaySeconds, float feedbackStart,
               float feedbackDelta);

  std::int32_t crossfadeLength() const { return crossfadeLength_; }
  std::int32_t currentDelay() const { return currentDelay_; }

 private:
  struct HeadHistory {
    alignas(32) std::array<float, 131> ring{};
    std::int32_t index = 3;
    std::int32_t count = 3;
    void restart();
    void write(float v);
  };
  // The head FIR's output for the latest sample of both channels.
  void headOutput(float& left, float& right) const;
  void resizeSegments(std::size_t count);

  boost::shared_ptr<const FIRCombinedKernel> kernel_;
  HeadHistory historyLeft_;
  HeadHistory historyRight_;
  std::vector<std::unique_ptr<ConvolutionSegment>> segments_;
  // Each segment's output of the current sub-block: left 64, right 64.
  std::vector<float> segmentOutput_;
  DelayBuffer preDelay_{kMaxPreDelaySeconds};
  float lastLeft_ = 0.0f;
  float lastRight_ = 0.0f;
  std::int32_t crossfade_ = 0;
  std::int32_t currentDelay_ = -1;
  std::int32_t previousDelay_ = -1;
  std::int32_t crossfadeLength_ = 1;
  float sampleRate_ = 1.0f;
  float feedbackNormaliser_ = 0.0f;
};

class ConvolverDsp : public KnotletDsp<ConvolverDspModel> {
 public:
  static void* operator new(std::size_t size) { return ::operator new(size, std::align_val_t{32}); }
  static void operator delete(void* p) { ::operator delete(p, std::align_val_t{32}); }

  void setKernel(boost::shared_ptr<const FIRCombinedKernel> kernel) { engine_.setKernel(std::move(kernel)); }
  void setSampleRate(float rate) override;
  std::int32_t tailSamples(double beatsPerSecond) override;

  ConvolutionEngine& engine() { return engine_; }

 protected:
  void resetState() override;
  void processSilent(ProcessContext& context) override;
  void processAudio(ProcessContext& context) override;

 private:
  float delaySeconds(double beatsPerSecond) const;

  DelayBuffer dryRing_{kMaxPreDelaySeconds};
  DryWetMixState mix_;
  float feedbackStart_ = 0.0f;
  float feedbackDelta_ = 0.0f;
  float feedbackTarget_ = 0.0f;
  bool feedbackFirst_ = true;
  std::array<double, 8> low_{};   // x1, x2, y1, y2 of the left then the right channel
  std::array<double, 8> high_{};
  ConvolutionEngine engine_;
  float sampleRate_ = 1.0f;
};

class ConvolverMasterDsp : public KnotletMasterDsp<ConvolverDsp, ConvolverDspModel> {};

// --- response loading and kernel baking ------------------------------------------------------------

struct ResponseLoadOptions {
  bool reload = false;  // true: data for a factory reference the model already holds
};

// <data folder>/dependencies/factory_samples/<components after "factory">; empty (nothing is
// loaded) for a component that is empty, ".", "..", or holds a separator or NUL.
std::filesystem::path factoryResponsePath(const ResourcePath& components);

class ResponseReferenceLoader
    : public ReferenceLoader<ConvolverEditorModel, SampleReference, SampleData, ResponseLoadOptions> {
 public:
  ResponseReferenceLoader() : ReferenceLoader(L"IR") {}

  ModelString& getName(ConvolverEditorModel& m) override { return m.responseName; }
  PersistedDataSlotEditor<SampleReference>& getReferenceSlot(ConvolverEditorModel& m) override {
    return m.responseReferenceSlot;
  }
  DataSlotEditor<SampleReference>& getLoadedSlot(ConvolverEditorModel& m) override { return m.loadedResponseSlot; }
  SampleData decode(std::unique_ptr<std::istream> stream, const std::wstring& name,
                    const ResponseLoadOptions& options) override;
  bool hasData(const SampleReference& reference) override;
  std::filesystem::path factoryFilePath(const ResourcePath& components) override {
    return factoryResponsePath(components);
  }
};

// The bake: everything between the loaded response and the published kernel, on a worker.
class FIRBakingTask : public Task {
 public:
  FIRBakingTask(SampleBuffer response, bool reverse, double sampleRate, double stretch, double start, double end,
                double fadeIn, double fadeOut);
  int run() override;

  const boost::shared_ptr<FIRCombinedKernel>& kernel() const { return kernel_; }

  SampleBuffer response;
  double sampleRate;
  double stretch;
  double start;
  double end;
  double fadeIn;
  double fadeOut;
  bool reverse;

 private:
  boost::shared_ptr<FIRCombinedKernel> kernel_;
};

// The steps of a bake, for tests and the benchmark.
SampleBuffer trimAndFadeResponse(const SampleBuffer& in, double start, double end, double fadeIn, double fadeOut);
double weightedSpectralMagnitude(const SampleBuffer& response, double sampleRate);
float peakSpectralMagnitude(const SampleBuffer& response);

// Keeps one bake at a time running for the model's loaded response and shaping parameters;
// changes made during a bake are gathered into the next one. Main thread.
class FIRKernelLoader : public EventTokenProvider {
 public:
  // `queue` null: the pre-calculator's shared queue.
  FIRKernelLoader(boost::shared_ptr<ConvolverEditorModel> model, boost::shared_ptr<PreCalculator> preCalculator,
                  TaskQueue* queue);

  EventSlot<> changed;

  void invalidate();
  void update();
  bool isBusy() const { return baking_ || dirty_; }
  // Bakes started since construction.
  std::int32_t bakeCount() const { return bakes_; }

 private:
  void onBakingDone(Task& task);

  boost::shared_ptr<ConvolverEditorModel> model_;
  boost::shared_ptr<PreCalculator> preCalculator_;
  TaskQueue* queue_;
  bool baking_ = false;
  bool dirty_ = true;
  std::int32_t bakes_ = 0;
};

class ConvolverController : public effects::EffectController<ConvolverEditorModel, ConvolverMasterDsp, ConvolverDsp> {
  using Base = effects::EffectController<ConvolverEditorModel, ConvolverMasterDsp, ConvolverDsp>;

 public:
  ConvolverController(boost::shared_ptr<ConvolverEditorModel> model, HostContext context);
  ~ConvolverController() override;

  void updateLatency() override;
  boost::shared_ptr<MasterDsp> createMasterDsp(float sampleRate) override;

  // A host that renders offline drains the main queue until this is false before it renders.
  bool isBaking() const { return kernelLoader_->isBusy(); }
  EventSlot<>& getBakingChangedEvent() { return kernelLoader_->changed; }
  ResponseReferenceLoader& getResponseLoader() { return responseLoader_; }
  FIRKernelLoader& getKernelLoader() { return *kernelLoader_; }
  void updateResponseFormatters();

 private:
  ResponseReferenceLoader responseLoader_;
  boost::shared_ptr<FIRKernelLoader> kernelLoader_;
};

struct ConvolverUnit {
  using EditorModel = ConvolverEditorModel;
  using DspModel = ConvolverDspModel;
  using Controller = ConvolverController;
  static void info(PluginDescriptor& out, std::int32_t hostKind) { getConvolverDescriptor(out, hostKind); }
};

bool registerConvolver();

}  // namespace corvessa::convolver
