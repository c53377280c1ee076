// The file enhancer itself: resources and registration, the driver, the processed test, the
// graph helpers and the callbacks that feed a graph from the input file and tap its output.
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/FileOperations.h>

#include "BlockWorker.h"
#include "enhancer/EnhancerSupport.h"
#include "enhancer/RenderAhead.h"

#include <vlaudio/AudioUnitRegistration.h>
#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace vl::pipeline {

using vl::log::Level;

namespace {

// Created on first use, so it is ready even if another file's static initialiser calls in early.
// It guards the path returned by resourcesOverride(), and that path must not be touched without
// it.
std::mutex& resourcesMutex() {
  static std::mutex m;
  return m;
}
std::filesystem::path& resourcesOverride() {
  static std::filesystem::path p;
  return p;
}
std::mutex& observerMutex() {
  static std::mutex m;
  return m;
}
// Guarded by observerMutex(). The render loop copies the function out under that lock and calls
// the copy.
VLFileEnhancer::RenderObserver& renderObserver() {
  static VLFileEnhancer::RenderObserver o;
  return o;
}
// Lets renderLoop skip the mutex on each block while nobody observes. It is a hint only: the
// function itself is read under observerMutex().
std::atomic<bool> observerSet{false};
std::atomic<bool> renderAheadOn{true};

}  // namespace

std::mutex& graphOpenLock() {
  static std::mutex m;
  return m;
}

// Because the call waits, callers may capture their locals by reference, as enhanceFile and
// checkIfAlreadyProcessed do. An asynchronous call here would leave those references dangling.
void onMain(const std::function<void()>& block) { vl::dispatch::mainQueue().sync(block); }

// The block runs after this function has returned, so it captures by value. The copied shared_ptr
// keeps the file alive until the status is set.
void postStatus(const std::shared_ptr<VLFile>& file, std::int64_t status) {
  vl::dispatch::mainQueue().async([file, status] { file->setStatus(status); });
}

// ---- Resources and registration ----------------------------------------------------------------

void VLFileEnhancer::setResourcesFolder(std::filesystem::path folder) {
  std::lock_guard lock(resourcesMutex());
  resourcesOverride() = std::move(folder);
}

std::filesystem::path VLFileEnhancer::resourcesFolder() {
  {
    std::lock_guard lock(resourcesMutex());
    // An empty path counts as "no override", so setting one brings the bundle's folder back. The
    // lock is released before the bundle is asked.
    if (!resourcesOverride().empty()) return resourcesOverride();
  }
  if (auto main = vl::bundle::Bundle::main()) return main->resourcesPath();
  // With neither an override nor a main bundle the result is empty, and the paths built from it
  // below become relative to the working directory.
  return {};
}

std::string VLFileEnhancer::engineLocation(const char* entryPoint) {
  // The location is the core's path, a colon and the entry point: with the folder /R and
  // kBraidlineEntry it is "/R/audio units/Corvessa.core:VSTPluginMain_qbrd".
  return (resourcesFolder() / "audio units" / "Corvessa.core").string() + ":" + entryPoint;
}

std::string VLFileEnhancer::presetPath(const char* name) {
  return (resourcesFolder() / "quarrion presets" / (std::string(name) + ".dat")).string();
}

void VLFileEnhancer::initialize() {
  // Registration happens once per process, with the folder known at that moment. An override has
  // to be set before the first enhancer is constructed, since a later one changes the paths but
  // registers nothing again.
  static std::once_flag once;
  std::call_once(once, [] { vl::au::registerAudioUnitsInFolder(resourcesFolder() / "audio units"); });
}

// Relaxed order is enough: the flag stands alone and no other data is published through it.
void VLFileEnhancer::setRenderAhead(bool on) { renderAheadOn.store(on, std::memory_order_relaxed); }

bool renderAheadEnabled() { return renderAheadOn.load(std::memory_order_relaxed); }

void VLFileEnhancer::setRenderObserver(RenderObserver observer) {
  std::lock_guard lock(observerMutex());
  // Flag and function change under one lock. A render loop that sees the flag early blocks on the
  // mutex until the function is in place; one that sees it late, after the observer was cleared,
  // gets an empty function and tests for that.
  observerSet = bool(observer);
  renderObserver() = std::move(observer);
}

// ---- Life ----------------------------------------------------------------------------------------

VLFileEnhancer::VLFileEnhancer() : volumeAnalyzer_(VolumeMeterCreate()) {
  // The units must be registered before a graph of this enhancer looks one up by its description.
  initialize();
  VolumeMeterSetMode(volumeAnalyzer_.get(), 2);
}

