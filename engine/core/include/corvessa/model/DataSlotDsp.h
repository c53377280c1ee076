#pragma once

// DSP-side data slots: how values that are not numbers (the automation bindings, the master
// DSP, curves, paths) reach the audio thread. The model synchroniser hands over a value together
// with the function that releases it; the slot never frees a value itself, it only calls the
// previous release function, which hands the old value back to the main thread.
namespace corvessa {

// {value, releaseFunction, releaseContext}; taking it over leaves it empty.
struct DataSlotTransfer {
  const void* value = nullptr;
  void (*releaseFunction)(void* context) = nullptr;
  void* releaseContext = nullptr;
};

class DataSlotDspBase {
 public:
  DataSlotDspBase() = default;
  DataSlotDspBase(const DataSlotDspBase&) = delete;
  DataSlotDspBase& operator=(const DataSlotDspBase&) = delete;
  virtual ~DataSlotDspBase() { release(); }

  const void* getUntyped() const { return value_; }

  // Takes the three members of the record (leaving it empty), then releases the previous value.
  // Audio thread; the release function must not block.
  virtual void takeOver(DataSlotTransfer& transfer) {
    void (*oldRelease)(void*) = releaseFunction_;
    void* oldContext = releaseContext_;
    value_ = transfer.value;
    releaseFunction_ = transfer.releaseFunction;
    releaseContext_ = transfer.releaseContext;
    transfer = DataSlotTransfer{};
    if (oldRelease != nullptr) oldRelease(oldContext);
  }

 private:
  void release() {
    if (releaseFunction_ != nullptr) releaseFunction_(releaseContext_);
    releaseFunction_ = nullptr;
  }

  const void* value_ = nullptr;
  void (*releaseFunction_)(void*) = nullptr;
  void* releaseContext_ = nullptr;
};

template <typename T>
class DataSlotDsp : public DataSlotDspBase {
 public:
  const T* get() const { return static_cast<const T*>(getUntyped()); }
};

}  // namespace corvessa
