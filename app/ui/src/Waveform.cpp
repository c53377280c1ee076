/*
 * Reduces an audio file to two rows of peak levels, left and right, and turns them into paths for
 * drawing. An analysis opens the file once on a thread of its own, looks for a cached record, and
 * otherwise reads the audio in blocks through the waveform analyzer and stores the outcome. The
 * result returns to the analyzer object through the main queue, where its state changes and its
 * signals are sent. Threads that outlive their analyzer are kept in a shared list and joined
 * later. A small memory cache keeps recently used items by path.
 */
#include <vlui/Waveform.h>

#include <brvanalysis/BRVAudioSpectrum.h>
#include <BRVAudio/BRVAudioFile.h>
#include <brvtoolkit/InformationCache.h>

#include <vlplatform/Dispatch.h>
#include <vlplatform/Log.h>
#include <vlui/FileNames.h>

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::ui {

namespace {

// LLONG_MAX means no limit. Atomic because analysis threads read it while another thread may set
// it.
std::atomic<long long> gMaximumWaveformSize{LLONG_MAX};

const char* const kLeftKey = "BRVWaveform_audioSpectrumLeft";
const char* const kRightKey = "BRVWaveform_audioSpectrumRight";

// A status as the four characters of a file type when it is one, else its number.
QString statusString(OSStatus status) {
  // 0x7479703F prints as "typ?", while -50 is 0xFFFFFFCE, whose bytes are not printable, and so
  // prints as "-50".
  const auto u = static_cast<std::uint32_t>(status);
  char c[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  if (std::all_of(c, c + 4, [](char ch) { return ch >= 32 && ch < 127; })) return QString::fromLatin1(c, 4);
  return QString::number(status);
}

// The byte order is fixed by shifts rather than by copying memory, so archives read the same on
// every machine: 1.0 is stored as 00 00 80 3F.
vl::plist::Data floatData(const std::vector<float>& values) {
  vl::plist::Data d(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) d[i * 4 + b] = std::uint8_t(bits >> (8 * b));  // little-endian
  }
  return d;
}

void readFloats(const vl::plist::Data& d, std::size_t count, std::vector<float>& out) {
  out.assign(count, 0.0f);  // a short side reads as silence beyond its data
  // Only whole values count: 10 bytes hold two floats and the last two bytes are ignored.
  const std::size_t held = std::min(count, d.size() / 4);
  for (std::size_t i = 0; i < held; ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= std::uint32_t(d[i * 4 + b]) << (8 * b);
    std::memcpy(&out[i], &bits, 4);
  }
}

}  // namespace

BRVWaveform::BRVWaveform(std::vector<float> left, std::vector<float> right)
    : left_(std::move(left)), right_(std::move(right)) {
  // Both sides have equal length from here on; other methods index the right side by the left
  // side's count. A longer right side is cut, a shorter one is filled with silence.
  right_.resize(left_.size(), 0.0f);
}

// Copies both sides, so the spectrum may go away afterwards. A negative size is taken as empty.
std::shared_ptr<BRVWaveform> BRVWaveform::waveformWithSpectrum(const BRVAudioSpectrum* spectrum) {
  if (!spectrum) return nullptr;
  const auto n = static_cast<std::size_t>(std::max<long long>(spectrum->size, 0));
  std::vector<float> left(spectrum->left, spectrum->left + n), right(spectrum->right, spectrum->right + n);
  return std::make_shared<BRVWaveform>(std::move(left), std::move(right));
}

// Splits the values into n windows and keeps the peak of each. Ten values in four windows give q =
// 2.5 and f = 2, and the windows cover 0–1, 2–4, 5–6 and 7–9. Peaks start from zero, so negative
// values never show.
void BRVWaveform::windowMaxima(const std::vector<float>& values, std::size_t n, std::vector<float>& out) {
  out.assign(n, 0.0f);
  if (n == 0) return;
  const long long count = static_cast<long long>(values.size());
  const float q = float(count) / float(n);
  const long long f = static_cast<long long>(std::floor(q));
  for (std::size_t i = 0; i < n; ++i) {
    long long s = static_cast<long long>(std::roundf(float(i) * q));
    long long len = f;
    // (i − 1) × q as one product, rounded once: i × q − q rounds twice and can land a half away.
    if (s > 0 && f + static_cast<long long>(std::roundf((float(i) - 1.0f) * q)) < s) {
      s -= 1;
      len = f + 1;
    }
    float best = 0.0f;
    for (long long e = s; e < s + len && e < count; ++e) best = std::max(best, values[std::size_t(e)]);
    out[i] = best;
  }
}

// Builds one outline point per unit of width, both edges included: a width of 100 gives 101
// points. A rectangle without area clears the paths, so nothing stays from an earlier size.
void BRVWaveform::fitInRect(const QRectF& r) {
  if (r.width() * r.height() == 0) {
    leftPath_.reset();
    leftArea_.reset();
    rightPath_.reset();
    rightArea_.reset();
    return;
  }
  const std::size_t n = std::size_t(std::trunc(r.width())) + 1;
  std::vector<float> L, R;
  windowMaxima(left_, n, L);
  windowMaxima(right_, n, R);
  // A level of 1.0 reaches the edge of the rectangle, as each side has half the height.
  const float k = float(r.height()) / 2.0f;
  const qreal m = r.y() + r.height() / 2;
  // Widgets grow downward: the left side rises above the centre line, the right falls below.
  QPainterPath left, right;
  left.moveTo(r.x(), m - L[0] * k);
  right.moveTo(r.x(), m + R[0] * k);
  for (std::size_t i = 1; i < n; ++i) {
    left.lineTo(r.x() + qreal(i), m - L[i] * k);
    right.lineTo(r.x() + qreal(i), m + R[i] * k);
  }
  // The fill needs a closed shape: the outline is led down to the centre line at its right end,
  // back along it, and closed.
  const auto area = [&](const QPainterPath& side) {
    QPainterPath a = side;
    a.lineTo(r.x() + qreal(n - 1), m);
    a.lineTo(r.x(), m);
    a.closeSubpath();
    return a;
  };
  leftPath_ = left;
  rightPath_ = right;
  leftArea_ = area(left);
  rightArea_ = area(right);
}

// Draws separate bars instead of an outline, each two units wide after a gap of one. A width of 99
// gives trunc(100 / 3) = 33 bars, the last running from 97 to 99.
void BRVWaveform::fitInRect2(const QRectF& r) {
  if (r.width() * r.height() == 0) {
    leftPath_.reset();
    leftArea_.reset();
    rightPath_.reset();
    rightArea_.reset();
    return;
  }
  const auto bars = static_cast<std::size_t>(std::trunc((r.width() + 1) / 3));
  std::vector<float> L, R;
  windowMaxima(left_, bars, L);
  windowMaxima(right_, bars, R);
  const float k = float(r.height()) / 2.0f;
  const qreal m = r.y() + r.height() / 2;
  QPainterPath left, right;
  for (std::size_t i = 0; i < bars; ++i) {
    const qreal x0 = r.x() + 3.0 * qreal(i) + 1, x1 = r.x() + 3.0 * qreal(i + 1);
    // Half a unit is the least height, so silence still shows as a thin line of bars.
    const qreal a = std::max(qreal(L[i] * k), 0.5), b = std::max(qreal(R[i] * k), 0.5);
    left.moveTo(x0, m);
    left.lineTo(x0, m - a);
    left.lineTo(x1, m - a);
    left.lineTo(x1, m);
    left.lineTo(x0, m);
    right.moveTo(x0, m);
    right.lineTo(x0, m + b);
    right.lineTo(x1, m + b);
    right.lineTo(x1, m);
    right.lineTo(x0, m);
  }
  leftPath_ = left;
  rightPath_ = right;
}

// Follows the left path forward and the right one backward, so that they meet at their ends and
// enclose one shape. Gives an empty path until both sides have been fitted.
QPainterPath BRVWaveform::totalArea() const {
  if (!leftPath_ || !rightPath_ || leftPath_->isEmpty() || rightPath_->isEmpty()) return {};
  QPainterPath total;
  const QPointF first = leftPath_->elementAt(0);
  total.moveTo(first);
  for (int i = 1; i < leftPath_->elementCount(); ++i) total.lineTo(leftPath_->elementAt(i));
  for (int i = rightPath_->elementCount() - 1; i >= 0; --i) total.lineTo(rightPath_->elementAt(i));
  total.lineTo(first);
  total.closeSubpath();
  return total;
}

// Keeps the peak of each group, so short loud passages survive the reduction. Asking for at least
// the present count returns a copy; asking for less than one returns an empty waveform.
std::shared_ptr<BRVWaveform> BRVWaveform::reducedTo(long long n) const {
  const auto count = static_cast<long long>(left_.size());
  if (n >= count) return std::make_shared<BRVWaveform>(left_, right_);
  if (n < 1) return std::make_shared<BRVWaveform>();
  std::vector<float> L(std::size_t(n), 0.0f), R(std::size_t(n), 0.0f);
  long long i = 0;
  const float step = float(count) / float(n);
  for (long long j = 0; j < n; ++j) {
    // Group ends are rounded from the start of the row, so rounding errors do not add up: ten
    // values into four end at 3, 5, 8 and 10. Since i carries on between groups, no value is used
    // twice.
    const long long e = std::min(static_cast<long long>(std::llroundf(step * float(j + 1))), count);
    for (; i < e; ++i) {
      L[std::size_t(j)] = std::max(L[std::size_t(j)], left_[std::size_t(i)]);
      R[std::size_t(j)] = std::max(R[std::size_t(j)], right_[std::size_t(i)]);
    }
  }
  return std::make_shared<BRVWaveform>(std::move(L), std::move(R));
}

vl::plist::Value BRVWaveform::encode() const {
  vl::plist::Dictionary d;
  d["$class"] = vl::plist::Value(std::string("BRVWaveform"));
  d[kLeftKey] = vl::plist::Value(floatData(left_));
  d[kRightKey] = vl::plist::Value(floatData(right_));
  return vl::plist::Value(std::move(d));
}

// The left side sets the count and must be present; a missing or short right side reads as
// silence. Anything else unexpected gives null, which readCacheRecord reports as no usable record.
std::shared_ptr<BRVWaveform> BRVWaveform::decode(const vl::plist::Value& archive) {
  if (!archive.dictionary()) return nullptr;
  const auto* cls = archive.find("$class");
  if (!cls || !cls->string() || *cls->string() != "BRVWaveform") return nullptr;
  const auto* left = archive.find(kLeftKey);
  if (!left || !left->data()) return nullptr;
  const std::size_t count = left->data()->size() / 4;
  // Checked before the two sides are allocated, so an oversized archive costs no further memory.
  if (count > kMaximumArchivedCount) return nullptr;
  const auto* right = archive.find(kRightKey);
  static const vl::plist::Data none;
  auto w = std::make_shared<BRVWaveform>();
  readFloats(*left->data(), count, w->left_);
  readFloats(right && right->data() ? *right->data() : none, count, w->right_);
  return w;
}

// A value below 1 removes the limit.
void setMaximumWaveformSize(long long n) { gMaximumWaveformSize = n < 1 ? LLONG_MAX : n; }
long long maximumWaveformSize() { return gMaximumWaveformSize; }

// The limit is read at the time of the call, so changing it does not affect waveforms already
// made.
std::shared_ptr<BRVWaveform> waveformFromSpectrum(const BRVAudioSpectrum* spectrum) {
  auto whole = BRVWaveform::waveformWithSpectrum(spectrum);
  if (!whole) return nullptr;
  return whole->reducedTo(maximumWaveformSize());
}

// ---- Analyzer ----

BRVAudioAnalyzer::BRVAudioAnalyzer(QObject* parent) : QObject(parent) {}
namespace {

// Threads of analyzers that went before their analysis ended, each with the flag it sets last.
struct AbandonedAnalyses {
  std::mutex mutex;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;

  // Takes over a thread that is still running. The flag tells which earlier threads can be joined
  // without a real wait.
  void add(std::thread thread, std::shared_ptr<std::atomic<bool>> ended) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex);
      // Those already at their end are joined now (at once), so the list stays short.
      for (auto it = threads.begin(); it != threads.end();)
        if (it->second->load()) {
          finished.push_back(std::move(it->first));
          it = threads.erase(it);
        } else {
          ++it;
        }
      threads.emplace_back(std::move(thread), std::move(ended));
    }
    // Joined after the lock is released, so other callers are not held up.
    for (auto& t : finished) t.join();
  }
  void joinAll() {
    // The list is emptied under the lock and joined outside it; a thread added meanwhile waits for
    // the next call.
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> all;
    {
      std::lock_guard lock(mutex);
      all.swap(threads);
    }
    for (auto& [thread, ended] : all) thread.join();
  }
  // Destroying a thread object that is still joinable ends the program, so the list must be joined
  // before it goes.
  ~AbandonedAnalyses() { joinAll(); }
};

