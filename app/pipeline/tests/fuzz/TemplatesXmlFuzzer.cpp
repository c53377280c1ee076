// Fuzz target: a templates document ("Templates.xml" or an exported "vltemplate") as the
// template manager reads it, then written back and read again.
#include <vlpipeline/TemplateManager.h>

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pugi::xml_document document;
  if (!document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto)) return 0;
  const pugi::xml_node root = document.document_element();
  if (!root) return 0;
  vl::pipeline::TemplateList list;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Template") != 0) continue;
    if (auto t = vl::pipeline::VLTemplate::templateWithXMLElement(child)) list.push_back(std::move(t));
  }
  // Whatever was read must write and read back to the same number of templates.
  std::ostringstream out;
  vl::pipeline::VLTemplateManager::XMLDocumentForTemplates(list).save(out);
  pugi::xml_document again;
  if (!again.load_string(out.str().c_str())) __builtin_trap();
  std::size_t count = 0;
  for (pugi::xml_node t = again.document_element().child("Template"); t; t = t.next_sibling("Template"))
    if (vl::pipeline::VLTemplate::templateWithXMLElement(t)) ++count;
  if (count != list.size()) __builtin_trap();
  return 0;
}
