#include "ToolkitTestSupport.h"

#include <brvtoolkit/CrashReport.h>

#include <vlplatform/Log.h>
#include <vlplatform/Plist.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
  vl::log::Capture capture;
  const auto reports = brv::BRVCrashReport::reportsInFolder(folder.path().string(), "Velmora");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path(), log);
  EXPECT_EQ(reports[0].date(), std::chrono::system_clock::from_time_t(1643861106));
  EXPECT_TRUE(capture.contains("error parsing crash reporter file: "));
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

}  // namespace
