// A stand-in for the engine bundle in the enhancer's tests: Braidline (179 parameters) and the
// Limiter (5 parameters) as VST2 plug-ins that pass the audio through (after an optional delay)
// and journal every parameter write and the state they are given. Like the real Braidline, the
// stand-in's bands sum with the phase of its crossovers: a second-order all-pass (Q 1/√2) at each
// split in use (parameters 0.. as 60 × 200^v Hz). How many splits are in use comes from the
// preset: none for "Gain", two for the warmth presets, three for "Dynamics".
#include "TestEngineJournal.h"

#include <vlplatform/Export.h>
#include <vlvst2/VST2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <stdexcept>
#include <vector>

using namespace enhancer_test;

namespace {

// Exported entry points build a plug-in whose C callbacks find their object again through the
// effect's object pointer. Parameter, rate and state calls only record values and mark the filters
// stale; the next processed block rebuilds them, then sends each channel through its all-pass
// chain and a ring-buffer delay. All instances share one journal, locked for each access here, and
// latency is read from it at creation, so a test must set it before the plug-in is made.
EngineJournal& journal() {
  static EngineJournal j;
  return j;
}

// The feedforward coefficients are the feedback ones in reverse order (b0 = a2, b1 = a1, b2 = 1),
// which keeps the gain at one and turns only the phase. At a quarter of the sample rate, b0 and a2
// are about 0.172 and b1 and a1 about 0.
struct Allpass {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  void design(double f, double rate) {
    const double w0 = 2 * std::numbers::pi * f / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    b0 = (1 - alpha) / a0, b1 = -2 * cs / a0, b2 = 1.0, a1 = -2 * cs / a0, a2 = (1 - alpha) / a0;
    z1 = z2 = 0;
  }
  double run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

struct Plug {
  AEffect effect{};
  Plugin kind;
  int id = 0;
  std::vector<float> params;
  std::vector<std::uint8_t> chunk;
  std::array<std::vector<float>, 2> delay;
  std::size_t position = 0;
  double rate = 44100;
  int splits = 0;
  bool dirty = true;
  std::array<std::vector<Allpass>, 2> phase;

  // Fresh sections start with empty memory, so a rebuild in mid-stream also drops the filters'
  // past. A parameter of 0 gives 60 Hz, 0.5 about 849 Hz and 1 gives 12000 Hz.
  void redesign() {
    dirty = false;
    for (auto& chain : phase) {
      chain.assign(std::size_t(splits), Allpass{});
      for (int k = 0; k < splits; ++k)
        chain[std::size_t(k)].design(60.0 * std::pow(200.0, double(params[std::size_t(k)])), rate);
    }
  }

  Plug(Plugin k) : kind(k) {
    effect.magic = kEffectMagic;
    effect.dispatcher = &Plug::dispatch;
    effect.setParameter = [](AEffect* e, VstInt32 i, float v) {
      Plug* p = self(e);
      // An index out of range is dropped before the journal, so only writes that took effect are
      // listed.
      if (i < 0 || std::size_t(i) >= p->params.size()) return;
      p->params[std::size_t(i)] = v;
      if (i < 4) p->dirty = true;
      std::lock_guard lock(journal().mutex);
      journal().writes.push_back({p->kind, p->id, i, v});
    };
    effect.getParameter = [](AEffect* e, VstInt32 i) {
      Plug* p = self(e);
      return (i < 0 || std::size_t(i) >= p->params.size()) ? 0.0f : p->params[std::size_t(i)];
    };
    effect.processReplacing = &Plug::process;
    effect.numPrograms = 1;
    effect.numInputs = effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    effect.object = this;
    params.assign(k == Plugin::Braidline ? kBraidlineParameters : kLimiterParameters, 0.5f);
    effect.numParams = VstInt32(params.size());
    std::lock_guard lock(journal().mutex);
    // Clearing the journal leaves this counter alone, so ids keep rising and are not reused
    // between tests.
    id = ++journal().created;
    journal().instances.emplace_back(id, kind);
    const int latency = k == Plugin::Braidline ? journal().braidlineLatency : journal().limiterLatency;
    for (auto& line : delay) line.assign(std::size_t(latency), 0.0f);
    effect.initialDelay = latency;
    effect.uniqueID = id;
  }

