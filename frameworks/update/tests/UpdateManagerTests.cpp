/*
 * Runs BRVUpdateManager against a local HTTP server and a temporary application folder, from the
 * feed request through download, signature check and staging to install and relaunch. The fixture
 * owns what a case works on: the installed bundle, the preferences, the signing keys, the archive
 * with its signature, and the lists and counters that the manager's callbacks fill. A typical case
 * changes that state through arrange() or answerWith(), builds a manager, runs check() until it
 * settles, then reads the errors, the relaunches and the folder around the bundle. Archives are
 * built in memory and signed on the spot, so that a case can spoil a single property. Some cases
 * call the staging, lock and clean-up functions directly.
 */
#include "ServiceTestSupport.h"
#include "ToolkitTestSupport.h"

#include <brvupdate/UpdateArchive.h>
#include <brvupdate/UpdateManager.h>

#include <vlplatform/Log.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <stdexcept>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using brv::BRVUpdateManager;
using brv::test::HttpTestServer;
using brv::test::pumpUntil;
using namespace std::chrono_literals;

// One member of an archive to be made. contents is written for File alone, and target is read for
// the two link kinds alone.
struct Entry {
  enum Kind { File, Folder, Link, HardLink };
  // The defaults let a braced list stop early: {"a/b", "x"} is a regular file with the contents x
  // and mode 0644.
  Entry(std::string name, std::string contents = {}, Kind kind = File, std::string target = {}, unsigned perm = 0)
      : name(std::move(name)), contents(std::move(contents)), kind(kind), target(std::move(target)), perm(perm) {}
  std::string name;
  std::string contents;
  Kind kind = File;
  std::string target;
  unsigned perm = 0;  // 0: 0755 for folders, 0644 otherwise
};

