#include <vlpipeline/FileEnhancer.h>

namespace vl::pipeline {

void VLFileEnhancer::setResourcesFolder(std::filesystem::path) {}
std::filesystem::path VLFileEnhancer::resourcesFolder() { return {}; }
std::string VLFileEnhancer::engineLocation(const char*) { return {}; }
std::string VLFileEnhancer::presetPath(const char*) { return {}; }
void VLFileEnhancer::initialize() {}
void VLFileEnhancer::setRenderObserver(RenderObserver) {}

VLFileEnhancer::VLFileEnhancer() : volumeAnalyzer_(VolumeMeterCreate()) {}
VLFileEnhancer::~VLFileEnhancer() = default;

std::shared_ptr<VLTemplate> VLFileEnhancer::vlTemplate() const {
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
}

bool VLFileEnhancer::enhanceFile(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::checkIfAlreadyProcessed(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::openInputFile(const std::string&, AudioStreamBasicDescription*) { return false; }
bool VLFileEnhancer::analyzeVolumeAndPitch(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::healFileandAnalyzeVolume(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::postProcessAndEncode(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::finalLatencyCheck(const std::shared_ptr<VLFile>&) { return false; }
bool VLFileEnhancer::shouldFixClippedPeaksForFile(const std::shared_ptr<VLFile>&) const { return false; }
bool VLFileEnhancer::shouldFixPitchForFile(const std::shared_ptr<VLFile>&) const { return false; }
bool VLFileEnhancer::shouldApplyMultibandExpansion() const { return false; }
bool VLFileEnhancer::shouldApplyMultibandCompression() const { return false; }
OSStatus VLFileEnhancer::newGraph() { return kAudio_ParamError; }
AUNode VLFileEnhancer::addUnitToGraph(const AudioComponentDescription&, const std::string&) { return 0; }
OSStatus VLFileEnhancer::initGraph() { return kAudio_ParamError; }
SInt32 VLFileEnhancer::getGraphLatency() { return 0; }
bool VLFileEnhancer::updateGraphFormat(double) { return false; }
void VLFileEnhancer::destroyGraph() {}
AudioStreamBasicDescription VLFileEnhancer::floatFormat(double, UInt32) { return {}; }
bool VLFileEnhancer::renderLoop(Pass, bool) { return false; }
AudioUnit VLFileEnhancer::nodeUnit(AUNode) { return nullptr; }

OSStatus readCallback(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
  return kAudio_ParamError;
}
OSStatus volumeRenderNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                            AudioBufferList*) {
  return noErr;
}
OSStatus recordRenderNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                            AudioBufferList*) {
  return noErr;
}
OSStatus tuningRenderNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                            AudioBufferList*) {
  return noErr;
}
bool setUnitParameters(AudioUnit, const UnitParameterValue*, std::size_t) { return false; }
void setQuarrionParameter(AudioUnit, AudioUnitParameterID, double) {}
double clampUnit(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double decibelsToParameter(double) { return 0; }
double ratioToParameter(double) { return 0; }
double crossoverToParameter(double) { return 0; }
void setupDynamicsUnit(AudioUnit, const VLMultibandSettings&, bool, double) {}
void setupGainUnit(AudioUnit, double) {}

}  // namespace vl::pipeline
