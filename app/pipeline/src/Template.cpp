#include <vlpipeline/ProcessingInfo.h>
#include <vlpipeline/Template.h>

#include "TextFormat.h"

#include <vlplatform/Log.h>

#include <array>
#include <cstdio>
#include <random>

namespace vl::pipeline {

namespace {

constexpr std::array<const char*, 5> kBandValueNames{"Threshold", "Gain", "Ratio", "Attack", "Release"};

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

std::optional<std::string> textOf(const pugi::xml_node& element) {
  if (!element) return std::nullopt;
  return joinedText(element);
}

}  // namespace

std::string newUniqueID() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t r = generator();
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace xml {

pugi::xml_node elementForName(const pugi::xml_node& element, std::string_view name) {
  pugi::xml_node last;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) last = child;
  return last;
}

float floatValue(const pugi::xml_node& element) {
  return element ? text::leadingFloat(joinedText(element)) : 0.0f;
}

bool boolValue(const pugi::xml_node& element) {
  return element && joinedText(element) == "true";
}

std::int32_t intValue(const pugi::xml_node& element) {
  return element ? text::leadingInt32(joinedText(element)) : 0;
}

void addFloat(pugi::xml_node& parent, std::string_view name, float value) {
  addString(parent, name, text::fixed(value, 1), false);
}

void addInt(pugi::xml_node& parent, std::string_view name, std::int64_t value) {
  addString(parent, name, std::to_string(value), false);
}

void addBool(pugi::xml_node& parent, std::string_view name, bool value) {
  addString(parent, name, value ? "true" : "false", false);
}

void addString(pugi::xml_node& parent, std::string_view name, std::string_view value, bool cdata) {
  pugi::xml_node element = parent.append_child(std::string(name).c_str());
  element.append_child(cdata ? pugi::node_cdata : pugi::node_pcdata).set_value(std::string(value).c_str());
}

}  // namespace xml

void VLBandSettings::readFromXMLElement(const pugi::xml_node& element, std::string_view prefix) {
  float* values[] = {&threshold, &gain, &ratio, &attack, &releaseValue};
  for (std::size_t i = 0; i < kBandValueNames.size(); ++i)
    *values[i] = xml::floatValue(xml::elementForName(element, joined(prefix, kBandValueNames[i])));
}

void VLBandSettings::writeToXMLElement(pugi::xml_node& element, std::string_view prefix) const {
  const float values[] = {threshold, gain, ratio, attack, releaseValue};
  for (std::size_t i = 0; i < kBandValueNames.size(); ++i)
    xml::addFloat(element, joined(prefix, kBandValueNames[i]), values[i]);
}

void VLMultibandSettings::setMidpoint12(float hz) {
  midpoint12_ = hz;
  if (midpoint12_ > midpoint23_) setMidpoint23(hz);
}

void VLMultibandSettings::setMidpoint23(float hz) {
  midpoint23_ = hz;
  if (midpoint23_ < midpoint12_) setMidpoint12(hz);
  if (midpoint23_ > midpoint34_) setMidpoint34(hz);
}

void VLMultibandSettings::setMidpoint34(float hz) {
  midpoint34_ = hz;
  if (midpoint34_ < midpoint23_) setMidpoint23(hz);
}

VLBandSettings* VLMultibandSettings::getBand(std::int64_t number) {
  switch (number) {
    case 1: return &band1;
    case 2: return &band2;
    case 3: return &band3;
    case 4: return &band4;
    default: return nullptr;
  }
}

float VLMultibandSettings::getBandCrossover(std::int64_t number) const {
  if (number <= 0) return 0.0f;
  if (number == 1) return midpoint12_;
  if (number == 2) return midpoint23_;
  if (number == 3) return midpoint34_;
  return 1000000000.0f;
}

void VLMultibandSettings::readFromXMLElement(const pugi::xml_node& element, std::string_view prefix) {
  VLBandSettings* bands[] = {&band1, &band2, &band3, &band4};
  for (int b = 0; b < 4; ++b) bands[b]->readFromXMLElement(element, joined(prefix, std::to_string(b + 1)));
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
  c.setMidpoint12(midpoint12_);
  c.setMidpoint23(midpoint23_);
  c.setMidpoint34(midpoint34_);
  return c;
}

