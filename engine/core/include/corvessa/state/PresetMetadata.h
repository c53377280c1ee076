#pragma once

#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Events.h>

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

// Description and author of the current preset. The text form is a NUL followed by the tree as
// pretty JSON; a text without the leading NUL is the older form holding the description alone.
namespace corvessa {

class PresetMetadata {
 public:
  static constexpr std::uint32_t kMaxStreamLength = 1048576;

  PresetMetadata() = default;
  PresetMetadata(const PresetMetadata& other) : tree_(other.tree_) {}
  PresetMetadata& operator=(const PresetMetadata& other);

  EventSlot<PresetMetadata&> changed;

  std::wstring getDescription() const { return get("description"); }
  void setDescription(const std::wstring& text) { set("description", text); }
  std::wstring getAuthor() const { return get("author"); }
  void setAuthor(const std::wstring& text) { set("author", text); }

  std::wstring toText() const;
  // Throws on malformed JSON after emptying the tree (then `changed` does not fire).
  void setFromText(const std::wstring& text);
  // One string of at most 1 MiB from the context's stream; a longer declared length throws.
  void readFromStream(const StateReadContext& context);

  const boost::property_tree::ptree& tree() const { return tree_; }

 private:
  std::wstring get(const char* key) const;
  void set(const char* key, const std::wstring& value);
  boost::property_tree::ptree tree_;
};

}  // namespace corvessa