VLFileEnhancer::~VLFileEnhancer() {
  // The graph goes first, since render notifications can hold a bare recorder pointer, as
  // recordRenderNotify does. Abandoning the recorder under a live graph could let a block reach it
  // afterwards.
  destroyGraph();
  // A recording still open here never completed: it leaves nothing behind.
  if (auto r = recorder()) r->abandon();
  const std::string temp = tempFilePath();
  if (!temp.empty()) {
    // The error_code overload does not throw on a file system error; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
}

std::shared_ptr<VLTemplate> VLFileEnhancer::vlTemplate() const {
  // Here and in the accessors below the value is copied out under the lock, so a caller's
  // shared_ptr stays valid even if another thread replaces the member straight afterwards.
  std::lock_guard lock(propertyLock_);
  return template_;
}
void VLFileEnhancer::setVlTemplate(std::shared_ptr<VLTemplate> t) {
  std::lock_guard lock(propertyLock_);
  template_ = std::move(t);
}
std::string VLFileEnhancer::tempFilePath() const {
  std::lock_guard lock(propertyLock_);
  return tempFilePath_;
}
void VLFileEnhancer::setTempFilePath(std::string path) {
  std::lock_guard lock(propertyLock_);
  tempFilePath_ = std::move(path);
}
std::shared_ptr<VLRecorder> VLFileEnhancer::recorder() const {
  std::lock_guard lock(propertyLock_);
  return recorder_;
}
void VLFileEnhancer::setRecorder(std::shared_ptr<VLRecorder> r) {
  std::lock_guard lock(propertyLock_);
  recorder_ = std::move(r);
  // A bare pointer for readCallback, which reads it at the end test without taking propertyLock_.
  // recorder_ owns the object, so the pointer is good only until the next setRecorder; both are
  // changed together here.
  activeRecorder_ = recorder_.get();
}

// ---- Driver ---------------------------------------------------------------------------------------

bool VLFileEnhancer::enhanceFile(const std::shared_ptr<VLFile>& file) {
  // The pass-two recording (tens of megabytes for a song) goes when the file is done, on this
  // task's thread: removed at the enhancer's end, on the main thread, it held up the window.
  struct RemoveTemporaryFile {
    // Being a local's destructor, this runs on each way out of enhanceFile, after the explicit
    // destroyGraph calls.
    VLFileEnhancer& enhancer;
    ~RemoveTemporaryFile() {
      const std::string temp = enhancer.tempFilePath();
      if (temp.empty()) return;
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      // With the path cleared, the enhancer's destructor finds nothing left to remove.
      enhancer.setTempFilePath(std::string());
    }
  } removeTemporaryFile{*this};
  struct RenderingFile {
    // renderLoop takes a bare VLFile pointer from renderingFile_. The member keeps the file alive
    // for the length of this call and is dropped on each return, so the enhancer does not hold on
    // to a finished file.
    std::shared_ptr<VLFile>& held;
    ~RenderingFile() { held.reset(); }
  } renderingFile{renderingFile_};
  renderingFile_ = file;
  // The cancel flag is asked again before each stage, because it can be raised at any moment and a
  // stage may return early on account of it.
  if (!isCancelled()) {
    postStatus(file, VLFile::Analyzing);
    if (checkIfAlreadyProcessed(file)) {
      // The file's fields are written on the main thread here, and the wait makes sure the error
      // is in place before the caller sees false.
      onMain([&] { file->error = 1; });
      destroyGraph();
      return false;
    }
  }
  bool result = true;
  if (!isCancelled()) {
    postStatus(file, VLFile::Analyzing);
    if (!analyzeVolumeAndPitch(file)) {
      destroyGraph();
      return false;
    }
  }
  // Starts false, so a cancellation before pass two skips pass three as well while result stays
  // true. A failed pass two also skips pass three, but turns result false and still goes through
  // the clean-up below.
  bool passTwo = false;
  if (!isCancelled()) {
    postStatus(file, VLFile::Adjusting);
    passTwo = healFileandAnalyzeVolume(file);
    if (!passTwo) result = false;
  }
  if (passTwo && !isCancelled()) {
    postStatus(file, VLFile::Writing);
    result = postProcessAndEncode(file);
  }
  // A cancellation that came while pass three finished leaves nothing behind either.
  if (isCancelled()) {
    std::string written;
    std::shared_ptr<VLHeldRecording> held;
    // Takes the result away from the file in one step on the main thread: the held recording is
    // moved out and the path cleared, so the file no longer names something about to be deleted.
    onMain([&] {
      written = file->resultPath;
      held = std::move(file->heldResult);
      file->resultPath.clear();
    });
    // A held recording is told to discard itself; the path is removed directly only when there is
    // no such object.
    if (held) {
      held->discard();
    } else if (!written.empty()) {
      std::error_code ec;
      std::filesystem::remove(written, ec);
    }
    // A cancellation seen here is not reported as a failure, even if a pass returned false because
    // of it.
    result = true;
  }
  destroyGraph();
  return result;
}

// Tries three sources in order: the answer cached on the file, its tag, then its name. The file's
// fields are read and written through onMain, while the tag is read on this thread so that the
// main thread does not wait for it.
bool VLFileEnhancer::checkIfAlreadyProcessed(const std::shared_ptr<VLFile>& file) {
  bool checked = false, processed = false;
  onMain([&] {
    checked = file->hasCheckedVLTag;
    processed = file->isProcessed;
  });
  if (checked) return processed;

  // Only a tag that says "processed" settles the matter. With no tag, or one that says otherwise,
  // the name still decides.
  if (auto tag = file->velmoraTag(); tag && tag->isProcessed) {
    onMain([&] {
      file->isProcessed = true;
      file->backupPath = tag->backupFileName;
      file->hasCheckedVLTag = true;
    });
    return true;
  }
  // stem() drops the folder and the last extension only: "/a/song.v2.mp3" is tested as "song.v2".
  const std::string stem = std::filesystem::path(file->path()).stem().string();
  const bool named = VLRecorder::isResultName(stem);
  onMain([&] {
    file->isProcessed = named;
    // A name tells nothing about a backup, so a path left from before is dropped.
    if (named) file->backupPath.reset();
    file->hasCheckedVLTag = true;
  });
  return named;
}

bool inputFolderIsStillThere(const VLFile& file) {
  // Both handles are optional, and a file without one passes that test. The folder is tested
  // first, then whether the input itself is still held open.
  if (file.inputFolder && !file.inputFolder->isStillThere()) {
    vl::log::printf(vl::log::Level::Error, "could not open input file '%s': %s", file.path().c_str(),
                    file.inputFolder->changedLine().c_str());
    return false;
  }
  if (file.input && !file.input->isOpen()) {
    vl::log::printf(vl::log::Level::Error, "could not open input file '%s': %s", file.path().c_str(),
                    file.input->problem().c_str());
    return false;
  }
  return true;
}

bool VLFileEnhancer::openInputFile(const std::string& readPath, AudioStreamBasicDescription* stream,
                                   const std::string& shownPath) {
  // Log lines name the file, not the descriptor it is read through.
  const std::string& path = shownPath.empty() ? readPath : shownPath;
  // Kept for messages written later, when readCallback or inputWasReadWhole has no path at hand.
  inputShownPath_ = path;
  // The end test in readCallback compares these counts, so they must start at zero for each pass.
  // Without a recorder that test goes by the output count until the pass sets a new one.
  currentInputSampleCount = 0;
  currentOutputSampleCount = 0;
  setRecorder(nullptr);
  if (inputFile_) {
    BRVAudioFileDispose(inputFile_);
    inputFile_ = nullptr;
  }
  lastError_ = BRVAudioFileOpen(&inputFile_, readPath.c_str());
  if (lastError_ != noErr) {
    // Null marks "no input": readCallback, updateGraphFormat and destroyGraph all test for it
    // before using the file.
    inputFile_ = nullptr;
    BRVAudioFilePrintError(lastError_, "could not open audio file ('%s')", path.c_str());
    vl::log::printf(Level::Error, "could not open audio file ('%s') (%ld)", path.c_str(), long(lastError_));
    return false;
  }
  AudioStreamBasicDescription format{};
  lastError_ = BRVAudioFileGetFileStreamFormat(inputFile_, &format);
  if (lastError_ != noErr) {
    BRVAudioFilePrintError(lastError_, "could not get input file stream description");
    vl::log::printf(Level::Error, "could not get input file stream description (%ld)", long(lastError_));
    return false;
  }
  // The graphs carry one or two channels; say so rather than fail somewhere inside a graph.
  if (format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 2) {
    // The calls so far succeeded, so lastError_ is set by hand to give the caller a reason.
    lastError_ = kAudioFileUnsupportedDataFormatError;
    vl::log::printf(Level::Error, "could not process '%s': %u channels (only mono and stereo files are supported)",
                    path.c_str(), unsigned(format.mChannelsPerFrame));
    return false;
  }
  // The caller's description is written on success only; after a failure it holds what it held
  // before.
  if (stream) *stream = format;
  return true;
}

bool VLFileEnhancer::inputWasReadWhole(std::int64_t expectedFrames) {
  // A cancelled pass stops reading early by design, so a short count proves nothing about the
  // input.
  if (isCancelled()) return true;
  bool damaged = false;
  if (inputFile_ && BRVAudioFileGetDataDamaged(inputFile_, &damaged) == noErr && damaged) {
    vl::log::printf(Level::Error, "could not process '%s': the input changed or ended while it was read (%s)",
                    inputShownPath_.c_str(), "it ends before its stated length or does not decode");
    return false;
  }
  // A negative expectedFrames means the length is unknown and skips this test. With 441000
  // expected, 440000 read fails, while 441000 or more passes.
  if (expectedFrames >= 0 && currentInputSampleCount < expectedFrames) {
    vl::log::printf(Level::Error,
                    "could not process '%s': the input changed or ended while it was read (%lld of %lld frames)",
                    inputShownPath_.c_str(), static_cast<long long>(currentInputSampleCount),
                    static_cast<long long>(expectedFrames));
    return false;
  }
  return true;
}

// ---- Graph helpers --------------------------------------------------------------------------------

AudioStreamBasicDescription VLFileEnhancer::floatFormat(double sampleRate, UInt32 channels) {
  AudioStreamBasicDescription f{};
  f.mSampleRate = sampleRate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  // Samples are interleaved 32-bit floats and a packet is one frame, so both sizes are 4 bytes for
  // mono and 8 for stereo.
  f.mBytesPerPacket = 4 * channels;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = 4 * channels;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = 32;
  return f;
}

OSStatus VLFileEnhancer::newGraph() {
  // Tearing down an old graph also closes the input file, so the new pass's input has to be opened
  // after this call.
  destroyGraph();
  lastError_ = NewAUGraph(&graph_);
  if (lastError_ != noErr) {
    graph_ = nullptr;
    vl::log::printf(Level::Error, "could not create AUGraph (%ld)", long(lastError_));
  }
  return lastError_;
}

// Builds a straight chain in the order of the calls: adding A, B and C gives A to B to C, with A
// as the first unit and C as the last. Returns 0 on failure, which serves throughout as "no node".
AUNode VLFileEnhancer::addUnitToGraph(const AudioComponentDescription& description, const std::string& name) {
  if (!graph_) return 0;
  AUNode node = 0;
  lastError_ = AUGraphAddNode(graph_, &description, &node);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "%s unit not found (%ld)", name.c_str(), long(lastError_));
    return 0;
  }
  // The first unit has nothing before it to connect to; its input comes from a render callback
  // instead.
  if (firstUnitNode_ != 0) {
    lastError_ = AUGraphConnectNodeInput(graph_, lastUnitNode_, 0, node, 0);
    if (lastError_ != noErr) {
      vl::log::printf(Level::Error, "connecting nodes (%s - %s) failed (%ld)", lastUnitName_.c_str(), name.c_str(),
                      long(lastError_));
      return 0;
    }
  } else {
    firstUnitNode_ = node;
  }
  lastUnitNode_ = node;
  lastUnitName_ = name;
  nodes_.push_back(node);
  return node;
}

