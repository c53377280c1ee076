/*
 * Wraps one libswresample context that converts planar doubles between two rates. setup() must
 * succeed first; until then run(), through which both process() and flush() go, refuses. process()
 * feeds the input in chunks and the context carries its filter state from one to the next, so a
 * stream may be split over many calls; flush() drains that state at the end and restarts the
 * context.
 */
#include "Resampler.h"

#include "Fifo.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

namespace vl::audio {

Resampler::~Resampler() { swr_free(&swr_); }

bool Resampler::setup(unsigned channels, double fromRate, double toRate) {
  swr_free(&swr_);
  // Written as a negated range so that a NaN rate, which fails each comparison, is refused too.
  if (!(fromRate >= 1 && fromRate <= 1e6 && toRate >= 1 && toRate <= 1e6) || channels == 0 || channels > 64) return false;
  channels_ = channels;
  fromRate_ = int(std::lround(fromRate));
  toRate_ = int(std::lround(toRate));
  AVChannelLayout layout;
  av_channel_layout_default(&layout, int(channels));
  const int rc = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_DBLP, toRate_, &layout, AV_SAMPLE_FMT_DBLP,
                                     fromRate_, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (rc < 0 || !swr_) return false;
  if (swr_init(swr_) < 0) {
    swr_free(&swr_);
    return false;
  }
  return true;
}

bool Resampler::run(const double* const* in, std::size_t frames, PlaneFifo& out) {
  if (!swr_) return false;
  // An upper bound for this call, counting samples still buffered in the context; it sizes the
  // scratch planes.
  const int room = swr_get_out_samples(swr_, int(frames));
  if (room < 0) return false;
  std::vector<std::vector<double>> tmp(channels_, std::vector<double>(std::size_t(room) + 16));
  std::vector<std::uint8_t*> outPtrs(channels_);
  for (unsigned c = 0; c < channels_; ++c) outPtrs[c] = reinterpret_cast<std::uint8_t*>(tmp[c].data());
  std::vector<const std::uint8_t*> inPtrs(channels_);
  for (unsigned c = 0; c < channels_; ++c) inPtrs[c] = in ? reinterpret_cast<const std::uint8_t*>(in[c]) : nullptr;
  // A null input makes swr_convert drain its buffered tail.
  const int made = swr_convert(swr_, outPtrs.data(), room + 16, in ? inPtrs.data() : nullptr, in ? int(frames) : 0);
  if (made < 0) return false;
  std::vector<const double*> ptrs(channels_);
  for (unsigned c = 0; c < channels_; ++c) ptrs[c] = tmp[c].data();
  out.append(ptrs.data(), std::size_t(made));
  return true;
}

bool Resampler::process(const double* const* in, std::size_t frames, PlaneFifo& out) {
  // 150000 frames go through as 65536, 65536 and 18928.
  constexpr std::size_t kChunk = 1 << 16;  // keeps the scratch buffers small
  std::vector<const double*> p(in, in + channels_);
  while (frames > 0) {
    const std::size_t n = std::min(frames, kChunk);
    // Output of earlier chunks stays in `out` when a later one fails.
    if (!run(p.data(), n, out)) return false;
    for (auto& q : p) q += n;
    frames -= n;
  }
  return true;
}

bool Resampler::flush(PlaneFifo& out) {
  const bool ok = run(nullptr, 0, out);
  reset();
  return ok;
}

void Resampler::reset() {
  if (!swr_) return;
  swr_close(swr_);
  swr_init(swr_);
}

}  // namespace vl::audio