AbandonedAnalyses& abandonedAnalyses() {
  static AbandonedAnalyses list;
  return list;
}

}  // namespace

void BRVAudioAnalyzer::joinAbandonedAnalyses() { abandonedAnalyses().joinAll(); }

BRVAudioAnalyzer::~BRVAudioAnalyzer() {
  *alive_ = false;
  // The reading loop sees this at its next block. The flag is shared with the thread, so it stays
  // valid after this object is gone.
  stop_->store(true);
  if (!thread_.joinable()) return;
  // The thread may still be taking the file's digest, which a stop does not cut short: the
  // window's thread does not wait for it.
  if (ended_ && ended_->load()) thread_.join();
  else abandonedAnalyses().add(std::move(thread_), ended_);
}

// "beats" is written as an empty array and readCacheRecord does not look at it.
vl::plist::Value BRVAudioAnalyzer::cacheRecord(const BRVWaveform& waveform, double fileLength) {
  vl::plist::Dictionary d;
  d["waveform"] = waveform.encode();
  d["beats"] = vl::plist::Value(vl::plist::Array{});
  d["fileLength"] = vl::plist::Value(fileLength);
  return vl::plist::Value(std::move(d));
}

// On false both outputs are left as they were. A length of 0 means the record holds none, and
// analyzeFile then takes it from the file's header.
bool BRVAudioAnalyzer::readCacheRecord(const vl::plist::Value& record, std::shared_ptr<BRVWaveform>& waveform,
                                       double& fileLength) {
  const auto* archived = record.find("waveform");
  if (!archived) return false;
  auto decoded = BRVWaveform::decode(*archived);
  if (!decoded) return false;
  waveform = std::move(decoded);
  const auto* length = record.find("fileLength");
  fileLength = length && length->real() ? *length->real() : 0.0;
  return true;
}

