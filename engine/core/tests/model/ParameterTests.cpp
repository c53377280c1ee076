/*
 * Exercises a parameter's path from a proposed value to its listeners and texts. A set value first
 * goes to the proposal listeners, is then clamped by the mapper, and is announced if it changed or
 * was forced, to listeners whose mask shares a bit with the flags. Other tests cover state reading
 * with its fallback to the default, cached texts, nested edits, and parameters that have no
 * mapper. Recorder collects the announced changes, so most checks compare its list with the
 * expected number of events.
 */
#include <corvessa/model/Parameter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvessa {
namespace {

// Acts as its own token provider and stores what changedEvent delivers. The listener captures
// this, so a Recorder must stay at its address while the parameter can still fire.
struct Recorder : EventTokenProvider {
  struct Change {
    ParameterRawData old, now;
    std::uint32_t flags;
  };
  std::vector<Change> changes;
  void listen(ParameterBase& p, std::uint32_t mask = ChangeFlags::All) {
    p.changedEvent.then(getEventToken(), [this](const ParameterBase&, ParameterRawData o, ParameterRawData n,
                                                std::uint32_t f) { changes.push_back({o, n, f}); },
                        mask);
  }
};

// Hands out one shared 20 to 20000 mapper; this range is the source of the clamped 20000 in the
// tests below.
boost::shared_ptr<const LinearMapper<float>> freqMapper() {
  static const boost::shared_ptr<const LinearMapper<float>> m(new LinearMapper<float>(20.0f, 20000.0f));
  return m;
}

TEST(Parameter, ClampsAndAnnouncesOnlyRealChanges) {
  FloatParameter p;
  p.init(L"Frequency", 1000.0f, freqMapper(), formatters::hz(), true);
  Recorder r;
  r.listen(p);
  // 1000 is the initial value, so setting it again is no change.
  p.setValue(1000.0f, ChangeFlags::Interactive);
  EXPECT_TRUE(r.changes.empty());
  p.setValue(50000.0f, ChangeFlags::Interactive);
  EXPECT_EQ(p.getValue(), 20000.0f);
  p.setValue(NAN, ChangeFlags::Interactive);  // NaN: no change (and would clamp to the maximum)
  EXPECT_EQ(r.changes.size(), 1u);
  p.setValue(1000.0f, ChangeFlags::Interactive);
  // Force skips the NaN check seen above, so the value reaches the clamp and ends at the maximum.
  p.setValue(NAN, ChangeFlags::Interactive | ChangeFlags::Force);
  EXPECT_EQ(p.getValue(), 20000.0f);
  p.setValue(20000.0f, ChangeFlags::Force);
  // The four events are 50000 clamped to 20000, back to 1000, the forced NaN, and the forced
  // repeat of 20000. The last one has equal old and new values, since Force announces even without
  // a change.
  ASSERT_EQ(r.changes.size(), 4u);
  EXPECT_EQ(r.changes.back().old, r.changes.back().now);
  EXPECT_EQ(r.changes.back().flags, ChangeFlags::Force);
  EXPECT_EQ(p.getNormalized(), 1.0f);
}

TEST(Parameter, ProposedValueListenerIsObeyedBeforeClamping) {
  FloatParameter p;
  p.init(L"F", 100.0f, freqMapper(), formatters::hz(), false);
  EventTokenProvider owner;
  // The listener gets the raw value by reference and may replace it. Clamping comes afterwards, so
  // its 1e9 ends as 20000 and cannot leave the range.
  p.proposedValueEvent.then(owner.getEventToken(),
                            [](const ParameterBase&, ParameterRawData& raw, std::uint32_t) { raw = ParameterRawData::fromFloat(1e9f); },
                            ChangeFlags::All);
  p.setValue(200.0f, ChangeFlags::Interactive);
  EXPECT_EQ(p.getValue(), 20000.0f);
}

TEST(Parameter, MasksFilterListeners) {
  FloatParameter p;
  p.init(L"F", 100.0f, freqMapper(), formatters::hz(), false);
  Recorder forwarder;
  forwarder.listen(p, 0xFFFFFFEE);  // the synchroniser's own flags are masked out
  p.setValue(200.0f, ChangeFlags::FromDspOrHost);
  // Flags of 0 share no bit with a mask, so the value changes without this listener hearing of it.
  p.setValue(300.0f, 0);
  p.setValue(400.0f, ChangeFlags::Interactive);
  ASSERT_EQ(forwarder.changes.size(), 1u);
  EXPECT_EQ(forwarder.changes[0].now.asFloat(), 400.0f);
}

TEST(Parameter, ReadStateFromExhaustedStreamFallsBackToDefault) {
  FloatParameter p;
  p.init(L"F", 100.0f, freqMapper(), formatters::hz(), false);
  Recorder r;
  r.listen(p);
  std::istringstream empty;
  StateReadContext ctx;
  ctx.in = &empty;
  p.readState(ctx);  // already the default: nothing announced
  EXPECT_TRUE(r.changes.empty());
  p.setValue(500.0f, ChangeFlags::Interactive);
  // Two bytes are too few for a four-byte value, so the load gives the default 100 and, as the
  // value was 500, announces it with FromState.
  std::istringstream shortStream(std::string("\x01\x02", 2));
  ctx.in = &shortStream;
  p.readState(ctx);
  EXPECT_EQ(p.getValue(), 100.0f);
  EXPECT_EQ(r.changes.back().flags, ChangeFlags::FromState);

  std::ostringstream out;
  StateReadContext w;
  w.out = &out;
  p.setValue(440.0f, 0);
  p.writeState(w);
  // 440.0f has the bits 0x43DC0000, lowest byte first in the stream. The length is given because
  // the data begins with zero bytes.
  EXPECT_EQ(out.str(), std::string("\x00\x00\xDC\x43", 4));  // 440.0f little-endian
  std::istringstream back(out.str());
  ctx.in = &back;
  p.setValue(100.0f, 0);
  p.readState(ctx);
  EXPECT_EQ(p.getValue(), 440.0f);
}

TEST(Parameter, FormatterReplacementAndCachedTexts) {
  FloatParameter p;
  p.init(L"F", 440.0f, freqMapper(), formatters::hz(), false);
  // Asking for the text here fills the cache, so the later check shows that a new formatter
  // replaces the cached text.
  EXPECT_EQ(p.getText(), L"440\u202FHz");
  Recorder r;
  r.listen(p, ChangeFlags::FormatterChanged);
  int formatterEvents = 0;
  EventTokenProvider owner;
  p.formatterChangedEvent.then(owner.getEventToken(), [&](const ParameterBase&) { ++formatterEvents; });
  boost::shared_ptr<const RawParameterFormatter> raw(new RawFormatter<float>(false, false, 1, L"x"));
  p.setFormatter(raw);
  // Setting the same formatter object again is no change, hence one event of each kind.
  p.setFormatter(raw);
  EXPECT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(formatterEvents, 1);
  EXPECT_EQ(p.getText(), L"440.0\u202Fx");
  // Even a silent change, with flags 0, must renew the display text.
  p.setValue(441.0f, 0);
  EXPECT_EQ(p.getDisplayText(), L"441.0\u202Fx");
}

// Each cached text has its own lock: a display text built from the parameter's own plain text
// (as a modulation display shows the value it starts from) is made while the display text is
// being cached, and in the other order too.
class TextOfTextFormatter : public NoOffsetParameterFormatter<float> {
 public:
  // Takes a reference to the caller's pointer because the formatter is needed for init, before the
  // pointer is set to the parameter. The pointer must be set before a display text is requested
  // and must outlive the formatter.
  explicit TextOfTextFormatter(const ParameterBase*& of) : of_(of) {}
  std::wstring format(float v) const override { return std::to_wstring(static_cast<int>(v)); }
  std::wstring formatForDisplay(float) const override { return L"[" + of_->getText() + L"]"; }
  float parse(const std::wstring&) const override { return 0.0f; }