OSStatus VLFileEnhancer::initGraph() {
  lastError_ = AUGraphInitialize(graph_);
  if (lastError_ != noErr) vl::log::printf(Level::Error, "could not initialize AUGraph (%ld)", long(lastError_));
  return lastError_;
}

// A node has a unit instance only once the graph is open, so this is for use after openGraph. With
// no graph or node 0 it returns null and leaves lastError_ as it was.
AudioUnit VLFileEnhancer::nodeUnit(AUNode node) {
  AudioUnit unit = nullptr;
  if (!graph_ || node == 0) return nullptr;
  lastError_ = AUGraphNodeInfo(graph_, node, nullptr, &unit);
  return lastError_ == noErr ? unit : nullptr;
}

SInt32 VLFileEnhancer::getGraphLatency() {
  if (lastUnitNode_ == 0 || !graph_) return 0;
  static constexpr const char* kName = "-[VLFileEnhancer getGraphLatency]";
  AudioUnit last = nullptr;
  lastError_ = AUGraphNodeInfo(graph_, lastUnitNode_, nullptr, &last);
  if (lastError_ != noErr || !last) {
    vl::log::printf(Level::Error, "%s Failed to get sample last node unit (%d)", kName, int(lastError_));
    return 0;
  }
  Float64 rate = 0;
  UInt32 size = sizeof rate;
  lastError_ = AudioUnitGetProperty(last, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, &size);
  if (lastError_ != noErr) {
    vl::log::printf(Level::Error, "%s Failed to get sample rate (%d)", kName, int(lastError_));
    return 0;
  }
  // Units report latency in seconds, so the sum is turned into frames once, at the last unit's
  // output rate: 0.01 s and 0.02 s at 44100 Hz give 1323 frames. A unit that cannot be asked adds
  // nothing.
  double seconds = 0;
  for (AUNode node : nodes_) {
    AudioUnit unit = nullptr;
    const OSStatus s = AUGraphNodeInfo(graph_, node, nullptr, &unit);
    if (s != noErr || !unit) {
      vl::log::printf(Level::Error, "%s Failed to get node %d unit (%d)", kName, int(node), int(s));
      continue;
    }
    Float64 latency = 0;
    UInt32 n = sizeof latency;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &n) == noErr)
      seconds += latency;
  }
  return SInt32(std::lround(seconds * rate));
}

