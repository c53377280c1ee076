#include <vlpipeline/ProcessorCount.h>
#include <vlpipeline/UserDefaults.h>

#include "RestrictedCpus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace vl::pipeline;
using vl::pipeline::testing::TempFolder;
namespace fs = std::filesystem;

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A control-group tree as the kernel mounts it, each case with its files (relative to the mount
// root), the process's "/proc/self/cgroup" text and the CPUs its quota allows.
struct QuotaCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string cgroups;
  std::optional<unsigned> limit;
};

TEST(ProcessorCount, TheControlGroupsCpuQuotaLimitsTheCountRoundedUp) {
  const QuotaCase cases[] = {
      {"unified, no quota", {{"cpu.max", "max 100000\n"}}, "0::/\n", std::nullopt},
      {"unified, one and a half CPUs on the group", {{"user.slice/app.scope/cpu.max", "150000 100000\n"}},
       "0::/user.slice/app.scope\n", 2u},
      // systemd's CPUQuota= sits on the slice, the process in a scope below it without one.
      {"unified, the slice above the group",
       {{"work.slice/cpu.max", "200000 100000\n"}, {"work.slice/run.scope/cpu.max", "max 100000\n"}},
       "0::/work.slice/run.scope\n", 2u},
      {"unified, the tighter of group and slice",
       {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "300000 100000\n"}}, "0::/a/b\n", 3u},
      {"unified, a sliver of one CPU is one", {{"cpu.max", "5000 100000\n"}}, "0::/\n", 1u},
      // A container mounts only its own part: the group named is not below the mount.
      {"unified, the container's own root", {{"cpu.max", "250000 100000\n"}}, "0::/../docker/abc\n", 3u},
      {"hybrid, unified beside the legacy ones", {{"unified/cpu.max", "100000 100000\n"}}, "1:cpu:/\n0::/\n", 1u},
      {"legacy, no quota", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, "1:cpu:/\n",
       std::nullopt},
      {"legacy, cpu and cpuacct together",
       {{"cpu,cpuacct/docker/x/cpu.cfs_quota_us", "350000\n"}, {"cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
       "4:cpuacct,cpu:/docker/x\n3:cpu,cpuacct:/docker/x\n", 4u},
      {"legacy, mounted as plain cpu",
       {{"cpu/slice/cpu.cfs_quota_us", "200000\n"}, {"cpu/slice/cpu.cfs_period_us", "100000\n"}},
       "3:cpu,cpuacct:/slice\n", 2u},
      {"legacy, another controller's quota counts for nothing",
       {{"memory/cpu.cfs_quota_us", "100000\n"}, {"memory/cpu.cfs_period_us", "100000\n"}}, "4:memory:/\n",
       std::nullopt},
      {"damaged files", {{"cpu.max", "lots 100000\n"}, {"x/cpu.max", "100000 0\n"}}, "0::/x\n", std::nullopt},
      {"no groups at all", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder root;
    for (const auto& [name, text] : c.files) writeText(root.path() / name, text);
    EXPECT_EQ(cgroupProcessorLimit(c.cgroups, root.path()), c.limit) << c.name;
  }
}

// Preferences counted the CPUs the process may use (2 under taskset -c 0,1), the batch's limit
// and the setting's default counted every CPU of the machine: 15 inputs were open at once.
TEST(ProcessorCount, UnderARestrictedCpuSetTheCountAndTheSettingsDefaultAreTheCpusOfTheSet) {
  const vl::test::RestrictedCpus restricted(2);
  if (restricted.count() == 0) GTEST_SKIP() << "the CPU set cannot be narrowed here";
  if (restricted.before() <= restricted.count()) GTEST_SKIP() << "no more CPUs than the set narrowed to";
  EXPECT_EQ(usableProcessorCount(), unsigned(restricted.count()));

  TempFolder folder;
  UserDefaults defaults(folder / "Velmora.conf");
  defaults.registerApplicationDefaults(folder / "missing.plist");
  EXPECT_EQ(defaults.integerForKey("maximum parallel tasks"), restricted.count());
}

TEST(ProcessorCount, WithoutARestrictionItIsEveryCpuOfTheSetAndAtLeastOne) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned count = usableProcessorCount();
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, unsigned(CPU_COUNT(&set)));
}

}  // namespace
