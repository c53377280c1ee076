#include <corvessa/state/PresetMetadata.h>

#include <corvessa/runtime/Text.h>

#include <boost/property_tree/json_parser.hpp>

#include <sstream>

namespace corvessa {

PresetMetadata& PresetMetadata::operator=(const PresetMetadata& other) {
  if (this != &other) tree_ = other.tree_;
  changed.fire(*this);
  return *this;
}

std::wstring PresetMetadata::get(const char* key) const {
  const auto value = tree_.get_optional<std::string>(key);
  return value ? fromUtf8(*value) : std::wstring();
}

void PresetMetadata::set(const char* key, const std::wstring& value) {
  // put keeps an existing key in place and appends a new one at the end.
  tree_.put(key, toUtf8(value));
  changed.fire(*this);
}

namespace {

// JSON cannot hold a key with both a value and keys of its own, which a stored object given a value
// by `set` (or a damaged state) produces, nor a bare value at the top (a stored text that was a
// single JSON string): such a key keeps its keys and drops the value.
void keepRepresentable(boost::property_tree::ptree& tree, bool top) {
  if (top || !tree.empty()) tree.data().clear();
  for (auto& child : tree) keepRepresentable(child.second, false);
}

}  // namespace

std::wstring PresetMetadata::toText() const {
  std::ostringstream json;
  try {
    boost::property_tree::write_json(json, tree_, true);
  } catch (const boost::property_tree::json_parser_error&) {
    auto tree = tree_;
    keepRepresentable(tree, true);
    json.str({});
    json.clear();
    boost::property_tree::write_json(json, tree, true);
  }
  return std::wstring(1, L'\0') + fromUtf8(json.str());
}

void PresetMetadata::setFromText(const std::wstring& text) {
  tree_.clear();
  if (text.empty() || text.front() != L'\0') {
    tree_.put("description", toUtf8(std::wstring_view(text).substr(0, text.find(L'\0'))));
  } else {
    std::istringstream json(toUtf8(std::wstring_view(text).substr(1)));
    try {
      boost::property_tree::read_json(json, tree_);
    } catch (...) {
      tree_.clear();
      throw;
    }
  }
  changed.fire(*this);
}

void PresetMetadata::readFromStream(const StateReadContext& context) {
  tree_.clear();
  setFromText(readStringFromStream(*context.in, kMaxStreamLength));
}

}  // namespace corvessa
