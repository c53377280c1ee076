// The DSP model's audio-thread work allocates nothing after construction: queued changes,
// ramps, automation links, routing rebuilds and the modulation pass. This binary replaces the
// global allocation functions and counts the calls made by the testing thread in a scope.
#include "../TestDspModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
void* counted(std::size_t size) {
  if (tCounting) ++tAllocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
struct Count {
  Count() { tAllocations = 0, tCounting = true; }
  ~Count() { tCounting = false; }
  long value() const { return tAllocations; }
};
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace corvessa {
namespace {

using test::TestDspModel;

constexpr std::uint32_t id(std::uint16_t kind, std::uint16_t index) { return kind | (std::uint32_t{index} << 16); }

TEST(DspModelAllocation, TheCounterSeesAllocations) {
  Count count;
  // Called as a function, not through a new-expression: a compiler may drop a new-expression
  // whose object is deleted unused (GCC does at -O1 with ThreadSanitizer), and the check would
  // then see nothing to count.
  void* p = ::operator new(sizeof(int));
  ::operator delete(p);
  EXPECT_EQ(count.value(), 1);
}

TEST(DspModelAllocation, SteadyStateAllocatesNothing) {
  TestDspModel source, target;
  AutomationMapping mapping{{0, TestDspModel::Smooth, TestDspModel::Smooth, {}, &target}};
  DataSlotTransfer t{&mapping, nullptr, nullptr};
  source.defaults.automationSlot().takeOver(t);
  source.addUpdatedParameter(TestDspModel::Smooth);
  ModulatorOutputRing rings[4];
  float delayed[700] = {}, current[700] = {};
  ExternalModulation external{delayed, current};
  // Warm-up: one routing build, one of everything.
  source.setRow(0, id(0xFFFF, 1), id(0xFFFF, TestDspModel::Modulated), 0.5f, 1.0f, 0.5f);
  source.applyAllModulation(&external, rings);
  source.processParameterChanges(64);

  Count count;
  for (int block = 0; block < 2000; ++block) {
    for (auto& r : rings) r.push(static_cast<float>(block % 7) / 7.0f, 64);
    source.queueParameterChange(TestDspModel::Smooth, ParameterRawData::fromFloat((block % 10) / 10.0f), block % 64, 128);
    source.queueParameterChange(TestDspModel::Raw, ParameterRawData::fromInt(block), 63, 0);
    source.queueNormalizedParameterChange(TestDspModel::Modulated, 10, 32, 0.25f);
    if (block % 100 == 0) source.setRow(1 + block / 100 % 50, id(0xFFFF, 2), id(0xFFFF, TestDspModel::Smooth), 0.1f);
    for (int chunk = 0; chunk < 4; ++chunk) source.processParameterChanges(16);
    source.applyAllModulation(&external, rings);
  }
  source.flushParameterChanges();
  EXPECT_EQ(count.value(), 0);
}

}  // namespace
}  // namespace corvessa
