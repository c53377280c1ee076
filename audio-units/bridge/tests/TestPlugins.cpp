// Small VST2 plug-ins for the bridge's tests, all in one library with one entry point each:
//   VSTPluginMain, VSTPluginMain_gain  gain (parameter 0: gain 2v) with a 37-sample delay and a
//                                      state chunk that it echoes back through effGetChunk
//   VSTPluginMain_qbrd                 a band splitter: fourth-order Linkwitz-Riley crossovers at
//                                      the splits of parameters 0..3 (60 × 200^v Hz; parameter 4
//                                      picks how many are used), bands summed, 64-sample delay; a
//                                      state chunk of five floats sets the five parameters
//   VSTPluginMain_badmagic, VSTPluginMain_null, VSTPluginMain_noreplacing  broken ones
#include "TestPluginJournal.h"

#include <vlplatform/Export.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

using namespace bridgeling_test;

namespace {

// A function-local static gives each loaded copy of the library one journal, built on the first
// call. Its mutex guards the fields that the code here writes from several threads.
PluginJournal& journal() {
  static PluginJournal j;
  return j;
}

// Takes the journal's mutex itself, and that mutex is not recursive. Callers must therefore have
// released their own lock first, which is why the entries below are written in small scopes of
// their own.
bool shouldThrow(ThrowOn what) {
  std::lock_guard lock(journal().mutex);
  return journal().throwOn & what;
}

// Second-order filter in transposed direct form II. The default coefficients pass the input
// through unchanged.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double run(double x) {
    const double y = b0 * x + z1;
    // z1 needs the old z2, so it is updated before z2 is overwritten.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void reset() { z1 = z2 = 0; }
};

enum class Shape { LowPass, HighPass, AllPass };

// Audio EQ Cookbook biquads with Q = 1/√2.
void design(Biquad& q, Shape shape, double f, double rate) {
  const double w0 = 2 * std::numbers::pi * f / rate;
  // alpha is sin(w0) / (2Q); with Q = 1/√2 the divisor 2Q is √2.
  const double cs = std::cos(w0), alpha = std::sin(w0) / std::numbers::sqrt2;
  const double a0 = 1 + alpha;
  double b0, b1, b2;
  switch (shape) {
    case Shape::LowPass: b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2; break;
    case Shape::HighPass: b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2; break;
    // The numerator is the denominator in reverse order (b2 equals a0), which gives unit gain at
    // every frequency and changes phase alone.
    default: b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha; break;
  }
  // Dividing by a0 here spares run() that term. z1 and z2 are left alone, so a filter redesigned
  // between blocks carries on from its history.
  q.b0 = b0 / a0, q.b1 = b1 / a0, q.b2 = b2 / a0, q.a1 = -2 * cs / a0, q.a2 = (1 - alpha) / a0;
}

enum class Kind { Gain, Crossover, NoReplacing };

// One plug-in instance. The host holds a pointer to the embedded effect, and effect.object leads
// back to the instance. create() allocates it and effClose deletes it, so the host's pointer is
// dead after closing.
struct Plugin {
  static constexpr int kChannels = 2;
  static constexpr int kSplits = 4;

  AEffect effect{};
  int id = 0;
  Kind kind;
  double rate = 44100;
  std::array<float, kCrossoverParams> params{};
  std::vector<std::uint8_t> chunk;
  int delay = 0;
  std::array<std::vector<float>, kChannels> delayLine;
  std::size_t delayPos = 0;
  // Crossover filters per channel: LR4 low and high pass (two biquads each) at every split, and
  // the all-passes that keep the lower bands in phase with the later splits.
  struct Channel {
    std::array<std::array<Biquad, 2>, kSplits> low, high;
    // Indexed by band, then by split. Each band needs its own filter for the same split because
    // the filter history differs from band to band.
    std::array<std::array<Biquad, kSplits>, kSplits> allpass;
  };
  std::array<Channel, kChannels> xover;

  explicit Plugin(Kind k) : kind(k) {
    effect.magic = kEffectMagic;
    effect.dispatcher = &Plugin::dispatch;
    effect.setParameter = [](AEffect* e, VstInt32 i, float v) { self(e)->params[std::size_t(i)] = v, self(e)->redesign(); };
    effect.getParameter = [](AEffect* e, VstInt32 i) {
      if (shouldThrow(kThrowOnGetParameter)) throw std::runtime_error("getParameter refused");
      return self(e)->params[std::size_t(i)];
    };
    effect.processReplacing = &Plugin::process;
    effect.numPrograms = 1;
    effect.numInputs = effect.numOutputs = kChannels;
    // The NoReplacing kind processes like the gain but announces neither replacing nor chunk
    // support.
    effect.flags = kind == Kind::NoReplacing ? 0 : effFlagsCanReplacing | effFlagsProgramChunks;
    effect.object = this;
    if (kind == Kind::Crossover) {
      effect.numParams = kCrossoverParams;
      // The last value gives lround(0.75 × 4) = 3 splits in use, so there are four bands at first.
      // The splits lie near 173, 651 and 3191 Hz, and the fourth is set but idle.
      params = {0.2f, 0.45f, 0.75f, 0.9f, 0.75f};
      delay = kCrossoverLatency;
    } else {
      effect.numParams = 1;
      params[0] = 0.5f;
      delay = kGainLatency;
    }
    effect.initialDelay = delay;
    for (auto& line : delayLine) line.assign(std::size_t(delay), 0.0f);
    // Held to the end of the constructor. redesign() may run under it because it does not touch
    // the journal.
    std::lock_guard lock(journal().mutex);
    // Ids start at 1 and follow the order of creation; closedIds lists these numbers.
    id = ++journal().created;
    effect.uniqueID = id;
    redesign();
  }