VLTemplate::VLTemplate() : uniqueID(newUniqueID()) {}

std::shared_ptr<VLTemplate> VLTemplate::templateWithName(std::optional<std::string> name) {
  auto t = std::make_shared<VLTemplate>();
  t->name = std::move(name);
  return t;
}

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

std::shared_ptr<VLTemplate> VLTemplate::copy() const {
  auto c = templateWithName(name);
  c->info = info;
  c->isBuiltIn = isBuiltIn;
  c->isDefault = false;
  c->volumeThresholdPre = volumeThresholdPre;
  c->repairClippedPeaks = repairClippedPeaks;
  c->setClipThresholdVolumeLow(clipLow_);
  c->setClipThresholdVolumeHigh(clipHigh_);
  c->clipThreshold = clipThreshold;
  c->clipHeadroom = clipHeadroom;
  c->correctPitch = correctPitch;
  c->pitchThreshold = pitchThreshold;
  c->pitchOption = pitchOption;
  c->exciterOption = exciterOption;
  c->multibandExpansion = multibandExpansion;
  c->setExpansionThresholdVolumeLow(expansionLow_);
  c->setExpansionThresholdVolumeHigh(expansionHigh_);
  c->expansionTargetVolume = expansionTargetVolume;
  c->expansionHeadroom = expansionHeadroom;
  c->expansionSettings = expansionSettings.copy();
  c->multibandCompression = multibandCompression;
  c->compressionThresholdVolumeLow = compressionThresholdVolumeLow;
  c->compressionThresholdVolumeHigh = compressionThresholdVolumeHigh;
  c->compressionTargetVolume = compressionTargetVolume;
  c->compressionSettings = compressionSettings.copy();
  c->volumeLimiterThreshold = volumeLimiterThreshold;
  c->volumeLimiterHeadroom = volumeLimiterHeadroom;
  c->volumeLimiterCharacter = volumeLimiterCharacter;
  return c;
}

std::shared_ptr<VLTemplate> VLTemplate::templateWithXMLElement(const pugi::xml_node& element) {
  const pugi::xml_attribute versionAttribute = element.attribute("version");
  const std::int32_t version = versionAttribute ? text::leadingInt32(versionAttribute.value()) : 0;
  if (version > currentVersion) {
    vl::log::printf(vl::log::Level::Error, "Document version (%d) cannot be opened", version);
    return nullptr;
  }
  auto t = templateWithName(textOf(xml::elementForName(element, "Name")));
  // An element without an identifier keeps the fresh one, so that it can still be selected.
  if (const pugi::xml_attribute id = element.attribute("uniqueId")) t->uniqueID = std::string(id.value());
  t->info = textOf(xml::elementForName(element, "Description"));

  auto f = [&](const char* name) { return xml::floatValue(xml::elementForName(element, name)); };
  auto b = [&](const char* name) { return xml::boolValue(xml::elementForName(element, name)); };
  auto i = [&](const char* name) { return xml::intValue(xml::elementForName(element, name)); };
  t->isBuiltIn = b("BuiltIn");
  t->isDefault = b("Default");
  t->volumeThresholdPre = f("AnalysisVolume");
  t->repairClippedPeaks = b("ClippedPeaksEnabled");
  t->setClipThresholdVolumeLow(f("ClippedPeaksMin"));
  t->setClipThresholdVolumeHigh(f("ClippedPeaksMax"));
  t->clipThreshold = f("ClippedPeaksPercentage");
  t->clipHeadroom = f("ClippedPeaksHeadroom");
  t->correctPitch = b("PitchEnabled");
  t->pitchThreshold = i("PitchCents");
  t->pitchOption = i("PitchType");
  t->exciterOption = i("ExciterOption");
  t->multibandExpansion = b("ExpansionEnabled");
  t->setExpansionThresholdVolumeLow(f("ExpansionMin"));
  t->setExpansionThresholdVolumeHigh(f("ExpansionMax"));
  t->expansionTargetVolume = f("ExpansionOutput");
  t->expansionHeadroom = f("ExpansionHeadroom");
  t->multibandCompression = b("CompressionEnabled");
  t->compressionThresholdVolumeLow = f("CompressionMin");
  t->compressionThresholdVolumeHigh = f("CompressionMax");
  t->compressionTargetVolume = f("CompressionOutput");
  t->volumeLimiterThreshold = f("OutputVolume");
  t->volumeLimiterHeadroom = f("OutputMargin");
  t->volumeLimiterCharacter = i("OutputCharacter");
  t->expansionSettings.readFromXMLElement(element, "Expansion");
  t->compressionSettings.readFromXMLElement(element, "Compression");
  return t;
}

