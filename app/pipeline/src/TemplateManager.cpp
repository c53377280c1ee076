#include <vlpipeline/TemplateManager.h>
#include <vlpipeline/FileOperations.h>
#include <vlpipeline/TempFiles.h>
#include "TextFormat.h"

#include <vlplatform/Bundle.h>
#include <vlplatform/Log.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vl::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSelectedTemplateKey = "selected template";
// Templates files hold a few kilobytes per template; anything far larger is no templates file.
constexpr std::uintmax_t kMaxTemplatesFileSize = 32u << 20;
// Far more damaged copies than anyone keeps; bounds the search for a free name.
constexpr int kSetAsideLimit = 1000;

std::string namesOf(const TemplateList& templates) {
  std::string s = "(";
  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (i) s += ", ";
    s += templates[i]->name.value_or("");
  }
  return s + ")";
}

// Templates.xml in the main bundle's resources; empty outside any bundle.
std::string builtInTemplatesFile() {
  const auto bundle = vl::bundle::Bundle::main();
  return bundle ? (bundle->resourcesPath() / "Templates.xml").string() : std::string();
}

// Writes the whole text to a new file beside `path` and renames it over `path`, so that the
// old file is replaced only by a complete new one. A symbolic link at `path` is replaced, not
// followed.
// The process's file mode mask, read without changing it (umask(2) can only read it by setting
// it, which would loosen the mask for a file another thread creates meanwhile).
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

// `shared`: a document made to be passed on, whose mode follows the umask as any document the user
// saves; otherwise the file stays the user's alone.
bool writeAtomically(const std::string& path, const std::string& contents, std::string* error, bool shared = false) {
  const fs::path target(path);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const char* data = contents.data();
  std::size_t left = contents.size();
  bool ok = true;
  if (shared && ::fchmod(fd, 0666 & ~currentUmask()) != 0) ok = false;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) *error = std::strerror(errno);
  ::close(fd);
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace


std::optional<std::string> BRVAppSupportFolder(const std::string& folderName, std::string* error) {
  const auto fail = [error](const std::string& reason) -> std::optional<std::string> {
    vl::log::printf(vl::log::Level::Error, "%s: could not create VL application support folder (%s)", __func__,
                    reason.c_str());
    if (error) *error = reason;
    return std::nullopt;
  };
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const std::string home = absoluteHomeFolder(); !home.empty()) {
    base = fs::path(home) / ".local" / "share";
  } else {
    return fail("no home folder");
  }
  const fs::path folder = base / folderName;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder.parent_path(), ec);
    if (!ec && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ec = std::error_code(errno, std::generic_category());
    if (ec || !fs::is_directory(folder)) {
      return fail(ec ? ec.message() : "not a folder");
    }
  }
  if (!privateFolder(folder.string())) {
    if (error) *error = "the folder is not private to this user";
    return std::nullopt;
  }
  return folder.string();
}

bool privateFolder(const std::string& folder) {
  // The journal, the templates and the batch logs live here: a folder someone else owns or can
  // write into would let them plant entries that a start acts on.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    vl::log::printf(vl::log::Level::Error,
                    "refusing the data folder '%s': it is not a private folder of this user (make it yours with mode "
                    "0700, or remove it)",
                    folder.c_str());
    return false;
  }
  // Readable by others only: made private again.
  if ((st.st_mode & 0077) != 0) ::chmod(folder.c_str(), 0700);
  return true;
}

VLTemplateManager::Locations VLTemplateManager::standardLocations() {
  Locations l;
  l.builtInTemplatesPath = builtInTemplatesFile();
  if (auto folder = BRVAppSupportFolder("Velmora")) l.userTemplatesPath = *folder + "/Templates.xml";
  return l;
}

namespace {
std::atomic<VLTemplateManager*> madeSharedManager{nullptr};
}  // namespace

VLTemplateManager& VLTemplateManager::sharedManager() {
  static VLTemplateManager manager(standardLocations(), UserDefaults::standard());
  madeSharedManager.store(&manager, std::memory_order_release);
  return manager;
}

VLTemplateManager* VLTemplateManager::sharedManagerIfMade() { return madeSharedManager.load(std::memory_order_acquire); }

VLTemplateManager::VLTemplateManager(Locations locations, std::shared_ptr<UserDefaults> defaults)
    : locations_(std::move(locations)), defaults_(std::move(defaults)) {
  loadTemplates();
}

TemplateList VLTemplateManager::loadTemplatesFromFile(const std::string& path) {
  return loadTemplatesFromFile(path, nullptr);
}