  static Plugin* self(AEffect* e) { return static_cast<Plugin*>(e->object); }

  // Maps 0..1 to 0..4 splits, with halves rounded away from zero: 0.5 gives 2, and 0.375 gives 1.5
  // and so 2.
  int splitsInUse() const { return int(std::lround(params[4] * kSplits)); }

  // Must follow each change of params or rate, since the filters hold coefficients computed from
  // both. A parameter of 0 puts the split at 60 Hz and 1 puts it at 12000 Hz.
  void redesign() {
    if (kind != Kind::Crossover) return;
    for (auto& ch : xover)
      for (int k = 0; k < kSplits; ++k) {
        const double f = 60.0 * std::pow(200.0, double(params[std::size_t(k)]));
        for (auto& q : ch.low[std::size_t(k)]) design(q, Shape::LowPass, f, rate);
        for (auto& q : ch.high[std::size_t(k)]) design(q, Shape::HighPass, f, rate);
        for (int band = 0; band < kSplits; ++band) design(ch.allpass[std::size_t(band)][std::size_t(k)], Shape::AllPass, f, rate);
      }
  }

  void reset() {
    for (auto& line : delayLine) std::fill(line.begin(), line.end(), 0.0f);
    delayPos = 0;
    for (auto& ch : xover) {
      for (auto& pair : ch.low) for (auto& q : pair) q.reset();
      for (auto& pair : ch.high) for (auto& q : pair) q.reset();
      for (auto& row : ch.allpass) for (auto& q : row) q.reset();
    }
  }

  // Splits off the lowest band at each step and sends what remains to the next split. The low and
  // high halves of a split add up to an all-pass, so a band that skips the later splits must go
  // through their all-passes or the sum would not stay flat. With three splits, band 0 passes
  // those of splits 1 and 2, band 1 that of split 2. With no split in use the input comes back
  // unchanged.
  double crossover(Channel& ch, double x) {
    const int splits = splitsInUse();
    double rest = x, sum = 0;
    for (int k = 0; k < splits; ++k) {
      // Both halves filter the same input, so low is taken before the next line replaces rest.
      double low = ch.low[std::size_t(k)][1].run(ch.low[std::size_t(k)][0].run(rest));
      rest = ch.high[std::size_t(k)][1].run(ch.high[std::size_t(k)][0].run(rest));
      for (int later = k + 1; later < splits; ++later) low = ch.allpass[std::size_t(k)][std::size_t(later)].run(low);
      sum += low;
    }
    return sum + rest;
  }

  static void process(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    Plugin* p = self(e);
    {
      std::lock_guard lock(journal().mutex);
      // Recorded before the possible throw, so a refused block is counted too.
      journal().blocks.push_back(frames);
    }
    if (shouldThrow(kThrowOnProcess)) throw std::runtime_error("process refused");
    // Both channels start from the same delay position; the shared one moves on after the loop.
    // From 0, a block of 512 frames leaves a 37-sample line at 512 % 37 = 31.
    const std::size_t start = p->delayPos;
    for (int c = 0; c < kChannels; ++c) {
      if (!inputs[c] || !outputs[c]) continue;
      auto& line = p->delayLine[std::size_t(c)];
      std::size_t pos = start;
      for (VstInt32 i = 0; i < frames; ++i) {
        double x = inputs[c][i];
        // The gain is twice the parameter, so the default 0.5 leaves the level as it is.
        x = p->kind == Kind::Crossover ? p->crossover(p->xover[std::size_t(c)], x) : x * 2.0 * p->params[0];
        float y = float(x);
        if (!line.empty()) {
          // Stores the new sample and takes out the one stored a full line length earlier, which
          // makes the delay equal to the line's size.
          std::swap(y, line[pos]);
          pos = (pos + 1) % line.size();
        }
        outputs[c][i] = y;
      }
    }
    if (!p->delayLine[0].empty()) p->delayPos = (start + std::size_t(frames)) % p->delayLine[0].size();
  }