bool VLFileEnhancer::setOutputFormat(AudioUnit output, const char* pass, double sampleRate, UInt32 channels) {
  const AudioStreamBasicDescription format = floatFormat(sampleRate, channels);
  lastError_ = AudioUnitSetProperty(output, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                    sizeof format);
  if (lastError_ != noErr) {
    vl::log::printf(vl::log::Level::Error, "%s could not set stream format property on output (%ld)", pass,
                    long(lastError_));
    return false;
  }
  // The output now has its channel count and sample type; this step carries the rate to the rest
  // of the chain and to the input file.
  return updateGraphFormat(sampleRate);
}

bool VLFileEnhancer::renderFrontAhead(AUNode front, AUNode taker) {
  AudioUnit source = nodeUnit(front), next = nodeUnit(taker);
  if (!source || !next) return false;
  auto ahead = std::make_unique<RenderAhead>(source, kRenderFrames);
  if (const OSStatus s = ahead->attach(next); s != noErr) {
    vl::log::printf(Level::Warning, "rendering in one thread: the front of the graph cannot be taken apart (%ld)",
                    long(s));
    return false;
  }
  // Stored only once attached. After a failure ahead_ stays empty, and renderLoop then pulls the
  // whole chain on its own thread.
  ahead_ = std::move(ahead);
  return true;
}

