/*
 * Drives input source slots, text items and a modulation source model through their setters and
 * counts the events that come back. In a slot, options are set up first, then a selection is made
 * by source id, and the DSP source number of the matching option lands in the peer's requested
 * field, from where takeChange moves it to current. The state tests write one object to a string
 * stream and load the same bytes into a second one, so saving and loading are checked against each
 * other.
 */
#include <corvessa/model/ModelItems.h>
#include <corvessa/runtime/Text.h>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace corvessa {
namespace {

// Each entry holds a name, the source id that select() looks for, the DSP source number and a
// flag. Id and DSP number are equal here; the sidechain test uses 7 and 2 to tell them apart.
InputSourceOptions ringModulatorOptions() {
  return {{L"Sine Oscillator", -4, -4, true}, {L"Self", -1, -1, true}, {L"Band-pass Noise", -2, -2, true},
          {L"Low-pass Noise", -3, -3, true}};
}

TEST(MasterInputSlot, SetupSelectsTheFirstOptionSilently) {
  MasterInputSlot slot;
  EventTokenProvider owner;
  int events = 0;
  // Listening starts before setup, so the count of 0 covers the initial selection too.
  slot.selectionChangedEvent.then(owner.getEventToken(), [&](MasterInputSlot&) { ++events; });
  EXPECT_EQ(slot.selectedName(), L"Unknown");
  slot.setup(L"Modulator", ringModulatorOptions(), 2);
  EXPECT_EQ(slot.selectedName(), L"Sine Oscillator");
  EXPECT_EQ(slot.selectedDspSource(), -4);
  EXPECT_EQ(events, 0);
}

TEST(MasterInputSlot, SelectRules) {
  MasterInputSlot slot;
  slot.setup(L"Modulator", ringModulatorOptions(), 2);
  auto peer = boost::make_shared<InputSourceDsp>();
  slot.setDspPeer(peer);
  // A peer attached after setup still receives the current selection, without waiting for the next
  // select().
  EXPECT_EQ(peer->requested.load(), -4);
  EXPECT_TRUE(peer->takeChange());  // the block picks up the first selection
  EXPECT_EQ(peer->current.load(), -4);
  EventTokenProvider owner;
  int events = 0;
  slot.selectionChangedEvent.then(owner.getEventToken(), [&](MasterInputSlot&) { ++events; });
  slot.select(-4);
  EXPECT_EQ(events, 0);
  slot.select(99);  // no option has it: kept, with the current name and no DSP source
  EXPECT_EQ(events, 1);
  EXPECT_EQ(slot.selectedSourceId(), 99);
  EXPECT_EQ(slot.selectedName(), L"Sine Oscillator");
  EXPECT_EQ(peer->requested.load(), -1);
  EXPECT_TRUE(peer->takeChange());
  EXPECT_FALSE(peer->takeChange());
}

TEST(MasterInputSlot, StoredSelectionComesBackWhenTheHostOffersIt) {
  MasterInputSlot writer;
  writer.setup(L"Sidechain", {{L"Off", -1, -1, true}}, 2);
  writer.setAvailableSources(boost::make_shared<InputSourceOptions>(InputSourceOptions{{L"Lane 3", 7, 2, false}}));
  writer.select(7);
  std::ostringstream out;
  StateReadContext w{6, 1, nullptr, &out, 2};
  writer.writeState(w);

  MasterInputSlot reader;
  reader.setup(L"Sidechain", {{L"Off", -1, -1, true}}, 2);
  auto peer = boost::make_shared<InputSourceDsp>();
  reader.setDspPeer(peer);
  std::istringstream in(out.str());
  StateReadContext r{6, 1, &in, nullptr, 2};
  reader.readState(r);
  // The reader has no option with id 7 yet, so the name comes from the saved state and the DSP
  // source stays at -1.
  EXPECT_EQ(reader.selectedSourceId(), 7);
  EXPECT_EQ(reader.selectedName(), L"Lane 3");
  EXPECT_EQ(reader.selectedDspSource(), -1);
  int optionEvents = 0;
  EventTokenProvider owner;
  reader.optionsChangedEvent.then(owner.getEventToken(), [&](MasterInputSlot&) { ++optionEvents; });
  // Matching goes by id: 7 is found again, the stored name gives way to the offered one, and the
  // peer is asked for DSP source 5.
  reader.setAvailableSources(boost::make_shared<InputSourceOptions>(InputSourceOptions{{L"Drums", 7, 5, false}}));
  EXPECT_EQ(reader.selectedName(), L"Drums");
  EXPECT_EQ(peer->requested.load(), 5);
  EXPECT_EQ(optionEvents, 1);
  // The fixed "Off" entry plus the one offered source.
  EXPECT_EQ(reader.options()->size(), 2u);
}

TEST(ModelString, ChangesAndState) {
  ModelString s;
  EventTokenProvider owner;
  std::vector<std::uint32_t> flags;
  s.changedEvent.then(owner.getEventToken(), [&](ModelString&, const std::wstring&, const std::wstring&, std::uint32_t f) {
    flags.push_back(f);
  }, ChangeFlags::All);
  s.setValue(L"", 2);
  EXPECT_TRUE(flags.empty());
  s.setValue(L"Bass \u00FC", 2);
  std::ostringstream out;
  StateReadContext w{6, 1, nullptr, &out, 2};
  s.writeState(w);
  // A four-byte little-endian byte count precedes the UTF-8 text: five ASCII bytes and two for the
  // last letter make 7. The explicit length 11 is needed because the zero bytes would otherwise
  // end the literal.
  EXPECT_EQ(out.str(), std::string("\x07\0\0\0" "Bass \xC3\xBC", 11));
  ModelString t;
  t.changedEvent.then(owner.getEventToken(), [&](ModelString&, const std::wstring&, const std::wstring&, std::uint32_t f) {
    flags.push_back(f);
  }, ChangeFlags::All);
  std::istringstream in(out.str());
  StateReadContext r{6, 1, &in, nullptr, 2};
  t.readState(r);
  EXPECT_EQ(t.value(), L"Bass \u00FC");
  // The 2 is passed through from setValue and the 4 comes from readState; setting an empty string
  // on an empty item added nothing.
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{2, 4}));
}

TEST(ModulationSourceDescriptor, DefaultsAndRenameAlwaysFires) {
  ModulationSourceEditorModel m;
  EXPECT_EQ(m.id(), -1);
  EXPECT_EQ(m.category(), 14);
  EventTokenProvider owner;
  int events = 0;
  m.changedEvent.then(owner.getEventToken(), [&](ModulationSourceEditorModel&) { ++events; });
  m.setName(L"LFO 1");
  m.setName(L"LFO 1");
  EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace corvessa
