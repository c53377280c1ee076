#include <vlpipeline/ProcessorCount.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace vl::pipeline {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> firstLineOf(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<long long> wholeNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A quota of `quota` microseconds in every `period`: that many CPUs, rounded up (1.5 CPUs keep two
// busy). No quota ("max", -1) or a nonsensical one gives nothing.
std::optional<unsigned> quotaProcessors(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const long long whole = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<long long>(whole, 1, UINT_MAX));
}

std::optional<unsigned> tighter(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// cgroup v2: "cpu.max" holds "<quota> <period>" or "max <period>".
std::optional<unsigned> unifiedLimit(const fs::path& group) {
  const auto line = firstLineOf(group / "cpu.max");
  if (!line) return std::nullopt;
  std::istringstream words(*line);
  std::string quota, period;
  words >> quota >> period;
  return quotaProcessors(wholeNumber(quota), wholeNumber(period));
}

// cgroup v1: the quota and the period in two files; a quota of -1 is none.
std::optional<unsigned> legacyLimit(const fs::path& group) {
  const auto quota = firstLineOf(group / "cpu.cfs_quota_us");
  const auto period = firstLineOf(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return quotaProcessors(wholeNumber(*quota), wholeNumber(*period));
}

// The tightest limit of the group at `group` below `mount` and of every group above it (a
// systemd slice sets its quota on the slice, the process sits in a group below). A group whose
// folder is not there (a container mounts only its own part of the tree) is passed over.
template <typename Read>
std::optional<unsigned> limitAlong(const fs::path& mount, std::string group, Read read) {
  std::optional<unsigned> limit;
  std::error_code ec;
  // A group outside the process's view of the tree ("/../host.slice") has no folder below the
  // mount; only the mount's own root, the process's group as it sees it, is read then.
  if (group == ".." || group.starts_with("../") || group.starts_with("/../") || group.find("/../") != std::string::npos ||
      group.ends_with("/.."))
    group.clear();
  for (;;) {
    while (!group.empty() && group.front() == '/') group.erase(group.begin());
    const fs::path folder = group.empty() ? mount : mount / group;
    if (fs::is_directory(folder, ec)) limit = tighter(limit, read(folder));
    if (group.empty()) break;
    const auto slash = group.rfind('/');
    group = slash == std::string::npos ? std::string() : group.substr(0, slash);
  }
  return limit;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The CPUs of the affinity mask; 0 when it cannot be read.
unsigned affinityProcessors() {
  // Sized for the kernel's mask: a machine of more CPUs than a plain cpu_set_t holds answers
  // EINVAL until the set is large enough.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::optional<unsigned> cgroupProcessorLimit(std::string_view cgroupList, const fs::path& mountRoot) {
  std::optional<unsigned> limit;
  for (std::string_view line : split(cgroupList, '\n')) {
    // "<hierarchy id>:<controllers>:<group>"; the group may itself hold colons.
    const auto first = line.find(':');
    if (first == std::string_view::npos) continue;
    const auto second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string group(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      // The unified hierarchy: at the root of the mount, or at "unified" beside the legacy ones.
      limit = tighter(limit, limitAlong(mountRoot, group, unifiedLimit));
      limit = tighter(limit, limitAlong(mountRoot / "unified", group, unifiedLimit));
      continue;
    }
    const auto names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), std::string_view("cpu")) == names.end()) continue;
    // Mounted under its controllers' names ("cpu,cpuacct"), often also as plain "cpu".
    limit = tighter(limit, limitAlong(mountRoot / std::string(controllers), group, legacyLimit));
    if (controllers != "cpu") limit = tighter(limit, limitAlong(mountRoot / "cpu", group, legacyLimit));
  }
  return limit;
}

unsigned usableProcessorCount() {
  unsigned count = affinityProcessors();
  if (count == 0) count = std::thread::hardware_concurrency();
  std::ifstream groups("/proc/self/cgroup");
  std::ostringstream text;
  text << groups.rdbuf();
  if (const auto quota = cgroupProcessorLimit(text.str(), "/sys/fs/cgroup"); quota && (count == 0 || *quota < count))
    count = *quota;
  return std::max(1u, count);
}

}  // namespace vl::pipeline