bool VLFileEnhancer::setReadCallback(AudioUnit unit, const char* unitName) {
  // The unit keeps a bare pointer to this enhancer, which is one reason the destructor takes the
  // graph down before anything else.
  AURenderCallbackStruct callback{&readCallback, this};
  lastError_ = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback,
                                    sizeof callback);
  if (lastError_ != noErr) {
    // The unit's name is the caller's:
    //   "could not set render callback on output (%ld)"
    //   "could not set render callback on converter unit (%ld)"
    vl::log::printf(vl::log::Level::Error, "could not set render callback on %s (%ld)", unitName, long(lastError_));
    return false;
  }
  return true;
}

// Gives the whole chain one sample rate, then makes the input file deliver what the first unit
// takes. The input has to be open by then, or its format is left alone.
bool VLFileEnhancer::updateGraphFormat(double sampleRate) {
  if (lastUnitNode_ == 0 || !graph_) return false;
  static constexpr const char* kName = "-[VLFileEnhancer updateGraphFormat:]";
  for (AUNode node : nodes_) {
    AudioUnit unit = nullptr;
    const OSStatus s = AUGraphNodeInfo(graph_, node, nullptr, &unit);
    if (s != noErr || !unit) {
      vl::log::printf(Level::Error, "%s Failed to get node %d unit (%d)", kName, int(node), int(s));
      continue;
    }
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
      // The unit's present format is read and only the rate replaced, so its channel count and
      // sample layout survive.
      AudioStreamBasicDescription f{};
      UInt32 size = sizeof f;
      lastError_ = AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size);
      if (lastError_ != noErr) {
        vl::log::printf(Level::Error, "%s could not get stream format property (%ld)", kName, long(lastError_));
        return false;
      }
      f.mSampleRate = sampleRate;
      lastError_ = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &f, sizeof f);
      if (lastError_ != noErr) {
        vl::log::printf(Level::Error, "%s could not set stream format property on input (%ld)", kName,
                        long(lastError_));
        return false;
      }
    }
  }
  if (inputFile_) {
    AudioUnit first = nodeUnit(firstUnitNode_);
    if (!first) {
      vl::log::printf(Level::Error, "could not access first Unit instance (%ld)", long(lastError_));
      return false;
    }
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    lastError_ = AudioUnitGetProperty(first, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size);
    if (lastError_ != noErr) {
      vl::log::printf(Level::Error, "%s could not get stream format property from first AU (%ld)", kName,
                      long(lastError_));
      return false;
    }
    // readCallback reads straight into the first unit's buffers, so the file's client format must
    // match that unit's input exactly.
    lastError_ = BRVAudioFileSetReadStreamFormat(inputFile_, &f);
    if (lastError_ != noErr) {
      vl::log::printf(Level::Error, "%s could not set input file client stream format (%ld)", kName, long(lastError_));
      return false;
    }
  }
  return true;
}

