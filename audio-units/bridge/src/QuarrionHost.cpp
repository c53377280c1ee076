/*
 * Loads a plug-in through the main thread and, for entry names containing "qbrd", runs one
 * compensator per channel over the audio that the base host has processed. The constructor parses
 * the core string and blocks until loading ends or is cancelled; a failed load leaves a host
 * without a usable plug-in. Changes to bands, splits, preset or rate mark or clear the
 * compensators, and the next Process, GetLatency or CompensatedFrequencies call rebuilds them.
 * Process and Restart hold lock_ while the base methods lock it again, so it has to be recursive.
 */
#include "QuarrionHost.h"

#include "MainThreadCalls.h"

#include <vlplatform/Log.h>

#include <cmath>
#include <cstdio>
#include <exception>

namespace quarrion {

namespace {
constexpr double kLn200 = 5.298317366548036;
}

// The last colon splits the string unless a slash or backslash follows it: "/p/A.vst:qbrdMain"
// gives that path and "qbrdMain", while "C:\A.vst" stays whole and gets "VSTPluginMain". A
// trailing colon stays in the path.
QuarrionHost::CorePath QuarrionHost::ParseCore(const std::string& core) {
  CorePath result{core, "VSTPluginMain"};
  const auto colon = core.rfind(':');
  if (colon != std::string::npos && colon + 1 < core.size() && core[colon + 1] != '/' && core[colon + 1] != '\\') {
    result.entryName = core.substr(colon + 1);
    result.bundlePath = core.substr(0, colon);
  }
  return result;
}

// The value is not clamped: 0 gives 60 Hz, 0.5 about 849 Hz and 1 gives 12000 Hz.
double QuarrionHost::SplitFrequency(double value) { return 60.0 * std::exp(value * kLn200); }

QuarrionHost::QuarrionHost(const std::string& core, double sampleRate) {
  const CorePath path = ParseCore(core);
  if (path.bundlePath.empty()) return;
  // The lambda may borrow the locals because RunOnMainThread returns once it has finished or been
  // cancelled.
  RunOnMainThread([&] { LoadOnMainThread(path.bundlePath, path.entryName, sampleRate); });
}

QuarrionHost::~QuarrionHost() {
  // lock_ is released at the end of this body, before ~VSTHost takes the registry mutex, which
  // keeps the order of registry first, host second.
  std::lock_guard lock(lock_);
  compensators_.clear();
}

void QuarrionHost::LoadOnMainThread(const std::string& bundlePath, const std::string& entryName, double sampleRate) {
  isBraidline_ = false;
  extrasReady_ = false;
  if (ShutdownBegun()) return;

  std::string error;
  auto module = VstModule::Create(bundlePath, error, entryName);
  if (!module) {
    vl::log::printf(vl::log::Level::Error, "Bridgeling: %s", error.c_str());
    return;
  }

  // Unload also sets closed_ when no plug-in was adopted yet, so the host stays unusable after a
  // failed load.
  auto unloadQuietly = [this] {
    try {
      Unload();
    } catch (...) {
    }
  };
  try {
    AEffect* effect = module->CallEntry(&VSTHost::HostCallback);
    if (!effect) {
      if (!error.empty()) vl::log::printf(vl::log::Level::Error, "Bridgeling: %s", error.c_str());
      unloadQuietly();
      return;
    }
    if (effect->magic != kEffectMagic) {
      std::printf("Plugin's magic number is bad\n");
      std::fflush(stdout);
      unloadQuietly();
      return;
    }
    // Wrapped before it is opened, so that a plug-in whose open throws is still closed (and
    // freed) through the garbage list.
    AdoptEffect(std::move(module), effect);
    Dispatch(effOpen);
    RegisterEffectHost(effect, this);
    // A shutdown from another thread that emptied the registry just before this host joined it
    // would otherwise miss its plug-in.
    if (ShutdownBegun()) {
      unloadQuietly();
      return;
    }
    if (!SetUpLoadedEffect(float(sampleRate))) return;

    isBraidline_ = entryName.find("qbrd") != std::string::npos;
    extrasReady_ = true;
    compensators_.clear();
    if (isBraidline_) ReadCrossoverValues();
  } catch (const std::exception& e) {
    vl::log::printf(vl::log::Level::Error, "Bridgeling: plug-in threw while loading: %s", e.what());
    unloadQuietly();
  } catch (...) {
    vl::log::error("Bridgeling: plug-in threw while loading");
    unloadQuietly();
  }
}

void QuarrionHost::ReadCrossoverValues() {
  for (int k = 0; k < kSplitCount; ++k) crossoverValue_[std::size_t(k)] = GetParameter(k);
}

void QuarrionHost::SetBandEnabled(int band, bool on) {
  std::lock_guard lock(lock_);
  if (band < 0 || band >= kBandCount || bandEnabled_[std::size_t(band)] == on) return;
  bandEnabled_[std::size_t(band)] = on;
  compensationDirty_ = true;
}

void QuarrionHost::SetParameter(std::int32_t index, float value) {
  std::lock_guard lock(lock_);
  VSTHost::SetParameter(index, value);
  if (isBraidline_ && index >= 0 && index < kSplitCount) {
    crossoverValue_[std::size_t(index)] = value;
    compensationDirty_ = true;
  }
}

void QuarrionHost::LoadPresetFile(const std::string& path) {
  // No lock while the main thread sets the state: this thread is the host's only user.
  VSTHost::LoadPresetFile(path);
  std::lock_guard lock(lock_);
  if (isBraidline_) {
    // The new state may have moved the splits without passing through SetParameter, so the cached
    // values are read back.
    ReadCrossoverValues();
    compensators_.clear();
    compensationDirty_ = true;
  }
}

bool QuarrionHost::Restart() {
  std::lock_guard lock(lock_);
  const bool restarted = VSTHost::Restart();
  if (restarted) {
    compensators_.clear();
    compensationDirty_ = true;
  }
  return restarted;
}

bool QuarrionHost::Process(float** channels, std::int32_t channelCount, std::int32_t frameCount) {
  std::lock_guard lock(lock_);
  if (!VSTHost::Process(channels, channelCount, frameCount)) return false;
  if (extrasReady_ && isBraidline_ && channels && frameCount > 0 && channelCount > 0) {
    EnsureCrossoverCompensation(channelCount);
    // All compensators get the same frequencies, so the first one tells whether there is anything
    // to do.
    if (!compensators_.empty() && !compensators_.front().sections().empty())
      for (std::int32_t c = 0; c < channelCount; ++c) compensators_[std::size_t(c)].Process(channels[c], frameCount);
  }
  return true;
}

std::int32_t QuarrionHost::GetLatency() {
  std::lock_guard lock(lock_);
  std::int32_t latency = VSTHost::GetLatency();
  if (extrasReady_ && isBraidline_) {
    // Before the first Process the size is 0, which Ensure raises to 1, so the compensator's delay
    // is already counted.
    EnsureCrossoverCompensation(std::int32_t(compensators_.size()));
    if (!compensators_.empty()) latency += compensators_.front().GetLatency();
  }
  return latency;
}

void QuarrionHost::EnsureCrossoverCompensation(std::int32_t channelCount) {
  if (!extrasReady_ || !isBraidline_) return;
  // With n at least 1, the size test rejects an empty vector before front() is reached.
  const std::int32_t n = std::max(channelCount, 1);
  if (!compensationDirty_ && std::int32_t(compensators_.size()) == n &&
      compensators_.front().rate() == double(AppliedSampleRate()))
    return;
  BuildCrossoverCompensation(n);
}

// Each pair of neighbouring enabled bands yields one split, the one just above the lower band.
// With bands 0, 2 and 3 enabled, splits 0 and 2 are used; with fewer than two bands the list stays
// empty. At a rate of 22050, a split value of 1 (12000 Hz) is above 11025 and is left out.
void QuarrionHost::BuildCrossoverCompensation(std::int32_t channelCount) {
  const std::int32_t n = std::max(channelCount, 1);
  compensators_.clear();
  compensationDirty_ = false;
  const double rate = AppliedSampleRate();

  std::vector<double> frequencies;
  int previous = -1;
  for (int band = 0; band < kBandCount; ++band) {
    if (!bandEnabled_[std::size_t(band)]) continue;
    if (previous >= 0) {
      float value = crossoverValue_[std::size_t(previous)];
      // Slot 0 starts at -1, so a value not yet cached is asked from the plug-in.
      if (value < 0) value = GetParameter(previous);
      const double f = SplitFrequency(value);
      // At or above half the rate the section would be unstable (and a crossover there does
      // nothing audible): leave that split uncompensated.
      if (f > 0 && f < rate / 2)
        frequencies.push_back(f);
      else
        vl::log::printf(vl::log::Level::Warning,
                        "Bridgeling: split %d at %.1f Hz is not below half the sample rate; not compensated",
                        previous, f);
    }
    previous = band;
  }

  compensators_.resize(std::size_t(n));
  for (auto& compensator : compensators_) compensator.Configure(rate, frequencies);
}

std::vector<double> QuarrionHost::CompensatedFrequencies() {
  std::lock_guard lock(lock_);
  EnsureCrossoverCompensation(std::int32_t(compensators_.size()));
  return compensators_.empty() ? std::vector<double>{} : compensators_.front().frequencies();
}

}  // namespace quarrion
