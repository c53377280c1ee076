/*
 * Supplies the state tests with bytes to read and with helpers to compare them. Instance runs the
 * real model's writeState and readState on strings, while craft builds a body by hand from a fresh
 * Instance, asking present which items the wanted version and kind hold. Parameter words come
 * first in that body, then the knotlet lists, input sources, texts and flat data blocks.
 */
#pragma once

#include <corvessa/braidline/BraidlineEditorModel.h>

#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

// Braidline instances and chunk bodies as older versions wrote them, for the state tests.
namespace corvessa::braidline::statefixtures {


inline PluginDescriptor descriptor() {
  PluginDescriptor d;
  d.displayName = L"Braidline";
  d.fullName = L"Braidline";
  d.id = fourCharId("qbrd");
  d.modelVersion = BraidlineEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

// root is declared before model because the model's host context keeps its address: it has to be
// built first and destroyed last.
struct Instance {
  RootContext root;
  boost::shared_ptr<BraidlineEditorModel> model =
      makeEditorModel<BraidlineEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});

  std::string write(int kind) {
    std::ostringstream out;
    StateReadContext ctx{6, BraidlineEditorModel::kModelVersion, nullptr, &out, kind};
    model->writeState(ctx);
    return out.str();
  }
  void read(const std::string& bytes, int format, int version, int kind) {
    std::istringstream in(bytes);
    StateReadContext ctx{format, version, &in, nullptr, kind};
    model->readState(ctx, true);
  }
};

// The first range that contains the version decides, and later ranges are not consulted. With one
// range from 1 to 3 at level 1, version 2 is present for kind 1 but not for kind 2, and version 4
// for neither.
inline bool present(const VersionRanges& set, int version, int kind) {
  for (const VersionRange& r : set)
    if (r.firstVersion <= version && version <= r.lastVersion) return r.level >= kind;
  return false;
}

// Breaks the line after every 32 bytes and ends a partial last line too: 33 bytes give lines of 64
// and 2 digits, and empty input gives an empty string.
inline std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
    if (i % 32 == 31) out += '\n';
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

inline std::string fixturePath(const std::string& name) { return std::string(BRAIDLINE_TEST_DATA) + "/" + name; }

// A file that can't be opened yields an empty string, just like an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Least significant byte first whatever the machine's order: 0x01020304 is appended as 04 03 02
// 01.
inline void put(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A chunk body as an older version of the model wrote it: the parameter values of the slots that
// version held (defaults unless `values` names the slot), then the other sections as a default
// model writes the items present in that version.
inline std::string craft(int version, int kind, int format, bool config, const std::map<int, std::uint32_t>& values,
                         const std::function<void(BraidlineEditorModel&)>& prepare = {}) {
  Instance fresh;
  BraidlineEditorModel& m = *fresh.model;
  // Runs before anything is written, so its edits show in every section, though an entry in
  // `values` still wins for its slot.
  if (prepare) prepare(m);
  std::string out;
  if (format >= 4) put(out, config ? 1u : 0u);
  for (int s = 0; s < kParameterSlotCount; ++s) {
    ParameterBase& p = m.flatParameterRef(s);
    if (!present(*p.versionRanges, version, kind)) continue;
    // A slot skipped here or above leaves no gap in the body, and an entry for it in `values` is
    // ignored.
    if (!config && p.modulationConfigIndex != -1) continue;
    const auto it = values.find(s);
    put(out, it != values.end() ? it->second : p.getRawData().bits);
  }
  std::ostringstream rest;
  StateReadContext ctx{6, version, nullptr, &rest, kind};
  // The seven lists are written without a version check, unlike the sections below.
  for (int l = 0; l < 7; ++l) m.rawKnotletList(l)->write(rest);
  for (int i = 0; i < m.inputSourceSlotCount(); ++i)
    if (present(m.rawInputSourceSlot(i)->getVersionRanges(), version, kind)) m.rawInputSourceSlot(i)->writeState(ctx);
  for (int i = 0; i < m.textSlotCount(); ++i)
    if (present(m.rawTextSlot(i)->versionRanges(), version, kind)) m.rawTextSlot(i)->writeState(ctx);
  for (int i = 0; i < m.flatDataSlotCount(); ++i)
    if (present(m.rawFlatDataSlot(i)->getVersionRanges(), version, kind)) {
      // Each block is finished in its own stream first, as writeDataToStream takes it as one
      // string.
      std::ostringstream block;
      StateReadContext inner{6, version, nullptr, &block, kind};
      m.rawFlatDataSlot(i)->writeState(inner);
      writeDataToStream(block.str(), rest);
    }
  return out + rest.str();
}

// Turns a float into the raw bits that craft expects in `values`.
inline std::uint32_t f(float v) { return ParameterRawData::fromFloat(v).bits; }


}  // namespace corvessa::braidline::statefixtures