namespace {

std::mutex openerMutex;
std::function<VLOpenedInput(const std::string&)>& openerSlot() {
  static std::function<VLOpenedInput(const std::string&)> opener;
  return opener;
}

// Until the shell gives its own: the file itself, no link, never waiting, a regular file only.
VLOpenedInput openRegularFile(const std::string& nativePath) {
  VLOpenedInput opened;
  // O_NOFOLLOW makes a link in the last part of the path fail with ELOOP, and O_NONBLOCK keeps the
  // open from waiting on a FIFO with no writer.
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    opened.problem = errno == ELOOP ? "it is a link, which is not followed" : std::strerror(errno);
    return opened;
  }
  // Owns the descriptor from here on, so the early return below closes it too.
  auto holder = std::shared_ptr<int>(new int(fd), [](int* held) {
    ::close(*held);
    delete held;
  });
  struct stat st {};
  // Asks the open descriptor rather than the path, so the answer concerns the very file that will
  // be read, even if the name now leads elsewhere.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    opened.problem = "it is not a regular file";
    return opened;
  }
  // Non-blocking mode was only needed for the open itself.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // This path leads to the open file only while the descriptor stays open, so the holder must
  // outlive every use of readPath.
  opened.readPath = "/proc/self/fd/" + std::to_string(fd);
  opened.holder = std::move(holder);
  return opened;
}

