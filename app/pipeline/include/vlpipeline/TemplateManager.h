#pragma once

#include <vlpipeline/Template.h>
#include <vlpipeline/UserDefaults.h>

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::pipeline {

using TemplateList = std::vector<std::shared_ptr<VLTemplate>>;

// The folder of that name in the user's application-support folder (the XDG data folder: an
// absolute XDG_DATA_HOME, else ".local/share" in an absolute HOME, else in the password
// database's home), created with its parents (owner-only) when missing. None, after a log line,
// when it cannot be made, or when it exists and is not a private folder of this user; `error`,
// when given, then receives the reason in words.
std::optional<std::string> BRVAppSupportFolder(const std::string& folderName, std::string* error = nullptr);
// Whether `folder` is this user's own and no one else can write into it (logged when not); one
// only others can read is made owner-only.
bool privateFolder(const std::string& folder);

// The application's one store of processing templates: the built-in ones from the resources,
// then the user's own from the application-support folder. All use but the first creation is on
// the main thread.
class VLTemplateManager {
 public:
  struct Locations {
    std::string builtInTemplatesPath;
    std::optional<std::string> userTemplatesPath;  // none when the folder cannot be made
  };

  // The single instance (created once, also under concurrent first use); it loads at creation.
  static VLTemplateManager& sharedManager();
  // Where the shared manager looks: Templates.xml in the application's resources and in the
  // "Velmora" application-support folder.
  static Locations standardLocations();
  static std::vector<std::string> fileTypes() { return {"vltemplate"}; }

  VLTemplateManager(Locations locations, std::shared_ptr<UserDefaults> defaults);

  const std::string& builtInTemplatesPath() const { return locations_.builtInTemplatesPath; }
  const std::optional<std::string>& userTemplatesPath() const { return locations_.userTemplatesPath; }

  const TemplateList& templates() const { return templates_; }
  void setTemplates(TemplateList templates) { templates_ = std::move(templates); }

  // A damaged file gives the templates that were whole before the damage (logged).
  static TemplateList loadTemplatesFromFile(const std::string& path);
  // The same; `unreadable` tells whether a file was there that could not be read whole as
  // templates (damaged, hand-edited, too large), even when some templates were recovered from it.
  static TemplateList loadTemplatesFromFile(const std::string& path, bool* unreadable);

  struct DocumentRead {
    TemplateList templates;
    bool noRoot = false;  // no element at all
    std::string error;    // why the text is damaged; empty when it read whole
  };
  // The templates of a templates document's text. Where the text is damaged (cut short, a stray
  // or missing end tag, junk after), the templates closed before the damage are kept and the one
  // it cut into is dropped, as its missing fields would read as zero.
  static DocumentRead readTemplatesDocument(std::string_view text);

  // Loads the built-in and the user's templates. A user's file that cannot be read whole is set
  // aside as "Templates.xml.unreadable" first, so that no later save overwrites the templates in
  // it; the templates recovered from it are loaded.
  void loadTemplates();
  // What the user is told, once, about a file set aside by loadTemplates; none afterwards.
  std::optional<std::string> takeSetAsideNotice();
  // The shared manager when something has made it; none otherwise (nothing is loaded here).
  static VLTemplateManager* sharedManagerIfMade();
  static pugi::xml_document XMLDocumentForTemplates(const TemplateList& templates);
  static bool saveTemplates(const TemplateList& templates, const std::optional<std::string>& path);
  // The same, telling why it failed (the system's words) in `error`.
  static bool saveTemplates(const TemplateList& templates, const std::optional<std::string>& path, std::string* error);
  // A template file to pass on (an export): written as saveTemplates writes, but with the mode
  // any document the user saves gets (the umask's), where the own templates file is the user's alone.
  static bool exportTemplates(const TemplateList& templates, const std::string& path, std::string* error);
  bool saveUserTemplates();
  void addTemplate(std::shared_ptr<VLTemplate> t);
  void removeTemplate(const std::shared_ptr<VLTemplate>& t);
  // The last template imported, or none. A template already there under its name with the same
  // values is not added a second time (`alreadyThere` gets the one there, which is also returned
  // when nothing else came); one whose name is taken by another template is added under the next
  // free name ("Name 2"; `renamed` gets it), and never with another template's identifier.
  std::shared_ptr<VLTemplate> importTemplatesFromFile(const std::string& path,
                                                      std::vector<std::shared_ptr<VLTemplate>>* alreadyThere = nullptr,
                                                      std::vector<std::shared_ptr<VLTemplate>>* renamed = nullptr);

  // Built-in templates first, then by name without regard to case.
  static void sortTemplates(TemplateList& templates);

  std::shared_ptr<VLTemplate> defaultTemplate() const;
  std::shared_ptr<VLTemplate> selectedTemplate();
  void setSelectedTemplate(const std::shared_ptr<VLTemplate>& t);

 private:
  std::optional<std::string> setAsideNotice_;
  Locations locations_;
  std::shared_ptr<UserDefaults> defaults_;
  TemplateList templates_;
};

}  // namespace vl::pipeline