// A tar.gz made in memory.
std::string makeArchive(const std::vector<Entry>& entries, bool plainTar = false) {
  // The finished archive must fit in this 1 MiB, as libarchive does not grow a caller's buffer;
  // used counts the bytes filled.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  // Plain ustar leaves the headers readable at fixed offsets in 512-byte blocks. withModeField()
  // needs that, since it edits a header before it compresses the result.
  if (plainTar) {
    archive_write_set_format_ustar(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.perm ? e.perm : e.kind == Entry::Folder ? 0755 : 0644);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size and is written before the data, so the size has to be
        // known here.
        archive_entry_set_size(entry, la_int64_t(e.contents.size()));
        break;
      case Entry::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case Entry::HardLink:
        // libarchive has no file type for a hard link: it is a regular entry with a link target.
        // No size is set, because no data follows it.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File) archive_write_data(a, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing writes the end-of-archive blocks and flushes the gzip stream, so used is final only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Sets the mode field of the named entry's header in an uncompressed ustar archive, as a
// hand-made archive could carry it, and returns the archive gzipped.
std::string withModeField(std::string tar, const std::string& entryName, const std::string& octalMode) {
  // Steps through all the blocks, data included, and takes a block for the wanted header when it
  // begins with the entry's name, which is where ustar keeps it.
  for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
    // The comparison runs one byte past the name and so takes in its terminating NUL. Without that
    // byte, a longer path with the same beginning would match as well.
    if (tar.compare(at, entryName.size() + 1, std::string(entryName.c_str(), entryName.size() + 1)) != 0) continue;
    // In a ustar header the mode is 8 bytes at offset 100. Seven octal digits such as 0040755 and
    // the NUL from snprintf fill it exactly.
    std::snprintf(&tar[at + 100], 8, "%s", octalMode.c_str());
    // The checksum, 8 bytes at offset 148, is the sum of the header's 512 bytes with its own field
    // counted as spaces. It has to be blanked before summing and then written anew, or a reader
    // would reject the edited header.
    std::memset(&tar[at + 148], ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
    // The sum is at most 512 * 255 = 130560, which is 377000 in octal, so six digits are enough.
    // The NUL follows them and a space takes the last byte of the field.
    std::snprintf(&tar[at + 148], 8, "%06o", sum);
    tar[at + 155] = ' ';
  }
  // Gzip can make data that does not compress slightly longer, hence the spare room.
  std::vector<char> buffer(tar.size() + 4096);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format adds no headers of its own: the bytes of its single entry, here the whole
  // edited tar, go straight into the gzip filter. It still wants an entry of regular file type to
  // be declared first.
  archive_write_set_format_raw(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "raw");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, la_int64_t(tar.size()));
  archive_write_header(a, entry);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// A minimal property list with the one key that gives the bundle's version. It serves both the
// installed bundle and the archived one, so a case can make the archive's version differ from the
// one the feed offers.
std::string infoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>" +
         version + "</string></dict></plist>\n";
}

// The members of an update that should be accepted: a single top folder, a version, a program
// whose text is "new" and a relative link that stays inside the bundle. Contents/Resources has no
// entry of its own, so unpacking has to create it for the link. Cases append to this list, and the
// rollback case relies on Info.plist being at index 2.
std::vector<Entry> goodApplication(const std::string& version = "10.2.0.1300") {
  return {{"Velmora.app", "", Entry::Folder},
          {"Velmora.app/Contents", "", Entry::Folder},
          {"Velmora.app/Contents/Info.plist", infoPlist(version)},
          {"Velmora.app/Contents/x86_64-linux", "", Entry::Folder},
          {"Velmora.app/Contents/x86_64-linux/velmora", "new"},
          {"Velmora.app/Contents/Resources/current", "", Entry::Link, "../x86_64-linux/velmora"}};
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: a 64-byte signature needs 89 bytes here, of which
  // 88 are text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Cuts off the NUL, which would otherwise be carried into the preferences and the feed's XML.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Each object makes a new random Ed25519 pair. A signature from a temporary KeyPair() is therefore
// well formed but does not verify against the fixture's public key, which is how cases sign with a
// wrong key.
struct KeyPair {
  std::string publicKey, secretKey;
  KeyPair() {
    // sodium_init() gives 0 the first time and 1 when the library is already running, so a
    // negative result alone means failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  std::string sign(const std::string& bytes) const {
    std::string signature(crypto_sign_BYTES, '\0');
    // The null pointer stands where the signature's length could be returned; a detached signature
    // has the fixed length crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return base64(signature);
  }
};

// A file that cannot be opened gives an empty string, so a comparison with "old" or "new" fails in
// the ordinary way when the file is gone.
std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// presented, relaunched, beeps and notifications add up over a whole test, across all the managers
// it makes. arrange() does not reset them, so a loop that expects exactly one error per round has
// to clear presented itself.
class UpdateManagerTest : public ::testing::Test {
 public:
  void SetUp() override { arrange([] {}); }

  // Puts back what every case starts from (the installed application, the preferences, a good
  // signed archive, the default answers), then makes the case's own change. The test server
  // answers on threads of its own, which read the reply, the archive and the signature, and an
  // earlier case's connection may still be answering; so they are written only under the lock
  // the answers are made under.
  void arrange(const std::function<void()>& change) {
    std::lock_guard lock(answering);
    // Folders that are already there are left alone, while the streams below truncate their files,
    // so a program that an earlier round replaced reads "old" again. Other files that a case put
    // into the bundle stay.
    fs::create_directories(app / "Contents" / "x86_64-linux");
    std::ofstream(app / "Contents" / "Info.plist") << infoPlist("10.1.0.1247");
    std::ofstream(app / "Contents" / "x86_64-linux" / "velmora") << "old";
    preferences->setString(brv::BRVUpdateServiceURLKey, server.url(""));
    preferences->setString(brv::BRVUpdatePublicKeyKey, base64(keys.publicKey));
    preferences->setString(brv::BRVSupportEmailKey, "support@velmora.example");
    archive = makeArchive(goodApplication());
    // Signed before change() runs. A change to the archive alone therefore breaks the signature,
    // and a case that wants its archive judged by its contents has to sign it again.
    signature = keys.sign(archive);
    // With no reply set, the server falls back to its default answers.
    reply = nullptr;
    // Runs with the lock held, so it writes archive, signature and reply directly. Calling
    // answerWith() from here would lock the same std::mutex twice on one thread, which it does not
    // allow.
    change();
  }

  // Changes the answers in the middle of a case, under the same lock.
  void answerWith(std::function<HttpTestServer::Response(const HttpTestServer::Request&)> answer) {
    std::lock_guard lock(answering);
    reply = std::move(answer);
  }

  // Makes a manager that believes it is version 10.1.0.1247 and records beeps, errors and
  // relaunches in the fixture instead of carrying them out. The callbacks hold a plain pointer to
  // the fixture, so the manager has to be gone before the fixture is.
  std::unique_ptr<BRVUpdateManager> manager() {
    BRVUpdateManager::Environment environment;
    environment.preferences = preferences;
    environment.runningVersion = "10.1.0.1247";
    environment.applicationFolder = app.string();
    environment.beep = [this] { ++beeps; };
    environment.presentError = [this](const brv::UpdateError& e) { presented.push_back(e); };
    environment.relaunch = [this](const std::string& folder) { relaunched.push_back(folder); };
    // Short, because the stalled transfers wait it out. CancelAndSleep pumps for 800 ms and counts
    // on this limit being lower.
    environment.transferTimeoutMilliseconds = 500;
    // Read at this moment: a case that wants another deadline sets feedDeadline before it calls
    // manager().
    environment.feedDeadlineMilliseconds = feedDeadline;
    auto m = std::make_unique<BRVUpdateManager>(environment);
    m->setProductNumber(57);
    // The release key holds a space and an ampersand on purpose. Unescaped they would break or
    // split the query, so the request shows whether they were encoded: r k&y becomes r%20k%26y.
    m->setChannelKeys({{"release", "r k&y"}, {"developer", "dev"}});
    QObject::connect(m.get(), &BRVUpdateManager::updateNotification, [this] { ++notifications; });
    return m;
  }

  // Builds a feed whose last item offers the enclosure, with extraItems placed before it. The
  // signature is taken as it stands at the time of the call, so a new archive has to be signed
  // before its feed is written.
  std::string appcast(const std::string& enclosure, const std::string& version = "10.2.0.1300", bool required = false,
                       const std::string& extraItems = "") const {
    return "<rss version=\"2.0\"><channel>" + extraItems + "<item><title>Velmora</title><version>" + version +
           "</version>" + (required ? "<required>true</required>" : "") + "<enclosure url=\"" + enclosure +
           "\" signature=\"" + signature + "\"/></item></channel></rss>";
  }

  // Runs a user check to its end: a notification or a presented error.
  void check(BRVUpdateManager& m, bool user = true) {
    // Both numbers carry over from earlier checks, so the end of this one is seen as a rise above
    // them.
    const int before = notifications;
    const auto errors = presented.size();
    if (user) m.checkForUpdatesInBackground();
    else m.checkForUpdatesInBackgroundIfNeeded();
    // The third condition covers checks that end silently or do not start, such as an automatic
    // one without a usable key. The 15 s bound keeps a hang from blocking the run. A failed ASSERT
    // returns from check() but not from the case that called it.
    ASSERT_TRUE(pumpUntil([&] { return notifications > before || presented.size() > errors || !m.isUpdateInProgress(); }, 15s));
  }

  // What stands beside the application, but the update lock (kept for the life of the process).
  std::vector<std::string> besideApplication() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app.parent_path()))
      if (e.path().filename() != ".Velmora.app.update-lock") names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  brv::test::TempFolder folder;
  // The bundle has a parent folder to itself, apart from other files a case puts into the
  // temporary folder, so that besideApplication() sees just what an update leaves there.
  fs::path app = folder.path() / "Applications" / "Velmora.app";
  std::shared_ptr<brv::MemoryPreferences> preferences = std::make_shared<brv::MemoryPreferences>();
  KeyPair keys;
  std::mutex answering;
  std::string archive, signature;
  // When set, it answers all the requests, those for the archive included; a case that still wants
  // the archive delivered has to serve it itself.
  std::function<HttpTestServer::Response(const HttpTestServer::Request&)> reply;
  // Declared after the lock, the archive, the signature and the reply, so it is built after them
  // and destroyed before them: its handler uses all four from the server's threads.
  HttpTestServer server{[this](const HttpTestServer::Request& r) {
    std::lock_guard lock(answering);
    if (reply) return reply(r);
    if (r.path() == "/Velmora.tar.gz") return HttpTestServer::Response{200, archive, {}};
    // Any path other than the archive's gets the feed, so the default answers do not check the
    // feed's address; the first case does that through the recorded requests.
    return HttpTestServer::Response{200, appcast(server.url("/Velmora.tar.gz")), {}};
  }};
  int feedDeadline = 120000;
  int beeps = 0;
  int notifications = 0;
  std::vector<brv::UpdateError> presented;
  std::vector<std::string> relaunched;
};

