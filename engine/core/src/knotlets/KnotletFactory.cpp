#include <corvessa/knotlets/KnotletFactory.h>

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/runtime/Registry.h>
#include <corvessa/runtime/Services.h>
#include <corvessa/runtime/Text.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace corvessa {

namespace {

// Guards creation and hand-out of the singleton only; recursive because a service start may
// run while another engine call on the same thread already holds it.
std::recursive_mutex& factoryMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;  // outlives every static user
  return *mutex;
}

boost::shared_ptr<KnotletFactory>& singleton() {
  static boost::shared_ptr<KnotletFactory>* pointer = new boost::shared_ptr<KnotletFactory>;
  return *pointer;
}

std::int32_t codeFromText(const std::wstring& code) {
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t c = i < code.size() ? static_cast<std::uint32_t>(code[i]) & 0xFF : 0;
    id = (id << 8) | c;
  }
  return static_cast<std::int32_t>(id);
}

std::vector<KnotletTypeRecord> buildOfferedTypes() {
  std::vector<KnotletTypeRecord> table;
  for (const std::int32_t id : getRegisteredPluginIds()) {
    if (id == KnotletFactory::kHostProxyId) continue;  // made only in front of nested hosts
    const PluginDescriptor d = getPluginDescriptor(id, HostKnotlet);
    if (!d.productInfo.isKnotlet()) continue;
    table.push_back({codeFromText(d.productInfo.code()), d.version, d.productInfo.name()});
  }
  std::stable_sort(table.begin(), table.end(), [](const KnotletTypeRecord& a, const KnotletTypeRecord& b) {
    const int order = naturalCompare(a.name, b.name);
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return table;
}

const KnotletTypeRecord& emptyRecord() {
  static const KnotletTypeRecord empty;
  return empty;
}

// The factory lives with the engine's services; an exit handler lets go at process end.
const bool registered = [] {
  registerLibraryService([] { KnotletFactory::instance(); }, [] { KnotletFactory::release(); });
  std::atexit([] { KnotletFactory::release(); });
  return true;
}();

}  // namespace

boost::shared_ptr<KnotletFactory> KnotletFactory::instance() {
  std::lock_guard<std::recursive_mutex> lock(factoryMutex());
  boost::shared_ptr<KnotletFactory>& s = singleton();
  if (!s) {
    s.reset(new KnotletFactory);
    s->self_ = s;
  }
  return s;
}

void KnotletFactory::release() {
  boost::shared_ptr<KnotletFactory> dropped;
  {
    std::lock_guard<std::recursive_mutex> lock(factoryMutex());
    dropped.swap(singleton());
  }
}

const std::vector<KnotletTypeRecord>& KnotletFactory::getTypeList() const {
  static const std::vector<KnotletTypeRecord> table = buildOfferedTypes();
  return table;
}

const KnotletTypeRecord& KnotletFactory::lookupTypeRecord(std::int32_t id) const {
  for (const KnotletTypeRecord& r : getTypeList())
    if (r.id == id) return r;
  if (const auto it = rememberedTypes_.find(id); it != rememberedTypes_.end()) return it->second;
  return emptyRecord();
}

KnotletTypeRecord KnotletFactory::readTypeRecord(std::istream& in) {
  const std::int32_t id = readInt32(in);
  readInt32(in);  // the writer's version: the current one counts
  const std::wstring name = readStringFromStream(in);
  KnotletTypeRecord record = lookupTypeRecord(id);
  if (!record.isValid()) {
    record = {id, 0, name};
    // Id 0 names no type at all: nothing to remember it by.
    if (id != 0) rememberedTypes_[id] = record;
  }
  return record;
}

void KnotletFactory::writeTypeRecord(std::ostream& out, std::int32_t id) const {
  const KnotletTypeRecord& record = lookupTypeRecord(id);
  writeInt32(out, record.id);
  writeInt32(out, record.version);
  writeStringToStream(record.name, out);
}

boost::shared_ptr<KnotletInstance> KnotletFactory::createInstance(std::int32_t typeId, const std::u16string& name,
                                                                  RootContext* rootContext) const {
  return boost::shared_ptr<KnotletInstance>(new KnotletInstance(typeId, name, rootContext));
}

}  // namespace corvessa