 private:
  const ParameterBase*& of_;
};

TEST(Parameter, DisplayTextMayBeBuiltFromThePlainText) {
  const ParameterBase* of = nullptr;
  FloatParameter p;
  p.init(L"F", 440.0f, freqMapper(), boost::shared_ptr<const ParameterFormatter<float>>(new TextOfTextFormatter(of)),
         false);
  of = &p;
  // The first case asks for the display text while no plain text has been requested, the second
  // has the plain text cached already, and the third repeats the first order after a new value, so
  // stale texts would show.
  struct Case {
    bool plainFirst;
    float value;
    const wchar_t* plain;
    const wchar_t* display;
  } cases[] = {{false, 440.0f, L"440", L"[440]"}, {true, 441.0f, L"441", L"[441]"}, {false, 1000.0f, L"1000", L"[1000]"}};
  for (const Case& c : cases) {
    p.setValue(c.value, 0);
    if (c.plainFirst) {
      EXPECT_EQ(p.getText(), c.plain) << c.value;
    }
    EXPECT_EQ(p.getDisplayText(), c.display) << c.value;
    EXPECT_EQ(p.getText(), c.plain) << c.value;
  }
}

TEST(Parameter, ModulatedNormalizedClamps) {
  FloatParameter p;
  static const boost::shared_ptr<const LinearMapper<float>> unit(new LinearMapper<float>(0, 1));
  p.init(L"Mix", 0.9f, unit, formatters::percent(), true);
  p.setModulationOffset(0.5f);
  // The offset is added to the normalized value: 0.9 + 0.5 = 1.4 is cut to 1, and below 0.9 - 2.0
  // = -1.1 is cut to 0.
  EXPECT_EQ(p.getModulatedNormalized(), 1.0f);
  p.setModulationOffset(-2.0f);
  EXPECT_EQ(p.getModulatedNormalized(), 0.0f);
}

TEST(Parameter, SetFromTextOnBool) {
  BoolParameter p;
  p.init(L"Enabled", 0, mappers::boolMapper(), formatters::onOff(), false);
  p.setFromText(L"on");
  EXPECT_EQ(p.getValue(), 1);
  // "o" is not taken as a short form of "on". The value was 1 before, so the 0 shows that the text
  // was parsed and not ignored.
  p.setFromText(L"o");
  EXPECT_EQ(p.getValue(), 0);
  EXPECT_TRUE(p.isValueType(typeid(bool)));
  EXPECT_TRUE(p.isValueType(typeid(std::int32_t)));
  EXPECT_FALSE(p.isValueType(typeid(float)));
}

TEST(Parameter, NestedEditsGiveOneEventPair) {
  IntParameter p;
  p.init(L"N", 0, nullptr, formatters::plainInt(), false);
  int begins = 0, ends = 0;
  EventTokenProvider owner;
  p.editBeginEvent.then(owner.getEventToken(), [&](const ParameterBase&) { ++begins; });
  p.editEndEvent.then(owner.getEventToken(), [&](const ParameterBase&) { ++ends; });
  // Inner begin and end calls add no events, so overlapping gestures reach listeners as one edit.
  p.beginEdit();
  p.beginEdit();
  p.endEdit();
  p.endEdit();
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

TEST(Parameter, WithoutMapperOnlyDirectSets) {
  IntParameter p;
  p.init(L"Parent Group", 0, nullptr, formatters::plainInt(), false);
  // Converting from a normalized value or a text needs a mapper; without one both calls leave the
  // value at 0.
  p.setNormalized(0.7f, 0);
  p.setFromText(L"5");
  EXPECT_EQ(p.getValue(), 0);
  p.setRawData(ParameterRawData::fromInt(-9), 0);
  EXPECT_EQ(p.getValue(), -9);  // no mapper: no clamping
  EXPECT_EQ(p.getNormalized(), 0.0f);
}

TEST(Parameter, IdParametersStoreBothHalves) {
  Parameter<ModulationTargetId, false> p;
  static const boost::shared_ptr<const NullFormatter<ModulationTargetId>> none(new NullFormatter<ModulationTargetId>());
  p.init(L"Target", {}, none, false);
  p.setValue({0xFFFF, 12}, 0);
  // The first member fills the low 16 bits and the second the high 16: 12 is 0x000C, which gives
  // 0x000CFFFF.
  EXPECT_EQ(p.getRawData().bits, 0x000CFFFFu);
  EXPECT_EQ(p.getValue(), (ModulationTargetId{0xFFFF, 12}));
}

}  // namespace
}  // namespace corvessa