// The whole good path. A check only stages the update; the installed bundle changes when install()
// is called.
TEST_F(UpdateManagerTest, ASignedUpdateIsStagedThenInstalledAndRelaunched) {
  auto m = manager();
  check(*m);
  // The streamed text is evaluated only when the assertion fails, so presented[0] is not touched
  // while the list is empty.
  ASSERT_TRUE(presented.empty()) << presented[0].underlying->description;
  EXPECT_TRUE(m->updateAvailable());
  EXPECT_TRUE(m->hasDoneUpdateCheck());
  EXPECT_EQ(notifications, 1);
  // 57 is the product number and release the channel set in manager(), followed by its key in
  // percent-encoded form.
  EXPECT_EQ(server.requests()[0].target, "/appcasts/57/release?key=r%20k%26y");
  ASSERT_TRUE(m->updateDriver() && m->updateDriver()->staged());
  const fs::path staged = m->updateDriver()->staged()->application;
  // The staged bundle lies two levels below the common parent: parent, staging folder, bundle.
  // Being beside the installed one keeps both on the same file system, where one can be renamed
  // into the place of the other.
  EXPECT_EQ(staged.parent_path().parent_path(), app.parent_path());
  EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old");  // not installed until asked

  m->install();
  EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "new");
  // Compares the link's own text, so it shows that the link was kept relative and was not resolved
  // while unpacking.
  EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/current"), "../x86_64-linux/velmora");
  // Both the staging folder and the replaced version have to be gone by now.
  EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
  EXPECT_EQ(relaunched, std::vector<std::string>{app.string()});
}

// The update is staged while the folder is still writable and the rights are taken away
// afterwards, so that the failure arises in install() and not in the check.
TEST_F(UpdateManagerTest, AnUnwritableFolderKeepsTheApplicationAsItWas) {
  auto m = manager();
  check(*m);
  ASSERT_TRUE(m->updateAvailable());
  ::chmod(app.parent_path().c_str(), 0555);
  if (::access(app.parent_path().c_str(), W_OK) == 0) {
    ::chmod(app.parent_path().c_str(), 0755);
    GTEST_SKIP() << "runs with rights that ignore file modes (root): needs a non-root user";
  }
  // Without write permission no entry of the folder can be added, renamed or removed, so the swap
  // has to fail. The mode is put back before the assertions, since a failing ASSERT leaves the
  // case at once and the temporary folder could then not be emptied.
  m->install();
  ::chmod(app.parent_path().c_str(), 0755);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].description, "Error Updating the Application");
  EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old");
  EXPECT_TRUE(relaunched.empty());
}

TEST_F(UpdateManagerTest, AFailedSwapChangesNothing) {
  // Staged on another file system, the swap cannot be made: the installed folder stays.
  std::string pattern = "/dev/shm/velmora-update-test-XXXXXX";
  // mkdtemp() writes the generated name over the six X, so pattern is the real path from here on.
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path elsewhere = pattern;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  std::string error;
  // Staging goes beside the path it is given, not beside the installed bundle. A path under
  // /dev/shm therefore puts the staged copy there, even though no bundle exists at that path.
  const auto staged = brv::stageUpdate(bytes, (elsewhere / "Velmora.app").string(), &error);
  ASSERT_TRUE(staged) << error;
  const auto problem = brv::installStagedUpdate(*staged, app.string());
  // Cleaning up comes before the skip and the assertions, either of which may end the case early.
  brv::discardStagedUpdate(*staged);
  fs::remove_all(elsewhere);
  struct stat a {}, b {};
  ::stat("/dev/shm", &a);
  ::stat(app.c_str(), &b);
  // Equal device numbers mean one file system, on which the rename succeeds and there is no failed
  // swap to look at.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  ASSERT_TRUE(problem);
  EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old");
  EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
}

