#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// The one place that knows which plug-in types can serve as knotlets in a host lane, what each
// type is called in a state, and how the type record at the head of every knotlet-list entry is
// read and written.
namespace corvessa {

class KnotletInstance;
class RootContext;

// A type as a state names it. Valid when the id is set and the version is 0 or more; the empty
// record is {0, -1, ""}.
struct KnotletTypeRecord {
  std::int32_t id = 0;        // four-character code, first character in the most significant byte
  std::int32_t version = -1;  // the descriptor's version word; 0 for a type remembered from a state
  std::wstring name;          // the display name, e.g. "Limiter"

  bool isValid() const { return id != 0 && version >= 0; }
  friend bool operator==(const KnotletTypeRecord&, const KnotletTypeRecord&) = default;
};

class KnotletFactory {
 public:
  static constexpr std::int32_t kHostProxyId = 0x70726F78;  // 'prox', never offered
  // What the plain "VSTPluginMain" entry returns instead of an effect: "qRn" in bits 0..23.
  static constexpr std::intptr_t kPlainEntryAnswer = 0x0071526E;

  // The process-wide factory, created on first use (thread-safe).
  static boost::shared_ptr<KnotletFactory> instance();
  // Drops the process's reference; the factory dies with its last user.
  static void release();

  // The offered types, sorted by name in natural order, equal names by id. Built once per
  // process from the plug-in registry (complete by then: registrations run at library load).
  const std::vector<KnotletTypeRecord>& getTypeList() const;
  // The offered record with that id, else the remembered one, else the empty record.
  const KnotletTypeRecord& lookupTypeRecord(std::int32_t id) const;

  // Stream form, little-endian: int32 id; int32 version; uint32 byte count n; n bytes of UTF-8.
  // An offered type comes back with its own current name and version whatever the stream held;
  // any other id is remembered with version 0 and the name read.
  KnotletTypeRecord readTypeRecord(std::istream& in);
  void writeTypeRecord(std::ostream& out, std::int32_t id) const;

  // Builds a knotlet of the type (KnotletInstance); throws when the type cannot be made.
  boost::shared_ptr<KnotletInstance> createInstance(std::int32_t typeId, const std::u16string& name,
                                                    RootContext* rootContext) const;

  const std::map<std::int32_t, KnotletTypeRecord>& getRememberedTypes() const { return rememberedTypes_; }

 private:
  KnotletFactory() = default;

  boost::weak_ptr<KnotletFactory> self_;
  std::map<std::int32_t, KnotletTypeRecord> rememberedTypes_;
};

}  // namespace corvessa
