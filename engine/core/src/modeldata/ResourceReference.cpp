/*
 * Saves and restores references to samples and wavetables as a head with version, path and
 * embedded flag, followed in most cases by an encoded payload. Only a factory path that is not
 * embedded goes without one, and reader and writer must agree on this rule or the stream falls out
 * of step. Payload bytes that decoded to usable data are kept and written back as they were, so
 * another save does not encode again. Slots put a presence byte ahead of the record.
 */
#include <corvessa/model/Components.h>
#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modeldata/WavetableData.h>
#include <corvessa/runtime/Log.h>
#include <corvessa/runtime/Text.h>
#include <corvessa/samples/SampleLoaderTask.h>

#include <boost/make_shared.hpp>

#include <cstring>

namespace corvessa {

bool isFactoryPath(const ResourcePath& path) { return !path.empty() && path.front() == L"factory"; }

SampleReference::SampleReference(SampleData& data, const ResourcePath& path, bool embedded)
    : path_(path), data_(std::move(data)), embedded_(embedded) {}

namespace {

struct RecordHead {
  ResourcePath path;
  bool embedded = false;
  bool hasPayload = false;
};

RecordHead readHead(std::istream& in) {
  RecordHead head;
  const std::uint32_t version = readUInt32(in);
  std::wstring text = readStringFromStream(in);
  // With version 1, the text kick becomes factory/kick, so hasPayload ends up false and nothing
  // more is read.
  if (version <= 1 && !text.empty()) text = L"factory/" + text;  // older states stored bank-relative paths
  // Earlier versions have no flag byte; reading one there would swallow the first byte of whatever
  // follows.
  if (version >= 3) {
    char flag = 0;
    in.get(flag);
    head.embedded = flag != 0;
  }
  head.path = splitResourcePath(text);
  // Mirrors the early return in the two write functions. An empty path does not count as a factory
  // path, so a payload follows it.
  head.hasPayload = head.path.empty() || head.path.front() != L"factory" || head.embedded;
  return head;
}

// Decodes an embedded payload; an undecodable one gives empty data, and the log says why.
// `payload` receives the bytes when they decoded, so that a save can write them back as read.
boost::shared_ptr<SampleLoaderTask> decodePayload(std::istream& in, const char* what, std::string& payload) {
  std::string bytes = readDataFromStream(in);
  auto task = boost::make_shared<SampleLoaderTask>(bytes);
  // Decoding finishes on the calling thread, so the state and the sample can be read right after
  // this call.
  task->runSynchronously();
  if (task->getState() != Task::Done)
    logWarningMessageAndString(what, task->getErrorMessage());
  else
    payload = std::move(bytes);
  return task;
}

void writeHead(std::ostream& out, const ResourcePath& path, bool embedded) {
  writeUInt32(out, 3);
  writeStringToStream(joinResourcePath(path), out);
  out.put(embedded ? 1 : 0);
}

}  // namespace

void readSampleReference(std::istream& in, boost::shared_ptr<SampleReference>& out) {
  out = boost::make_shared<SampleReference>();
  SampleReference& r = *out;
  RecordHead head = readHead(in);
  r.path_ = std::move(head.path);
  r.embedded_ = head.embedded;
  if (head.hasPayload) {
    r.data_ = decodePayload(in, "Error decoding embedded sample: ", r.payload_)->sample;
    // Without samples the bytes are dropped too, so a kept payload belongs to data that is
    // present, and a later save encodes from data_ instead.
    if (r.data_.data() == nullptr) r.payload_.clear();
  }
}

void writeSampleReference(std::ostream& out, const boost::shared_ptr<const SampleReference>& reference) {
  // A null reference is written like an empty one. Its path is empty, so a payload is written as
  // well, just as readHead will expect.
  const SampleReference empty;
  const SampleReference& r = reference ? *reference : empty;
  writeHead(out, r.path(), r.embedded());
  if (!r.embedded() && isFactoryPath(r.path())) return;
  if (!r.payload().empty()) {
    writeDataToStream(r.payload(), out);
    return;
  }
  writeDataToStream(writeFlacFile(r.data(), 24, {}, {}, SampleLoopInfo()), out);
}

void readWavetableReference(std::istream& in, boost::shared_ptr<WavetableReference>& out) {
  out = boost::make_shared<WavetableReference>();
  WavetableReference& r = *out;
  RecordHead head = readHead(in);
  r.path_ = std::move(head.path);
  r.embedded_ = head.embedded;
  if (!head.hasPayload) return;
  std::string payload;
  const auto task = decodePayload(in, "Error decoding embedded wavetable: ", payload);
  const SampleData& sample = task->sample;
  // A table needs exactly kSampleCount frames, the amount copied below. On another length or a
  // failed decode, path and flag are kept while data and payload stay empty; the payload has been
  // consumed from the stream either way.
  if (sample.data() != nullptr && static_cast<std::size_t>(sample.frameCount()) == WavetableData::kSampleCount) {
    auto table = boost::make_shared<WavetableData>();
    std::memcpy(table->samples(), sample.data(), WavetableData::kSampleCount * sizeof(float));
    r.data_ = table;
    r.payload_ = std::move(payload);
  }
}

void writeWavetableReference(std::ostream& out, const boost::shared_ptr<const WavetableReference>& reference) {
  const WavetableReference empty;
  const WavetableReference& r = reference ? *reference : empty;
  writeHead(out, r.path(), r.embedded());
  if (!r.embedded() && isFactoryPath(r.path())) return;
  if (!r.payload().empty()) {
    writeDataToStream(r.payload(), out);
    return;
  }
  // With no table the sample stays empty, yet a payload is still written because the head has
  // already promised one.
  SampleData sample;
  if (const auto table = r.data()) {
    float* samples = allocateSampleData(static_cast<std::int64_t>(WavetableData::kSampleCount), 1);
    std::memcpy(samples, table->samples(), WavetableData::kSampleCount * sizeof(float));
    // The rate is only a label for the encoder: readWavetableReference looks at the samples and
    // the frame count, not at the rate.
    sample = SampleData(static_cast<std::int32_t>(WavetableData::kSampleCount), samples, 1, 44100.0f);
  }
  writeDataToStream(writeFlacFile(std::move(sample), 24, {}, {}, SampleLoopInfo()), out);
}

// --- persisted reference slots -----------------------------------------------------------------

namespace {

template <typename T, typename Read>
void readReferenceSlot(StateReadContext& context, DataSlotEditor<T>& slot, Read read) {
  // A missing stream leaves the slot untouched, while a zero flag or a failed flag read clears it.
  if (context.in == nullptr) return;
  char flag = 0;
  context.in->get(flag);
  if (!*context.in || flag == 0) {
    slot.setValue({}, ChangeFlags::FromState);
    return;
  }
  boost::shared_ptr<T> value;
  read(*context.in, value);
  slot.setValue(value, ChangeFlags::FromState);
}

template <typename T, typename Write>
void writeReferenceSlot(StateReadContext& context, const DataSlotEditor<T>& slot, Write write) {
  if (context.out == nullptr) return;
  const auto& value = slot.get();
  // The flag tells an empty slot from a reference that has no data; for an empty slot this byte is
  // the whole record.
  context.out->put(value ? 1 : 0);
  if (value) write(*context.out, value);
}

}  // namespace

void PersistedDataSlotEditor<SampleReference>::readState(StateReadContext& context) {
  readReferenceSlot(context, *this, readSampleReference);
}
void PersistedDataSlotEditor<SampleReference>::writeState(StateReadContext& context) const {
  writeReferenceSlot(context, *this, writeSampleReference);
}
void PersistedDataSlotEditor<WavetableReference>::readState(StateReadContext& context) {
  readReferenceSlot(context, *this, readWavetableReference);
}
void PersistedDataSlotEditor<WavetableReference>::writeState(StateReadContext& context) const {
  writeReferenceSlot(context, *this, writeWavetableReference);
}

}  // namespace corvessa