std::mutex frameReaderMutex;
BRVAudioAnalyzer::FrameReader& frameReaderSlot() {
  static BRVAudioAnalyzer::FrameReader reader;
  return reader;
}

// Returns a copy, so the lock is not held during reads. With no reader set, the library's own read
// function is used.
BRVAudioAnalyzer::FrameReader currentFrameReader() {
  std::lock_guard<std::mutex> lock(frameReaderMutex);
  if (frameReaderSlot()) return frameReaderSlot();
  return [](BRVAudioFile* file, std::uint32_t* frames, AudioBufferList* buffers) {
    return std::int32_t(BRVAudioFileRead(file, frames, buffers));
  };
}

// The length of the audio of a file open at `readPath` from its header (0 when unknown).
double headerSeconds(const std::string& readPath) {
  // Uses the file's own sample rate, since the frame count is in that rate too.
  BRVAudioFile* file = nullptr;
  if (BRVAudioFileOpen(&file, readPath.c_str()) != 0 || !file) return 0;
  AudioStreamBasicDescription format{};
  SInt64 frames = 0;
  const bool known = BRVAudioFileGetFileStreamFormat(file, &format) == 0 && BRVAudioFileGetLengthFrames(file, &frames) == 0;
  BRVAudioFileDispose(file);
  return known && format.mSampleRate > 0 ? double(frames) / format.mSampleRate : 0;
}

}  // namespace