// Moves a render notification off the render thread: the unit calls hand(), which passes the block
// to the worker, and the worker calls the real notification.
struct VLFileEnhancer::NotifyThread {
  NotifyThread(AURenderCallback notify, void* refCon)
      : worker([notify, refCon](const AudioBufferList* data, UInt32 frames) {
          // The flags are made afresh, because notifications here ignore calls without PostRender.
          // The callee gets no time stamp and does not see the silence flag, so it must depend on
          // neither.
          AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_PostRender;
          notify(refCon, &flags, nullptr, 0, frames, const_cast<AudioBufferList*>(data));
        }) {}

  static OSStatus hand(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                       UInt32 inNumberFrames, AudioBufferList* ioData) {
    // A notification fires before and after each render; only the second has finished sound to
    // pass on.
    if ((*ioActionFlags & kAudioUnitRenderAction_PostRender) && ioData && ioData->mNumberBuffers > 0)
      static_cast<NotifyThread*>(inRefCon)->worker.hand(ioData, inNumberFrames);
    return noErr;
  }

  BlockWorker worker;
};

// The deleter is defined here because deleting needs the complete NotifyThread type.
void VLFileEnhancer::NotifyThreadEnd::operator()(NotifyThread* thread) const { delete thread; }

OSStatus VLFileEnhancer::addRenderNotifyOnItsOwnThread(AudioUnit unit, AURenderCallback notify, void* refCon) {
  auto thread = std::unique_ptr<NotifyThread, NotifyThreadEnd>(new NotifyThread(notify, refCon));
  // The unit holds the bare pointer. The object is on the heap, so it stays put when
  // notifyThreads_ grows; if registering fails, the unique_ptr ends it on return.
  const OSStatus s = AudioUnitAddRenderNotify(unit, &NotifyThread::hand, thread.get());
  if (s == noErr) notifyThreads_.push_back(std::move(thread));
  return s;
}

void VLFileEnhancer::settleRenderNotifications() {
  for (auto& thread : notifyThreads_) thread->worker.settle();
}

// Can be called repeatedly: with no graph it only repeats the resets. Failed steps are logged and
// the teardown goes on. The order matters: first the thread that renders the front, then the
// graph, then the input its callback reads, and last the notification threads.
void VLFileEnhancer::destroyGraph() {
  ahead_.reset();  // its thread renders the graph's front
  if (graph_) {
    OSStatus s = AUGraphUninitialize(graph_);
    if (s != noErr) vl::log::printf(Level::Error, "could not uninitialize AUGraph (%ld)", long(s));
    s = AUGraphClose(graph_);
    if (s != noErr) vl::log::printf(Level::Error, "could not close AUGraph (%ld)", long(s));
    s = DisposeAUGraph(graph_);
    if (s != noErr) vl::log::printf(Level::Error, "could not dispose of AUGraph (%ld)", long(s));
    if (inputFile_) {
      s = BRVAudioFileDispose(inputFile_);
      if (s != noErr) vl::log::printf(Level::Error, "could not close audio file (%ld)", long(s));
      inputFile_ = nullptr;
    }
    graph_ = nullptr;
  }
  // Their units are gone: nothing hands them a block any more.
  notifyThreads_.clear();
  firstUnitNode_ = 0;
  lastUnitNode_ = 0;
  lastUnitName_.clear();
  // Wipes the last error too, so whoever needs it must read it before this call.
  lastError_ = noErr;
  nodes_.clear();
}

OSStatus VLFileEnhancer::openGraph(const char* operation, const std::string& inputPath, bool locked) {
  {
    // Deferred, so the lock is taken only when asked for, and the block ends before the logging so
    // that other tasks wait for the opening alone.
    std::unique_lock<std::mutex> lock(graphOpenLock(), std::defer_lock);
    if (locked) lock.lock();
    lastError_ = AUGraphOpen(graph_);
  }
  if (lastError_ != noErr)
    vl::log::printf(Level::Error, "%s could not open AUGraph %p (%ld) %s", operation, static_cast<void*>(graph_),
                    long(lastError_), inputPath.c_str());
  return lastError_;
}

