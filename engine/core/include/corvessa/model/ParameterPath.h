#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// The persisted address of a parameter anywhere in a plug-in instance: the target model's
// instance name (UTF-16) and the parameter's index in that model's flattened list.
// Stream form: int32 version (1), int32 n, n UTF-16 units, int32 index (little-endian).
namespace corvessa {

class ParameterPath {
 public:
  ParameterPath() = default;
  ParameterPath(std::u16string name, std::int32_t index) : name_(std::move(name)), index_(index) {}

  const std::u16string& getName() const { return name_; }
  std::int32_t getIndex() const { return index_; }
  bool isEmpty() const { return index_ == -1; }
  friend bool operator==(const ParameterPath&, const ParameterPath&) = default;

  // Reads one path. `limit` bounds the bytes it may take (the enclosing block's remainder):
  // a name longer than that is a short read, the path keeps what was read, index -1, and the
  // stream's failure state is set; nothing is allocated beyond the limit.
  static boost::shared_ptr<ParameterPath> read(std::istream& in, std::uint64_t limit = UINT32_MAX);
  static void write(std::ostream& out, const ParameterPath& path);

 private:
  std::u16string name_;
  std::int32_t index_ = -1;
};

}  // namespace corvessa
