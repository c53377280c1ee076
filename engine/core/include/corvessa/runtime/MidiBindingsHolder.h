#pragma once

// A plug-in model that owns its type's MIDI controller bindings says so through this interface,
// so that the adapter driving the instance can hand them to the instance's synchroniser.
namespace corvessa {

class MidiBindings;

class MidiBindingsHolder {
 public:
  virtual MidiBindings* heldMidiBindings() const = 0;

 protected:
  ~MidiBindingsHolder() = default;
};

}  // namespace corvessa
