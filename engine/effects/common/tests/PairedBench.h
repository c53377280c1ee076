// Our effect and a peer timed in turns: ours, peer, ours, peer... over the same signal, so that a
// change in the machine's load during the run touches both alike. Each comparison prints
// ours / peer (below 1: we are faster) as the median of the pairs' ratios with their smallest and
// largest, and both sides' ns per stereo frame (median, with their range).
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace corvessa::bench {

struct Spread {
  double min = 0.0;
  double median = 0.0;
  double max = 0.0;
};

inline Spread spreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  const std::size_t n = v.size();
  s.median = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return s;
}

struct PairedResult {
  std::string label;
  bool ok = false;
  int pairs = 0;
  Spread ours, peer, ratio;
};

// `ours` and `peer` each time one run and return its ns per stereo frame, or a negative value when
// it failed (a failed peer ends the comparison). Called alternately `repetitions` times.
inline PairedResult comparePaired(const std::string& label, int repetitions, const std::function<double()>& ours,
                                  const std::function<double()>& peer) {
  PairedResult r;
  r.label = label;
  std::vector<double> a, b, q;
  for (int i = 0; i < repetitions; ++i) {
    const double x = ours();
    const double y = peer();
    if (x <= 0.0 || y <= 0.0) return r;
    a.push_back(x);
    b.push_back(y);
    q.push_back(x / y);
  }
  r.ok = !q.empty();
  r.pairs = static_cast<int>(q.size());
  r.ours = spreadOf(a);
  r.peer = spreadOf(b);
  r.ratio = spreadOf(q);
  return r;
}

// The 1, 5 and 15 minute load averages, as uptime shows them.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", one, five, fifteen);
  return text;
}

inline void printPairedHeader(const char* title) {
  std::printf("\n%s (load average %s)\n", title, loadAverage().c_str());
  std::printf("%-46s %9s %9s %9s  %s\n", "comparison", "ours ns", "peer ns", "ours/peer",
              "ours/peer min..max; ours and peer ns min..max");
}

inline void printPaired(const PairedResult& r) {
  if (!r.ok) {
    std::printf("%-46s peer missing or failed: no ratio\n", r.label.c_str());
    return;
  }
  std::printf("%-46s %9.2f %9.2f %9.3f  %.3f..%.3f over %d pairs; %.2f..%.2f; %.2f..%.2f\n", r.label.c_str(),
              r.ours.median, r.peer.median, r.ratio.median, r.ratio.min, r.ratio.max, r.pairs, r.ours.min,
              r.ours.max, r.peer.min, r.peer.max);
}

}  // namespace corvessa::bench
