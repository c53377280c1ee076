/*
 * Checks a downloaded update archive, unpacks it into a hidden folder beside the application and
 * swaps the result in. The order matters: signatureProblem first, then stageUpdate, which does not
 * look at the signature itself, then stagedVersionProblem and at last installStagedUpdate.
 * Functions that look for a problem answer with its text, or with nothing when there is none.
 * Staging beside the application keeps the final rename on one file system. The only state shared
 * between calls is the table of update locks, guarded by a mutex.
 */
#include <brvupdate/UpdateArchive.h>

#include <brvtag/VersionCompare.h>

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace brv {
namespace fs = std::filesystem;
namespace {

constexpr const char* kApplicationName = "Velmora.app";

// Decodes to exactly `expected` bytes or to nothing. The buffer has one byte to spare, so a text
// one byte too long still decodes and is then refused by the length comparison; a longer one
// already fails in the decoder. Spaces and line breaks in the text are skipped.
std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text, std::size_t expected) {
  std::vector<std::uint8_t> bytes(expected + 1);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \n\r\t", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != expected)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lexical form of a relative name, or nothing when it climbs above its start.
std::optional<std::vector<std::string>> components(const std::string& name, std::vector<std::string> base = {}) {
  std::size_t start = 0;
  // Runs once more when the name ends in '/', where the part is empty and ignored. "a//b/./c"
  // gives a, b, c and "a/../b" gives b, while "../a" finds nothing to remove and fails.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      if (base.empty()) return std::nullopt;
      base.pop_back();
    } else if (!part.empty() && part != ".") {
      base.push_back(part);
    }
    start = end + 1;
  }
  return base;
}

// The symbolic links unpacked so far, and every place their targets pass through on a lexical
// walk. A target that passes through another link is refused, in whichever order the two come:
// the kernel follows that link where the lexical check cannot, so a chain of links that each
// stay inside could still lead outside.
struct Links {
  std::set<std::vector<std::string>> links;
  std::set<std::vector<std::string>> passedThrough;

  // False when the link at `name` pointing to `target` (from `directory`) would form a chain.
  bool add(const std::vector<std::string>& name, const std::string& target, const std::vector<std::string>& directory) {
    // Covers the link that comes second. After Velmora.app/a -> b/c, the places Velmora.app/b and
    // Velmora.app/b/c are recorded, so a later link named Velmora.app/b is refused because it
    // would change where the first one leads.
    if (passedThrough.count(name)) return false;
    std::vector<std::vector<std::string>> walk;
    std::vector<std::string> walked = directory;
    std::size_t start = 0;
    while (start <= target.size()) {
      std::size_t end = target.find('/', start);
      if (end == std::string::npos) end = target.size();
      const std::string part = target.substr(start, end - start);
      if (part == "..") {
        if (walked.empty()) return false;
        walked.pop_back();
      } else if (!part.empty() && part != ".") {
        walked.push_back(part);
        // Covers the link that comes first: the target may not step on a link already unpacked,
        // nor on the new link itself. The last part of the target is tested too, so a link
        // straight to another link is refused as well.
        if (links.count(walked) || walked == name) return false;
        walk.push_back(walked);
      }
      start = end + 1;
    }
    // The sets change only once the whole target has passed, so a refused link leaves no trace in
    // them.
    links.insert(name);
    passedThrough.insert(walk.begin(), walk.end());
    return true;
  }
};