void setWindowInputOpener(std::function<VLOpenedInput(const std::string& nativePath)> opener) {
  std::lock_guard lock(openerMutex);
  openerSlot() = std::move(opener);
}

VLOpenedInput openWindowInput(const std::string& nativePath) {
  std::function<VLOpenedInput(const std::string&)> opener;
  {
    std::lock_guard lock(openerMutex);
    // Copied under the lock and called outside it, so a slow opener blocks nobody and may itself
    // call setWindowInputOpener.
    opener = openerSlot();
  }
  return opener ? opener(nativePath) : openRegularFile(nativePath);
}

void BRVAudioAnalyzer::setFrameReader(FrameReader reader) {
  std::lock_guard<std::mutex> lock(frameReaderMutex);
  frameReaderSlot() = std::move(reader);
}

// The reasons are the user's to read: each is looked up in the translations, the English text
// being the key.
BRVAudioAnalyzer::Result BRVAudioAnalyzer::analyzeAudioData(const QString& path, const std::atomic<bool>* stop) {
  Result result;
  // The file's own bytes, not the locale's spelling of its name; and opened as its task opens it:
  // never through another user's link, never a FIFO or a device.
  const std::string native = nativeFromFileName(path);
  // lstat does not follow links, so a link whose target is gone still counts as present here, and
  // the opener gives the reason for refusing it.
  if (struct stat st {}; ::lstat(native.c_str(), &st) != 0) {
    result.errorReason = tr("No file at path:'%1'").arg(path);
    return result;
  }
  const VLOpenedInput held = openWindowInput(native);
  if (!held.holder) {
    result.errorReason = tr("Could not open the input audio file (%1)").arg(QString::fromStdString(held.problem));
    return result;
  }
  return analyzeOpenedAudioData(held.readPath, stop);
}

