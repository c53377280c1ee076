#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vl::pipeline {

// The number of CPUs this process may use: the CPUs of its affinity mask (taskset, a container's
// cpuset, a systemd slice's AllowedCPUs), fewer where the CPU quota of its control group
// (cgroup v2 "cpu.max", cgroup v1 "cpu.cfs_quota_us") allows less, the quota rounded up; at least
// 1. The one count behind the batch's parallel tasks, their setting's default and the
// Preferences' Processor Load pop-up, so the window never offers fewer tasks than the batch runs.
unsigned usableProcessorCount();

// The CPUs a control-group quota allows, rounded up, for a process whose "/proc/self/cgroup" text
// is `cgroupList`, its control groups mounted below `mountRoot` (normally "/sys/fs/cgroup"); the
// tightest quota of its group and the groups above it. Nothing where no quota is set.
std::optional<unsigned> cgroupProcessorLimit(std::string_view cgroupList, const std::filesystem::path& mountRoot);

}  // namespace vl::pipeline