// Gives an empty text for an acceptable entry, otherwise words that complete "the update archive
// holds ...". It also records accepted links in `links`, so it has to run once for each entry, in
// archive order and before the entry is written.
std::string entryProblem(archive_entry* entry, Links& links) {
  const char* raw = archive_entry_pathname(entry);
  if (!raw || !*raw) return "an entry without a name";
  const std::string name = raw;
  if (name.front() == '/') return "an absolute name: " + name;
  const auto parts = components(name);
  if (!parts) return "a name that leaves the archive: " + name;
  // components() accepts a ".." that stays inside, such as Velmora.app/x/../y, but the name is
  // handed to the writer as spelled, so here a part that is exactly ".." is refused. A part like
  // "a..b" is an ordinary name and passes.
  for (std::size_t i = 0; i < name.size();) {
    std::size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    if (name.compare(i, end - i, "..") == 0) return "a name with \"..\": " + name;
    i = end + 1;
  }
  // The parts have already lost their "." pieces, so "./Velmora.app/Contents" is accepted just
  // like "Velmora.app/Contents".
  if (parts->empty() || (*parts)[0] != kApplicationName) return "an entry outside " + std::string(kApplicationName) + ": " + name;
  // Whatever type the header claims: a hard link's target is never looked at by the checks
  // below, and the writer would link to it as named.
  if (archive_entry_hardlink(entry)) return "a hard link: " + name;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      break;
    case AE_IFDIR:
      break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || target[0] == '/') return "a link to an absolute path: " + name;
      // A link's target counts from the folder that holds the link, hence the dropped last part.
      // For Velmora.app/a/l, the target "../b" resolves to Velmora.app/b and is fine, while
      // "../../x" resolves to x, outside the application, and is refused.
      std::vector<std::string> directory(parts->begin(), parts->end() - 1);
      const auto resolved = components(target, directory);
      if (!resolved || resolved->empty() || (*resolved)[0] != kApplicationName)
        return "a link that leaves the application: " + name;
      if (!links.add(*parts, target, directory)) return "a link through another link: " + name;
      break;
    }
    default:
      return "a special file: " + name;
  }
  return {};
}

// What libarchive says about its last failure. It has no text for some (a tar cut inside the
// padding after a pax header's data, a gzip stream cut in its trailer), and a null text must not
// reach a string.
std::string archiveProblem(archive* a) {
  if (const char* text = archive_error_string(a); text != nullptr && *text != '\0') return text;
  if (const int code = archive_errno(a); code > 0) return std::strerror(code);
  return "the archive is damaged or cut short";
}

struct ArchiveCloser {
  void operator()(archive* a) const {
    archive_read_free(a);
  }
};
struct WriterCloser {
  void operator()(archive* a) const {
    archive_write_free(a);
  }
};

}  // namespace

std::optional<std::string> publicKeyProblem(const std::string& publicKeyBase64) {
  if (publicKeyBase64.empty()) return "no update public key is set";
  if (!fromBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES)) return "the update public key is not a base64 Ed25519 key";
  return std::nullopt;
}

std::optional<std::string> signatureProblem(std::span<const std::uint8_t> archive, const std::string& signatureBase64,
                                            const std::string& publicKeyBase64) {
  // sodium_init may be called again and then answers 1, so only a negative result is a failure.
  if (sodium_init() < 0) return "the signature library could not start";
  if (const auto problem = publicKeyProblem(publicKeyBase64)) return problem;
  const auto key = fromBase64(publicKeyBase64, crypto_sign_PUBLICKEYBYTES);
  if (!key) return "the update public key is not a base64 Ed25519 key";
  const auto signature = fromBase64(signatureBase64, crypto_sign_BYTES);
  if (!signature) return "the update has no valid signature";
  // The signature covers the archive's bytes as downloaded, compressed and whole. Checking it
  // before stageUpdate means that the tar reader does not see bytes the key has not vouched for;
  // callers must keep that order.
  if (crypto_sign_verify_detached(signature->data(), archive.data(), archive.size(), key->data()) != 0)
    return "the update's signature does not match";
  return std::nullopt;
}

