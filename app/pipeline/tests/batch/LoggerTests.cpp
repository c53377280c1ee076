/*
 * Runs BRVLogger against real files in a temporary folder and judges it by what those files hold
 * afterwards. A test fixes the logger's clock, where names or ages depend on the time, then logs
 * texts and objects and reads the folder back through the helpers. The first message with text
 * opens a file, later ones go to the same file until closeLogFile, and the next message starts
 * another with a higher run number. The remaining tests cover hostile names, the age limit of a
 * purge and a folder that cannot be made.
 */
#include "../TestSupport.h"

#include <vlpipeline/FileItem.h>
#include <vlpipeline/Logger.h>
#include <vlpipeline/Template.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::readFile;
using vl::pipeline::testing::TempFolder;
using vl::pipeline::testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono;

struct Described {
  std::string logDescription() const { return "File 'a.wav' {error = 0}"; }
};

// Sorted because a directory iterator has no set order. The order is by text, so a "Run 10" would
// come before "Run 2".
std::vector<std::string> logFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The message part of each line: what follows the first ": ".
std::vector<std::string> messages(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);) {
    // Only the first ": " ends the stamp, so one inside the message stays part of it. A line with
    // no stamp gets a marker that makes the comparison with the expected messages fail.
    const auto colon = line.find(": ");
    lines.push_back(colon == std::string::npos ? "(no stamp) " + line : line.substr(colon + 2));
  }
  return lines;
}

TEST(Logger, OneFilePerBatchWithRunNumbersAndOneLinePerMessage) {
  TempFolder folder;
  const std::string logs = folder / "Support/Logs";
  BRVLogger logger(logs);
  const auto now = sys_days(year(2026) / December / 17) + hours(2) + minutes(3) + seconds(4);
  // The clock stands still, so both batches get the same time in their names and only the run
  // number tells them apart.
  logger.setClock([now] { return now; });

  logger.log("");
  EXPECT_FALSE(fs::exists(logs)) << "an empty text opens no file";
  Described object;
  logger.log("Starting processing");
  logger.logObject("Using", &object);
  logger.logObject("", &object);
  logger.logObject<Described>("Only text", nullptr);
  logger.log("Grüße, two\nlines");
  // Taken before the close, which empties the current path.
  const std::string first = logger.currentLogFilePath();
  logger.closeLogFile();
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  logger.log("Second batch");
  logger.closeLogFile();

  EXPECT_EQ(logFiles(logs),
            (std::vector<std::string>{"2026-12-17T02:03:04Z Run 1.log", "2026-12-17T02:03:04Z Run 2.log"}));
  EXPECT_EQ(first, logs + "/2026-12-17T02:03:04Z Run 1.log");
  EXPECT_EQ(messages(first), (std::vector<std::string>{"Starting processing", "Using File 'a.wav' {error = 0}",
                                                       "File 'a.wav' {error = 0}", "Only text",
                                                       "Grüße, two\\nlines"}));
  EXPECT_EQ(messages(logs + "/2026-12-17T02:03:04Z Run 2.log"), std::vector<std::string>{"Second batch"});
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  // The mask picks the group and other bits: mode 0600 gives 0, while 0640 would give 040 and
  // fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the log is the user's own";
}