namespace {

// Whether the "Template" element whose name starts at `nameAt` in `text` was closed before
// `stop`, where the parser stopped on damage. Its end tag is the first "</Template>" after which
// the text from its start reads whole on its own: one inside a comment, a CDATA section or a
// nested element does not close it.
bool templateClosedBefore(std::string_view text, std::size_t nameAt, std::size_t stop) {
  if (nameAt == 0 || nameAt > stop || stop > text.size() || text[nameAt - 1] != '<') return false;
  const std::size_t start = nameAt - 1;
  const std::string_view endTag = "</Template";
  // Each candidate costs a parse from the template's start: a real file has one or two, and a
  // file made to hold thousands (an imported one is outside input) must not cost thousands.
  constexpr int kMostCandidates = 8;
  int candidates = 0;
  for (std::size_t at = text.find(endTag, start); at != std::string_view::npos && at < stop && candidates < kMostCandidates;
       at = text.find(endTag, at + 1)) {
    std::size_t close = at + endTag.size();
    while (close < stop && (text[close] == ' ' || text[close] == '\t' || text[close] == '\r' || text[close] == '\n'))
      ++close;
    if (close >= stop || text[close] != '>') continue;
    ++candidates;
    pugi::xml_document alone;
    if (alone.load_buffer(text.data() + start, close + 1 - start, pugi::parse_default, pugi::encoding_utf8) &&
        std::strcmp(alone.document_element().name(), "Template") == 0)
      return true;
  }
  return false;
}

}  // namespace

VLTemplateManager::DocumentRead VLTemplateManager::readTemplatesDocument(std::string_view text) {
  DocumentRead read;
  // A byte order mark is dropped here so that the parser's offsets are offsets into `text`.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  pugi::xml_document document;
  // Plain parsing: no DOCTYPE processing, so no entity of the document reaches outside it.
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (parsed.status == pugi::status_no_document_element) {
    read.noRoot = true;
    return read;
  }
  const pugi::xml_node root = document.document_element();
  if (!parsed) {
    read.error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
    // The tree holds what was read up to the damage. Offsets are into `text` only when nothing
    // was converted; a damaged file in another encoding gives nothing.
    if (!root || parsed.status == pugi::status_out_of_memory || parsed.status == pugi::status_io_error ||
        parsed.encoding != pugi::encoding_utf8 || parsed.offset < 0)
      return read;
  } else if (!root) {
    read.noRoot = true;
    return read;
  }
  std::vector<pugi::xml_node> elements;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) elements.push_back(child);
  // Only the last element can have been cut into: any before it closed before it began.
  if (!parsed && !elements.empty() && std::strcmp(elements.back().name(), "Template") == 0 &&
      !templateClosedBefore(text, static_cast<std::size_t>(elements.back().offset_debug()),
                            static_cast<std::size_t>(parsed.offset)))
    elements.pop_back();
  for (const pugi::xml_node& child : elements) {
    if (std::strcmp(child.name(), "Template") != 0) continue;
    if (auto t = VLTemplate::templateWithXMLElement(child)) read.templates.push_back(std::move(t));
  }
  return read;
}

namespace {
constexpr const char* kLoadTemplatesFromFile = "-[VLTemplateManager loadTemplatesFromFile:]";
}

TemplateList VLTemplateManager::loadTemplatesFromFile(const std::string& path, bool* unreadable) {
  bool ignored = false;
  bool& failed = unreadable ? *unreadable : ignored;
  failed = false;
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return {};
  failed = true;  // until the document is read whole
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxTemplatesFileSize) {
    vl::log::printf(vl::log::Level::Error, "%s: Error loading template '%s':%s", kLoadTemplatesFromFile, path.c_str(),
                    ec ? ec.message().c_str() : "file too large");
    return {};
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (!in.is_open() || in.bad()) {
      vl::log::printf(vl::log::Level::Error, "%s: Error loading template '%s':%s", kLoadTemplatesFromFile, path.c_str(),
                      "the file cannot be read");
      return {};
    }
    text = std::move(contents).str();
  }
  DocumentRead read = readTemplatesDocument(text);
  if (read.noRoot) {
    // A document without a root element has nothing of its own to show: the line names the file it came from.
    vl::log::printf(vl::log::Level::Error, "No root element found in: %s", path.c_str());
    return {};
  }
  if (!read.error.empty()) {
    // Logged also when templates were recovered, so that a damaged file stays visible.
    vl::log::printf(vl::log::Level::Error, "%s: Error loading template '%s':%s (whole templates recovered: %zu)",
                    kLoadTemplatesFromFile, path.c_str(), read.error.c_str(), read.templates.size());
    return std::move(read.templates);
  }
  failed = false;
  return std::move(read.templates);
}

