#include <corvessa/runtime/Registry.h>

#include <array>

namespace corvessa {

namespace {

struct Entry {
  std::int32_t id;
  PluginInfoFunction info;
  PluginCreateFunction create;
};

// Zero-initialised static storage: filled by static initialisers, in their order, before any
// dynamic initialisation could observe it.
Entry registry[kMaxRegisteredPlugins];
// Zero-initialised like the registry, so a registration from any static initialiser counts.
bool aRegistrationFailed;

const Entry* find(std::int32_t id) {
  if (id == 0) return nullptr;
  for (const Entry& e : registry) {
    if (e.id == 0) break;
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

bool registerPlugin(std::int32_t id, PluginInfoFunction info, PluginCreateFunction create) {
  for (Entry& e : registry)
    if (e.id == 0) {
      e = {id, info, create};
      return true;
    }
  aRegistrationFailed = true;
  return false;
}

bool everyRegistrationSucceeded() { return !aRegistrationFailed; }

PluginDescriptor getPluginDescriptor(std::int32_t id, std::int32_t hostKind) {
  PluginDescriptor d;
  if (const Entry* e = find(id); e != nullptr && e->info != nullptr) e->info(d, hostKind);
  return d;
}

PluginComponents createPlugin(std::int32_t id, HostContext context) {
  if (const Entry* e = find(id); e != nullptr && e->create != nullptr) return e->create(context);
  return {};
}

std::vector<std::int32_t> getRegisteredPluginIds() {
  std::vector<std::int32_t> ids;
  for (const Entry& e : registry) {
    if (e.id == 0) break;
    ids.push_back(e.id);
  }
  return ids;
}

}  // namespace corvessa
