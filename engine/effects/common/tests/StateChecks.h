// Helpers for the state checks of one effect unit: hand-built chunks of any model version, the
// unit's body at a level, its round trip through a host's lane, and the rule that a cut, garbled
// or newer chunk never costs the state the unit already holds.
#pragma once

#include "EffectHarness.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace corvessa::effects::testing {

inline void putWord(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void putFloat(std::string& s, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  putWord(s, v);
}
inline void putWords(std::string& s, std::uint32_t v, int count) {
  for (int i = 0; i < count; ++i) putWord(s, v);
}

// The chunk header a controller writes: format 6, the model version, the kind.
inline std::string chunkHeader(std::int32_t modelVersion, std::int32_t kind) {
  std::string s;
  putWord(s, 6);
  putWord(s, static_cast<std::uint32_t>(modelVersion));
  putWord(s, static_cast<std::uint32_t>(kind));
  return s;
}

// The unit's body (after the chunk header) at `level`, 1 whole state, 2 preset.
inline std::string modelBody(EditorModel& model, std::int32_t level) {
  std::ostringstream out(std::ios::binary);
  StateReadContext ctx{6, model.modelVersion(), nullptr, &out, level};
  model.writeState(ctx);
  return out.str();
}

// Loads a preset chunk; returns whether the controller took it and the stream was used up.
inline bool loadPresetChunk(EffectHarness& h, const std::string& chunk, bool* consumed = nullptr) {
  std::istringstream in(chunk, std::ios::binary);
  const bool ok = h.controller().loadPreset(in, false);
  if (consumed != nullptr) *consumed = in.peek() == std::char_traits<char>::eof();
  return ok;
}

// A cut, a garbled and a newer chunk against a unit holding a non-default state: the cut ones
// fail and change nothing; garbage never crashes and leaves the state as it was or failed; the
// newer one is kept whole and written back as it came.
inline void expectDamagedChunksKeepState(std::int32_t code, const std::function<void(EffectHarness&)>& configure) {
  EffectHarness h(code);
  configure(h);
  const std::string whole = h.saveState();
  EffectHarness other(code);
  configure(other);
  const std::string before = other.saveState();
  ASSERT_EQ(before, whole);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{13}, whole.size() / 2, whole.size() - 2}) {
    EXPECT_FALSE(other.loadState(whole.substr(0, cut))) << cut;
    EXPECT_EQ(other.saveState(), before) << cut;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string garbage = whole.substr(0, 12);
    const std::size_t n = random() % 4096;
    for (std::size_t i = 0; i < n; ++i) garbage.push_back(static_cast<char>(random() & 0xFF));
    EffectHarness victim(code);
    configure(victim);
    if (!victim.loadState(garbage)) {
      EXPECT_EQ(victim.saveState(), before) << round;
    }
  }
  std::string newer = whole;
  const std::uint32_t version = static_cast<std::uint32_t>(h.model().modelVersion()) + 1;
  std::memcpy(&newer[4], &version, 4);
  ASSERT_TRUE(other.loadState(newer));
  EXPECT_EQ(other.saveState(), newer);
}

// The unit in a host's lane: `configure` sets non-default values, `check` reads them back from
// the copy read from the lane's bytes; writing the copy gives the same bytes.
inline void expectLaneRoundTrip(std::int32_t code, const std::function<void(EditorModel&)>& configure,
                                const std::function<void(EditorModel&)>& check) {
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"L");
  lane.add(boost::make_shared<KnotletInstance>(code, u"L\x0001", &root));
  configure(*lane.at(0)->getEditorModel());
  std::ostringstream out(std::ios::binary);
  lane.write(out);

  MasterKnotletList copy;
  copy.setRootContext(&root);
  copy.setBaseName(u"L");
  std::istringstream in(out.str(), std::ios::binary);
  copy.read(in, true);
  ASSERT_EQ(copy.size(), 1);
  check(*copy.at(0)->getEditorModel());
  std::ostringstream again(std::ios::binary);
  copy.write(again);
  EXPECT_EQ(again.str(), out.str());
}

}  // namespace corvessa::effects::testing
