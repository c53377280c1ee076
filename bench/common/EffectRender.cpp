/*
 * Runs stereo audio through one effect and gives back the result, its latency and the time spent
 * processing. A file is read into two float vectors of equal length, render pads them with
 * silence, one of two back ends (a harness in this process or a VST2 entry in a bundle) overwrites
 * them, and render trims them for the WAV writer. Both back ends set the parameters first, then
 * ask for the latency, then process. Small local guard structs close the file and the plug-in when
 * an exception cuts a step short.
 */
#include "EffectRender.h"

#include "EffectHarness.h"

#include <BRVAudio/BRVAudioFile.h>
#include <vlplatform/Bundle.h>
#include <vlvst2/VST2.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace corvessa::tools {

namespace {

// Packs the characters with the first in the top byte, so "qnlt" becomes 0x716E6C74. The cast to
// an unsigned byte keeps a character above 127 from sign-extending over the bytes already packed.
std::int32_t codeOf(const std::string& code) {
  if (code.size() != 4) throw std::runtime_error("an effect code has four characters: " + code);
  std::int32_t id = 0;
  for (char c : code) id = (id << 8) | static_cast<std::uint8_t>(c);
  return id;
}

// Latency removed: the output starts with the input's first sample and has its length.
void alignOutput(AudioData& out, std::size_t frames, std::int32_t latency) {
  // Needs at least latency + frames samples per channel, which the padding in render provides.
  // With a latency of 64 and 1000 frames, samples 64 to 1063 survive.
  for (auto* channel : {&out.left, &out.right}) {
    channel->erase(channel->begin(), channel->begin() + latency);
    channel->resize(frames);
  }
}

// Answers the version query with 2400, for VST 2.4, and every other opcode with 0, so a plug-in
// gets no further host services such as time information.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

RenderResult renderInProcess(AudioData& audio, const RenderOptions& o, std::size_t frames) {
  effects::testing::EffectHarness h(codeOf(o.code), static_cast<float>(audio.sampleRate), 1, o.hostKind);
  for (const auto& [index, value] : o.hostParameters) {
    if (index < 0 || index >= h.model().automatableParameterCount())
      throw std::runtime_error("no host parameter " + std::to_string(index));
    h.setHostParameter(index, value);
  }
  for (const auto& [name, value] : o.namedParameters) {
    if (!h.parameterNamed(name)) throw std::runtime_error("no parameter of that name");
    h.setParameter(name, value);
  }
  RenderResult r;
  r.latency = h.latency();
  const auto start = std::chrono::steady_clock::now();
  h.processAll(audio.left, audio.right, o.blockSize);
  r.processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)frames;
  return r;
}

RenderResult renderThroughVst2(AudioData& audio, const RenderOptions& o) {
#ifdef CORVESSA_DEFAULT_BUNDLE
  const std::string path = o.bundlePath.empty() ? CORVESSA_DEFAULT_BUNDLE : o.bundlePath;
#else
  const std::string path = o.bundlePath;
#endif
  if (!o.namedParameters.empty()) throw std::runtime_error("through VST2, set parameters by host index");
  std::string error;
  auto bundle = vl::bundle::Bundle::open(path, &error);
  if (!bundle) throw std::runtime_error("cannot open the engine bundle: " + error);
  auto entry = bundle->function<AEffect*(audioMasterCallback)>("VSTPluginMain_" + o.code, &error);
  if (entry == nullptr) throw std::runtime_error("the bundle has no entry for " + o.code);
  AEffect* e = entry(&hostCallback);
  if (e == nullptr) throw std::runtime_error("the plug-in could not be opened");
  // Declared after the bundle and so destroyed before it: effClose runs while the bundle is still
  // held, also when a later step throws.
  struct Closer {
    AEffect* e;
    ~Closer() { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }
  } closer{e};
  e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(audio.sampleRate));
  e->dispatcher(e, effSetBlockSize, 0, o.blockSize, nullptr, 0.0f);
  for (const auto& [index, value] : o.hostParameters) {
    if (index < 0 || index >= e->numParams) throw std::runtime_error("no host parameter " + std::to_string(index));
    e->setParameter(e, index, value);
  }
  // Switches processing on, which comes after the sample rate, block size and parameters are in
  // place and before the latency is read.
  e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
  RenderResult r;
  r.latency = e->initialDelay;
  std::vector<float> outLeft(static_cast<std::size_t>(o.blockSize)), outRight(static_cast<std::size_t>(o.blockSize));
  std::vector<float> auxIn(static_cast<std::size_t>(o.blockSize), 0.0f);
  // Every input starts on the shared silent block, and the loop below points the first two at the
  // audio. Outputs past the second get buffers of their own, which are never read, so that they
  // cannot overwrite the main pair.
  std::vector<float*> ins(static_cast<std::size_t>(std::max(2, e->numInputs)), auxIn.data());
  std::vector<float*> outs(static_cast<std::size_t>(std::max(2, e->numOutputs)), outLeft.data());
  std::vector<std::vector<float>> extraOut(outs.size());
  for (std::size_t c = 2; c < outs.size(); ++c) {
    extraOut[c].resize(static_cast<std::size_t>(o.blockSize));
    outs[c] = extraOut[c].data();
  }
  outs[1] = outRight.data();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < audio.left.size(); at += static_cast<std::size_t>(o.blockSize)) {
    const auto n = static_cast<VstInt32>(std::min<std::size_t>(static_cast<std::size_t>(o.blockSize), audio.left.size() - at));
    ins[0] = audio.left.data() + at;
    ins[1] = audio.right.data() + at;
    // The plug-in writes to separate buffers, and only then are the n frames copied over the
    // input. The last block may be short: 1000 frames at a block size of 512 run as 512 and 488.
    e->processReplacing(e, ins.data(), outs.data(), n);
    std::memcpy(audio.left.data() + at, outLeft.data(), static_cast<std::size_t>(n) * sizeof(float));
    std::memcpy(audio.right.data() + at, outRight.data(), static_cast<std::size_t>(n) * sizeof(float));
  }
  r.processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

}  // namespace