// Every way an update can be bad ends in the error alert, with nothing staged and the
// installed application untouched.
// Without a key no update could be installed: every start fetched the whole archive (up to the
// cap from an endless enclosure) only to refuse it. Now nothing is fetched; an automatic check
// says nothing, one the user asked for says why.
TEST_F(UpdateManagerTest, WithoutAKeyNothingIsFetchedAndOnlyAUserCheckSaysWhy) {
  // The empty text selects the case in which the preference is removed; the other leaves a value
  // that is there but unusable. Both have to behave alike.
  for (const char* key : {"", "not a key"}) {
    for (const bool user : {false, true}) {
      presented.clear();
      arrange([&] {
        if (*key) preferences->setString(brv::BRVUpdatePublicKeyKey, key);
        else preferences->remove(brv::BRVUpdatePublicKeyKey);
      });
      // The server's list of requests grows over all four rounds, so each round compares it with
      // its own start.
      const auto before = server.requests().size();
      auto m = manager();
      check(*m, user);
      EXPECT_EQ(server.requests().size(), before) << "key '" << key << "', user " << user;
      EXPECT_FALSE(m->isUpdateInProgress());
      if (!user) {
        EXPECT_TRUE(presented.empty()) << "key '" << key << "'";
        continue;
      }
      ASSERT_EQ(presented.size(), 1u) << "key '" << key << "'";
      EXPECT_EQ(presented[0].description, "Updates are not set up");
      EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
    }
  }
}

// With no support address set, an update error asks for none ("please email  for help").
TEST_F(UpdateManagerTest, AnErrorNamesNoSupportAddressWhenNoneIsSet) {
  arrange([&] {
    preferences->remove(brv::BRVSupportEmailKey);
    signature = KeyPair().sign(archive);  // a wrong key: the download is refused
  });
  auto m = manager();
  check(*m);
  ASSERT_EQ(presented.size(), 1u);
  // The sentence about e-mail goes as a whole, not just the address in it.
  EXPECT_EQ(presented[0].recoverySuggestion, "Please restart the application and try updating again.");
}

// The texts of a presented error are looked up in the installed translations, the English
// text being the key.
TEST_F(UpdateManagerTest, PresentedErrorTextsGoThroughTheTranslations) {
  // Puts angle brackets around each text looked up in the manager's context. A text that was shown
  // without a look-up stands out because it has none.
  class Marking final : public QTranslator {
   public:
    // A QTranslator without a loaded file reports itself as empty, and installTranslator() returns
    // false for an empty one, so the assertion below would fail without this override.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
      // A null string tells Qt that this translator has nothing, and the look-up goes on to others
      // or to the source text.
      if (std::string_view(context) != "BRVUpdateManager") return {};
      return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
  };
  struct Case {
    const char* name;
    int status;
    std::string description;
    std::string suggestion;
  };
  // The suggestion for status 500 is joined from three translated pieces with the address between
  // the last two. The address has no brackets because it comes from the preferences and is not
  // looked up.
  const std::vector<Case> cases = {
      {"server error", 500, "<Error Updating the Application>",
       "<Please restart the application and try updating again.>< If that doesn't work, please email >"
       "support@velmora.example< for help.>"},
      {"no permission", 403, "<Error Updating the Application>",
       "<The application was unable to access the update information.>"},
  };
  Marking marking;
  ASSERT_TRUE(QCoreApplication::installTranslator(&marking));
  for (const auto& c : cases) {
    presented.clear();
    // The status is copied into the answer, which may still be called by a late connection after
    // this round has ended.
    answerWith([status = c.status](const HttpTestServer::Request&) { return HttpTestServer::Response{status, "no", {}}; });
    auto m = manager();
    check(*m);
    ASSERT_EQ(presented.size(), 1u) << c.name;
    EXPECT_EQ(presented[0].description, c.description) << c.name;
    EXPECT_EQ(presented[0].recoverySuggestion, c.suggestion) << c.name;
  }
  // Later cases compare with the plain English texts, so the brackets must not outlast this one.
  QCoreApplication::removeTranslator(&marking);
}

