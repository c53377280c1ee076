// The editor model's state reader over arbitrary model data. Byte 0 picks the chunk format
// (3..6), byte 1 the kind (1 full state, 2 preset), byte 2 the model version the data claims,
// byte 3 the host kind; the rest is the data. A read must never crash or allocate beyond its
// input; whatever it reads, writing the model afterwards must work.
#include "TestEffectModel.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvessa;
  if (size < 4) return 0;
  static const std::int32_t versions[] = {1004, 1005, 1010, 2000};
  RootContext root;
  const std::int32_t kind = (data[3] & 1) != 0 ? HostKnotlet : HostVst2;
  auto model = makeEditorModel<test::TestEffectModel>(test::testDescriptor(), HostContext{kind, &root, nullptr});
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 4), size - 4));
  StateReadContext ctx{3 + data[0] % 4, versions[data[2] % 4], &in, nullptr, 1 + data[1] % 2};
  model->readState(ctx, false);
  std::ostringstream out;
  StateReadContext w{6, model->modelVersion(), nullptr, &out, ctx.level};
  model->writeState(w);
  return 0;
}
