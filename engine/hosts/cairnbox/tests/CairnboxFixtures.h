#pragma once

#include <corvessa/cairnbox/CairnboxController.h>

#include <corvessa/runtime/RootContext.h>
#include <corvessa/runtime/Text.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

// Cairnbox instances, and chunks as older versions of the plug-in wrote them, for the tests.
namespace corvessa::cairnbox::fixtures {

inline PluginDescriptor descriptor() {
  PluginDescriptor d;
  d.displayName = L"Cairnbox";
  d.fullName = L"Cairnbox";
  d.id = fourCharId("qcrn");
  d.modelVersion = CairnboxEditorModel::kModelVersion;
  d.isEffect = true;
  d.isEffectsHost = true;
  return d;
}

// Flattened positions the tests address.
constexpr int kActive = 5;      // Globals "Active modulations"
constexpr int kSlotSource = 9;  // modulation slot k: Source 9 + 3k, Target 10 + 3k, Amount 11 + 3k
constexpr int kLane1 = 311;     // Lane n "Enabled" .. "Solo": 311 + 8 (n - 1)
constexpr int kLfo1 = 351;
constexpr int kLfo2 = 361;
constexpr int kEnv1 = 371;
constexpr int kEnv2 = 381;
constexpr int kPitch = 502;
constexpr int kMainGain = 4569;
constexpr std::uint16_t kLane1Gain = 312;

struct Instance {
  RootContext root;
  boost::shared_ptr<CairnboxEditorModel> model =
      makeEditorModel<CairnboxEditorModel>(descriptor(), HostContext{HostVst2, &root, nullptr});

  std::string write(int kind) {
    std::ostringstream out;
    StateReadContext ctx{6, CairnboxEditorModel::kModelVersion, nullptr, &out, kind};
    model->writeState(ctx);
    return out.str();
  }
  void read(const std::string& bytes, int format, int version, int kind) {
    std::istringstream in(bytes);
    StateReadContext ctx{format, version, &in, nullptr, kind};
    model->readState(ctx, true);
  }
};

struct Controlled : Instance {
  boost::shared_ptr<CairnboxController> controller =
      makeController<CairnboxController>(model, HostContext{HostVst2, &root, nullptr});
};

inline bool present(const VersionRanges& set, int version, int kind) {
  for (const VersionRange& r : set)
    if (r.firstVersion <= version && version <= r.lastVersion) return r.level >= kind;
  return false;
}

inline void put(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t f(float v) { return ParameterRawData::fromFloat(v).bits; }

// A model-data section as an older version wrote it: the values of the positions that version
// stored (a default model's unless `values` names the position), then the other sections as a
// default model writes the items present in that version.
inline std::string craft(int version, int kind, int format, bool config, const std::map<int, std::uint32_t>& values,
                         const std::function<void(CairnboxEditorModel&)>& prepare = {}) {
  Instance fresh;
  CairnboxEditorModel& m = *fresh.model;
  if (prepare) prepare(m);
  std::string out;
  if (format >= 4) put(out, config ? 1u : 0u);
  for (int s = 0; s < m.flatParameterCount(); ++s) {
    ParameterBase& p = m.flatParameterRef(s);
    if (!present(*p.versionRanges, version, kind)) continue;
    if (!config && p.modulationConfigIndex != -1) continue;
    const auto it = values.find(s);
    put(out, it != values.end() ? it->second : p.getRawData().bits);
  }
  std::ostringstream rest;
  StateReadContext ctx{6, version, nullptr, &rest, kind};
  for (int l = 0; l < m.knotletListCount(); ++l)
    if (present(m.rawKnotletList(l)->getVersionRanges(), version, kind)) m.rawKnotletList(l)->write(rest);
  for (int i = 0; i < m.inputSourceSlotCount(); ++i)
    if (present(m.rawInputSourceSlot(i)->getVersionRanges(), version, kind)) m.rawInputSourceSlot(i)->writeState(ctx);
  for (int i = 0; i < m.textSlotCount(); ++i)
    if (present(m.rawTextSlot(i)->versionRanges(), version, kind)) m.rawTextSlot(i)->writeState(ctx);
  for (int i = 0; i < m.flatDataSlotCount(); ++i)
    if (present(m.rawFlatDataSlot(i)->getVersionRanges(), version, kind)) {
      std::ostringstream block;
      StateReadContext inner{6, version, nullptr, &block, kind};
      m.rawFlatDataSlot(i)->writeState(inner);
      writeDataToStream(block.str(), rest);
    }
  return out + rest.str();
}

// A whole chunk for the controller: header, metadata text, then `body` (which holds, for formats
// above 2 and kind 1, the preset-file record and the edited byte itself).
inline std::string chunk(int format, int version, int kind, const std::string& body, const std::wstring& metadata = L"") {
  std::string out;
  put(out, static_cast<std::uint32_t>(format));
  put(out, static_cast<std::uint32_t>(version));
  if (format >= 2) put(out, static_cast<std::uint32_t>(kind));
  std::ostringstream meta;
  writeStringToStream(metadata, meta);
  return out + meta.str() + body;
}

}  // namespace corvessa::cairnbox::fixtures