TEST_F(UpdateManagerTest, BadUpdatesAreRefusedAndLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void(UpdateManagerTest&)> arrange;
  };
  // The first two cases put the archive and its signature out of step. Those with bad entries sign
  // the altered archive again, so that the signature holds and the contents have to be the reason
  // for the refusal. The others change what the server answers.
  const std::vector<Case> cases = {
      {"tampered byte", [](UpdateManagerTest& t) { t.archive[t.archive.size() / 2] ^= 0x01; }},
      {"wrong key", [](UpdateManagerTest& t) { t.signature = KeyPair().sign(t.archive); }},
      {"HTTP enclosure",
       [](UpdateManagerTest& t) {
         t.reply = [&t](const HttpTestServer::Request&) {
           return HttpTestServer::Response{200, t.appcast("http://updates.example.com/Velmora.tar.gz"), {}};
         };
       }},
      {"dot-dot entry",
       [](UpdateManagerTest& t) {
         auto entries = goodApplication();
         // The text begins inside the bundle, but the dots lead out again: the path resolves to x
         // beside it.
         entries.push_back({"Velmora.app/../x", "evil"});
         t.archive = makeArchive(entries);
         t.signature = t.keys.sign(t.archive);
       }},
      {"absolute entry",
       [](UpdateManagerTest& t) {
         auto entries = goodApplication();
         // The path lies in this test's own temporary folder. Had it been written, the exists()
         // check below would find it and the folder's clean-up would remove it.
         entries.push_back({(t.folder.path() / "absolute").string(), "evil"});
         t.archive = makeArchive(entries);
         t.signature = t.keys.sign(t.archive);
       }},
      {"escaping link",
       [](UpdateManagerTest& t) {
         auto entries = goodApplication();
         // Seen from Contents, the first step up is the bundle and the second the folder that
         // holds it; the remaining two go above everything the archive may write to.
         entries.push_back({"Velmora.app/Contents/escape", "", Entry::Link, "../../../.."});
         t.archive = makeArchive(entries);
         t.signature = t.keys.sign(t.archive);
       }},
      {"absolute link",
       [](UpdateManagerTest& t) {
         auto entries = goodApplication();
         entries.push_back({"Velmora.app/Contents/etc", "", Entry::Link, "/etc"});
         t.archive = makeArchive(entries);
         t.signature = t.keys.sign(t.archive);
       }},
      {"no application",
       [](UpdateManagerTest& t) {
         // Correctly signed and readable, but its top folder is not the bundle being updated.
         t.archive = makeArchive({{"Other.app/Contents/Info.plist", "x"}});
         t.signature = t.keys.sign(t.archive);
       }},
      {"off-host redirect",
       [](UpdateManagerTest& t) {
         t.reply = [&t](const HttpTestServer::Request& r) {
           if (r.path() == "/Velmora.tar.gz")
             return HttpTestServer::Response{302, "", {{"Location", "http://127.0.0.2:" + std::to_string(t.server.port()) + "/x"}}};
           return HttpTestServer::Response{200, t.appcast(t.server.url("/Velmora.tar.gz")), {}};
         };
       }},
      {"huge feed",
       [](UpdateManagerTest& t) {
         t.reply = [](const HttpTestServer::Request&) {
           return HttpTestServer::Response{200, std::string(64 * 1024, ' '), {}, false, false, 20};
         };
       }},
      {"stalled server",
       [](UpdateManagerTest& t) {
         // The feed arrives in full and the archive stalls, so it is the 500 ms transfer time-out
         // from manager() that ends this check, well within the 15 s that check() waits.
         t.reply = [&t](const HttpTestServer::Request& r) {
           HttpTestServer::Response response{200, t.appcast(t.server.url("/Velmora.tar.gz")), {}};
           if (r.path() == "/Velmora.tar.gz") response.stall = true;
           return response;
         };
       }},
      {"malformed appcast",
       [](UpdateManagerTest& t) {
         t.reply = [](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "<rss><channel><item>", {}}; };
       }},
  };
  for (const auto& c : cases) {
    presented.clear();
    arrange([&] { c.arrange(*this); });
    auto m = manager();
    check(*m);
    ASSERT_EQ(presented.size(), 1u) << c.name;
    // The user sees the same text whatever went wrong; the particular cause is in the error's
    // underlying one.
    EXPECT_EQ(presented[0].description, "Error Updating the Application") << c.name;
    EXPECT_EQ(presented[0].recoverySuggestion,
              "Please restart the application and try updating again. If that doesn't work, please email "
              "support@velmora.example for help.")
        << c.name;
    EXPECT_FALSE(m->updateAvailable()) << c.name;
    EXPECT_FALSE(m->isUpdateInProgress()) << c.name;
    EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"}) << c.name;
    EXPECT_FALSE(fs::exists(folder.path() / "absolute")) << c.name;
    EXPECT_FALSE(fs::exists(folder.path() / "Applications" / "x")) << c.name;
    EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old") << c.name;
  }
}

// The signature vouches for the archive, not for the version the feed claims: an old, genuinely
// signed archive offered as a newer version must not be installed.
TEST_F(UpdateManagerTest, ARollbackUnderANewerFeedVersionIsRefused) {
  struct Case {
    std::string name, feedVersion, archiveVersion;
  };
  // Each archive is correctly signed and each feed offers more than the running 10.1.0.1247; the
  // archive's own version decides. 1.0 is older than the running one and 10.1.0.1247 equals it.
  // 10.3 would be newer, yet it is not the 10.2.0.1300 on offer, so being newer is not enough: the
  // two have to agree.
  const std::vector<Case> cases = {
      {"old archive, far newer feed version", "99.0.0.1", "1.0"},
      {"the running version offered as newer", "10.2.0.1300", "10.1.0.1247"},
      {"another newer version than offered", "10.2.0.1300", "10.3"},
      {"no version in the archive", "10.2.0.1300", ""},
  };
  for (const auto& c : cases) {
    presented.clear();
    relaunched.clear();
    arrange([&] {
      auto entries = goodApplication(c.archiveVersion);
      // Index 2 is Info.plist in goodApplication(). For this case the version key is left out
      // altogether, not just given an empty value.
      if (c.archiveVersion.empty()) entries[2].contents = "<plist version=\"1.0\"><dict/></plist>";
      archive = makeArchive(entries);
      signature = keys.sign(archive);
      // The answer keeps copies: a late connection may still ask after the case has gone.
      reply = [this, version = c.feedVersion](const HttpTestServer::Request& r) {
        if (r.path() == "/Velmora.tar.gz") return HttpTestServer::Response{200, archive, {}};
        return HttpTestServer::Response{200, appcast(server.url("/Velmora.tar.gz"), version), {}};
      };
    });
    auto m = manager();
    check(*m);
    // Nothing is staged after the refusal, so this must neither install nor relaunch, and must not
    // add a second error to the one counted below.
    m->install();
    ASSERT_EQ(presented.size(), 1u) << c.name;
    EXPECT_EQ(presented[0].description, "Error Updating the Application") << c.name;
    EXPECT_FALSE(m->updateAvailable()) << c.name;
    EXPECT_TRUE(relaunched.empty()) << c.name;
    EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"}) << c.name;
    EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old") << c.name;
  }
}

