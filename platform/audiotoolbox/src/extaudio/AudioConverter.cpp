/*
 * Converts linear PCM between sample layouts, channel counts and rates, pulling its input from a
 * caller's callback. The C functions check the handle and forward to the virtual methods behind
 * it. A fill asks the callback for frames, unpacks them into planes of doubles, maps the channels,
 * resamples when the rates differ and queues the result in a fifo, from which the caller's buffers
 * are packed. Frames beyond the request stay queued for the next fill, so the fifo, the resampler
 * and the end flag carry over between calls until a reset.
 */
#include "Converter.h"

#include <algorithm>
#include <cstring>

// Fallback for converters without properties. PcmConverter overrides the getter but not the
// setter, so setting anything on it is refused.
OSStatus OpaqueAudioConverter::getProperty(AudioConverterPropertyID, UInt32*, void*) {
  return kAudioConverterErr_PropertyNotSupported;
}
OSStatus OpaqueAudioConverter::setProperty(AudioConverterPropertyID, UInt32, const void*) {
  return kAudioConverterErr_PropertyNotSupported;
}

namespace vl::audio {

// Assigns `out` only when every check and the resampler's setup have succeeded; on an error it
// keeps its previous value.
OSStatus PcmConverter::create(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                              std::unique_ptr<PcmConverter>& out) {
  const auto f = PcmLayout::from(from);
  const auto t = PcmLayout::from(to);
  if (!f || !t || !channelsConvertible(f->channels, t->channels)) return kAudioConverterErr_FormatNotSupported;
  if (!ratesConvertible(f->rate, t->rate)) return kAudioConverterErr_OutputSampleRateOutOfRange;
  std::unique_ptr<PcmConverter> c(new PcmConverter);
  c->fromDesc_ = from;
  c->toDesc_ = to;
  c->from_ = *f;
  c->to_ = *t;
  c->resample_ = f->rate != t->rate;
  // Set up for the target's channel count, because push maps the channels before it resamples.
  if (c->resample_ && !c->resampler_.setup(t->channels, f->rate, t->rate))
    return kAudioConverterErr_InputSampleRateOutOfRange;
  c->fifo_.reset(t->channels);
  // AudioBufferList is variable in length, so its bytes are reserved once here for as many buffers
  // as the source layout needs.
  c->inputListStorage_.resize(AudioBufferListSize(f->bufferCount()));
  out = std::move(c);
  return noErr;
}

// Mapping comes first and changes `planes` in place, so the resampler and the fifo only ever see
// the target's channel count.
bool PcmConverter::push(Planes& planes, std::size_t frames) {
  mapChannels(planes, to_.channels);
  if (!resample_) {
    fifo_.append(planes, 0, frames);
    return true;
  }
  std::vector<const double*> p(to_.channels);
  for (unsigned c = 0; c < to_.channels; ++c) p[c] = planes[c].data();
  return resampler_.process(p.data(), frames, fifo_);
}

// Delivers up to *ioFrames frames and may call `proc` several times to get them. A short count
// with noErr means the input has ended or the buffers hold less than was asked.
OSStatus PcmConverter::fill(AudioConverterComplexInputDataProc proc, void* user, UInt32* ioFrames,
                            AudioBufferList* out) {
  if (!ioFrames || !out) return kAudio_ParamError;
  const std::size_t capacity = std::min<std::size_t>(*ioFrames, bufferCapacity(to_, *out));
  if (!listMatches(to_, *out)) {
    *ioFrames = 0;
    return kAudioConverterErr_InvalidOutputSize;
  }
  OSStatus status = noErr;
  // Queued frames are used first: if the fifo already covers the request, the callback is not
  // called. Once the end was seen it is not asked again, and later calls only drain the fifo.
  while (fifo_.size() < capacity && !ended_) {
    if (!proc) {
      status = kAudio_ParamError;
      break;
    }
    auto* in = reinterpret_cast<AudioBufferList*>(inputListStorage_.data());
    in->mNumberBuffers = from_.bufferCount();
    // The callback may have overwritten the list on the previous pass, so each pass offers empty
    // buffers again for it to point at its own data.
    for (UInt32 b = 0; b < in->mNumberBuffers; ++b)
      in->mBuffers[b] = AudioBuffer{from_.interleaved ? from_.channels : 1, 0, nullptr};
    const double ratio = to_.rate / from_.rate;
    // Turns the missing output frames into input frames, with one extra to cover the truncation.
    // With 100 frames missing, 24000 to 48000 Hz asks for 100 / 2 + 1 = 51, and 96000 to 48000 Hz
    // for 100 / 0.5 + 1 = 201.
    UInt32 asked = UInt32(std::max<double>(1, double(capacity - fifo_.size()) / ratio + 1));
    AudioStreamPacketDescription* descs = nullptr;
    status = proc(this, &asked, in, &descs, user);
    // Leaving the loop still reaches the packing below, so frames converted before the failure are
    // delivered together with the error status.
    if (status != noErr) break;
    // No frames with noErr marks the end of the input; the flush then moves the resampler's
    // remaining output into the fifo.
    if (asked == 0) {
      ended_ = true;
      if (resample_ && !resampler_.flush(fifo_)) status = kAudioConverterErr_UnspecifiedError;
      break;
    }
    if (!listMatches(from_, *in) || bufferCapacity(from_, *in) < asked) {
      status = kAudioConverterErr_InvalidInputSize;
      break;
    }
    scratch_.assign(from_.channels, {});
    unpack(from_, *in, asked, scratch_);
    if (!push(scratch_, asked)) {
      status = kAudioConverterErr_UnspecifiedError;
      break;
    }
  }
  const std::size_t n = std::min(capacity, fifo_.size());
  pack(to_, fifo_.planes(), fifo_.head(), n, *out);
  fifo_.consume(n);
  *ioFrames = UInt32(n);
  return status;
}

// Drops queued frames and clears the end flag, so the same converter can take a new stream in the
// same formats.
OSStatus PcmConverter::reset() {
  fifo_.clear();
  ended_ = false;
  resampler_.reset();
  return noErr;
}

OSStatus PcmConverter::getProperty(AudioConverterPropertyID id, UInt32* ioSize, void* out) {
  if (!ioSize || !out) return kAudio_ParamError;
  const AudioStreamBasicDescription* d = nullptr;
  if (id == kAudioConverterCurrentInputStreamDescription) d = &fromDesc_;
  if (id == kAudioConverterCurrentOutputStreamDescription) d = &toDesc_;
  if (!d) return kAudioConverterErr_PropertyNotSupported;
  if (*ioSize < sizeof(*d)) return kAudioConverterErr_BadPropertySizeError;
  std::memcpy(out, d, sizeof(*d));
  *ioSize = sizeof(*d);
  return noErr;
}

}  // namespace vl::audio

using vl::audio::PcmConverter;

// On success the caller owns the converter and gives it back through AudioConverterDispose.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* from, const AudioStreamBasicDescription* to,
                           AudioConverterRef* out) {
  if (!from || !to || !out) return kAudio_ParamError;
  std::unique_ptr<PcmConverter> c;
  const OSStatus s = PcmConverter::create(*from, *to, c);
  if (s != noErr) return s;
  *out = c.release();
  return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef converter) {
  delete converter;
  return noErr;
}

OSStatus AudioConverterReset(AudioConverterRef converter) {
  return converter ? converter->reset() : kAudio_ParamError;
}

// The packet descriptions are ignored, as linear PCM needs none.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc proc,
                                         void* user, UInt32* ioFrames, AudioBufferList* out,
                                         AudioStreamPacketDescription*) {
  if (!converter) return kAudio_ParamError;
  return converter->fill(proc, user, ioFrames, out);
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID id, UInt32* ioSize,
                                   void* out) {
  return converter ? converter->getProperty(id, ioSize, out) : kAudio_ParamError;
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID id, UInt32 size,
                                   const void* data) {
  return converter ? converter->setProperty(id, size, data) : kAudio_ParamError;
}
