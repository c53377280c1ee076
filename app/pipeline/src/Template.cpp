/*
 * Turns a processing template into a "Template" XML element and back, and gives templates their
 * identifiers, defaults and copies. One table, kFields, drives nearly all of it: the constructor,
 * copy(), the reader and the writer walk the same rows, so a new setting takes part in all four
 * once it has a row. Scalar rows carry get and set functions that pass values as double, while
 * multiband rows carry a member pointer and hand the work to VLMultibandSettings, which in turn
 * walks bandFields(). The setters of ranges and crossovers move their neighbours to keep values in
 * order, so the order in which values are set matters throughout.
 */
#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Template.h>
#include <vlpipeline/TemplateFields.h>

#include "TextFormat.h"

#include <vlplatform/Log.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <random>

namespace vl::pipeline {

namespace {

// Builds a new string rather than a view, so the result outlives its parts; an omitted third part
// adds nothing.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s(a);
  s += b;
  s += c;
  return s;
}

// The element's text: all its text and CDATA children in order (a CDATA section holding "]]>"
// is written as two).
std::string joinedText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

// Keeps an absent element (nullopt) apart from one that is present but empty (an empty string).
std::optional<std::string> textOf(const pugi::xml_node& element) {
  if (!element) return std::nullopt;
  return joinedText(element);
}

// The first `characters` characters of UTF-8 `text` (a character is cut only whole).
std::optional<std::string> cutToCharacters(std::optional<std::string> text, std::size_t characters, const char* what) {
  // A character takes at least one byte, so text with no more bytes than the limit cannot exceed
  // it and needs no scan.
  if (!text || text->size() <= characters) return text;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    // The count is compared before it is raised, so the cut falls at the first byte of the first
    // character too many. With a limit of 2, "aéb" (4 bytes) counts "a" at 0 and "é" at 1, skips
    // the second byte of "é" at 2, and is cut at 3, leaving "aé" whole.
    if (seen++ == characters) {
      // Logged ahead of the resize so that the message gives the original byte count.
      vl::log::printf(vl::log::Level::Warning, "a template's %s of %zu bytes is cut to its first %zu characters", what,
                      text->size(), characters);
      text->resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

// Makes a random UUID in upper-case hexadecimal with hyphens. Two 64-bit draws fill the 16 bytes,
// lowest byte first, and then the version and variant bits are forced over the random ones.
std::string newUniqueID() {
  // One generator per thread, seeded at the thread's first call, so concurrent callers need no
  // lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t r = generator();
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  // Only the high half is replaced: 0xA7 becomes 0x47. In the same way byte 8 keeps its low six
  // bits, so 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // 32 hexadecimal digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace xml {

// Looks at direct children only. When a name occurs more than once the last one wins, and with no
// match the result is a null node, which the value readers below accept.
pugi::xml_node elementForName(const pugi::xml_node& element, std::string_view name) {
  pugi::xml_node last;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) last = child;
  return last;
}

// An absent element reads as 0, so callers cannot tell it from a stored zero.
float floatValue(const pugi::xml_node& element) {
  return element ? text::leadingFloat(joinedText(element)) : 0.0f;
}

// Only the exact text "true" counts: "TRUE", "1", or "true" with a space around it all read as
// false, as does an absent element.
bool boolValue(const pugi::xml_node& element) {
  return element && joinedText(element) == "true";
}

std::int32_t intValue(const pugi::xml_node& element) {
  return element ? text::leadingInt32(joinedText(element)) : 0;
}

// The file holds the text that text::fixed makes, so a value read back is only as precise as that
// text.
void addFloat(pugi::xml_node& parent, std::string_view name, float value) {
  addString(parent, name, text::fixed(value, 1), false);
}

// Takes 64 bits so that signed values and the whole unsigned 32-bit range both fit.
void addInt(pugi::xml_node& parent, std::string_view name, std::int64_t value) {
  addString(parent, name, std::to_string(value), false);
}

void addBool(pugi::xml_node& parent, std::string_view name, bool value) {
  addString(parent, name, value ? "true" : "false", false);
}

// The views are copied into strings because pugixml expects zero-terminated text and a view need
// not end in a zero.
void addString(pugi::xml_node& parent, std::string_view name, std::string_view value, bool cdata) {
  pugi::xml_node element = parent.append_child(std::string(name).c_str());
  element.append_child(cdata ? pugi::node_cdata : pugi::node_pcdata).set_value(std::string(value).c_str());
}

}  // namespace xml

// The array is static, so the span and pointers into it stay valid for the whole run. Its order is
// also the order in which a band's values are written.
std::span<const BandField> bandFields() {
  static constexpr BandField kFields[] = {
      {"threshold", "Threshold", &VLBandSettings::threshold, "Threshold (dB)"},
      {"gain", "Gain", &VLBandSettings::gain, "Gain (dB)"},
      {"ratio", "Ratio", &VLBandSettings::ratio, "Ratio (:1)"},
      {"attack", "Attack", &VLBandSettings::attack, "Attack (ms)"},
      {"releaseValue", "Release", &VLBandSettings::releaseValue, "Release (ms)"},
  };
  return kFields;
}

// A band has no element of its own: its values are children of the given element, told apart by
// the prefix. A value that is missing there becomes 0 and replaces what the member held.
void VLBandSettings::readFromXMLElement(const pugi::xml_node& element, std::string_view prefix) {
  for (const BandField& f : bandFields()) this->*f.member = xml::floatValue(xml::elementForName(element, joined(prefix, f.key)));
}

void VLBandSettings::writeToXMLElement(pugi::xml_node& element, std::string_view prefix) const {
  for (const BandField& f : bandFields()) xml::addFloat(element, joined(prefix, f.key), this->*f.member);
}

// The three midpoint setters keep midpoint12 <= midpoint23 <= midpoint34 by dragging neighbours
// along; the value set last wins. From 100, 1000 and 5000, setting the first to 6000 moves the
// second to 6000, which moves the third to 6000. The mutual calls end because a dragged neighbour
// becomes equal, and the comparisons are strict.
void VLMultibandSettings::setMidpoint12(float hz) {
  midpoint12_ = hz;
  if (midpoint12_ > midpoint23_) setMidpoint23(hz);
}

// The middle value has a neighbour on each side, so it can push the first down or the third up.
void VLMultibandSettings::setMidpoint23(float hz) {
  midpoint23_ = hz;
  if (midpoint23_ < midpoint12_) setMidpoint12(hz);
  if (midpoint23_ > midpoint34_) setMidpoint34(hz);
}

void VLMultibandSettings::setMidpoint34(float hz) {
  midpoint34_ = hz;
  if (midpoint34_ < midpoint23_) setMidpoint23(hz);
}

// Bands count from 1. The pointer leads into this object, so changes through it take effect here
// and it must not outlive the object; any other number gives null.
VLBandSettings* VLMultibandSettings::getBand(std::int64_t number) {
  switch (number) {
    case 1: return &band1;
    case 2: return &band2;
    case 3: return &band3;
    case 4: return &band4;
    default: return nullptr;
  }
}

// The upper edge of the band with this number. With the fixed values at both ends, the results for
// number - 1 and number bracket each of the bands 1 to 4, so a caller needs no special case for
// the first or last.
float VLMultibandSettings::getBandCrossover(std::int64_t number) const {
  if (number <= 0) return 0.0f;
  if (number == 1) return midpoint12_;
  if (number == 2) return midpoint23_;
  if (number == 3) return midpoint34_;
  return 1000000000.0f;
}

// With the prefix "X", the bands use names starting "X1" to "X4" and the crossovers are
// "XMidpoint1" to "XMidpoint3".
void VLMultibandSettings::readFromXMLElement(const pugi::xml_node& element, std::string_view prefix) {
  VLBandSettings* bands[] = {&band1, &band2, &band3, &band4};
  for (int b = 0; b < 4; ++b) bands[b]->readFromXMLElement(element, joined(prefix, std::to_string(b + 1)));
  // Lowest first, so that an ordered set comes back unchanged whatever the midpoints were before.
  // A set out of order is pulled straight: 500, 200, 8000 ends as 200, 200, 8000, because setting
  // the second drags the first down.
  setMidpoint12(xml::floatValue(xml::elementForName(element, joined(prefix, "Midpoint1"))));
  setMidpoint23(xml::floatValue(xml::elementForName(element, joined(prefix, "Midpoint2"))));
  setMidpoint34(xml::floatValue(xml::elementForName(element, joined(prefix, "Midpoint3"))));
}

void VLMultibandSettings::writeToXMLElement(pugi::xml_node& element, std::string_view prefix) const {
  const VLBandSettings* bands[] = {&band1, &band2, &band3, &band4};
  for (int b = 0; b < 4; ++b) bands[b]->writeToXMLElement(element, joined(prefix, std::to_string(b + 1)));
  xml::addFloat(element, joined(prefix, "Midpoint1"), midpoint12_);
  xml::addFloat(element, joined(prefix, "Midpoint2"), midpoint23_);
  xml::addFloat(element, joined(prefix, "Midpoint3"), midpoint34_);
}

VLMultibandSettings VLMultibandSettings::copy() const {
  VLMultibandSettings c;
  c.band1 = band1;
  c.band2 = band2;
  c.band3 = band3;
  c.band4 = band4;
  // Lowest first here too: each setter may push a higher midpoint of the new object, and the next
  // call then puts that one right.
  c.setMidpoint12(midpoint12_);
  c.setMidpoint23(midpoint23_);
  c.setMidpoint34(midpoint34_);
  return c;
}

namespace {

using Type = TemplateField::Type;

// Accessors of a plain member, and of the two ordered ranges through their setters.
#define VL_MEMBER(member)                                                               \
  [](const VLTemplate& t) { return double(t.member); },                                 \
      [](VLTemplate& t, double v) { t.member = static_cast<decltype(t.member)>(v); }, nullptr
// Flags travel as 1.0 and 0.0; any value other than zero sets the flag.
#define VL_FLAG(member)                                   \
  [](const VLTemplate& t) { return t.member ? 1.0 : 0.0; }, \
      [](VLTemplate& t, double v) { t.member = v != 0.0; }, nullptr
// Goes through the setter because writing the member directly would let the low bound pass the
// high one.
#define VL_ORDERED(getter, setter)                               \
  [](const VLTemplate& t) { return double(t.getter()); },        \
      [](VLTemplate& t, double v) { t.setter(float(v)); }, nullptr
// Leaves get and set null, so code that walks the table must check the type, or set itself, before
// calling them.
#define VL_BANDS(member) nullptr, nullptr, &VLTemplate::member

// The low bound of each ordered range comes before its high bound: read in this order, a stored
// range comes back as it was written.
constexpr TemplateField kFields[] = {
    {"isBuiltIn", "BuiltIn", Type::Boolean, VL_FLAG(isBuiltIn), 0, true, "", 0, 0, ""},
    {"isDefault", "Default", Type::Boolean, VL_FLAG(isDefault), 0, false, "", 0, 0, ""},
    {"volumeThresholdPre", "AnalysisVolume", Type::Float, VL_MEMBER(volumeThresholdPre), 0, true,
     "Analysis loudness", -100, 20, "dB"},
    {"repairClippedPeaks", "ClippedPeaksEnabled", Type::Boolean, VL_FLAG(repairClippedPeaks), 0, true,
     "Repair clipped peaks", 0, 1, ""},
    {"clipThresholdVolumeLow", "ClippedPeaksMin", Type::Float,
     VL_ORDERED(clipThresholdVolumeLow, setClipThresholdVolumeLow), 0, true, "For input from", -100, 20, "dB"},
    {"clipThresholdVolumeHigh", "ClippedPeaksMax", Type::Float,
     VL_ORDERED(clipThresholdVolumeHigh, setClipThresholdVolumeHigh), 0, true, "up to", -100, 20, "dB"},
    {"clipThreshold", "ClippedPeaksPercentage", Type::Float, VL_MEMBER(clipThreshold), 0, true, "Threshold", 95,
     100, "%"},
    {"clipHeadroom", "ClippedPeaksHeadroom", Type::Float, VL_MEMBER(clipHeadroom), 0, true, "Headroom", 0, 10,
     "dB"},
    {"correctPitch", "PitchEnabled", Type::Boolean, VL_FLAG(correctPitch), 0, true,
     "Correct the tuning to A = 440 Hz", 0, 1, ""},
    {"pitchThreshold", "PitchCents", Type::Integer, VL_MEMBER(pitchThreshold), 0, true, "When off by at least", 0,
     100, "cents"},
    {"pitchOption", "PitchType", Type::Unsigned32, VL_MEMBER(pitchOption), 0, true, "Correct by", 0, 2, ""},
    {"exciterOption", "ExciterOption", Type::Integer, VL_MEMBER(exciterOption), 0, true, "Warmth", -1, 2, ""},
    {"multibandExpansion", "ExpansionEnabled", Type::Boolean, VL_FLAG(multibandExpansion), 0, true,
     "Multiband expansion", 0, 1, ""},
    {"expansionThresholdVolumeLow", "ExpansionMin", Type::Float,
     VL_ORDERED(expansionThresholdVolumeLow, setExpansionThresholdVolumeLow), 0, true, "For input from", -100, 20,
     "dB"},
    {"expansionThresholdVolumeHigh", "ExpansionMax", Type::Float,
     VL_ORDERED(expansionThresholdVolumeHigh, setExpansionThresholdVolumeHigh), 0, true, "up to", -100, 20, "dB"},
    {"expansionTargetVolume", "ExpansionOutput", Type::Float, VL_MEMBER(expansionTargetVolume), 0, true,
     "Target loudness", -100, 20, "dB"},
    {"expansionHeadroom", "ExpansionHeadroom", Type::Float, VL_MEMBER(expansionHeadroom), 0, true, "Headroom",
     -100, 100, "dB"},
    {"expansionSettings", "Expansion", Type::Multiband, VL_BANDS(expansionSettings), 0, true, "", 0, 0, ""},
    {"multibandCompression", "CompressionEnabled", Type::Boolean, VL_FLAG(multibandCompression), 0, true,
     "Multiband compression", 0, 1, ""},
    {"compressionThresholdVolumeLow", "CompressionMin", Type::Float, VL_MEMBER(compressionThresholdVolumeLow), 0,
     true, "For input from", -100, 20, "dB"},
    {"compressionThresholdVolumeHigh", "CompressionMax", Type::Float, VL_MEMBER(compressionThresholdVolumeHigh), 0,
     true, "up to", -100, 20, "dB"},
    {"compressionTargetVolume", "CompressionOutput", Type::Float, VL_MEMBER(compressionTargetVolume), 0, true,
     "Target loudness", -100, 20, "dB"},
    {"compressionSettings", "Compression", Type::Multiband, VL_BANDS(compressionSettings), 0, true, "", 0, 0, ""},
    {"volumeLimiterThreshold", "OutputVolume", Type::Float, VL_MEMBER(volumeLimiterThreshold), 0, true, "Loudness",
     -60, 0, "dB"},
    {"volumeLimiterHeadroom", "OutputMargin", Type::Float, VL_MEMBER(volumeLimiterHeadroom), 0, true, "Margin", 0,
     20, "dB"},
    {"volumeLimiterCharacter", "OutputCharacter", Type::Integer, VL_MEMBER(volumeLimiterCharacter), 0, true,
     "Character", 0, 100, "%"},
};

#undef VL_MEMBER
#undef VL_FLAG
#undef VL_ORDERED
#undef VL_BANDS

}  // namespace

std::span<const TemplateField> templateFields() { return kFields; }

// Exact, case-sensitive match on the property, not on the XML key. The pointer leads into the
// static table, so it stays valid and is not to be freed; an unknown property gives null.
const TemplateField* templateField(std::string_view property) {
  for (const TemplateField& f : kFields)
    if (property == f.property) return &f;
  return nullptr;
}

// Every new template starts with its own fresh identifier. Multiband rows have no set function and
// are passed over, so those settings keep what their own construction gave them.
VLTemplate::VLTemplate() : uniqueID(newUniqueID()) {
  for (const TemplateField& f : kFields)
    if (f.set != nullptr) f.set(*this, f.defaultValue);
}

std::shared_ptr<VLTemplate> VLTemplate::templateWithName(std::optional<std::string> name) {
  auto t = std::make_shared<VLTemplate>();
  t->name = std::move(name);
  return t;
}

// The clip and expansion ranges work like the midpoints: the bound set last wins and drags the
// other. With -20 to -10, a low bound of -5 gives -5 to -5.
void VLTemplate::setClipThresholdVolumeLow(float db) {
  clipLow_ = db;
  if (clipLow_ > clipHigh_) setClipThresholdVolumeHigh(db);
}

void VLTemplate::setClipThresholdVolumeHigh(float db) {
  clipHigh_ = db;
  if (clipHigh_ < clipLow_) setClipThresholdVolumeLow(db);
}

void VLTemplate::setExpansionThresholdVolumeLow(float db) {
  expansionLow_ = db;
  if (expansionLow_ > expansionHigh_) setExpansionThresholdVolumeHigh(db);
}

void VLTemplate::setExpansionThresholdVolumeHigh(float db) {
  expansionHigh_ = db;
  if (expansionHigh_ < expansionLow_) setExpansionThresholdVolumeLow(db);
}

// The copy has an identifier of its own, from templateWithName, so the two can be told apart in a
// list. Rows marked as not copied, such as isDefault, keep the new template's default.
std::shared_ptr<VLTemplate> VLTemplate::copy() const {
  auto c = templateWithName(name);
  c->info = info;
  for (const TemplateField& f : kFields) {
    if (!f.copied) continue;
    // Must be decided before get and set are used, as both are null in a multiband row. Other
    // values pass through double, which holds any float or 32-bit integer exactly.
    if (f.type == Type::Multiband)
      c.get()->*f.bands = (this->*f.bands).copy();
    else
      f.set(*c, f.get(*this));
  }
  return c;
}

// Returns null for an element of a newer version, so callers must check the result. An element
// with no version attribute counts as version 0 and is read.
std::shared_ptr<VLTemplate> VLTemplate::templateWithXMLElement(const pugi::xml_node& element) {
  const pugi::xml_attribute versionAttribute = element.attribute("version");
  const std::int32_t version = versionAttribute ? text::leadingInt32(versionAttribute.value()) : 0;
  if (version > currentVersion) {
    vl::log::printf(vl::log::Level::Error, "Document version (%d) cannot be opened", version);
    return nullptr;
  }
  auto t = templateWithName(cutToCharacters(textOf(xml::elementForName(element, "Name")), kMaximumNameLength, "name"));
  // An element without an identifier keeps the fresh one, so that it can still be selected.
  if (const pugi::xml_attribute id = element.attribute("uniqueId");
      id && std::strlen(id.value()) <= kMaximumUniqueIDLength)
    t->uniqueID = std::string(id.value());
  t->info = cutToCharacters(textOf(xml::elementForName(element, "Description")), kMaximumInfoLength, "description");

  // Sets every row, also those whose element is absent: they become 0 or false and do not keep the
  // default the constructor gave.
  for (const TemplateField& f : kFields) {
    const pugi::xml_node value = xml::elementForName(element, f.key);
    switch (f.type) {
      case Type::Boolean: f.set(*t, xml::boolValue(value) ? 1.0 : 0.0); break;
      case Type::Float: f.set(*t, xml::floatValue(value)); break;
      case Type::Integer:
      case Type::Unsigned32: f.set(*t, xml::intValue(value)); break;
      // Reads from the whole element, not from `value`: the bands' values are siblings of the
      // other settings, with the key as their prefix.
      case Type::Multiband: (t.get()->*f.bands).readFromXMLElement(element, f.key); break;
    }
  }
  return t;
}

// Adds the element to `parent`, whose document owns it; the returned node is only a handle to it.
pugi::xml_node VLTemplate::XMLElement(pugi::xml_node parent) const {
  pugi::xml_node e = parent.append_child("Template");
  e.append_attribute("version").set_value(std::to_string(currentVersion).c_str());
  e.append_attribute("uniqueId").set_value(uniqueID.value_or("").c_str());
  // An absent name or description is written as an empty element, so it comes back as an empty
  // string and not as nullopt.
  xml::addString(e, "Name", name.value_or(""), false);
  xml::addString(e, "Description", info.value_or(""), true);
  for (const TemplateField& f : kFields) {
    switch (f.type) {
      case Type::Boolean: xml::addBool(e, f.key, f.get(*this) != 0.0); break;
      case Type::Float: xml::addFloat(e, f.key, float(f.get(*this))); break;
      case Type::Integer: xml::addInt(e, f.key, static_cast<std::int64_t>(f.get(*this))); break;
      case Type::Unsigned32:
        // Converted by way of int32 because turning a negative double straight into an unsigned
        // type is undefined. A value of -1 is thus written as 4294967295.
        xml::addInt(e, f.key, static_cast<std::uint32_t>(static_cast<std::int32_t>(f.get(*this))));
        break;
      case Type::Multiband: (this->*f.bands).writeToXMLElement(e, f.key); break;
    }
  }
  return e;
}

std::vector<UnitParameterValue> VLTemplate::clipRepairParameterValues() const {
  return {{1, clipHeadroom}, {1, clipThreshold}};
}

// The first pair is zero whatever the template holds; only the option varies. As a float, 0, 1 and
// 2 come out exactly.
std::vector<UnitParameterValue> VLTemplate::pitchShiftParameterValues() const {
  return {{0, 0.0f}, {1, static_cast<float>(static_cast<std::uint32_t>(pitchOption))}};
}

// Absent texts become empty strings, so all three keys are there in every case; the map orders
// them info, name, uniqueID.
std::map<std::string, std::string> VLTemplate::logDictionary() const {
  return {{"uniqueID", uniqueID.value_or("")}, {"name", name.value_or("")}, {"info", info.value_or("")}};
}

std::string VLTemplate::logDescription() const { return "Template " + formatLogDictionary(logDictionary()); }

std::string VLTemplate::description() const { return "<VLTemplate> " + formatLogDictionary(logDictionary()); }

}  // namespace vl::pipeline
