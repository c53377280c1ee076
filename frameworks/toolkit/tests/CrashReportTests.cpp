#include "ToolkitTestSupport.h"

#include <brvtoolkit/CrashReport.h>
#include <brvtoolkit/QueueFile.h>

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

brv::Date localDate(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BRVCrashReport, LogNamesThatCount) {
  struct Case {
    std::string name;
    std::optional<brv::Date> date;  // nothing: not a report of the application
  };
  const std::vector<Case> cases = {
      {"Velmora-2023-05-06-070809.ips", localDate(2023, 5, 6, 7, 8, 9)},
      {"velmora-bin-2022-01-02-030405.ips", localDate(2022, 1, 2, 3, 4, 5)},  // the process name
      {"Velmora_2021-03-04-050607_myhost.crash", localDate(2021, 3, 4, 5, 6, 7)},
      {"Velmora_2021-03-04-050607.crash", std::nullopt},  // only two fields
      {"velmora_2024-03-04-050607_myhost.crash", std::nullopt},  // another case of the name
      {"Other_2024-03-04-050607_myhost.crash", std::nullopt},
      {"Other-2024-03-04-050607.ips", std::nullopt},
      {"Velmora-2024-13-45-999999.ips", std::nullopt},  // no date
      {".Velmora-2025-01-01-000000.ips", std::nullopt},  // hidden
      {"Velmora-2025-01-01-000000.txt", std::nullopt},
  };
  brv::test::TempFolder folder;
  for (const auto& c : cases) folder.file(c.name);
  vl::log::Capture capture;
  const auto reports = brv::BRVCrashReport::reportsInLogFolder(folder.path().string(), "Velmora", "velmora-bin");
  for (const auto& c : cases) {
    const auto found = std::find_if(reports.begin(), reports.end(), [&](const brv::BRVCrashReport& r) {
      return r.path() == (folder.path() / c.name).string();
    });
    ASSERT_EQ(found != reports.end(), c.date.has_value()) << c.name;
    if (c.date) { EXPECT_EQ(found->date(), *c.date) << c.name; }
  }
  EXPECT_TRUE(capture.contains("date parsing failed: "));
  const auto recent = brv::BRVCrashReport::recentCrashReport(folder.path().string(), "Velmora", "velmora-bin");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->path(), (folder.path() / "Velmora-2023-05-06-070809.ips").string());
}

TEST(BRVCrashReport, NoFolderNoReport) {
  EXPECT_FALSE(brv::BRVCrashReport::recentCrashReport("/nonexistent/folder", "Velmora", "velmora"));
}

// A folder that exists but cannot be listed gives no report, and the log says why.
TEST(BRVCrashReport, AFolderThatCannotBeListedIsSaidAndGivesNoReport) {
  brv::test::TempFolder folder;
  folder.file("Velmora-2023-05-06-070809.ips");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0300), 0);  // no right to read the names
  if (::access(folder.path().c_str(), R_OK) == 0) {
    ::chmod(folder.path().c_str(), 0700);
    GTEST_SKIP() << "running with rights that ignore file modes";
  }
  vl::log::Capture capture;
  EXPECT_TRUE(brv::BRVCrashReport::reportsInLogFolder(folder.path().string(), "Velmora", "velmora-bin").empty());
  EXPECT_FALSE(brv::BRVCrashReport::recentCrashReport(folder.path().string(), "Velmora", "velmora-bin"));
  ::chmod(folder.path().c_str(), 0700);
  EXPECT_TRUE(capture.contains("enumerating crash logs failed with error: Permission denied"));
}

TEST(BRVCrashReport, ReporterRecordsNameTheirLog) {
  brv::test::TempFolder folder;
  const std::string log = folder.file("logs/a.ips", "crash");
  auto record = [&](const std::string& name, const std::string& path) {
    vl::plist::Dictionary d;
    d["Path"] = path;
    d["Date"] = vl::plist::Date{"2022-02-03T04:05:06Z"};
    ASSERT_TRUE(vl::plist::writeFile((folder.path() / name).string(), vl::plist::Value(d)));
  };
  record("Velmora_1.plist", log);
  record("Velmora_2.plist", "/nonexistent/gone.ips");
  record("Other_3.plist", log);
  folder.file("Velmora_4.plist", "not a plist");
  std::filesystem::create_directory(folder.path() / "Velmora_5.plist");  // cannot be read as a file
  {
    // A record with a large value is read whole like any other.
    vl::plist::Dictionary d;
    d["Path"] = log;
    d["Date"] = vl::plist::Date{"2023-02-03T04:05:06Z"};
    d["Notes"] = std::string(3u << 20, 'n');
    ASSERT_TRUE(vl::plist::writeFile((folder.path() / "Velmora_6.plist").string(), vl::plist::Value(d)));
  }
  vl::log::Capture capture;
  auto reports = brv::BRVCrashReport::reportsInFolder(folder.path().string(), "Velmora");
  std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.date() < b.date(); });
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].path(), log);
  EXPECT_EQ(reports[0].date(), std::chrono::system_clock::from_time_t(1643861106));
  EXPECT_EQ(reports[1].date(), std::chrono::system_clock::from_time_t(1675397106));
  EXPECT_TRUE(capture.contains("error parsing crash reporter file: "));
  EXPECT_TRUE(capture.contains("error reading crash reporter file: "));
  EXPECT_TRUE(capture.contains("Velmora_5.plist"));
  EXPECT_FALSE(capture.contains("gone.ips"));
}

