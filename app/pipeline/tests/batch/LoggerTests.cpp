#include "../TestSupport.h"

#include <vlpipeline/Logger.h>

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
  logger.setClock([now] { return now; });

  logger.log("");
  EXPECT_FALSE(fs::exists(logs)) << "an empty text opens no file";
  Described object;
  logger.log("Starting processing");
  logger.logObject("Using", &object);
  logger.logObject("", &object);
  logger.logObject<Described>("Only text", nullptr);
  logger.log("Grüße, two\nlines");
  const std::string first = logger.currentLogFilePath();
  logger.closeLogFile();
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  logger.log("Second batch");
  logger.closeLogFile();

  EXPECT_EQ(logFiles(logs),
            (std::vector<std::string>{"2026-12-17T02:03:04Z Run 1.log", "2026-12-17T02:03:04Z Run 2.log"}));
  EXPECT_EQ(first, logs + "/2026-12-17T02:03:04Z Run 1.log");
  EXPECT_EQ(messages(first), (std::vector<std::string>{"Starting processing", "Using File 'a.wav' {error = 0}",
                                                       "File 'a.wav' {error = 0}", "Only text", "Grüße, two",
                                                       "(no stamp) lines"}));
  EXPECT_EQ(messages(logs + "/2026-12-17T02:03:04Z Run 2.log"), std::vector<std::string>{"Second batch"});
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the log is the user's own";
}

TEST(Logger, PurgeDeletesOnlyOldLogFiles) {
  TempFolder folder;
  const std::string logs = folder / "Logs";
  BRVLogger logger(logs);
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
    const timespec times[2] = {{when / 1'000'000'000, when % 1'000'000'000}, {when / 1'000'000'000, when % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  logger.purgeLogFiles();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(logs + "/" + c.name), c.kept) << c.name;
}

TEST(Logger, WithoutAFolderTheLineIsLostAndNothingFails) {
  TempFolder folder;
  writeFile(folder / "file", "a file where the folder should be");
  BRVLogger logger(folder / "file/Logs");
  logger.log("lost");
  EXPECT_TRUE(logger.currentLogFilePath().empty());
  logger.purgeLogFiles();
  EXPECT_EQ(readFile(folder / "file"), "a file where the folder should be");
}

}  // namespace
