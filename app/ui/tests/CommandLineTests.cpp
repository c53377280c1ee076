// What the command line asks for before any window: help, the version, a mistyped option, or a
// start with the toolkit's own options and files named like options.
#include <vlui/CommandLine.h>
#include <vlui/FileList.h>
#include <vlui/FileNames.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QMimeData>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vl::ui::CommandLineRequest;
using Action = CommandLineRequest::Action;

CommandLineRequest read(std::vector<std::string> arguments, const std::string& folder) {
  arguments.insert(arguments.begin(), "velmora");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vl::ui::readCommandLine(int(arguments.size()), argv.data(), folder);
}

TEST(CommandLine, HelpVersionAndUnknownOptionsAreToldApartFromFilesAndToolkitOptions) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string dir = folder.path().toStdString();
  std::ofstream(dir + "/-live.wav").put('x');
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string option;
    bool platform;
  } cases[] = {
      {{}, Action::Start, "", false},
      {{"song.wav", "Set"}, Action::Start, "", false},
      {{"--help"}, Action::Help, "", false},
      {{"-h", "--version"}, Action::Help, "", false},
      {{"a.wav", "--version"}, Action::Version, "", false},
      {{"--no-such-option"}, Action::UnknownOption, "--no-such-option", false},
      {{"-x"}, Action::UnknownOption, "-x", false},
      {{"-live.wav", "--help"}, Action::Help, "", false},        // an existing file, then help
      {{"-live.wav"}, Action::Start, "", false},
      {{"--", "--help", "-x"}, Action::Start, "", false},        // files after the end of options
      {{"-platform", "offscreen", "a.wav"}, Action::Start, "", true},
      {{"--platform=xcb"}, Action::Start, "", true},
      {{"-style", "--help"}, Action::Start, "", false},          // "--help" is the style's value
      {{"-style=fusion", "-reverse", "-display", ":1"}, Action::Start, "", false},
      {{"-reverse=1"}, Action::UnknownOption, "-reverse=1", false},
      {{"-"}, Action::Start, "", false},                         // a plain name
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += a + ' ';
    const CommandLineRequest r = read(c.arguments, dir);
    EXPECT_EQ(r.action, c.action) << shown;
    EXPECT_EQ(r.option, c.option) << shown;
    EXPECT_EQ(r.platformChosen, c.platform) << shown;
  }
}

// Every argument before "--" went to the toolkit, whose parser took existing files named
// "-platform" and "-platformpluginpath" for its options. The toolkit is given only the options
// the reading took for its own, with their values; every other argument is a file.
TEST(CommandLine, TheToolkitIsGivenOnlyItsOwnOptionsAndNoFileName) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string dir = folder.path().toStdString();
  for (const char* name : {"-platform", "-platforma", "-platformpluginpath", "-style=x", "-reverse"})
    std::ofstream(dir + "/" + name).put('x');
  ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/-platformpluginpathz")));
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int> toolkit, files;
  } cases[] = {
      {{"-platform", "-platforma", "-platformpluginpath", "-platformpluginpathz/", "a.wav"}, {}, {1, 2, 3, 4, 5}},
      {{"-style=x", "-reverse", "-"}, {}, {1, 2, 3}},
      {{"-platform", "offscreen"}, {}, {1, 2}},  // an existing "-platform" is a file, so is what follows
      // The toolkit's options count only before the first name.
      {{"-display", ":1", "song.wav", "-nograb", "-stylesheet=a.qss", "b.flac"}, {1, 2}, {3, 4, 5, 6}},
      {{"--platform=xcb", "-style", "-platforma", "c.wav"}, {1, 2, 3}, {4}},  // "-platforma" is the style's value
      {{"-title"}, {1}, {}},
      {{"a.wav", "--", "-platform", "b"}, {}, {1}},  // after "--": files, read apart
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += a + ' ';
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "velmora");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const CommandLineRequest r = vl::ui::readCommandLine(int(arguments.size()), argv.data(), dir);
    ASSERT_EQ(r.action, Action::Start) << shown;
    EXPECT_EQ(r.toolkitArguments, c.toolkit) << shown;
    EXPECT_EQ(r.fileArguments, c.files) << shown;
    const std::vector<char*> given = vl::ui::toolkitArgv(r, argv.data());
    ASSERT_EQ(given.size(), c.toolkit.size() + 2) << shown;
    EXPECT_EQ(given.front(), argv[0]);
    EXPECT_EQ(given.back(), nullptr);
    for (std::size_t i = 0; i < c.toolkit.size(); ++i) EXPECT_EQ(given[i + 1], argv[std::size_t(c.toolkit[i])]) << shown;
  }
}

