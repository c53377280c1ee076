/*
 * Hosts one LV2 plug-in, found by its URI, and times it over a stereo signal. The plug-in is
 * looked up and instantiated, its ports are connected to local memory, and the signal then passes
 * through block-sized buffers while the thread's CPU time is taken around the whole loop. The port
 * memory, the URID table and the feature list have to stay in place until the instance is freed,
 * so they are locals of the one function that does it all.
 */
#include "Lv2Peer.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <time.h>

namespace corvessa::bench {

namespace {

struct UridTable {
  std::map<std::string, LV2_URID> ids;
  static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
    auto& ids = static_cast<UridTable*>(h)->ids;
    // Ids start at 1 because LV2 reserves 0 for no id. emplace leaves an existing entry alone, so
    // a URI mapped twice gets its first id again.
    auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
    return it->second;
  }
};

double threadCpu() {
  timespec t{};
  // Counts the calling thread only: time spent waiting is left out, and so is work a plug-in does
  // on other threads.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

double runLv2Plugin(const std::string& uri, const std::vector<std::pair<std::string, float>>& controls,
                    std::vector<float>& left, std::vector<float>& right, double rate, int block, int passes) {
  std::unique_ptr<LilvWorld, decltype(&lilv_world_free)> world(lilv_world_new(), &lilv_world_free);
  lilv_world_load_all(world.get());
  LilvNode* uriNode = lilv_new_uri(world.get(), uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uriNode);
  lilv_node_free(uriNode);
  if (plugin == nullptr) return -1.0;

  UridTable table;
  LV2_URID_Map map{&table, &UridTable::map};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
  if (instance == nullptr) return -1.0;

  LilvNode* audio = lilv_new_uri(world.get(), LILV_URI_AUDIO_PORT);
  LilvNode* control = lilv_new_uri(world.get(), LILV_URI_CONTROL_PORT);
  LilvNode* input = lilv_new_uri(world.get(), LILV_URI_INPUT_PORT);
  LilvNode* atomPort = lilv_new_uri(world.get(), LV2_ATOM__AtomPort);
  // Atom ports get real sequences: an empty one in, room for 64 KiB out. Some plug-ins (x42's)
  // do no work at all while one is missing.
  const LV2_URID sequenceType = UridTable::map(&table, LV2_ATOM__Sequence);
  const LV2_URID chunkType = UridTable::map(&table, LV2_ATOM__Chunk);
  constexpr std::size_t kAtomBytes = 65536;
  std::vector<std::vector<std::uint64_t>> atomBuffers;
  std::vector<LV2_Atom_Sequence*> atomOutputs;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> values(ports, 0.0f), mins(ports), maxs(ports), defaults(ports);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
  std::vector<float> inL(static_cast<std::size_t>(block)), inR(inL.size()), outL(inL.size()), outR(inL.size());
  int audioIn = 0, audioOut = 0;
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool isInput = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, control)) {
      // Lilv reports a missing default as NaN, which becomes 0 here. A control whose name equals
      // the port's symbol then overrides it; the last of several matches wins, and a name that
      // fits no port is ignored.
      values[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
      const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      for (const auto& [name, value] : controls)
        if (name == symbol) values[p] = value;
      lilv_instance_connect_port(instance, p, &values[p]);
    } else if (lilv_port_is_a(plugin, port, audio)) {
      // The first audio port in each direction is the left channel; later ones share the right
      // buffer.
      float* buffer = isInput ? (audioIn++ == 0 ? inL.data() : inR.data()) : (audioOut++ == 0 ? outL.data() : outR.data());
      lilv_instance_connect_port(instance, p, buffer);
    } else if (lilv_port_is_a(plugin, port, atomPort)) {
      // 64-bit elements give the atoms their 8-byte alignment. When the outer vector grows it
      // moves the inner vectors but not their heap blocks, so pointers already connected stay
      // valid.
      atomBuffers.emplace_back(kAtomBytes / sizeof(std::uint64_t), 0);
      auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers.back().data());
      sequence->atom.type = sequenceType;
      sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
      if (!isInput) atomOutputs.push_back(sequence);
      lilv_instance_connect_port(instance, p, sequence);
    } else {
      lilv_instance_connect_port(instance, p, nullptr);  // other optional ports stay unconnected
    }
  }
  lilv_node_free(audio);
  lilv_node_free(control);
  lilv_node_free(input);
  lilv_node_free(atomPort);

  lilv_instance_activate(instance);
  const double start = threadCpu();
  // Counts down so that pass 0 is the last: 3 passes run as 2, 1, 0, and a count below 1 still
  // runs once. left and right stay unchanged until pass 0, so each pass gets the same input.
  for (int pass = std::max(passes, 1) - 1; pass >= 0; --pass)
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at);
      std::memcpy(inL.data(), left.data() + at, n * sizeof(float));
      std::memcpy(inR.data(), right.data() + at, n * sizeof(float));
      for (LV2_Atom_Sequence* out : atomOutputs) {
        // An output sequence offers its whole capacity as an empty chunk before each run.
        out->atom.type = chunkType;
        // 65536 less the 8-byte header leaves 65528. A plug-in that writes a sequence replaces
        // type and size, hence the reset for each block.
        out->atom.size = static_cast<uint32_t>(kAtomBytes - sizeof(LV2_Atom));
      }
      lilv_instance_run(instance, static_cast<uint32_t>(n));
      if (pass == 0) {
        std::memcpy(left.data() + at, outL.data(), n * sizeof(float));
        std::memcpy(right.data() + at, outR.data(), n * sizeof(float));
      }
    }
  // A total over all passes, block copies included, so the cost of one pass needs a division by
  // their number.
  const double seconds = threadCpu() - start;
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  return seconds;
}

}  // namespace corvessa::bench