// Hard links are refused whatever type their header claims, and a symbolic link may not lead
// through another link (each staying inside on its own, together they reach outside).
TEST_F(UpdateManagerTest, HardLinksAndLinkChainsAreRefused) {
  // The type flag says hard link, while the mode 0040755 holds 0040000, the POSIX bit for a
  // folder. A reader that went by the mode alone would take the entry for a folder and overlook
  // its link target. The archive is made uncompressed first, as the header could not be edited
  // otherwise.
  auto hardLinkAsFolder = [](const std::string& target) {
    return [target](UpdateManagerTest& t) {
      auto entries = goodApplication();
      entries.push_back({"Velmora.app/Contents/passwd", "", Entry::HardLink, target});
      t.archive = withModeField(makeArchive(entries, true), "Velmora.app/Contents/passwd", "0040755");
      t.signature = t.keys.sign(t.archive);
    };
  };
  auto links = [](std::vector<Entry> extra) {
    return [extra](UpdateManagerTest& t) {
      auto entries = goodApplication();
      entries.insert(entries.end(), extra.begin(), extra.end());
      t.archive = makeArchive(entries);
      t.signature = t.keys.sign(t.archive);
    };
  };
  // A file outside the bundle with known contents: each round ends by checking that nothing was
  // written through the link.
  const std::string outside = folder.file("outside.txt", "secret");
  // In the chain, app points to "..", which from Contents is the bundle itself and so inside. By
  // its text, ../app/.. from x86_64-linux is Contents, also inside. Followed on disk, app leads to
  // the bundle and the last step goes to the folder above it. The reversed order shows that it is
  // not enough to compare a link with those unpacked before it.
  const std::vector<std::pair<std::string, std::function<void(UpdateManagerTest&)>>> cases = {
      {"hard link with folder bits, absolute target", hardLinkAsFolder(outside)},
      {"hard link with folder bits, relative target", hardLinkAsFolder("Velmora.app/Contents/Info.plist")},
      {"link through a link to the application folder",
       links({{"Velmora.app/Contents/app", "", Entry::Link, ".."},
              {"Velmora.app/Contents/x86_64-linux/out", "", Entry::Link, "../app/.."}})},
      {"the same chain, the inner link coming last",
       links({{"Velmora.app/Contents/x86_64-linux/out", "", Entry::Link, "../app/.."},
              {"Velmora.app/Contents/app", "", Entry::Link, ".."}})},
  };
  for (const auto& [name, arrangeCase] : cases) {
    presented.clear();
    arrange([&] { arrangeCase(*this); });
    auto m = manager();
    check(*m);
    ASSERT_EQ(presented.size(), 1u) << name;
    ASSERT_TRUE(presented[0].underlying) << name;
    // The refusal has to speak of a link; otherwise the case would also pass if the archive were
    // turned down for its version or signature.
    EXPECT_NE(presented[0].underlying->description.find("link"), std::string::npos)
        << name << ": " << presented[0].underlying->description;
    EXPECT_FALSE(m->updateAvailable()) << name;
    EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"}) << name;
    EXPECT_EQ(fileText(outside), "secret") << name;
  }
}

// Two processes of one bundle (another user's, or one started with other settings) each took
// the other's staged update for a leftover. The one that holds the bundle's update lock stages
// and cleans; another one leaves both alone and says why.
TEST_F(UpdateManagerTest, AnotherProcessHoldingTheBundlesUpdateLockKeepsItsStagedUpdate) {
  const fs::path parent = app.parent_path();
  // Stands for the staged update of the other process. By its name alone it could not be told from
  // what a crashed run leaves behind.
  fs::create_directories(parent / ".Velmora.app.update-AbC123/Velmora.app/Contents");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child reports over the pipe whether it got the lock, then stays in pause() to keep holding
  // it. It must not return from here: it would run on into the test framework and the fixture's
  // clean-up, which would delete the folder the parent is using.
  if (holder == 0) {
    const char held = brv::takeUpdateLock(app.string()) ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  // Blocks until the child has tried for the lock, so the parent's own attempt below cannot come
  // first.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  EXPECT_FALSE(brv::takeUpdateLock(app.string()));
  auto m = manager();
  check(*m);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_FALSE(m->updateAvailable());
  EXPECT_TRUE(fs::exists(parent / ".Velmora.app.update-AbC123")) << "the other process's staged update stays";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // waitpid() has returned, so the holder is gone and its lock with it. The folder that was kept
  // before now counts as a leftover, and it is the one removal expected next.
  EXPECT_TRUE(brv::takeUpdateLock(app.string()));
  EXPECT_EQ(brv::removeStaleUpdates(app.string()), 1u);
}

// The only copy of an update that outlives the run is an installed one: a staged update is
// removed at quit, and what a crashed run left is removed at the next start.
TEST_F(UpdateManagerTest, StagedCopiesDoNotOutliveTheRun) {
  const fs::path parent = app.parent_path();
  fs::create_directories(parent / ".Velmora.app.update-AbC123/Velmora.app/Contents");
  std::ofstream(parent / ".Velmora.app.download-XyZ789") << "partial";
  fs::create_directories(parent / "Other.app");
  // Two leftovers go, the staging folder and the partial download. Other.app does not have a
  // leftover's name and has to stay.
  EXPECT_EQ(brv::removeStaleUpdates(app.string()), 2u);
  EXPECT_EQ(besideApplication(), (std::vector<std::string>{"Other.app", "Velmora.app"}));
  fs::remove_all(parent / "Other.app");

  auto m = manager();
  check(*m);
  ASSERT_TRUE(m->updateAvailable());
  EXPECT_EQ(besideApplication().size(), 2u);  // the staged copy; the download is gone already
  m->discardUpdate();
  EXPECT_FALSE(m->updateAvailable());
  EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
  m->install();  // nothing left to install
  EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "old");
  EXPECT_TRUE(relaunched.empty());
}