TEST(CommandLine, AGraphicalSessionIsAPlatformOrADisplay) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  } saved[] = {{"QT_QPA_PLATFORM", {}, false}, {"DISPLAY", {}, false}, {"WAYLAND_DISPLAY", {}, false}};
  for (Saved& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v, s.set = true;
  for (Saved& s : saved) ::unsetenv(s.name);
  CommandLineRequest request;
  EXPECT_FALSE(vl::ui::hasGraphicalSession(request));
  request.platformChosen = true;
  EXPECT_TRUE(vl::ui::hasGraphicalSession(request));
  request.platformChosen = false;
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    ::setenv(variable, "", 1);
    EXPECT_FALSE(vl::ui::hasGraphicalSession(request)) << variable << " empty";
    ::setenv(variable, "x", 1);
    EXPECT_TRUE(vl::ui::hasGraphicalSession(request)) << variable;
    ::unsetenv(variable);
  }
  for (Saved& s : saved)
    if (s.set) ::setenv(s.name, s.value.c_str(), 1);
}

// `velmora *` in a folder another user writes, holding "-platform -> /nonexistent": the reading
// asked whether the name exists, which follows the link, took the dangling link for the toolkit's
// option and the next name for its value. Whatever has an entry in the folder is a name: a link
// leading nowhere, a link to itself, a name below a link loop (ELOOP); and after the first name
// no toolkit option counts any more.
TEST(CommandLine, ALinkLeadingNowhereOrANameThatCannotBeLookedAtIsAFileNotAnOption) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string dir = folder.path().toStdString();
  ASSERT_EQ(::symlink("/nonexistent", (dir + "/-platform").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (dir + "/-platformpluginpath").c_str()), 0);
  ASSERT_EQ(::symlink("-style", (dir + "/-style").c_str()), 0);  // a loop of one link
  std::ofstream(dir + "/-platforma").put('x');
  std::ofstream(dir + "/song.wav").put('x');
  ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/-platformpluginpathz")));
  struct Case {
    std::vector<std::string> arguments;
    std::vector<int> toolkit, files;
  } cases[] = {
      {{"-platform", "song.wav"}, {}, {1, 2}},
      {{"-platform", "-platforma", "-platformpluginpath", "-platformpluginpathz", "song.wav"}, {}, {1, 2, 3, 4, 5}},
      {{"-style", "fusion"}, {}, {1, 2}},                 // a link to itself
      {{"-style/x", "song.wav"}, {}, {1, 2}},             // ELOOP on the way: a name that cannot be looked at
      {{"song.wav", "-reverse", "-display", ":1"}, {}, {1, 2, 3, 4}},  // after a name: names
      {{"-reverse", "song.wav", "-nograb"}, {1}, {2, 3}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += a + ' ';
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "velmora");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const CommandLineRequest r = vl::ui::readCommandLine(int(arguments.size()), argv.data(), dir);
    ASSERT_EQ(r.action, Action::Start) << shown;
    EXPECT_EQ(r.toolkitArguments, c.toolkit) << shown;
    EXPECT_EQ(r.fileArguments, c.files) << shown;
  }
  // The paths the list is given keep the dangling link and the name below the loop.
  const QString base = folder.path();
  const QStringList paths = vl::ui::commandLinePaths(
      {QStringLiteral("-platform"), QStringLiteral("-style/x"), QStringLiteral("song.wav"), QStringLiteral("-gone")}, {}, base);
  EXPECT_EQ(paths, (QStringList{base + QStringLiteral("/-platform"), base + QStringLiteral("/-style/x"),
                                base + QStringLiteral("/song.wav")}));
  EXPECT_TRUE(vl::ui::hasDirectoryEntry(dir + "/-platform"));
  EXPECT_FALSE(vl::ui::hasDirectoryEntry(dir + "/-gone"));
  EXPECT_FALSE(vl::ui::hasDirectoryEntry(dir + "/song.wav/x"));  // ENOTDIR: nothing is there
}


}  // namespace

