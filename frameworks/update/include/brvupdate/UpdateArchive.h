#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Checking, unpacking and installing an update archive: a tar.gz of "Velmora.app" signed with
// the update signing key (Ed25519 over the archive's bytes).
namespace brv {

// Archives and their contents are bounded before anything is written.
inline constexpr std::uint64_t kMaximumUpdateArchiveBytes = 512ull << 20;
inline constexpr std::uint64_t kMaximumUnpackedBytes = 2ull << 30;
inline constexpr std::size_t kMaximumArchiveEntries = 100000;

// Nothing when the text is a base64 Ed25519 public key (32 bytes); else why it is none.
VL_EXPORT std::optional<std::string> publicKeyProblem(const std::string& publicKeyBase64);

// Nothing when the signature (base64, 64 bytes) of the bytes checks with the public key
// (base64, 32 bytes); otherwise why not. An empty key refuses every archive.
VL_EXPORT std::optional<std::string> signatureProblem(std::span<const std::uint8_t> archive,
                                                      const std::string& signatureBase64,
                                                      const std::string& publicKeyBase64);

struct VL_EXPORT StagedUpdate {
  std::string stagingFolder;  // beside the application folder; removed after install
  std::string application;    // stagingFolder/Velmora.app
};

// Unpacks the archive into a new staging folder beside `applicationFolder`. Entries must lie
// inside "Velmora.app": absolute names, "..", links that leave the application folder, hard
// links and special files are refused. On any failure nothing stays behind.
VL_EXPORT std::optional<StagedUpdate> stageUpdate(std::span<const std::uint8_t> archive,
                                                  const std::string& applicationFolder, std::string* error);

// The bundle version ("CFBundleVersion") the staged application's Contents/Info.plist names,
// or nothing when it names none.
VL_EXPORT std::optional<std::string> stagedBundleVersion(const StagedUpdate& staged);

// Nothing when the staged application is the version the feed offered and newer than the
// running one; otherwise why not. The signature covers the archive but not the feed's
// version, so an old, genuinely signed archive offered under a new version number would
// otherwise roll the application back.
VL_EXPORT std::optional<std::string> stagedVersionProblem(const StagedUpdate& staged, const std::string& offeredVersion,
                                                          const std::string& runningVersion);

// Removes a staged update that will not be installed (read-only folders in it included).
VL_EXPORT void discardStagedUpdate(const StagedUpdate& staged);

// The lock beside `applicationFolder` that the one process updating it holds for its life
// (".<name>.update-lock"): whoever holds it may stage updates there and remove what earlier runs
// left; another process of the same bundle (another user's, or one with other settings) may not.
// True when this process holds it (taken now or before). Never through a link.
VL_EXPORT bool takeUpdateLock(const std::string& applicationFolder);
VL_EXPORT bool holdsUpdateLock();

// Removes what earlier runs left beside `applicationFolder` and no run will use: staging
// folders and partial downloads of this user. Returns how many were removed.
VL_EXPORT std::size_t removeStaleUpdates(const std::string& applicationFolder);

// Removes a folder tree, first making its folders writable (an archive may carry read-only
// ones); links are removed, never followed.
VL_EXPORT void removeTree(const std::string& path);

// Swaps the staged application in for the installed one (one atomic exchange where the file
// system allows it) and removes the old one. When the folder cannot be written, nothing is
// changed and the reason is returned.
VL_EXPORT std::optional<std::string> installStagedUpdate(const StagedUpdate& staged, const std::string& applicationFolder);

}  // namespace brv