void VLTemplateManager::loadTemplates() {
  TemplateList all = loadTemplatesFromFile(locations_.builtInTemplatesPath);
  if (locations_.userTemplatesPath) {
    const std::string& path = *locations_.userTemplatesPath;
    bool unreadable = false;
    TemplateList user = loadTemplatesFromFile(path, &unreadable);
    if (unreadable) {
      // Loaded as none or as part, the file would be overwritten by the next change or quit: own
      // templates lost. Kept aside as it is instead, where the user can mend it; what was
      // recovered from it is shown and goes into the new file.
      const bool recovered = !user.empty();
      // Each damaged file keeps its own copy: the first free of ".unreadable", ".unreadable-2",
      // ..., taken by a rename that never replaces a file.
      std::string aside;
      int renamed = EEXIST;
      for (int index = 1; index <= kSetAsideLimit && renamed == EEXIST; ++index) {
        aside = path + ".unreadable" + (index == 1 ? std::string() : "-" + std::to_string(index));
        renamed = FileOperations::system()->renameNoReplace(path, aside);
      }
      errno = renamed;
      if (renamed == 0) {
        vl::log::printf(vl::log::Level::Error, "templates file '%s' could not be read%s; set aside as '%s'", path.c_str(),
                        recovered ? " whole" : "", aside.c_str());
        setAsideNotice_ =
            (recovered ? "Your templates file is damaged: only the templates that could be read from it are shown. "
                       : "Your templates file could not be read, so your own templates are not shown. ") +
            std::string("It was kept as '") + aside + "'; Velmora starts a new one.";
      } else {
        const int error = errno;
        vl::log::printf(vl::log::Level::Error, "templates file '%s' could not be read%s nor set aside (%s)", path.c_str(),
                        recovered ? " whole" : "", std::strerror(error));
        // Nothing may overwrite it then: own templates are not saved this run.
        locations_.userTemplatesPath.reset();
        setAsideNotice_ = "Your templates file '" + path +
                          (recovered ? "' is damaged: only the templates that could be read from it are shown"
                                     : "' could not be read, so your own templates are not shown") +
                          ", and changes to them are not saved this time (" + std::strerror(error) + ").";
      }
    }
    all.insert(all.end(), user.begin(), user.end());
  }
  if (all.empty())
    for (const char* name : {"One", "Two", "Three"}) all.push_back(VLTemplate::templateWithName(name));
  templates_ = std::move(all);
}

std::optional<std::string> VLTemplateManager::takeSetAsideNotice() { return std::exchange(setAsideNotice_, std::nullopt); }

pugi::xml_document VLTemplateManager::XMLDocumentForTemplates(const TemplateList& templates) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node root = document.append_child("Templates");
  for (const auto& t : templates) t->XMLElement(root);
  return document;
}

bool VLTemplateManager::saveTemplates(const TemplateList& templates, const std::optional<std::string>& path) {
  std::string error;
  return saveTemplates(templates, path, &error);
}

bool VLTemplateManager::saveTemplates(const TemplateList& templates, const std::optional<std::string>& path,
                                      std::string* error) {
  std::string why = "no path";
  if (path) {
    std::ostringstream out;
    XMLDocumentForTemplates(templates).save(out, "    ", pugi::format_indent, pugi::encoding_utf8);
    const std::string text = std::move(out).str();
    // A file the next start would refuse to read would set every template aside: the old file
    // stays instead.
    if (text.size() > kMaxTemplatesFileSize)
      why = "the templates would take " + std::to_string(text.size()) + " bytes, more than the " +
            std::to_string(kMaxTemplatesFileSize) + " a templates file may hold";
    else if (writeAtomically(*path, text, &why))
      return true;
  }
  vl::log::printf(vl::log::Level::Error, "Could not save templates '%s' to file '%s' (%s)", namesOf(templates).c_str(),
                  path.value_or("").c_str(), why.c_str());
  if (error) *error = why;
  return false;
}

bool VLTemplateManager::exportTemplates(const TemplateList& templates, const std::string& path, std::string* error) {
  std::ostringstream out;
  XMLDocumentForTemplates(templates).save(out, "    ", pugi::format_indent, pugi::encoding_utf8);
  std::string why;
  if (writeAtomically(path, out.str(), &why, true)) return true;
  vl::log::printf(vl::log::Level::Error, "Could not save templates '%s' to file '%s' (%s)", namesOf(templates).c_str(),
                  path.c_str(), why.c_str());
  if (error) *error = why;
  return false;
}

bool VLTemplateManager::saveUserTemplates() {
  TemplateList user;
  std::copy_if(templates_.begin(), templates_.end(), std::back_inserter(user),
               [](const auto& t) { return !t->isBuiltIn; });
  return saveTemplates(user, locations_.userTemplatesPath);
}