// Drives a pass by pulling blocks from the last unit, which pulls the chain back to readCallback.
// Returns false only when there is no unit or a render fails; a cancelled pass returns true, so
// callers must ask isCancelled() themselves.
bool VLFileEnhancer::renderLoop(Pass pass, bool untilSilence) {
  AudioUnit last = nodeUnit(lastUnitNode_);
  if (!last) {
    vl::log::printf(Level::Error, "could not render output data (%ld)", long(lastError_));
    return false;
  }
  UInt32 channels = 1;
  // Stays 0 if the format cannot be read, which switches off the position reports and with them
  // the division by the rate.
  double sampleRate = 0;
  {
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    if (AudioUnitGetProperty(last, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size) == noErr) {
      if (f.mChannelsPerFrame > 0) channels = f.mChannelsPerFrame;
      sampleRate = f.mSampleRate;
    }
  }
  // The batch's time estimate follows the audio the three passes have rendered.
  VLFile* positioned = pass != Pass::LatencyCheck && sampleRate > 0 ? renderingFile_.get() : nullptr;
  if (positioned) positioned->setRenderPosition(int(pass), 0);
  AudioTimeStamp timeStamp{};
  timeStamp.mSampleTime = 0;
  timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
  AudioBufferList list;
  std::int64_t blocks = 0;
  // The previous pass left this true; without the reset the loop could stop after its first block.
  done = false;
  // A front rendered ahead runs for this loop only: the units are the caller's again after it.
  struct AheadEnd {
    std::unique_ptr<RenderAhead>& ahead;
    // Stops the front's thread on the error return as well as at the normal end.
    ~AheadEnd() {
      if (ahead) ahead->stop();
    }
  } aheadEnd{ahead_};
  if (ahead_) ahead_->start();
  for (;;) {
    // The flags and the buffer list are set again for each block, since the render writes to both.
    // A null data pointer asks the unit to supply its own buffer.
    AudioUnitRenderActionFlags flags = 0;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = channels * 2048;
    list.mBuffers[0].mData = nullptr;
    lastError_ = AudioUnitRender(last, &flags, &timeStamp, 0, kRenderFrames, &list);
    if (lastError_ != noErr) {
      vl::log::printf(Level::Error, "could not render output data (%ld)", long(lastError_));
      return false;
    }
    // Units expect sample time to run on without gaps, so it grows by exactly the frames just
    // asked for.
    timeStamp.mSampleTime += kRenderFrames;
    ++blocks;
    if (positioned) positioned->setRenderPosition(int(pass), double(blocks) * kRenderFrames / sampleRate);
    if (ahead_) {
      ahead_->finished(blocks);
      // The front's thread does not set `done` itself. It may be blocks ahead, and the loop must
      // end with the block that carried the end mark, not sooner.
      if (ahead_->tookEnd()) done = true;
    }
    if (observerSet.load(std::memory_order_acquire)) {
      // The observer is copied and called with the lock released, so it may itself replace or
      // clear the observer without a deadlock.
      RenderObserver observer;
      {
        std::lock_guard lock(observerMutex());
        observer = renderObserver();
      }
      if (observer) observer(*this, pass, blocks);
    }
    if (isCancelled()) break;
    // With untilSilence the loop goes on after the input's end until the last unit reports silence
    // as well, so that sound still held in the units comes out. Otherwise `done` alone ends it.
    if (untilSilence ? (done && (flags & kAudioUnitRenderAction_OutputIsSilence)) : done) break;
  }
  return true;
}

// ---- Callbacks --------------------------------------------------------------------------------------

