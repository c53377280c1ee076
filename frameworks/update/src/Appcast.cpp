/*
 * Turns the feed's XML into a list of items and picks the one to offer. parseAppcast finds
 * elements and attributes by their names without prefix and refuses the whole feed when it breaks
 * a limit, instead of cutting it short. bestUpdate then works on that list alone, so the two share
 * no state and the caller may look at the items in between.
 */
#include <brvupdate/Appcast.h>

#include <brvtag/VersionCompare.h>

#include <pugixml.hpp>

#include <cstring>

namespace brv {
namespace {

// Cuts after the last colon, so "x:version" and "version" both give "version" and the feed's
// choice of namespace prefix does not matter.
std::string_view localName(const char* name) {
  std::string_view text(name);
  const auto colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
  return {};
}

std::string attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (localName(a.name()) == name) return a.value();
  return {};
}

std::string text(const pugi::xml_node& node, std::string_view name) {
  const auto c = child(node, name);
  return c ? std::string(c.text().get()) : std::string();
}

bool isTrue(std::string value) {
  for (auto& ch : value) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return value == "true" || value == "yes" || value == "1";
}

}  // namespace

std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Appcast> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (xml.size() > kMaximumAppcastBytes) return fail("appcast too large");
  pugi::xml_document document;
  // No DOCTYPE handling: entities are never expanded.
  const auto parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) return fail(std::string("malformed appcast: ") + parsed.description());
  const auto rss = document.document_element();
  if (!rss || localName(rss.name()) != "rss") return fail("malformed appcast: no rss element");
  const auto channel = child(rss, "channel");
  if (!channel) return fail("malformed appcast: no channel");
  Appcast appcast;
  for (pugi::xml_node node = channel.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element || localName(node.name()) != "item") continue;
    if (appcast.items.size() >= kMaximumAppcastItems) return fail("appcast has too many items");
    AppcastItem item;
    item.title = text(node, "title");
    item.version = text(node, "version");
    item.shortVersionString = text(node, "shortVersionString");
    item.required = isTrue(text(node, "required"));
    if (const auto enclosure = child(node, "enclosure")) {
      item.enclosureURL = attribute(enclosure, "url");
      item.signature = attribute(enclosure, "signature");
      // A version element inside the item wins; the enclosure's attribute only fills in when that
      // element is missing or empty.
      if (item.version.empty()) item.version = attribute(enclosure, "version");
      const std::string length = attribute(enclosure, "length");
      char* end = nullptr;
      const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
      // The length counts only when the number reaches the end of the text: "12kB" stops at 'k'
      // and leaves enclosureLength as it was.
      if (!length.empty() && end && *end == 0) item.enclosureLength = value;
    }
    appcast.items.push_back(std::move(item));
  }
  return appcast;
}

std::optional<AppcastItem> bestUpdate(const Appcast& appcast, const std::string& runningVersion) {
  const AppcastItem* best = nullptr;
  for (const auto& item : appcast.items) {
    // An item without a version cannot be compared and one without an address cannot be fetched,
    // so neither is offered.
    if (item.version.empty() || item.enclosureURL.empty()) continue;
    if (brv_versionStringCompare(runningVersion, item.version) <= 0) continue;
    // Replaces the candidate only for a strictly newer version, so of two items with the same
    // version the earlier in the feed is kept.
    if (!best || brv_versionStringCompare(best->version, item.version) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace brv