AudioData readAudioFile(const std::string& path) {
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, path.c_str()) != 0 || file == nullptr)
    throw std::runtime_error("cannot open the audio file " + path);
  struct Disposer {
    BRVAudioFile* f;
    ~Disposer() { BRVAudioFileDispose(f); }
  } disposer{file};
  AudioStreamBasicDescription format;
  if (BRVAudioFileGetFileStreamFormat(file, &format) != 0) throw std::runtime_error("cannot read the file's format");
  if (!(format.mSampleRate > 0.0)) throw std::runtime_error("the file has no sample rate");
  // Keeps the file's own rate and asks for two float channels; the loop below relies on them
  // arriving interleaved in a single buffer.
  AudioStreamBasicDescription client = makeFloatFormat(format.mSampleRate, 2, true);
  if (BRVAudioFileSetReadStreamFormat(file, &client) != 0) throw std::runtime_error("cannot read the file as float");
  AudioData audio;
  audio.sampleRate = format.mSampleRate;
  std::vector<float> buffer(2 * 4096);
  for (;;) {
    // Goes in as the room in the buffer and comes back as the frames read, so it and the list are
    // set afresh on each pass; 0 marks the end.
    UInt32 frames = 4096;
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, static_cast<UInt32>(buffer.size() * sizeof(float)), buffer.data()};
    if (BRVAudioFileRead(file, &frames, &list) != 0) throw std::runtime_error("cannot read " + path);
    if (frames == 0) break;
    for (UInt32 i = 0; i < frames; ++i) {
      audio.left.push_back(buffer[2 * i]);
      audio.right.push_back(buffer[2 * i + 1]);
    }
  }
  return audio;
}

void writeFloatWav(const std::string& path, const AudioData& audio) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  const std::uint64_t frames = audio.left.size();
  const std::uint64_t bytes = frames * 8;
  // Each frame takes 8 bytes, two channels of 4. The margin of 64 keeps 36 + bytes within the
  // 32-bit size field.
  if (bytes > std::numeric_limits<std::uint32_t>::max() - 64) throw std::runtime_error("too long for a WAV file");
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto rate = static_cast<std::uint32_t>(audio.sampleRate + 0.5);
  out.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 4 for WAVE, 24 for the format chunk
  // and 8 for the data header make 36.
  u32(static_cast<std::uint32_t>(36 + bytes));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(rate);
  u32(rate * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(static_cast<std::uint32_t>(bytes));
  for (std::uint64_t i = 0; i < frames; ++i) {
    out.write(reinterpret_cast<const char*>(&audio.left[i]), 4);
    out.write(reinterpret_cast<const char*>(&audio.right[i]), 4);
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

RenderResult render(AudioData& audio, const RenderOptions& o) {
  if (o.blockSize < 1 || o.blockSize > 65536) throw std::runtime_error("the block size lies in 1..65536");
  if (o.hostKind != 0 && o.hostKind != 3) throw std::runtime_error("the host kind is 0 or 3");
  const std::size_t frames = audio.left.size();
  // Room for the delayed tail: the longest latency an effect can report is far below this pad
  // once known; pad after asking.
  RenderResult r;
  const std::size_t pad = 1u << 14;
  audio.left.resize(frames + pad, 0.0f);
  audio.right.resize(frames + pad, 0.0f);
  // The padding is rendered too, so processSeconds covers frames + 16384 samples per channel.
  r = o.viaVst2 ? renderThroughVst2(audio, o) : renderInProcess(audio, o, frames);
  if (r.latency < 0 || static_cast<std::size_t>(r.latency) > pad) throw std::runtime_error("latency out of range");
  // Keeping the latency leaves the delay at the start and adds the same length of tail: 1000
  // frames with a latency of 64 come out as 1064.
  if (o.keepLatency) {
    audio.left.resize(frames + static_cast<std::size_t>(r.latency));
    audio.right.resize(frames + static_cast<std::size_t>(r.latency));
  } else {
    alignOutput(audio, frames, r.latency);
  }
  return r;
}

}  // namespace corvessa::tools