// A name that is not UTF-8 (a Latin-1 "café.wav" from an old disk) was lost on its way from the
// command line to the file list: decoded as text, its bytes became U+FFFD and named no file.
TEST(CommandLine, FileNamesThatAreNotUtf8ComeBackByteForByte) {
  struct Case {
    const char* what;
    std::string bytes;
    bool validUtf8;
  };
  const std::vector<Case> cases = {
      {"plain", "a b.wav", true},
      {"two-, three- and four-byte characters", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5.wav", true},
      {"U+10080, whose second half is U+DC80", "\xF0\x90\x82\x80.wav", true},
      {"Latin-1", "caf\xE9.wav", false},
      {"a byte that is never UTF-8", "\xFF\xFE.wav", false},
      {"a continuation byte alone", "a\x80z", false},
      {"a sequence cut short at the end", "a\xE2\x82", false},
      {"an overlong slash", "a\xC0\xAFz", false},
      {"an encoded surrogate", "a\xED\xA0\x80z", false},
      {"past U+10FFFF", "a\xF4\x90\x80\x80z", false},
      {"a four-byte character, then a stray byte", "\xF0\x9F\x8E\xB5\xDC", false},
      // Taken for byte order marks, these were dropped or turned every unit after them around.
      {"U+FEFF first", "\xEF\xBB\xBFsong.wav", true},
      {"U+FFFE first", "\xEF\xBF\xBEsong.wav", true},
      {"U+FEFF twice", "\xEF\xBB\xBF\xEF\xBB\xBF.wav", true},
      {"U+FEFF alone", "\xEF\xBB\xBF", true},
      {"U+FEFF, then a Latin-1 byte", "\xEF\xBB\xBF\xE9.wav", false},
  };
  for (const Case& c : cases) {
    const QString name = vl::ui::fileNameFromNative(c.bytes);
    EXPECT_EQ(vl::ui::nativeFromFileName(name), c.bytes) << c.what;
    // The decoder that keeps a leading U+FEFF as the character it is (fromUtf8 drops it).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    if (c.validUtf8) EXPECT_EQ(name, QString(utf8.decode(QByteArrayView(c.bytes.data(), qsizetype(c.bytes.size()))))) << c.what;
    else EXPECT_FALSE(name.contains(QChar::ReplacementCharacter)) << c.what;
  }
  // Every single byte, and every pair of bytes, comes back as it went.
  for (int a = 1; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      std::string bytes{char(a)};
      if (b) bytes += char(b);
      ASSERT_EQ(vl::ui::nativeFromFileName(vl::ui::fileNameFromNative(bytes)), bytes) << a << ' ' << b;
    }
}

// A name whose first character is U+FEFF or U+FFFE is that character and the rest, unchanged:
// `velmora $'\xEF\xBB\xBFsong.wav'` named the other file, "song.wav", beside it.
TEST(CommandLine, ANameStartingWithAByteOrderMarkCharacterKeepsIt) {
  const QString feff = vl::ui::fileNameFromNative("\xEF\xBB\xBFsong.wav");
  ASSERT_EQ(feff.size(), 9);
  EXPECT_EQ(feff[0].unicode(), 0xFEFF);
  EXPECT_EQ(feff.sliced(1), QStringLiteral("song.wav"));
  const QString fffe = vl::ui::fileNameFromNative("\xEF\xBF\xBEsong.wav");
  ASSERT_EQ(fffe.size(), 9);
  EXPECT_EQ(fffe[0].unicode(), 0xFFFE);
  EXPECT_EQ(fffe.sliced(1), QStringLiteral("song.wav"));
}

// A dropped file URL names the path whose bytes it encodes: a name that is not UTF-8, or starts
// with U+FEFF, comes back whole; "%00" (which would end the name) and "%2F" (a slash inside a
// name) name another path than the URL, and the URL is refused.
TEST(CommandLine, AFileUrlGivesItsPathsBytesOrIsRefused) {
  for (const std::string& path : {std::string("/music/caf\xE9.wav"), std::string("/music/\xEF\xBB\xBFsong.wav"),
                                 std::string("/a b/%41 100%.wav"), std::string("/\xFF\xFE/x")}) {
    const QUrl url = vl::ui::fileUrlFromNative(path);
    ASSERT_TRUE(url.isValid()) << path;
    EXPECT_EQ(vl::ui::nativeFromFileUrl(url), path);
  }
  struct Refused {
    const char* what;
    const char* url;
  };
  for (const Refused& r : {Refused{"an encoded zero byte", "file:///music/a%00.wav"},
                           Refused{"an encoded slash", "file:///music/a%2Fb.wav"},
                           Refused{"an encoded slash in small letters", "file:///music/..%2f..%2fetc"}}) {
    const QUrl url = QUrl::fromEncoded(r.url);
    ASSERT_TRUE(url.isLocalFile()) << r.what;
    EXPECT_EQ(vl::ui::nativeFromFileUrl(url), std::string()) << r.what;
  }
  EXPECT_EQ(vl::ui::nativeFromFileUrl(QUrl::fromEncoded("file:///music/a%25.wav")), "/music/a%.wav");
}

// A drop takes the paths its file URLs name and leaves out one that would name another path.
TEST(CommandLine, ADroppedUrlWithAnEncodedZeroOrSlashIsLeftOut) {
  QMimeData data;
  data.setUrls({QUrl::fromEncoded("file:///music/a%2Fb.wav"), vl::ui::fileUrlFromNative("/music/caf\xE9.wav"),
                QUrl::fromEncoded("file:///music/c.wav%00.txt")});
  EXPECT_EQ(vl::ui::localPaths(&data), std::vector<std::string>{"/music/caf\xE9.wav"});
}

// The files named before and after "--" are read from the arguments' own bytes.
TEST(CommandLine, NamedFilesKeepTheirBytesThroughToTheirAbsolutePaths) {
  std::vector<std::string> arguments{"velmora", "caf\xE9.wav", "--", "-\xFF.wav"};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int end = vl::ui::endOfOptions(int(arguments.size()), argv.data());
  const QStringList paths =
      vl::ui::commandLinePaths(vl::ui::fileNameArguments(1, end, argv.data()),
                               vl::ui::argumentsAfterEndOfOptions(int(arguments.size()), argv.data()),
                               vl::ui::fileNameFromNative("/music/\xC4lt"));
  ASSERT_EQ(paths.size(), 2);
  EXPECT_EQ(vl::ui::nativeFromFileName(paths[0]), "/music/\xC4lt/caf\xE9.wav");
  EXPECT_EQ(vl::ui::nativeFromFileName(paths[1]), "/music/\xC4lt/-\xFF.wav");
}
