#pragma once

#include <corvessa/presets/BankArchive.h>
#include <corvessa/presets/BrowserModel.h>
#include <corvessa/runtime/Files.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// The browser operations of the preset and sample stores: mount points for the user's folder,
// the factory folder and folders the user added (kept in a settings file), then the installed
// bank archives, whose content is listed and opened inside the archive.
namespace corvessa {

class FolderBrowserOperations : public DefaultBrowserOperations {
 public:
  FolderBrowserOperations() = default;
  ~FolderBrowserOperations() override;

  void setFactoryFolder(const std::filesystem::path& folder);
  void setUserFolder(const std::filesystem::path& folder);
  void setFoldersSettingsFile(boost::shared_ptr<SettingsFile> file, const std::wstring& key);
  void reloadFolders();

  bool canAddFolders() override { return static_cast<bool>(settings_); }
  void addFolder(const std::filesystem::path& path) override;
  void removeFolder(const std::filesystem::path& path) override;
  void renameFolder(const std::filesystem::path& path, const std::wstring& name) override;

  // The id of a listed folder that names none: a fixed digest of the path's bytes.
  static std::wstring folderId(const std::string& path);

 private:
  boost::property_tree::ptree readList() const;

  std::filesystem::path factoryFolder_;
  std::filesystem::path userFolder_;
  boost::shared_ptr<SettingsFile> settings_;
  std::wstring key_;
  boost::property_tree::ptree cachedList_;
  EventToken settingsToken_;
};

class BankBrowserOperations : public FolderBrowserOperations {
 public:
  // `banksFolder` empty: the engine data folder's "banks".
  explicit BankBrowserOperations(std::filesystem::path banksFolder = {});
  ~BankBrowserOperations() override;

  void setContentFolder(const std::wstring& folder) { contentFolder_ = folder; }
  const std::wstring& contentFolder() const { return contentFolder_; }
  static bool isBankPath(const BrowserPath& path) {
    return !path.empty() && path.front().size() >= 5 && path.front().ends_with(L".bank");
  }

  std::optional<FolderInfo> folderInfo(const BrowserPath& path) override;
  std::optional<FolderListing> listFolder(const BrowserPath& path) override;
  std::unique_ptr<std::istream> openForReading(const BrowserPath& path) override;

  struct BankIdentity {
    std::wstring id;
    std::wstring name;
  };
  // The bank's id and display name from its "index.json", else its file-name stem.
  static BankIdentity identify(const BankArchive& archive, const std::filesystem::path& file);

 protected:
  void onBanksFolderChanged() { changed_.fire(*this, 0xFFFFFFFF); }

 private:
  // The bank file a bank path names; empty when the name would leave the banks folder.
  std::filesystem::path bankFile(const std::wstring& name) const;
  std::string memberPath(const BrowserPath& path) const;

  std::wstring contentFolder_;
  std::filesystem::path banksFolder_;
  std::unique_ptr<FileWatcher> watcher_;
};

// The picture `fileName` ("background.png", "icon.png") of a folder inside a bank, given as its
// member path's components: looked up in that folder, then in each enclosing one up to the
// archive's top level; empty when there is none. Pictures stay in a process-wide cache keyed by
// the bank's id and the member's name, so each is read once.
ThumbnailPtr findBankImage(const BankArchive& archive, const std::wstring& bankId, BrowserPath components,
                           const std::wstring& fileName);

class PresetBrowserOperations : public BankBrowserOperations {
 public:
  PresetBrowserOperations(bool readsMetadata, const std::wstring& presetType, std::filesystem::path banksFolder = {});
  bool readsMetadata() const { return readsMetadata_; }
  bool hasFileInfo() override { return true; }
  void readFileInfo(FileInfo& info, std::unique_ptr<std::istream>& stream) override;

 private:
  bool readsMetadata_;
};

// The operations of a sample browser: bank content under "samples"; a file's author is the
// artist of a WAV, FLAC or AIFF sample, empty when it has none or cannot be read.
class SampleBrowserOperations : public BankBrowserOperations {
 public:
  explicit SampleBrowserOperations(std::filesystem::path banksFolder = {});
  bool hasFileInfo() override { return true; }
  void readFileInfo(FileInfo& info, std::unique_ptr<std::istream>& stream) override;
};

}  // namespace corvessa
