// Fuzz target: a templates document ("Templates.xml" or an exported "vltemplate") as the
// template manager reads it, then written back and read again.
#include <vlpipeline/TemplateManager.h>

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Damaged text included, read as the manager reads a file.
  const auto read = vl::pipeline::VLTemplateManager::readTemplatesDocument(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const vl::pipeline::TemplateList& list = read.templates;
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
