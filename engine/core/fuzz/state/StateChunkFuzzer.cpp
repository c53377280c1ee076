// Feeds arbitrary bytes to the state chunk and preset readers of a small plug-in model. A
// chunk may be refused, but must not crash, leak or allocate from a declared length, and a
// refused chunk must leave the plug-in able to write its state again.
//
// Making the plug-in costs several times what a load costs, so one instance serves every input,
// and every load starts from the state the instance had when it was new: after a load that took
// something and left a state that saves differently, that first state is loaded again the way a
// host loads any state (a refused chunk puts back the state it found, which the load promises).
// Its undo history is emptied after each load, as a new instance has none, so an input replays
// the same way alone as in a run and what an input allocates is freed before it ends: the
// per-input leak check stays on.
#include "../../tests/state/StateSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Reused {
  corvessa::test::Instance instance;
  const std::string fresh = instance.save();

  void settle(bool loaded) {
    if (loaded && instance.save() != fresh && !instance.load(fresh)) std::abort();  // its own state must load
    instance.undo->clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Reused reused;
  corvessa::test::Instance& instance = reused.instance;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  bool loaded = instance.load(bytes);
  instance.save();
  loaded |= instance.loadPreset(bytes);
  instance.savePreset();
  reused.settle(loaded);
  // The second half alone: a chunk cut at an arbitrary place.
  reused.settle(instance.load(bytes.substr(bytes.size() / 2)));
  return 0;
}
