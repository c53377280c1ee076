// A stand-in for the engine bundle in the enhancer's tests: Braidline (179 parameters) and the
// Limiter (5 parameters) as VST2 plug-ins that pass the audio through (after an optional delay)
// and journal every parameter write and the state they are given.
#include "TestEngineJournal.h"

#include <vlplatform/Export.h>
#include <vlvst2/VST2.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace enhancer_test;

namespace {

EngineJournal& journal() {
  static EngineJournal j;
  return j;
}

struct Plug {
  AEffect effect{};
  Plugin kind;
  int id = 0;
  std::vector<float> params;
  std::vector<std::uint8_t> chunk;
  std::array<std::vector<float>, 2> delay;
  std::size_t position = 0;

  Plug(Plugin k) : kind(k) {
    effect.magic = kEffectMagic;
    effect.dispatcher = &Plug::dispatch;
    effect.setParameter = [](AEffect* e, VstInt32 i, float v) {
      Plug* p = self(e);
      if (i < 0 || std::size_t(i) >= p->params.size()) return;
      p->params[std::size_t(i)] = v;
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
      if (p->kind == Plugin::Limiter && journal().limiterThrows) throw std::runtime_error("limiter refused");
    }
    const std::size_t start = p->position;
    for (int c = 0; c < 2; ++c) {
      if (!in[c] || !out[c]) continue;
      auto& line = p->delay[std::size_t(c)];
      std::size_t pos = start;
      for (VstInt32 i = 0; i < frames; ++i) {
        float y = in[c][i];
        if (!line.empty()) {
          std::swap(y, line[pos]);
          pos = (pos + 1) % line.size();
        }
        out[c][i] = y;
      }
    }
    if (!p->delay[0].empty()) p->position = (start + std::size_t(frames)) % p->delay[0].size();
  }

  static VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32, VstIntPtr value, void* ptr, float) {
    Plug* p = self(e);
    switch (opcode) {
      case effClose: delete p; return 0;
      case effMainsChanged:
        if (value) {
          for (auto& line : p->delay) std::fill(line.begin(), line.end(), 0.0f);
          p->position = 0;
        }
        return 0;
      case effGetParamName: std::strcpy(static_cast<char*>(ptr), "Parameter"); return 0;
      case effSetChunk: {
        const auto* bytes = static_cast<const std::uint8_t*>(ptr);
        p->chunk.assign(bytes, bytes + value);
        std::lock_guard lock(journal().mutex);
        journal().chunks.emplace_back(p->id, std::string(p->chunk.begin(), p->chunk.end()));
        return 1;
      }
      case effGetChunk:
        *static_cast<void**>(ptr) = p->chunk.data();
        return VstIntPtr(p->chunk.size());
      default: return 0;
    }
  }
};

AEffect* create(audioMasterCallback host, Plugin kind) {
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  return &(new Plug(kind))->effect;
}

}  // namespace

VL_EXTERN_C EngineJournal* VelmoraTestEngineJournal() { return &journal(); }
VL_EXTERN_C AEffect* VSTPluginMain(audioMasterCallback) { return nullptr; }
VL_EXTERN_C AEffect* VSTPluginMain_qbrd(audioMasterCallback host) { return create(host, Plugin::Braidline); }
VL_EXTERN_C AEffect* VSTPluginMain_qnlt(audioMasterCallback host) { return create(host, Plugin::Limiter); }