// A failure before reading starts returns no waveform. A read error or a stop sets errorReason but
// still returns the peaks gathered so far, so callers must check errorReason and not just the
// waveform.
BRVAudioAnalyzer::Result BRVAudioAnalyzer::analyzeOpenedAudioData(const std::string& readPath, const std::atomic<bool>* stop) {
  Result result;
  BRVAudioFile* file = nullptr;
  if (const OSStatus s = BRVAudioFileOpen(&file, readPath.c_str()); s != 0 || !file) {
    result.errorReason = tr("Could not open the input audio file (%1)").arg(statusString(s));
    return result;
  }
  // Disposes of the file on every return below; a failure to do so is logged and does not change
  // the result.
  struct Closer {
    BRVAudioFile* f;
    ~Closer() {
      if (const OSStatus s = BRVAudioFileDispose(f); s != 0) {
        vl::log::printf(vl::log::Level::Error, "BRVAudioFileDispose failed (%ld)", long(s));
      }
    }
  } closer{file};
  AudioStreamBasicDescription format{};
  if (const OSStatus s = BRVAudioFileGetFileStreamFormat(file, &format); s != 0) {
    result.errorReason = tr("Could not get input file basic description (%1)").arg(statusString(s));
    return result;
  }
  SInt64 frames = 0;
  if (const OSStatus s = BRVAudioFileGetLengthFrames(file, &frames); s != 0) {
    result.errorReason = tr("Getting file length frames failed (%1)").arg(s);
    return result;
  }
  // The length comes from the header and the file's own rate, not from the frames actually read.
  if (format.mSampleRate > 0) result.seconds = double(frames) / format.mSampleRate;
  const UInt32 channels = std::max<UInt32>(format.mChannelsPerFrame, 1);
  // Whatever the file holds, blocks arrive as interleaved 32-bit floats at 44100 Hz. With two
  // channels a frame takes 8 bytes.
  AudioStreamBasicDescription client{};
  client.mSampleRate = 44100;
  client.mFormatID = kAudioFormatLinearPCM;
  client.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  client.mBitsPerChannel = 32;
  client.mChannelsPerFrame = channels;
  client.mBytesPerFrame = 4 * channels;
  client.mFramesPerPacket = 1;
  client.mBytesPerPacket = 4 * channels;
  if (const OSStatus s = BRVAudioFileSetReadStreamFormat(file, &client); s != 0) {
    result.errorReason = tr("Setting client stream format failed (%1)").arg(s);
    return result;
  }
  const double rate = format.mSampleRate > 0 ? format.mSampleRate : 44100.0;
  // The frame count after conversion to 44100 Hz, which sets how many whole blocks of 512 to
  // expect: 480000 frames at 48000 Hz become 441000, hence 861 blocks.
  const float buckets = std::ceil(float(44100.0 / rate * double(frames)));
  BRVWaveformAnalyzer analyzer(static_cast<long long>(std::trunc(buckets / 512.0f)));
  // Fetched once, so setting another reader does not affect an analysis under way.
  const FrameReader readFrames = currentFrameReader();
  // One buffer of 512 frames for the whole file.
  std::vector<float> samples(std::size_t(channels) * 512);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  for (;;) {
    // Carries the request in and the number of frames read out, so it and the buffer description
    // are set afresh for each block.
    UInt32 read = 512;
    list.mBuffers[0] = {channels, UInt32(samples.size() * sizeof(float)), samples.data()};
    if (const OSStatus s = readFrames(file, &read, &list); s != 0) {
      result.errorReason = tr("ExtAudioFileRead returned error: %1").arg(s);
      result.readError = true;
      break;
    }
    if (read == 0) break;
    if (stop && stop->load(std::memory_order_relaxed)) {
      result.errorReason = QStringLiteral("The analysis was stopped");
      break;
    }
    analyzer.analyzeFrames(read, &list);
  }
  analyzer.finishAnalysis();
  result.waveform = waveformFromSpectrum(analyzer.spectrum());
  return result;
}

