/*
 * Checks the readers for LFO shape, curve and remap files, then the browser stores that load such
 * files by resource path. The reader tests build their bytes in memory from a magic string,
 * little-endian fields where needed and one shared curve record, so a case can damage a single
 * part. The store tests write the same kind of bytes under the data folder's dependencies
 * directory and load them back through paths that begin with "factory".
 */
#include "../samples/SampleFixtures.h"
#include "TestSupport.h"

#include <corvessa/modulation/CurveFiles.h>
#include <corvessa/runtime/DataFolders.h>
#include <corvessa/runtime/Text.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace corvessa {
namespace {

using namespace test;

std::string curveRecord() {
  SegmentedCurve c;
  c.insertPoint(0, CurvePoint(0, 0.0f, 0.0f, 1.0f, 1.0f));
  c.insertPoint(1, CurvePoint(1, 0.5f, 1.0f, 0.0f, 0.0f));
  std::ostringstream out;
  c.write(out);
  return out.str();
}

TEST(CurveFiles, LfoShapeMagicAndRecord) {
  // The explicit length 8 keeps the two zero bytes of the magic; built from the bare literal, the
  // string would end after six characters.
  const std::string good = std::string("qRnLFO\0\0", 8) + curveRecord();
  std::istringstream in(good);
  const auto curve = readLfoShapeFile(&in);
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->pointCount(), 2);
  EXPECT_EQ(curve->point(1).y(), 1.0f);
  std::string bad = good;
  // Index 6 is the first of those zero bytes, so the reader has to compare the whole magic and not
  // just its letters.
  bad[6] = 1;
  std::istringstream badIn(bad);
  EXPECT_FALSE(readLfoShapeFile(&badIn));
  std::istringstream asRemap(good);
  EXPECT_FALSE(readRemapFile(&asRemap));
  EXPECT_FALSE(readLfoShapeFile(nullptr));
  std::istringstream failed(good);
  failed.setstate(std::ios::failbit);
  EXPECT_FALSE(readLfoShapeFile(&failed));
}

TEST(CurveFiles, CurveFileVersionsAndLoopSettings) {
  const std::string magic("qRnCrv\0\0", 8);
  // Version 1 keeps the default loop whatever follows the version field.
  std::istringstream v1(magic + le32(1) + curveRecord());
  const CurveFileContents one = readCurveFile(&v1);
  ASSERT_TRUE(one.curve);
  EXPECT_EQ(one.loopMode, 0);
  EXPECT_EQ(one.loopStart, 0.0f);
  EXPECT_EQ(one.loopLength, 1.0f);
  // Version 2 puts mode, start and length, in that order, between the version and the record; the
  // two floats travel as their bit patterns.
  std::istringstream v2(magic + le32(2) + le32(3) + le32(std::bit_cast<std::uint32_t>(0.25f)) +
                        le32(std::bit_cast<std::uint32_t>(0.5f)) + curveRecord());
  const CurveFileContents two = readCurveFile(&v2);
  ASSERT_TRUE(two.curve);
  EXPECT_EQ(two.loopMode, 3);
  EXPECT_EQ(two.loopStart, 0.25f);
  EXPECT_EQ(two.loopLength, 0.5f);
  EXPECT_EQ(two.curve->pointCount(), 2);
}

TEST(CurveFiles, DamagedFilesGiveNoCurve) {
  const std::string record = curveRecord();
  // The last two cases end in a point count: 0xFFFFFFFF is -1 when read as signed, and 0x7FFFFFFF
  // claims over two billion points with only 20 bytes behind it.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short magic", "qRnRe"},
      {"short record", std::string("qRnRemap\0\0", 10) + record.substr(0, record.size() - 3)},
      {"negative count", std::string("qRnRemap\0\0", 10) + le32(1) + le32(0xFFFFFFFF)},
      {"huge count", std::string("qRnRemap\0\0", 10) + le32(1) + le32(0x7FFFFFFF) + std::string(20, '\0')},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    EXPECT_FALSE(readRemapFile(&in)) << c.name;
  }
  std::istringstream ok(std::string("qRnRemap\0\0", 10) + record);
  EXPECT_TRUE(readRemapFile(&ok));
  std::istringstream shortLoop(std::string("qRnCrv\0\0", 8) + le32(2) + le32(1));
  EXPECT_FALSE(readCurveFile(&shortLoop).curve);
}

TEST(CurveStores, FactoryFilesLoadThroughTheirStores) {
  const auto deps = getDataFolder().dataFolder / "dependencies";
  writeFile(deps / "factory_lfos" / "Classic" / "Pyramid.lfo", std::string("qRnLFO\0\0", 8) + curveRecord());
  writeFile(deps / "factory_curves" / "Ramp.curve", std::string("qRnCrv\0\0", 8) + le32(1) + curveRecord());
  writeFile(deps / "factory_remaps" / "Bend.remap", std::string("qRnRemap\0\0", 10) + curveRecord());
  const auto pyramid = loadLfoShape({L"factory", L"Classic", L"Pyramid.lfo"});
  ASSERT_TRUE(pyramid);
  EXPECT_EQ(pyramid->pointCount(), 2);
  EXPECT_TRUE(loadCurve({L"factory", L"Ramp.curve"}).curve);
  EXPECT_TRUE(loadRemap({L"factory", L"Bend.remap"}));
  EXPECT_FALSE(loadLfoShape({L"factory", L"Classic", L"Missing.lfo"}));
  // This path leads back to the Pyramid.lfo written above, so it is the ".." component that gets
  // it refused, not a missing file.
  EXPECT_FALSE(loadLfoShape({L"factory", L"..", L"factory_lfos", L"Classic", L"Pyramid.lfo"}));
  EXPECT_FALSE(loadCurve({L"user", L"none.curve"}).curve);

  const auto filters = getLfoTableBrowserModel()->operations()->fileFilters();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].getDescription(), L"Sample Files");
  EXPECT_EQ(getCurveBrowserModel()->operations()->fileFilters()[0].getExtensions(), std::vector<std::wstring>{L"curve"});
  const auto* ops = dynamic_cast<BankBrowserOperations*>(getRemapBrowserModel()->operations().get());
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->contentFolder(), L"remap_curves");
}

TEST(CurveStores, EachStoreIsMadeOnceAcrossThreads) {
  // The threads ask for the two stores in opposite orders, so the first creation of one can
  // overlap that of the other.
  boost::shared_ptr<BrowserModel> a1, a2, b1, b2;
  std::thread t1([&] {
    a1 = getLfoShapeBrowserModel();
    b1 = getRemapBrowserModel();
  });
  std::thread t2([&] {
    b2 = getRemapBrowserModel();
    a2 = getLfoShapeBrowserModel();
  });
  // The threads fill these pointers without a lock, so both must be joined before the comparisons
  // read them.
  t1.join();
  t2.join();
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(b1, b2);
  EXPECT_NE(a1, b1);
}

}  // namespace
}  // namespace corvessa
