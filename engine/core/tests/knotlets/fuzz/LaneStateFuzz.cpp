// The knotlet-list reader over arbitrary lane state. Entries may name the test types (a plain
// knotlet "qnlt", a nested host "qbrd" behind a Host Proxy) or anything else. A read must never
// crash or allocate beyond its input, and writing the list afterwards must work.
#include "KnotletTestTypes.h"

#include <corvessa/knotlets/KnotletList.h>

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  if (!test::knotletTypesRegistered) return 0;
  RootContext root;
  MasterKnotletList lane;
  lane.setRootContext(&root);
  lane.setBaseName(u"Lane");
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
  lane.read(in, true);
  std::ostringstream out(std::ios::binary);
  lane.write(out);
  return 0;
}