// On success the caller owns the staging folder and must either install it or pass it to
// discardStagedUpdate. On failure nothing is left on disk, and `error`, when given, holds the
// reason.
std::optional<StagedUpdate> stageUpdate(std::span<const std::uint8_t> bytes, const std::string& applicationFolder,
                                        std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<StagedUpdate> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.size() > kMaximumUpdateArchiveBytes) return fail("the update archive is too large");
  const fs::path app(applicationFolder);
  // mkdtemp replaces the six X's in place, so /opt/Velmora.app is staged in a folder like
  // /opt/.Velmora.app.update-Ab12Cd. removeStaleUpdates recognises leftovers by this very pattern;
  // change the two together.
  std::string templ = (app.parent_path() / ("." + app.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return fail("no staging folder beside the application: " + std::string(std::strerror(errno)));
  StagedUpdate staged{templ, (fs::path(templ) / kApplicationName).string()};
  auto failAndClean = [&](const std::string& why) {
    discardStagedUpdate(staged);
    return fail(why);
  };

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  // Only gzip and tar are switched on, so an archive in another format or compression fails at
  // opening or at its first header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return failAndClean("unreadable update archive: " + archiveProblem(reader.get()));
  std::unique_ptr<archive, WriterCloser> writer(archive_write_disk_new());
  // The names were checked above; the writer refuses ".." and writing through links as well.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  bool sawApplication = false;
  Links links;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A mere warning from the reader also ends the unpacking, since anything but OK or end of
    // archive counts as damage.
    if (status != ARCHIVE_OK) return failAndClean("unreadable update archive: " + archiveProblem(reader.get()));
    if (++entries > kMaximumArchiveEntries) return failAndClean("the update archive has too many entries");
    if (const std::string problem = entryProblem(entry, links); !problem.empty())
      return failAndClean("the update archive holds " + problem);
    const auto size = archive_entry_size(entry);
    // The sizes stated in the headers add up over the whole archive and are tested before the
    // entry's data is written, so the entry that would cross the limit is not unpacked.
    if (size < 0 || (unpacked += std::uint64_t(size)) > kMaximumUnpackedBytes)
      return failAndClean("the update archive unpacks too large");
    sawApplication = true;
    // The checked relative name becomes a full path inside the staging folder, so the process's
    // working directory plays no part. A link's target is left as the archive gives it.
    const std::string target = (fs::path(templ) / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, target.c_str());
    // Drops the set-user, set-group and sticky bits and write access for group and others: 04777
    // becomes 0755 and 0664 becomes 0644.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return failAndClean("unpacking the update failed: " + archiveProblem(writer.get()));
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int read;
    while ((read = archive_read_data_block(reader.get(), &block, &length, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
        return failAndClean("unpacking the update failed: " + archiveProblem(writer.get()));
    // The loop also stops on read errors; only the end-of-data answer means that the entry arrived
    // whole.
    if (read != ARCHIVE_EOF)
      return failAndClean("unreadable update archive: " + archiveProblem(reader.get()));
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return failAndClean("unpacking the update failed: " + archiveProblem(writer.get()));
  }
  // libarchive puts off some folder permissions and times until the writer is closed, so the
  // bundle is not complete before this, and closing can itself fail.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return failAndClean("unpacking the update failed: " + archiveProblem(writer.get()));
  std::error_code ec;
  // The error-code forms answer false on a failed lookup instead of throwing, which would bypass
  // failAndClean and leave the staging folder behind.
  if (!sawApplication || !fs::is_directory(staged.application, ec) ||
      !fs::is_regular_file(fs::path(staged.application) / "Contents" / "Info.plist", ec))
    return failAndClean("the update archive holds no application");
  return staged;
}

// Gives nothing when Info.plist cannot be read or its CFBundleVersion is missing, empty or not a
// string.
std::optional<std::string> stagedBundleVersion(const StagedUpdate& staged) {
  const auto info = vl::plist::readFile((fs::path(staged.application) / "Contents" / "Info.plist").string());
  if (!info) return std::nullopt;
  const auto* version = info->find("CFBundleVersion");
  if (!version || !version->string() || version->string()->empty()) return std::nullopt;
  return *version->string();
}

// The feed's version number is not part of what the archive's signature covers, but the bundle's
// own number is. Both must be the same text, so "2.0" does not match an offered "2.0.0", and the
// bundle's number must also be newer than the running one.
std::optional<std::string> stagedVersionProblem(const StagedUpdate& staged, const std::string& offeredVersion,
                                                const std::string& runningVersion) {
  const auto version = stagedBundleVersion(staged);
  if (!version) return "the update names no version";
  if (*version != offeredVersion)
    return "the update is version " + *version + ", not the offered version " + offeredVersion;
  // The comparator orders its first argument before the second with a positive answer.
  if (brv_versionStringCompare(runningVersion, *version) <= 0)
    return "the update's version " + *version + " is not newer than the running version " + runningVersion;
  return std::nullopt;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link given here is removed as a link and its
  // target stays untouched. A path that no longer exists is simply done, which makes a second
  // discard of the same folder harmless.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A folder its owner cannot read, write and enter cannot be emptied. Adding the owner's bits
    // turns 0555 into 0755 before the walk starts.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    // The iterator does not follow links; only real folders are opened up.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      // The iterator hands out a folder before it descends into it, so the permissions are widened
      // just in time for the next step.
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(it->path().c_str(), (st.st_mode & 07777) | S_IRWXU);
    }
  }
  // Trouble during the walk is forgotten here; what counts is whether the removal itself succeeds.
  ec.clear();
  fs::remove_all(path, ec);
  if (ec) vl::log::printf(vl::log::Level::Warning, "could not remove %s: %s", path.c_str(), ec.message().c_str());
}

void discardStagedUpdate(const StagedUpdate& staged) { removeTree(staged.stagingFolder); }

namespace {

// The locks this process holds, one a bundle, each open for the life of the process once taken.
// A lock is the bundle's own: holding one says nothing about another bundle's.
std::mutex& updateLocksMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, int>& updateLocks() {
  static std::map<std::string, int> held;
  return held;
}

}  // namespace

// Answers at once whether this process may update the bundle, without waiting for another holder.
// A path with a trailing slash has no file name and is refused.
bool takeUpdateLock(const std::string& applicationFolder) {
  const fs::path app(applicationFolder);
  if (app.filename().empty()) return false;
  const fs::path lock = app.parent_path() / ("." + app.filename().string() + ".update-lock");
  std::lock_guard guard(updateLocksMutex());
  // flock treats a second descriptor of the same file as a rival even within one process, so a
  // lock already held must be answered from the table instead of being taken anew.
  if (updateLocks().count(lock.string())) return true;
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // a folder this user cannot write: nothing is staged there either
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // The descriptor is kept open on purpose: closing it would release the lock. The kernel does
  // that when the process ends, however it ends.
  updateLocks()[lock.string()] = fd;
  return true;
}

// True when this process holds the lock of at least one bundle, whichever that is.
bool holdsUpdateLock() {
  std::lock_guard guard(updateLocksMutex());
  return !updateLocks().empty();
}

// Does not look at the update lock. The caller should hold it, because the folder another running
// process of the same user is staging into looks just like a leftover.
std::size_t removeStaleUpdates(const std::string& applicationFolder) {
  const fs::path app(applicationFolder);
  if (app.filename().empty()) return 0;
  const std::string staging = "." + app.filename().string() + ".update-";
  const std::string download = "." + app.filename().string() + ".download-";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(app.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Exactly six characters must follow the prefix. The lock file ends in "update-lock", only
    // four characters after the dash, and so is not taken for a staging folder.
    const bool isStaging = name.size() == staging.size() + 6 && name.compare(0, staging.size(), staging) == 0;
    const bool isDownload = name.size() == download.size() + 6 && name.compare(0, download.size(), download) == 0;
    if (!isStaging && !isDownload) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Staging copies are made as folders and downloads as plain files; something of the right name
    // but the wrong kind is left alone.
    if (isStaging ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    removeTree(it->path().string());
    ++removed;
  }
  if (removed) vl::log::printf(vl::log::Level::Info, "removed %zu update copies left by earlier runs", removed);
  return removed;
}

// Returns nothing on success, and then the staging folder is gone together with the old
// application. When it returns a problem the staging folder is kept, so the caller can try again
// or discard it.
std::optional<std::string> installStagedUpdate(const StagedUpdate& staged, const std::string& applicationFolder) {
  const fs::path app(applicationFolder);
  // Renaming needs write access to the parent folder, and moving a folder under a different parent
  // also needs write access to the folder itself, so both are tested before anything moves.
  if (::access(app.parent_path().c_str(), W_OK) != 0 || ::access(app.c_str(), W_OK) != 0)
    return "the application folder cannot be written: " + app.parent_path().string();
  std::error_code ec;
  if (!fs::is_directory(staged.application, ec)) return "no staged update";
  // Swaps the two folders in one step, so there is no moment without an application at its path.
  // Afterwards the old one sits where the staged one was.
  if (::renameat2(AT_FDCWD, staged.application.c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE) != 0) {
    // Without an atomic exchange: move the old one aside, then the new one in.
    const fs::path old = fs::path(staged.stagingFolder) / "previous.app";
    if (::rename(app.c_str(), old.c_str()) != 0) return "replacing the application failed: " + std::string(std::strerror(errno));
    if (::rename(staged.application.c_str(), app.c_str()) != 0) {
      // The text is taken before the next rename, which could overwrite errno.
      const std::string why = std::strerror(errno);
      ::rename(old.c_str(), app.c_str());
      return "replacing the application failed: " + why;
    }
  }
  // By now the staging folder holds the old application, at the staged path or as previous.app,
  // and this removes it.
  discardStagedUpdate(staged);
  return std::nullopt;
}

}  // namespace brv