// A file named with a line break and a stamp wrote a forged entry of its own into the batch log
// ("Finished File 'bank.flac' { status = Finished; }" on a line of its own), and terminal escapes
// in a name reached the log raw. Every line of the log now begins with its own stamp or is the
// indented continuation of an entry, and no control character is written but the line breaks.
TEST(Logger, ANameHoldingLineBreaksAndEscapesForgesNoEntryAndNoTerminalControl) {
  TempFolder folder;
  const std::string logs = folder / "Logs";
  BRVLogger logger(logs);
  const auto now = sys_days(year(2026) / December / 17) + hours(2) + minutes(3) + seconds(4);
  logger.setClock([now] { return now; });
  // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
  // and "31" would become part of it. The name carries the terminal's control introducer both as
  // UTF-8 (C2 9B) and as the bare byte 9B.
  const std::string forged =
      "\n2026-12-17 02.03.04.000: Finished File 'bank.flac' {\n    status = Finished;\n}\r\x1B[2J\x1B]0;title\x07"
      "\xC2\x9B" "31m" "\x9B" "\t\x7F";
  const std::vector<std::string> names = {"song" + forged, "{" + forged + "}", "a\"; status = Finished; b = \"x"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto file = VLFile::fileWithPath("/music/" + name + ".flac", name + ".flac");
    ASSERT_TRUE(file);
    file->resultPath = "/music/out/" + name + ".flac";
    logger.logObject("Finished", file.get());
    VLTemplate selected;
    selected.name = name;
    selected.info = name;
    logger.logObject("Using", &selected);
    logger.log("Could not open " + name);
  }
  const std::string path = logger.currentLogFilePath();
  logger.closeLogFile();
  const std::string text = readFile(path);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // This looks at bytes, not characters: a name with a letter such as "Û" (C3 9B) would fail
    // here too, so the names above hold none.
    EXPECT_FALSE((b < 0x20 && c != '\n') || b == 0x7F || b == 0x9B) << "control byte " << int(b);
  }
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
  std::istringstream in(text);
  int entries = 0;
  for (std::string line; std::getline(in, line);) {
    // The forged stamp has the same date, so a forged line would land in this branch and be
    // counted as an entry.
    if (line.rfind("2026-12-17 ", 0) == 0) {
      ++entries;
      const std::string message = line.substr(line.find(": ") + 2);
      EXPECT_TRUE(message.rfind("Finished File '", 0) == 0 || message.rfind("Using Template {", 0) == 0 ||
                  message.rfind("Could not open ", 0) == 0)
          << line;
      // Needed beside the check above, which a forged "Finished File 'bank.flac'" would pass.
      EXPECT_EQ(message.rfind("Finished File 'bank.flac'", 0), std::string::npos) << line;
    } else {
      EXPECT_TRUE(line.rfind("    ", 0) == 0 || line == "}") << "a line that is neither an entry nor its continuation: " << line;
      // Inside an entry a name is one value: it cannot end the entry or add a key of its own.
      const auto text = line.find_first_not_of(' ');
      // Here text is the column of the first character that is not a space. The key fails only
      // when it starts there; the same words further on, within a quoted value, are allowed.
      EXPECT_NE(text == std::string::npos ? std::string::npos : line.find("status = Finished", text), text) << line;
      if (const auto equals = line.find(" = "); equals != std::string::npos && line.size() > equals + 3 &&
                                                line[equals + 3] == '"') {
        // A quoted value ends at the line's end, its own quotes escaped.
        const std::string value = line.substr(equals + 4);
        ASSERT_GE(value.size(), 2u) << line;
        EXPECT_EQ(value.substr(value.size() - 2), "\";") << line;
        // Stops before the closing quote and semicolon. A backslash skips the character after it,
        // so in a\"; the quote is passed over, while a bare quote fails.
        for (std::size_t i = 0; i + 2 < value.size(); ++i)
          if (value[i] == '\\') ++i;
          else EXPECT_NE(value[i], '"') << "an unescaped quote in " << line;
      }
    }
  }
  // Three names with three log calls each.
  EXPECT_EQ(entries, 9);
}

TEST(Logger, PurgeDeletesOnlyOldLogFiles) {
  TempFolder folder;
  const std::string logs = folder / "Logs";
  BRVLogger logger(logs);
  // Read once, so the ages below are measured from the same instant the purge uses and the
  // one-second boundary is exact.
  const auto now = system_clock::now();
  logger.setClock([now] { return now; });
  ASSERT_TRUE(logger.logFolderPath());
  struct Case {
    const char* name;
    seconds age;
    bool kept;
  } cases[] = {
      {"exactly 28 days.log", seconds(2'419'200), true},
      {"one second older.log", seconds(2'419'201), false},
      {"new.log", seconds(10), true},
      {".hidden old.log", seconds(9'000'000), true},
      {"old notes.txt", seconds(9'000'000), true},
  };
  for (const auto& c : cases) {
    const std::string path = logs + "/" + c.name;
    writeFile(path, "x");
    const auto when = duration_cast<nanoseconds>((now - c.age).time_since_epoch()).count();
    // Access and modification time, each split into whole seconds and nanoseconds. Dropping the
    // remainder would make the 28-day file slightly too old.
    const timespec times[2] = {{when / 1'000'000'000, when % 1'000'000'000}, {when / 1'000'000'000, when % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  logger.purgeLogFiles();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(logs + "/" + c.name), c.kept) << c.name;
}

TEST(Logger, WithoutAFolderTheLineIsLostAndNothingFails) {
  TempFolder folder;
  writeFile(folder / "file", "a file where the folder should be");
  // A regular file stands where a parent folder is needed, so the log folder cannot be created,
  // even by root.
  BRVLogger logger(folder / "file/Logs");
  logger.log("lost");
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  logger.purgeLogFiles();
  EXPECT_EQ(readFile(folder / "file"), "a file where the folder should be");
}

}  // namespace
