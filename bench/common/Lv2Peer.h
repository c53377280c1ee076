// A minimal in-process LV2 host for benchmark peers: the plug-in runs over a stereo signal in
// host blocks, as an engine plug-in does, so its cost compares with ours without a tool's
// per-frame file handling. Bench-only; built where liblilv is found.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvessa::bench {

// Runs the plug-in in place over left/right; returns the CPU seconds of the run alone, or a
// negative value when the plug-in cannot be found or instantiated. With `passes` above 1 the same
// instance first runs over the signal passes - 1 more times, their output dropped (more work for
// a cheap plug-in without a longer signal in memory).
double runLv2Plugin(const std::string& uri, const std::vector<std::pair<std::string, float>>& controls,
                    std::vector<float>& left, std::vector<float>& right, double rate, int block, int passes = 1);

}  // namespace corvessa::bench