void VLTemplateManager::addTemplate(std::shared_ptr<VLTemplate> t) {
  TemplateList list = templates_;
  list.push_back(std::move(t));
  templates_ = std::move(list);
  saveUserTemplates();
}

void VLTemplateManager::removeTemplate(const std::shared_ptr<VLTemplate>& t) {
  TemplateList list = templates_;
  list.erase(std::remove(list.begin(), list.end(), t), list.end());
  templates_ = std::move(list);
  saveUserTemplates();
}

namespace {
// Whether two templates hold the same values and description (their identifiers aside).
bool sameSettings(const VLTemplate& a, const VLTemplate& b) {
  const auto text = [](const VLTemplate& t) {
    auto plain = t.copy();
    plain->uniqueID = std::string();
    plain->isBuiltIn = false;
    plain->isDefault = false;
    pugi::xml_document document;
    plain->XMLElement(document.append_child("Templates"));
    std::ostringstream out;
    document.save(out);
    return out.str();
  };
  return text(a) == text(b);
}
}  // namespace

std::shared_ptr<VLTemplate> VLTemplateManager::importTemplatesFromFile(const std::string& path,
                                                                       std::vector<std::shared_ptr<VLTemplate>>* alreadyThere,
                                                                       std::vector<std::shared_ptr<VLTemplate>>* renamed) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    vl::log::printf(vl::log::Level::Error, "File '%s' does not exist", path.c_str());
    return nullptr;
  }
  std::shared_ptr<VLTemplate> last, there;
  // Names and identifiers known by lookup, and the templates added in one go with one save: a
  // file of thousands of templates took a save of the whole templates file per template.
  std::map<std::string, std::shared_ptr<VLTemplate>> byName;
  std::set<std::optional<std::string>> ids;
  std::map<std::string, int> nextNumber;  // the next "Name N" to try, per name
  for (const auto& t : templates_) {
    byName.emplace(t->name.value_or(""), t);
    ids.insert(t->uniqueID);
  }
  TemplateList list = templates_;
  for (auto& t : loadTemplatesFromFile(path)) {
    t->isBuiltIn = false;
    t->isDefault = false;
    const std::string name = t->name.value_or("");
    if (const auto same = byName.find(name); same != byName.end()) {
      if (sameSettings(*same->second, *t)) {
        // The same file imported again: the template is there already.
        there = same->second;
        if (alreadyThere) alreadyThere->push_back(same->second);
        continue;
      }
      for (int& n = nextNumber.try_emplace(name, 2).first->second;; ++n)
        if (const std::string free = name + " " + std::to_string(n); !byName.count(free)) {
          t->name = free;
          ++n;
          break;
        }
      if (renamed) renamed->push_back(t);
    }
    if (ids.count(t->uniqueID)) t->uniqueID = newUniqueID();
    byName.emplace(t->name.value_or(""), t);
    ids.insert(t->uniqueID);
    last = t;
    list.push_back(t);
  }
  if (last) {
    templates_ = std::move(list);
    saveUserTemplates();
  }
  return last ? last : there;
}

void VLTemplateManager::sortTemplates(TemplateList& templates) {
  std::stable_sort(templates.begin(), templates.end(), [](const auto& a, const auto& b) {
    if (a->isBuiltIn != b->isBuiltIn) return a->isBuiltIn;
    return vl::pipeline::text::lowercase(a->name.value_or("")) < vl::pipeline::text::lowercase(b->name.value_or(""));
  });
}

std::shared_ptr<VLTemplate> VLTemplateManager::defaultTemplate() const {
  return templates_.empty() ? nullptr : templates_.front();
}

std::shared_ptr<VLTemplate> VLTemplateManager::selectedTemplate() {
  const auto id = defaults_->stringForKey(kSelectedTemplateKey);
  if (!id || id->empty()) return defaultTemplate();
  for (const auto& t : templates_)
    if (t->uniqueID == *id) return t;
  vl::log::printf(vl::log::Level::Warning, "%s: No template with id '%s' found", "-[VLTemplateManager selectedTemplate]", id->c_str());
  defaults_->removeObject(kSelectedTemplateKey);
  return defaultTemplate();
}

void VLTemplateManager::setSelectedTemplate(const std::shared_ptr<VLTemplate>& t) {
  if (!t || !t->uniqueID || t->uniqueID->empty())
    defaults_->removeObject(kSelectedTemplateKey);
  else
    defaults_->setString(kSelectedTemplateKey, *t->uniqueID);
}

}  // namespace vl::pipeline