  static Plug* self(AEffect* e) { return static_cast<Plug*>(e->object); }

  static void process(AEffect* e, float** in, float** out, VstInt32 frames) {
    Plug* p = self(e);
    {
      std::lock_guard lock(journal().mutex);
      // Thrown before any sample is touched; leaving the scope releases the mutex, so the journal
      // stays usable.
      if (p->kind == Plugin::Limiter && journal().limiterThrows) throw std::runtime_error("limiter refused");
    }
    if (p->dirty) p->redesign();
    // Both channels start from the same position, which moves on once after the loop; advancing it
    // per channel would put them out of step.
    const std::size_t start = p->position;
    for (int c = 0; c < 2; ++c) {
      if (!in[c] || !out[c]) continue;
      auto& line = p->delay[std::size_t(c)];
      auto& chain = p->phase[std::size_t(c)];
      std::size_t pos = start;
      for (VstInt32 i = 0; i < frames; ++i) {
        double x = in[c][i];
        for (auto& section : chain) x = section.run(x);
        float y = float(x);
        if (!line.empty()) {
          // The swap stores the new sample and takes out the one written a full line length
          // earlier. With a latency of 3 and a first block of 5, the output is three zeros, then
          // samples 0 and 1, and the position ends at 2.
          std::swap(y, line[pos]);
          pos = (pos + 1) % line.size();
        }
        out[c][i] = y;
      }
    }
    if (!p->delay[0].empty()) p->position = (start + std::size_t(frames)) % p->delay[0].size();
  }

  static VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr value, void* ptr, float opt) {
    Plug* p = self(e);
    switch (opcode) {
      // The effect is a member of the deleted object, so the host's pointer is dead after this
      // call.
      case effClose: delete p; return 0;
      case effSetSampleRate:
        p->rate = opt > 0 ? opt : 44100;
        p->dirty = true;
        return 0;
      case effMainsChanged:
        if (value) {
          // Switching on empties the delay and, through the stale mark, the filters, so a new run
          // hears nothing of the last; switching off changes nothing.
          for (auto& line : p->delay) std::fill(line.begin(), line.end(), 0.0f);
          p->position = 0;
          p->dirty = true;
        }
        return 0;
      case effGetParamName: std::strcpy(static_cast<char*>(ptr), "Parameter"); return 0;
      case effSetChunk: {
        const auto* bytes = static_cast<const std::uint8_t*>(ptr);
        p->chunk.assign(bytes, bytes + value);
        const std::string state(p->chunk.begin(), p->chunk.end());
        // Dynamics must match in full, Warmth only by its beginning; other states leave the filter
        // chain empty.
        p->splits = state == "preset Dynamics" ? 3 : state.rfind("preset Warmth", 0) == 0 ? 2 : 0;
        p->dirty = true;
        std::lock_guard lock(journal().mutex);
        journal().chunks.emplace_back(p->id, std::string(p->chunk.begin(), p->chunk.end()));
        return 1;
      }
      case effGetChunk:
        *static_cast<void**>(ptr) = p->chunk.data();
        // The host gets a pointer into the plug-in's own buffer, valid until the next state is set
        // or the plug-in closes.
        return VstIntPtr(p->chunk.size());
      default: return 0;
    }
  }
};

AEffect* create(audioMasterCallback host, Plugin kind) {
  // A host that answers version 0 gets no plug-in, and nothing is journalled.
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  return &(new Plug(kind))->effect;
}

}  // namespace

// Looked up by the name in kJournalFunction, so the two must change together; the journal stays
// owned by the library.
VL_EXTERN_C EngineJournal* VelmoraTestEngineJournal() { return &journal(); }
VL_EXTERN_C AEffect* VSTPluginMain(audioMasterCallback) { return nullptr; }
VL_EXTERN_C AEffect* VSTPluginMain_qbrd(audioMasterCallback host) { return create(host, Plugin::Braidline); }
VL_EXTERN_C AEffect* VSTPluginMain_qnlt(audioMasterCallback host) { return create(host, Plugin::Limiter); }
