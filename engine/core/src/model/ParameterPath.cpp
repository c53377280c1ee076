/*
 * Reads and writes a path as a version, a count of 16-bit units, the units low byte first, and an
 * index. A failed read still returns a path object, so the caller must test the stream to know
 * whether it is complete.
 */
#include <corvessa/model/ParameterPath.h>
#include <corvessa/runtime/Text.h>

namespace corvessa {

boost::shared_ptr<ParameterPath> ParameterPath::read(std::istream& in, std::uint64_t limit) {
  boost::shared_ptr<ParameterPath> path(new ParameterPath());
  readInt32(in);  // version: any value is accepted
  const std::int32_t n = readInt32(in);
  if (!in || n < 0) {
    in.setstate(std::ios::failbit);
    return path;
  }
  // Version, count and index take 12 bytes and each unit 2, so a limit of 20 leaves room for (20 -
  // 12) / 2 = 4 units.
  const std::uint64_t available = limit >= 12 ? (limit - 12) / 2 : 0;
  const std::uint64_t wanted = static_cast<std::uint64_t>(n);
  const std::size_t units = static_cast<std::size_t>(std::min(wanted, available));
  // Grow with the data actually read so a forged count cannot allocate beyond the stream.
  for (std::size_t i = 0; i < units; ++i) {
    unsigned char b[2] = {0, 0};
    in.read(reinterpret_cast<char*>(b), 2);
    if (!in) return path;
    path->name_.push_back(static_cast<char16_t>(b[0] | (b[1] << 8)));
  }
  if (units < wanted) {
    in.setstate(std::ios::failbit);
    return path;
  }
  const std::int32_t index = readInt32(in);
  if (in) path->index_ = index;
  return path;
}

void ParameterPath::write(std::ostream& out, const ParameterPath& path) {
  writeInt32(out, 1);
  writeInt32(out, static_cast<std::int32_t>(path.name_.size()));
  for (char16_t u : path.name_) {
    const char b[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    out.write(b, 2);
  }
  writeInt32(out, path.index_);
}

}  // namespace corvessa
