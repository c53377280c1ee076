#pragma once

#include <corvessa/samples/SampleFiles.h>

#include <boost/shared_ptr.hpp>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Where a sample or wavetable held by a model came from, together with its data. In a state the
// reference writes its path and, unless the factory bank can give the data back by the path
// alone, the data as a 24-bit FLAC stream. References are immutable values held through shared
// pointers; a change of resource replaces the whole reference.
namespace corvessa {

class WavetableData;

using ResourcePath = std::vector<std::wstring>;

// A path whose first component is exactly "factory" names a member of the factory bank.
bool isFactoryPath(const ResourcePath& path);

class SampleReference {
 public:
  SampleReference() = default;
  // Takes over the sample's array (the argument is left without one) and copies the path.
  SampleReference(SampleData& data, const ResourcePath& path, bool embedded);
  SampleReference(SampleData&& data, const ResourcePath& path, bool embedded) : SampleReference(data, path, embedded) {}

  const ResourcePath& path() const { return path_; }
  const SampleData& data() const { return data_; }
  bool embedded() const { return embedded_; }
  // The encoded payload the reference was read from, empty for one made from data.
  const std::string& payload() const { return payload_; }

 private:
  friend void readSampleReference(std::istream& in, boost::shared_ptr<SampleReference>& out);
  ResourcePath path_;
  SampleData data_;
  bool embedded_ = false;
  std::string payload_;
};

class WavetableReference {
 public:
  WavetableReference() = default;
  WavetableReference(boost::shared_ptr<const WavetableData> data, const ResourcePath& path, bool embedded)
      : path_(path), data_(std::move(data)), embedded_(embedded) {}

  const ResourcePath& path() const { return path_; }
  boost::shared_ptr<const WavetableData> data() const { return data_; }
  bool embedded() const { return embedded_; }
  // The encoded payload the reference was read from, empty for one made from data.
  const std::string& payload() const { return payload_; }

 private:
  friend void readWavetableReference(std::istream& in, boost::shared_ptr<WavetableReference>& out);
  ResourcePath path_;
  boost::shared_ptr<const WavetableData> data_;
  bool embedded_ = false;
  std::string payload_;
};

// The record: uint32 version (3), the path joined with "/", the embedded byte, and the FLAC
// payload unless the reference is a factory one that is not embedded. A reference read from a
// record writes back the payload it was read from: references never change their data, and
// encoding the decoded floats again would not give the same bytes (the encoder stores the peak
// at 8388607 and the decoder reads it as 8388607 / 8388608 of the stored peak, so every save
// and load would lower the sample by one float step). Reading accepts versions
// 1 and 2 (no embedded byte; version 1 paths are relative to the factory bank) and never
// reports: an undecodable payload gives empty data (logged). A new reference is placed in `out`
// before its fields are read.
void readSampleReference(std::istream& in, boost::shared_ptr<SampleReference>& out);
void writeSampleReference(std::ostream& out, const boost::shared_ptr<const SampleReference>& reference);
void readWavetableReference(std::istream& in, boost::shared_ptr<WavetableReference>& out);
void writeWavetableReference(std::ostream& out, const boost::shared_ptr<const WavetableReference>& reference);

}  // namespace corvessa