OSStatus readCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                      UInt32 inNumberFrames, AudioBufferList* ioData) {
  auto* e = static_cast<VLFileEnhancer*>(inRefCon);
  // Remembered because the read can change the byte counts. Putting it back afterwards passes on a
  // full block, with the zeros written here filling whatever a short read left.
  const UInt32 size = ioData->mBuffers[0].mDataByteSize;
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
    if (ioData->mBuffers[b].mData) std::memset(ioData->mBuffers[b].mData, 0, size);
  // Goes in as the frames wanted and comes back as the frames read; 0 without an error means the
  // input has ended.
  UInt32 frames = inNumberFrames;
  const OSStatus status = e->inputFile_ ? BRVAudioFileRead(e->inputFile_, &frames, ioData) : OSStatus(kAudio_ParamError);
  if (status != noErr) {
    // A read that fails once the file has been read before, or part of it now, means that the
    // file changed under the processing; the first line says so.
    if (e->inputReadBefore_ || e->currentInputSampleCount > 0)
      vl::log::printf(Level::Error, "could not process '%s': the input changed or ended while it was read (read error %ld)",
                      e->inputShownPath_.c_str(), long(status));
    vl::log::printf(Level::Error, "%s BRVAudioFileRead failed (%ld)",
                    "OSStatus readCallback(void *, AudioUnitRenderActionFlags *, const AudioTimeStamp *, UInt32, "
                    "UInt32, AudioBufferList *)",
                    long(status));
    return status;
  }
  for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) ioData->mBuffers[b].mDataByteSize = size;
  // Input counts real frames, output counts whole blocks. For 1000 frames in blocks of 512 the
  // reads give 512 and 488, so the counts stand at 1000 and 1024 when the first empty read comes.
  e->currentInputSampleCount += frames;
  if (frames > 0) {
    e->currentOutputSampleCount += inNumberFrames;
    return noErr;
  }
  // Rendered ahead, the end test waits until the rest of the graph has finished every earlier
  // block, so that it sees the recorder as a render in one thread would.
  RenderAhead* ahead = e->ahead_ && e->ahead_->isAheadThread() ? e->ahead_.get() : nullptr;
  if (ahead && !ahead->waitForTaker()) return noErr;  // stopping: this block is not taken
  bool end;
  // With a recorder the end depends on what has come out of the graph, not on what went in. A
  // target below 1 means none is set, and the input length plus padding takes its place.
  if (VLRecorder* r = e->activeRecorder_) {
    if (r->targetSampleCount() < 1)
      end = r->currentSampleCount() >= e->currentInputSampleCount + e->paddingSampleCount;
    else
      end = r->currentSampleCount() >= r->targetSampleCount();
  } else {
    // Continuing the 1000-frame example: with no padding 1024 is enough and the first empty read
    // ends the pass. With 300 frames of padding 1300 are needed, so one more silent block brings
    // the count to 1536 and the next call ends it.
    end = e->currentOutputSampleCount >= e->currentInputSampleCount + e->paddingSampleCount;
  }
  // Silent blocks count too; without this the padding would never be used up when there is no
  // recorder.
  e->currentOutputSampleCount += inNumberFrames;
  // The silence flag tells the units downstream that this block is empty, and it is what
  // renderLoop waits for in its untilSilence mode.
  if (end) {
    *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    if (ahead)
      ahead->markEnd();  // the render loop sets `done` as it takes this block
    else
      e->done = true;
  }
  return noErr;
}

OSStatus volumeRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                            UInt32, AudioBufferList* ioData) {
  // Before the render the buffers hold no result yet, so only the call after it is measured.
  if (!(*ioActionFlags & kAudioUnitRenderAction_PostRender) || !ioData || ioData->mNumberBuffers == 0) return noErr;
  auto* meter = static_cast<VolumeMeter*>(inRefCon);
  if (ioData->mNumberBuffers == 1) {
    const AudioBuffer& b = ioData->mBuffers[0];
    const UInt32 c = b.mNumberChannels;
    if (c == 0 || !b.mData) return noErr;
    const auto* s = static_cast<const float*>(b.mData);
    // Bytes to frames for interleaved floats: 4096 bytes in 2 channels are 512 frames.
    const UInt32 frames = b.mDataByteSize / 4 / c;
    if (c == 1) {
      // Mono goes in as both left and right. The last argument is the step between samples of one
      // channel, which is why interleaved sound below passes its channel count.
      meter->process(s, s, frames, 1);
    } else {
      meter->process(s, s + 1, frames, c);
    }
  } else {
    const auto* l = static_cast<const float*>(ioData->mBuffers[0].mData);
    const auto* r = static_cast<const float*>(ioData->mBuffers[1].mData);
    if (!l || !r) return noErr;
    // Here each buffer holds a single channel, so the size is not divided by a channel count. Left
    // and right come from the first two buffers.
    const UInt32 frames = ioData->mBuffers[0].mDataByteSize / 4;
    meter->process(l, r, frames, 1);
  }
  return noErr;
}

OSStatus recordRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp*, UInt32,
                            UInt32 inNumberFrames, AudioBufferList* ioData) {
  // Blocks flagged as silence are not recorded, so the empty blocks after the end add nothing to
  // the file. The recorder comes as a bare pointer and has to outlive the notification.
  if ((*ioActionFlags & kAudioUnitRenderAction_PostRender) && !(*ioActionFlags & kAudioUnitRenderAction_OutputIsSilence))
    static_cast<VLRecorder*>(inRefCon)->recordData(ioData, inNumberFrames);
  return noErr;
}

}  // namespace vl::pipeline