TEST(BRVCrashReport, RecordsDatedOutsideTheClocksYearsAreNoReports) {
  struct Case {
    const char* date;
    bool report;
  };
  const Case cases[] = {{"2262-01-01T00:00:00Z", true},          {"2263-01-01T00:00:00Z", false},
                        {"9999-12-31T23:59:59Z", false},          {"1600-01-01T00:00:00Z", false},
                        {"9999-12-31T23:59:59.9999999Z", false},  {"2262-01-01T00:00:00.0000000Z", true}};
  for (const auto& c : cases) {
    brv::test::TempFolder folder;
    const std::string log = folder.file("a.ips", "crash");
    vl::plist::Dictionary d;
    d["Path"] = log;
    d["Date"] = vl::plist::Date{c.date};
    ASSERT_TRUE(vl::plist::writeFile((folder.path() / "Velmora_1.plist").string(), vl::plist::Value(d)));
    const auto reports = brv::BRVCrashReport::reportsInFolder(folder.path().string(), "Velmora");
    EXPECT_EQ(reports.size(), c.report ? 1u : 0u) << c.date;
  }
}

TEST(BRVCrashReport, ACrashingProcessLeavesALogTheSearchFinds) {
  brv::test::TempFolder folder;
  const std::string reports = (folder.path() / "CrashReports").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    brv::installCrashHandler(reports, "Velmora", {"com.velmora.Velmora"});
    std::raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const auto recent = brv::BRVCrashReport::recentCrashReport(reports, "Velmora", "unused");
  ASSERT_TRUE(recent);
  EXPECT_LT(std::chrono::abs(recent->date() - std::chrono::system_clock::now()), std::chrono::minutes(1));
  std::ifstream in(recent->path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Identifier: com.velmora.Velmora\n"), std::string::npos);
  EXPECT_NE(text.str().find("Signal: 11\n"), std::string::npos);
  EXPECT_NE(text.str().find("Backtrace:\n"), std::string::npos);
}

// The crash-report folder was checked at start but written by name at the crash: a folder (or a
// link to one) put at its name meanwhile received the crash log. The log now goes into the
// folder that was checked, held open since the start.
TEST(BRVCrashReport, AFolderPutAtTheCrashFoldersNameAfterTheStartReceivesNoLog) {
  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"a new folder", false}, {"a link to another folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    brv::test::TempFolder folder;
    const std::string reports = (folder.path() / "CrashReports").string();
    const std::string moved = reports + ".checked", elsewhere = (folder.path() / "elsewhere").string();
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      brv::installCrashHandler(reports, "Velmora", {"com.velmora.Velmora"});
      if (::rename(reports.c_str(), moved.c_str()) != 0) _exit(3);
      if (c.link ? ::symlink(elsewhere.c_str(), reports.c_str()) != 0 : ::mkdir(reports.c_str(), 0700) != 0) _exit(4);
      std::raise(SIGSEGV);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_TRUE(brv::BRVCrashReport::recentCrashReport(moved, "Velmora", "unused")) << "the log in the folder checked";
    for (const std::string& other : {reports, elsewhere})
      EXPECT_TRUE(std::filesystem::is_empty(other)) << other << " received the log";
  }
}

// The crash-report folder and the report queue's folder were used when another user had made
// them (a shared or planted home): crash logs, which tell what the user was working on, and
// queued reports went into his folder, and his planted logs were offered as the user's. Only a
// folder of the user's own that others cannot write is used; an own folder left open is closed.
TEST(BRVCrashReport, TheCrashAndQueueFoldersAreUsedOnlyWhenTheyAreTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder another user's";
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* what;
    bool othersFolder;  // else the user's own, made open to the group
  } cases[] = {{"another user's folders", true}, {"the user's own folders, left open", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    brv::test::TempFolder home;
    const std::string reports = (home.path() / "CrashReports").string();
    ASSERT_EQ(::mkdir(reports.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(reports.c_str(), c.othersFolder ? 0777 : 0770), 0);
    if (c.othersFolder) { ASSERT_EQ(::chown(reports.c_str(), kOtherUser, kOtherUser), 0); }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      brv::installCrashHandler(reports, "Velmora", {"com.velmora.Velmora"});
      std::raise(SIGSEGV);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const auto recent = brv::BRVCrashReport::recentCrashReport(reports, "Velmora", "unused");
    EXPECT_EQ(bool(recent), !c.othersFolder) << "a crash log only in the user's own folder";
    struct stat st {};
    ASSERT_EQ(::lstat(reports.c_str(), &st), 0);
    if (!c.othersFolder) { EXPECT_EQ(st.st_mode & 0077, 0u) << "closed to others"; }

    // The queue's folder, by the identifier in the data folder.
    const std::string data = (home.path() / "data").string();
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    const auto made = brv::toolkitSupportFolder();
    ASSERT_TRUE(made) << "made as the user's own when missing";
    ASSERT_EQ(::chmod(made->c_str(), c.othersFolder ? 0777 : 0750), 0);
    if (c.othersFolder) { ASSERT_EQ(::chown(made->c_str(), kOtherUser, kOtherUser), 0); }
    EXPECT_EQ(bool(brv::toolkitSupportFolder()), !c.othersFolder);
    ::unsetenv("XDG_DATA_HOME");
  }
}

// A data folder that cannot be made (a file stands where one of its folders belongs) gives no
// queue folder, and the log says which and why.
TEST(BRVCrashReport, AQueueFolderThatCannotBeMadeIsSaid) {
  brv::test::TempFolder home;
  home.file("data");
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (home.path() / "data" / "share").c_str(), 1), 0);
  vl::log::Capture capture;
  EXPECT_FALSE(brv::toolkitSupportFolder());
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(capture.contains(" Application Support folder: Not a directory")) << testing::PrintToString(capture.lines());
  EXPECT_TRUE(capture.contains("Unable to create "));
}

}  // namespace