void BRVAudioAnalyzer::analyzeFile(const QString& path) {
  // A request made during an analysis is dropped, not queued, even for another path.
  if (analyzing_) return;
  // The previous analysis has posted its result (analyzing_ is false): its thread is ending.
  if (thread_.joinable()) thread_.join();
  errorReason_.clear();
  analyzing_ = true;
  filePath_ = path;
  // The thread touches the analyzer only through blocks run on the main thread, where `alive`
  // says whether it still exists; the destructor joins the thread itself.
  auto deliver = [this, alive = alive_](Result result, bool fromCache, double length) {
    vl::dispatch::MainQueue::shared().async([this, alive, result = std::move(result), fromCache, length] {
      if (*alive) finish(result, fromCache, length);
    });
  };
  // The digest for the disk cache reads the whole file: it is taken on the analysis thread too.
  // Made before the thread, in this order, so that at exit the list of abandoned analyses (which
  // joins them) goes before the cache and the queue they use.
  (void)brv::BRVWaveformCache::sharedCache();
  (void)vl::dispatch::MainQueue::shared();
  (void)abandonedAnalyses();
  // A new flag for each run: the thread keeps its own reference, and the destructor looks at the
  // latest one.
  ended_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([path, deliver, stop = stop_, ended = ended_] {
    // Declared first and so destroyed last: the flag is set on every way out, after the file has
    // been released.
    struct End {
      std::atomic<bool>& flag;
      ~End() { flag.store(true); }
    } end{*ended};
    // Opened once, as the file's task opens it, before anything reads it: the cache's digest
    // (which reads the whole file) and the analysis both read this very file, never a FIFO or
    // what another user's link leads to.
    const std::string native = nativeFromFileName(path);
    if (struct stat st {}; ::lstat(native.c_str(), &st) != 0) {
      deliver(Result{nullptr, tr("No file at path:'%1'").arg(path), false}, false, 0.0);
      return;
    }
    // Lives until the thread function returns, which keeps readPath valid for the cache, the
    // header and the analysis.
    const VLOpenedInput held = openWindowInput(native);
    if (!held.holder) {
      deliver(Result{nullptr, tr("Could not open the input audio file (%1)").arg(QString::fromStdString(held.problem)), false},
              false, 0.0);
      return;
    }
    const QString readPath = QString::fromStdString(held.readPath);
    auto& cache = brv::BRVWaveformCache::sharedCache();
    std::shared_ptr<BRVWaveform> cached;
    double length = 0;
    if (auto record = cache.cachedWaveformDataForAudioFile(readPath);
        record && readCacheRecord(*record, cached, length)) {
      // A record of an earlier version keeps no length: read from the header here, off the
      // window's thread.
      if (length <= 0) length = headerSeconds(held.readPath);
      deliver(Result{cached, {}, false}, true, length);
      return;
    }
    Result result = analyzeOpenedAudioData(held.readPath, stop.get());
    // Only the destructor sets the flag, so nobody is left to receive the result, and a partial
    // waveform must not reach the cache.
    if (stop->load()) return;
    // A failed analysis is not kept: the next request reads the file again.
    if (result.errorReason.isEmpty() && result.waveform) {
      cache.cacheWaveformData(cacheRecord(*result.waveform, result.seconds), readPath);
    }
    // Read before the result is moved from in the call below.
    const double seconds = result.seconds;
    deliver(std::move(result), false, seconds);
  });
}

// The fields are set before the signals go out, so a receiver sees the finished state and may
// start the next analysis at once. After a read error waveform_ can hold a partial result beside
// the reason.
void BRVAudioAnalyzer::finish(Result result, bool, double fileLength) {
  analyzing_ = false;
  waveform_ = std::move(result.waveform);
  errorReason_ = result.errorReason;
  fileLength_ = fileLength;
  if (!errorReason_.isEmpty()) {
    emit analysisDidFail(this, tr("Creating the audio waveform failed"), errorReason_);
  } else {
    emit analysisDidFinish(this);
  }
}

// ---- Memory cache ----

std::shared_ptr<BRVAudioPlayerCache::Item> BRVAudioPlayerCache::itemForPath(const QString& path) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == path; });
  if (it == entries_.end()) return nullptr;
  // Copied before the erase, which makes the iterator invalid. Moving it to the front keeps the
  // list ordered by last use.
  auto entry = *it;
  entries_.erase(it);
  entries_.push_front(entry);
  return entry.second;
}

void BRVAudioPlayerCache::addItem(std::shared_ptr<Item> item, const QString& path) {
  // A path already held keeps its old item and the new one is dropped, but the lookup still moves
  // the entry to the front.
  if (itemForPath(path)) return;
  // The new entry goes in first, so the trimming that follows takes the least recently used one
  // from the back. Items still shared elsewhere live on.
  entries_.emplace_front(path, std::move(item));
  while (entries_.size() > kMaximumEntries) entries_.pop_back();
}

}  // namespace vl::ui