// Archives may carry read-only folders; removing a failed stage, or the version an install
// replaced, must not stop at them.
TEST_F(UpdateManagerTest, ReadOnlyFoldersDoNotStayBehind) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser: run as an ordinary user";
  {
    // Unpacked in full, then refused: the read-only folder is already in place.
    arrange([&] {
      // There is no Contents/Info.plist here, so the archive holds no version to match the feed's.
      // Locked has mode 0555, and a file can be deleted only when its folder is writable, so a
      // plain recursive removal would stop there.
      archive = makeArchive({{"Velmora.app", "", Entry::Folder},
                             {"Velmora.app/Locked", "", Entry::Folder, "", 0555},
                             {"Velmora.app/Locked/file", "x"}});
      signature = keys.sign(archive);
    });
    auto m = manager();
    check(*m);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
  }
  {
    presented.clear();
    // Puts back the good archive and signature that the first part replaced.
    arrange([] {});
    // Here the read-only folder belongs to the installed version, which install() has to clear
    // away after the new one has taken its place.
    fs::create_directories(app / "Locked");
    std::ofstream(app / "Locked" / "file") << "x";
    ::chmod((app / "Locked").c_str(), 0555);
    auto m = manager();
    check(*m);
    ASSERT_TRUE(m->updateAvailable());
    m->install();
    EXPECT_EQ(fileText(app / "Contents/x86_64-linux/velmora"), "new");
    EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
  }
}

// A feed dribbled a byte at a time never trips the inactivity time-out; the deadline ends the
// check, which is then no longer "in progress".
TEST_F(UpdateManagerTest, ADribbledFeedEndsAtItsDeadline) {
  // Has to come before manager(), which copies the value.
  feedDeadline = 1000;
  answerWith([this](const HttpTestServer::Request&) {
    HttpTestServer::Response response{200, appcast(server.url("/Velmora.tar.gz")), {}};
    // One byte every 100 ms stays below the 500 ms inactivity limit. The feed is over 200 bytes
    // long and would need more than 20 s, so the deadline of 1000 ms cuts it off after about ten
    // bytes.
    response.dribble = std::chrono::milliseconds(100);
    return response;
  });
  auto m = manager();
  check(*m);
  EXPECT_FALSE(m->isUpdateInProgress());
  EXPECT_FALSE(m->updateAvailable());
  ASSERT_EQ(presented.size(), 1u);
  // The time-out is two levels down: the error shown to the user wraps the updater's own, which
  // wraps that of the transfer.
  ASSERT_TRUE(presented[0].underlying && presented[0].underlying->underlying);
  EXPECT_EQ(presented[0].underlying->underlying->code, brv::UpdateError::URLTimedOut);
  server.stop();
}

TEST_F(UpdateManagerTest, ChecksAndChannels) {
  {
    auto m = manager();
    m->setChannelKeys({});
    vl::log::Capture capture;
    // Without channel keys a check the user asked for stops at a beep and a log line, before any
    // request is sent.
    m->checkForUpdatesInBackground();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(capture.contains("No channel keys found"));
    EXPECT_TRUE(server.requests().empty());
    check(*m, false);  // the automatic check still starts; the feed has no address
    EXPECT_TRUE(capture.contains("No valid channel key found"));
    EXPECT_EQ(presented.size(), 1u);
  }
  {
    auto m = manager();
    // A negative product number stops even an automatic check. The beep count goes from 1 to 2
    // because both managers share the fixture's counter.
    m->setProductNumber(-1);
    vl::log::Capture capture;
    m->checkForUpdatesInBackgroundIfNeeded();
    EXPECT_TRUE(capture.contains("No update channel number specified"));
    EXPECT_EQ(beeps, 2);
  }
  {
    // Built without manager(), so that no product number is set and the default 0 shows in the
    // feed's address.
    BRVUpdateManager::Environment environment;
    environment.preferences = preferences;
    BRVUpdateManager fresh(environment);
    fresh.setChannelKeys({{"release", "k"}});
    EXPECT_EQ(fresh.productNumber(), 0);
    EXPECT_EQ(*fresh.feedURLString(), server.url("/appcasts/0/release?key=k"));
    // The preference moves the feed from the release channel to the developer one, and the key in
    // the address changes with it from k to d.
    preferences->setBoolean(brv::BRVUpdateTestDeveloperChannel, true);
    fresh.setChannelKeys({{"release", "k"}, {"developer", "d"}});
    EXPECT_EQ(*fresh.feedURLString(), server.url("/appcasts/0/developer?key=d"));
    preferences->remove(brv::BRVUpdateTestDeveloperChannel);
  }
}