pugi::xml_node VLTemplate::XMLElement(pugi::xml_node parent) const {
  pugi::xml_node e = parent.append_child("Template");
  e.append_attribute("version").set_value(std::to_string(currentVersion).c_str());
  e.append_attribute("uniqueId").set_value(uniqueID.value_or("").c_str());
  xml::addString(e, "Name", name.value_or(""), false);
  xml::addString(e, "Description", info.value_or(""), true);
  xml::addBool(e, "BuiltIn", isBuiltIn);
  xml::addBool(e, "Default", isDefault);
  xml::addFloat(e, "AnalysisVolume", volumeThresholdPre);
  xml::addBool(e, "ClippedPeaksEnabled", repairClippedPeaks);
  xml::addFloat(e, "ClippedPeaksMin", clipLow_);
  xml::addFloat(e, "ClippedPeaksMax", clipHigh_);
  xml::addFloat(e, "ClippedPeaksPercentage", clipThreshold);
  xml::addFloat(e, "ClippedPeaksHeadroom", clipHeadroom);
  xml::addBool(e, "PitchEnabled", correctPitch);
  xml::addInt(e, "PitchCents", pitchThreshold);
  xml::addInt(e, "PitchType", static_cast<std::uint32_t>(pitchOption));
  xml::addInt(e, "ExciterOption", exciterOption);
  xml::addBool(e, "ExpansionEnabled", multibandExpansion);
  xml::addFloat(e, "ExpansionMin", expansionLow_);
  xml::addFloat(e, "ExpansionMax", expansionHigh_);
  xml::addFloat(e, "ExpansionOutput", expansionTargetVolume);
  xml::addFloat(e, "ExpansionHeadroom", expansionHeadroom);
  expansionSettings.writeToXMLElement(e, "Expansion");
  xml::addBool(e, "CompressionEnabled", multibandCompression);
  xml::addFloat(e, "CompressionMin", compressionThresholdVolumeLow);
  xml::addFloat(e, "CompressionMax", compressionThresholdVolumeHigh);
  xml::addFloat(e, "CompressionOutput", compressionTargetVolume);
  compressionSettings.writeToXMLElement(e, "Compression");
  xml::addFloat(e, "OutputVolume", volumeLimiterThreshold);
  xml::addFloat(e, "OutputMargin", volumeLimiterHeadroom);
  xml::addInt(e, "OutputCharacter", volumeLimiterCharacter);
  return e;
}

std::vector<UnitParameterValue> VLTemplate::clipRepairParameterValues() const {
  return {{1, clipHeadroom}, {1, clipThreshold}};
}

std::vector<UnitParameterValue> VLTemplate::pitchShiftParameterValues() const {
  return {{0, 0.0f}, {1, static_cast<float>(static_cast<std::uint32_t>(pitchOption))}};
}

std::map<std::string, std::string> VLTemplate::logDictionary() const {
  return {{"uniqueID", uniqueID.value_or("")}, {"name", name.value_or("")}, {"info", info.value_or("")}};
}

std::string VLTemplate::logDescription() const { return "Template " + formatLogDictionary(logDictionary()); }

std::string VLTemplate::description() const { return "<VLTemplate> " + formatLogDictionary(logDictionary()); }

}  // namespace vl::pipeline
