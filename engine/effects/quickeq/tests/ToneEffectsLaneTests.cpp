// The 3-Band EQ, Bitcrush and Haas as knotlets of a host lane: a lane holding one of them, with a
// setting changed, writes, reads back and writes again byte for byte.
#include "../../bitcrush/Bitcrush.h"
#include "../../haas/Haas.h"
#include "QuickEq.h"

#include <corvessa/knotlets/KnotletInstance.h>
#include <corvessa/knotlets/KnotletList.h>
#include <corvessa/model/EditorModel.h>
#include <corvessa/runtime/RootContext.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvessa {
namespace {

TEST(ToneEffectsInALane, RoundTripByteIdentical) {
  ASSERT_TRUE(quickeq::registerQuickEq());
  ASSERT_TRUE(bitcrush::registerBitcrush());
  ASSERT_TRUE(haas::registerHaas());
  struct Case {
    std::int32_t code;
    int own;
    float plain;
  } cases[] = {{fourCharId("qnqe"), quickeq::Low, 7.5f}, {fourCharId("qnbc"), bitcrush::Bits, 5.0f},
               {fourCharId("qnha"), haas::Delay, 0.02f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RootContext root;
    MasterKnotletList lane;
    lane.setRootContext(&root);
    lane.setBaseName(u"L");
    lane.add(boost::make_shared<KnotletInstance>(c.code, u"L\x0001", &root));
    ASSERT_EQ(lane.size(), 1);
    auto p = boost::static_pointer_cast<FloatParameter>(lane.at(0)->getEditorModel()->parameter(c.own));
    p->setValue(c.plain, 0x2);
    std::ostringstream out(std::ios::binary);
    lane.write(out);

    MasterKnotletList copy;
    copy.setRootContext(&root);
    copy.setBaseName(u"L");
    std::istringstream in(out.str(), std::ios::binary);
    copy.read(in, true);
    ASSERT_EQ(copy.size(), 1);
    auto q = boost::static_pointer_cast<FloatParameter>(copy.at(0)->getEditorModel()->parameter(c.own));
    EXPECT_EQ(q->getValue(), c.plain);
    std::ostringstream again(std::ios::binary);
    copy.write(again);
    EXPECT_EQ(again.str(), out.str());
  }
}

}  // namespace
}  // namespace corvessa