TEST_F(UpdateManagerTest, RequiredUpdatesAndRepeatedChecks) {
  struct Case {
    std::string feed;
    bool required;
    bool newer;  // an update is found and fetched
  };
  // The newer item offers an archive of its own version.
  const std::string newerArchive = makeArchive(goodApplication("10.3"));
  // This item needs its own signature, because the fixture's covers the 10.2.0.1300 archive.
  const std::string other = "<item><version>10.3</version><enclosure url=\"" + server.url("/Velmora-10.3.tar.gz") +
                            "\" signature=\"" + keys.sign(newerArchive) + "\"/></item>";
  // An item marked required does not count when its version equals the running one. In the second
  // feed 10.3 is the best update and is not marked, while the older 10.2.0.1300 is: an update
  // stays required when a newer item that is not marked overtakes the marked one. The third offers
  // a newer version without the mark.
  const std::vector<Case> cases = {
      {appcast(server.url("/Velmora.tar.gz"), "10.1.0.1247", true), false, false},  // equal to the running one
      {appcast(server.url("/Velmora.tar.gz"), "10.2.0.1300", true, other), true, true},
      {appcast(server.url("/Velmora.tar.gz"), "10.2.0.1300", false), false, true},
  };
  for (const auto& c : cases) {
    answerWith([this, newerArchive, feed = c.feed](const HttpTestServer::Request& r) {
      if (r.path() == "/Velmora.tar.gz") return HttpTestServer::Response{200, archive, {}};
      if (r.path() == "/Velmora-10.3.tar.gz") return HttpTestServer::Response{200, newerArchive, {}};
      return HttpTestServer::Response{200, feed, {}};
    });
    auto m = manager();
    vl::log::Capture capture;
    check(*m, false);
    EXPECT_EQ(m->updateRequired(), c.required) << c.feed;
    EXPECT_EQ(capture.contains("Downloading update."), c.newer) << c.feed;
    EXPECT_EQ(capture.contains("NO application update found."), !c.newer) << c.feed;
    EXPECT_TRUE(m->hasDoneUpdateCheck());
    const auto requests = server.requests().size();
    m->checkForUpdatesInBackgroundIfNeeded();  // done for this run
    EXPECT_FALSE(m->isUpdateInProgress());
    EXPECT_EQ(server.requests().size(), requests);
    if (c.required) {
      // Only a check that finds no update clears it.
      answerWith([](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "<rss><channel/></rss>", {}}; });
      vl::log::Capture none;
      // A check the user asks for runs although this manager has already done its check, which is
      // what stopped the automatic one above.
      check(*m, true);
      EXPECT_TRUE(none.contains("NO application update found."));
      EXPECT_FALSE(m->updateRequired());
      EXPECT_FALSE(m->updateAvailable());
    }
  }
}

TEST_F(UpdateManagerTest, NetworkFailuresAreQuietOnlyForAutomaticChecks) {
  answerWith([](const HttpTestServer::Request&) {
    HttpTestServer::Response r;
    r.drop = true;
    return r;
  });
  auto m = manager();
  check(*m, false);
  EXPECT_TRUE(presented.empty());
  // A failed automatic check does not count as done. Otherwise a start without a network would
  // keep this run from looking again.
  EXPECT_FALSE(m->hasDoneUpdateCheck());
  const auto requests = server.requests().size();
  check(*m, false);  // tried again
  EXPECT_GT(server.requests().size(), requests);

  // The same manager now gets an HTTP refusal on a check the user asked for. This one is shown,
  // and its suggestion is specific to the status instead of the general advice to restart.
  answerWith([](const HttpTestServer::Request&) { return HttpTestServer::Response{403, "no", {}}; });
  check(*m, true);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].recoverySuggestion, "The application was unable to access the update information.");
  ASSERT_TRUE(presented[0].underlying);
  EXPECT_EQ(presented[0].underlying->domain, brv::BRVUpdateErrorDomain);
  EXPECT_EQ(presented[0].underlying->description, "Error Updating the Application");
}

TEST_F(UpdateManagerTest, CancelAndSleep) {
  auto m = manager();
  m->cancel();  // nothing under way
  EXPECT_FALSE(m->updateDriver());
  // The feed is answered at once and the archive stalls, which holds the manager in the middle of
  // its download until it is told to sleep.
  answerWith([this](const HttpTestServer::Request& r) {
    HttpTestServer::Response response{200, appcast(server.url("/Velmora.tar.gz")), {}};
    if (r.path() == "/Velmora.tar.gz") response.stall = true;
    return response;
  });
  m->checkForUpdatesInBackgroundIfNeeded();
  ASSERT_TRUE(pumpUntil([&] { return m->updateDriver() != nullptr; }));
  m->workspaceWillSleep();
  // Looked at without pumping the event loop in between: the driver has to be gone when
  // workspaceWillSleep() returns.
  EXPECT_FALSE(m->updateDriver());
  EXPECT_FALSE(m->isUpdateInProgress());
  // A check cut short by sleep stays open, so an automatic one can run after waking.
  EXPECT_FALSE(m->hasDoneUpdateCheck());
  // 800 ms is longer than the 500 ms transfer time-out, so a late result of the dropped download
  // would have arrived by the end of it.
  brv::test::pumpFor(800ms);  // the stalled transfer ends without effect
  EXPECT_TRUE(presented.empty());
  EXPECT_EQ(besideApplication(), std::vector<std::string>{"Velmora.app"});
}

// libarchive fails on these without an error text; the refusal once built its message from the
// null text and crashed, leaving the staging folder beside the application. Both are kept in the
// archive fuzzer's corpus, named by what they caught.
TEST(UpdateArchive, FailuresWithoutATextFromTheArchiveLibraryAreRefusedCleanly) {
  for (const char* name : {"pax-header-data-ends-in-its-padding", "gzip-stream-cut-in-its-trailer"}) {
    const std::string bytes = fileText(fs::path(VL_TEST_SOURCE_DIR) / "fuzz" / "archive-corpus" / name);
    // fileText() gives an empty text for a file it cannot open. Without this line a corpus file
    // that was not found would be refused as an archive and look like a pass.
    ASSERT_FALSE(bytes.empty()) << name;
    brv::test::TempFolder folder;
    const fs::path app = folder.path() / "Velmora.app";
    fs::create_directories(app);
    std::string error;
    const auto staged = brv::stageUpdate(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), app.string(), &error);
    EXPECT_FALSE(staged) << name;
    // rfind() limited to position 0 tests for a prefix. What follows it is left open, since the
    // library supplies no text for these failures.
    EXPECT_EQ(error.rfind("unreadable update archive: ", 0), 0u) << name << ": " << error;
    // Unlike besideApplication(), this list makes no exception for the update lock, so
    // stageUpdate() by itself must leave no such file either.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(folder.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Velmora.app"}) << name;
  }
}

}  // namespace