  static VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    Plugin* p = self(e);
    // Parameter names and event lists are left out of calls; event lists have their own record
    // below.
    if (opcode != effProcessEvents && opcode != effGetParamName) {
      std::lock_guard lock(journal().mutex);
      journal().calls.push_back({opcode, index, value, opt});
    }
    switch (opcode) {
      case effOpen: {
        {
          std::lock_guard lock(journal().mutex);
          journal().openThreads.push_back(std::this_thread::get_id());
        }
        if (shouldThrow(kThrowOnOpen)) throw std::runtime_error("open refused");
        return 0;
      }
      case effClose: {
        {
          std::lock_guard lock(journal().mutex);
          journal().closedIds.push_back(p->id);
          journal().closeThreads.push_back(std::this_thread::get_id());
        }
        const bool fail = shouldThrow(kThrowOnClose);
        delete p;
        // Thrown after the delete, so a close that fails has still freed the plug-in and entered
        // its id.
        if (fail) throw std::runtime_error("close refused");
        return 0;
      }
      case effSetSampleRate:
        p->rate = opt;
        p->redesign();
        return 0;
      case effMainsChanged:
        // Switching on clears the delay lines and filter histories; switching off leaves them as
        // they are.
        if (value) p->reset();
        return 0;
      case effGetProgram: return 0;
      case effGetParamName: {
        static const char* kNames[] = {"Split 1 Frequency", "Split 2 Frequency", "Split 3 Frequency",
                                       "Split 4 Frequency",
                                       "Splits In Use: how many of the four split frequencies shape the bands"};
        const char* name = p->kind == Kind::Crossover ? kNames[index] : "Gain";
        // The fifth name takes 70 bytes with its terminator, and the caller's buffer has to hold
        // them.
        std::strcpy(static_cast<char*>(ptr), name);
        return 0;
      }
      case effSetChunk: {
        {
          std::lock_guard lock(journal().mutex);
          journal().chunkThreads.push_back(std::this_thread::get_id());
        }
        if (shouldThrow(kThrowOnSetChunk)) throw std::runtime_error("chunk refused");
        const auto* bytes = static_cast<const std::uint8_t*>(ptr);
        // value is the chunk's length in bytes. A refused chunk has left above, so the earlier one
        // stays in place.
        p->chunk.assign(bytes, bytes + value);
        // The band splitter takes a chunk of exactly its parameter values as its parameters.
        if (p->kind == Kind::Crossover && p->chunk.size() == sizeof p->params) {
          std::memcpy(p->params.data(), p->chunk.data(), sizeof p->params);
          p->redesign();
        }
        std::lock_guard lock(journal().mutex);
        journal().chunks.push_back(p->chunk);
        return 1;
      }
      case effGetChunk:
        *static_cast<void**>(ptr) = p->chunk.data();
        // The pointer handed out goes into the plug-in's own vector, so it holds until the next
        // effSetChunk or effClose.
        return VstIntPtr(p->chunk.size());
      case effProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        // The events are copied so that the journal does not depend on the host's memory after the
        // call. Each one is read as a MIDI event, so the list must hold no other type.
        std::vector<VstMidiEvent> copy;
        for (VstInt32 i = 0; i < events->numEvents; ++i)
          copy.push_back(*reinterpret_cast<const VstMidiEvent*>(events->events[i]));
        std::lock_guard lock(journal().mutex);
        journal().eventLists.push_back(std::move(copy));
        // The number of blocks processed so far places the list in time: 0 means it came before
        // the first block.
        journal().eventListBeforeBlock.push_back(int(journal().blocks.size()));
        return 1;
      }
      default: return 0;
    }
  }
};

AEffect* create(audioMasterCallback host, Kind kind) {
  // There is no effect yet to pass, hence the null. A version of 0 makes the plug-in refuse to
  // load, before an instance is made or counted.
  const VstIntPtr version = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
  {
    // The scope ends before the constructor runs, since that locks the same mutex.
    std::lock_guard lock(journal().mutex);
    journal().hostVersion = version;
  }
  if (version == 0) return nullptr;
  return &(new Plugin(kind))->effect;
}

}  // namespace

// The name has to match kJournalFunction, the string tests have for finding it.
VL_EXTERN_C PluginJournal* BridgelingTestJournal() { return &journal(); }

VL_EXTERN_C AEffect* VSTPluginMain(audioMasterCallback host) { return create(host, Kind::Gain); }
VL_EXTERN_C AEffect* VSTPluginMain_gain(audioMasterCallback host) { return create(host, Kind::Gain); }
VL_EXTERN_C AEffect* VSTPluginMain_qbrd(audioMasterCallback host) { return create(host, Kind::Crossover); }
VL_EXTERN_C AEffect* VSTPluginMain_noreplacing(audioMasterCallback host) { return create(host, Kind::NoReplacing); }
VL_EXTERN_C AEffect* VSTPluginMain_null(audioMasterCallback) { return nullptr; }
// Hands out a static effect with a wrong magic and no Plugin behind it, so the journal's created
// count does not move.
VL_EXTERN_C AEffect* VSTPluginMain_badmagic(audioMasterCallback) {
  static AEffect wrong{};
  wrong.magic = vstFourCC('N', 'o', 'p', 'e');
  return &wrong;
}
