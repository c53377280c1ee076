/*
 * Checks the way from stored curves and tables to a running ModulatorDsp. The first half uses a
 * controller with a started TaskQueue and a real data folder, and has to call settle() before
 * reading a table built in the background. The second half needs no controller: DspBench fills a
 * ModulatorDspModel, readModulatorSettings() carries it over into the settings, and a ModulatorDsp
 * bound to those settings is run block by block. Expected values there are computed from the same
 * curve or table at the phase the voice itself reports.
 */
#include "TestHostModel.h"
#include "TestSupport.h"

#include <corvessa/modeldata/ResourceReference.h>
#include <corvessa/modeldata/SegmentedCurve.h>
#include <corvessa/modeldata/WavetableData.h>
#include <corvessa/modulation/LfoTables.h>
#include <corvessa/modulation/ModulatorController.h>
#include <corvessa/modulation/ModulatorSettingsReader.h>
#include <corvessa/runtime/DataFolders.h>

#include <vlplatform/Dispatch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

// The modulators joined to their curves, tables and stores: factory defaults, legacy remap
// curves, background LFO tables, and the signal path reading the curve and the table.
namespace corvessa {
namespace {

using test::TestHostModel;
using Type = ModulatorConstants::ModulatorType;
using ModulatorPtr = ModulatorController::ModulatorPtr;

// A plain copy of a curve point without index and slopes, so expected curves can be written as
// short lists.
struct Point {
  float x, y;
  std::int32_t flags;
};

// A missing curve gives an empty list, so a comparison fails on the number of points and does not
// read through null.
std::vector<Point> pointsOf(const SegmentedCurve* curve) {
  std::vector<Point> out;
  if (curve != nullptr)
    for (const CurvePoint& p : curve->points()) out.push_back({p.x(), p.y(), p.flags()});
  return out;
}

void expectPoints(const SegmentedCurve* curve, const std::vector<Point>& expected) {
  const auto actual = pointsOf(curve);
  // Has to stop here on a mismatch, since the loop below indexes both lists by the same i.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(actual[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(actual[i].y, expected[i].y) << i;
    EXPECT_EQ(actual[i].flags, expected[i].flags) << i;
  }
}

boost::shared_ptr<SegmentedCurve> curveOf(const std::vector<Point>& points) {
  auto c = boost::make_shared<SegmentedCurve>();
  for (const Point& p : points) {
    // Each point is appended with the current count as its index, so the points must be listed in
    // ascending x. The flags are set before the point is copied in.
    CurvePoint q(c->pointCount(), p.x, p.y, 1.0f, 1.0f);
    q.setFlags(p.flags);
    c->insertPoint(c->pointCount(), q);
  }
  return c;
}

struct JoinFixture : ::testing::Test {
  // Declared first and so destroyed last; the controller keeps a plain pointer to it.
  TaskQueue queue{false, 15};
  RootContext root;
  boost::shared_ptr<TestHostModel> model =
      makeEditorModel<TestHostModel>(test::hostDescriptor(), HostContext{HostVst2, &root, nullptr});
  boost::shared_ptr<PreCalculator> pre = boost::make_shared<PreCalculator>();
  boost::shared_ptr<ModulatorController> controller;

  void SetUp() override {
    // The queue runs before the controller receives its address, so work can be handed over from
    // the first modulator on.
    queue.start();
    model->defaults().sampleRate.setValue(48000.0f, ChangeFlags::Interactive);
    model->defaults().voiceCount.setValue(1, ChangeFlags::Interactive);
    controller = ModulatorController::create(pre, model->modulatorList(), model->macroList(),
                                             {{L"Main", fourCharId("main"), 0, true}}, DspGraphStream::create(), {},
                                             &queue);
  }
  void TearDown() override {
    // The controller goes first, so it cannot hand work to a queue that has stopped.
    controller.reset();
    queue.stop(true);
  }
  // Works off the main queue until no table is pending and the calculator is idle, for at most 30
  // seconds. Tests assert the result, so a build that hangs fails instead of blocking the run.
  bool settle() {
    return vl::dispatch::mainQueue().drainUntil(
        [&] { return controller->getPendingTableCount() == 0 && !pre->isBusy(); }, std::chrono::seconds(30));
  }
  // The place on disk that belongs to the curve path "factory/Classic/Pyramid.lfo".
  static std::filesystem::path factoryShape() {
    return getDataFolder().dataFolder / "dependencies" / "factory_lfos" / "Classic" / "Pyramid.lfo";
  }
};

TEST_F(JoinFixture, TheDefaultLfoShapeComesFromTheFactoryFolderOrIsBuiltIn) {
  // Differs from the built-in shape in its points, so the test can tell which of the two was
  // loaded.
  const auto shape = curveOf({{0.0f, 0.0f, 0}, {0.25f, 1.0f, 0}, {0.75f, -1.0f, 0}});
  std::filesystem::create_directories(factoryShape().parent_path());
  {
    // The inner block closes the stream, which puts the data into the file before the controller
    // opens it.
    std::ofstream out(factoryShape(), std::ios::binary);
    // The length is given because the header ends in two zero bytes, which a C string would lose.
    out.write("qRnLFO\0\0", 8);
    shape->write(out);
  }
  const ModulatorPtr fromFile = controller->addModulator(Type::Lfo);
  expectPoints(fromFile->lfo.curve.get().get(), {{0.0f, 0.0f, 0}, {0.25f, 1.0f, 0}, {0.75f, -1.0f, 0}});
  EXPECT_EQ(fromFile->curveName().value(), L"Pyramid");
  EXPECT_EQ(fromFile->curvePath().value(), L"factory/Classic/Pyramid.lfo");

  // With the file gone, the next LFO gets the built-in shape under the same name and path. The
  // shape loaded before must not be handed out again.
  std::filesystem::remove(factoryShape());
  // Set on the first modulator; the new one has to start at 0 all the same.
  fromFile->presetEdited.setValue(1, ChangeFlags::Interactive);
  const ModulatorPtr builtIn = controller->addModulator(Type::Lfo);
  expectPoints(builtIn->lfo.curve.get().get(), {{0.0f, -1.0f, 1}, {0.5f, 1.0f, 1}});
  EXPECT_EQ(builtIn->curveName().value(), L"Pyramid");
  EXPECT_EQ(builtIn->curvePath().value(), L"factory/Classic/Pyramid.lfo");
  EXPECT_EQ(builtIn->presetEdited.getValue(), 0);

  expectPoints(controller->addModulator(Type::Remap)->lfo.curve.get().get(), {{-1.0f, -1.0f, 3}, {1.0f, 1.0f, 3}});
  const ModulatorPtr curve = controller->addModulator(Type::Curve);
  expectPoints(curve->lfo.curve.get().get(), {{0.0f, 1.0f, 2}, {1.0f, -1.0f, 0}});
  EXPECT_EQ(curve->curveName().value(), L"Slope");
  EXPECT_EQ(curve->lfo.curve.get()->point(1).index(), 1);
}

TEST_F(JoinFixture, LegacyRemapCurvesMoveOntoTheBipolarRangeWithLockedEnds) {
  struct Case {
    std::vector<Point> before, after;
  };
  // x is mapped by 2x - 1 and y is kept: 0.25 becomes -0.5 and 0.75 becomes 0.5. End points
  // already there get flag 2. The third curve does not reach the ends, so (-1, -1) and (1, 1) are
  // added to it, and the empty one becomes a straight line with flag 3 at both ends.
  const std::vector<Case> cases{
      {{{0.0f, 0.0f, 0}, {0.5f, 0.2f, 0}, {1.0f, 1.0f, 0}}, {{-1.0f, 0.0f, 2}, {0.0f, 0.2f, 0}, {1.0f, 1.0f, 2}}},
      {{}, {{-1.0f, -1.0f, 3}, {1.0f, 1.0f, 3}}},
      {{{0.25f, 0.5f, 1}, {0.75f, 0.5f, 0}}, {{-1.0f, -1.0f, 2}, {-0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, {1.0f, 1.0f, 2}}},
  };
  std::vector<ModulatorPtr> remaps;
  for (const Case& c : cases) {
    remaps.push_back(controller->addModulator(Type::Remap));
    if (c.before.empty())
      remaps.back()->lfo.curve.reset(ChangeFlags::Interactive);
    else
      remaps.back()->lfo.curve.setValue(curveOf(c.before), ChangeFlags::Interactive);
  }
  const ModulatorPtr lfo = controller->addModulator(Type::Lfo);
  // The pointer is kept to show that the LFO still has the same curve object afterwards, not an
  // equal copy.
  const auto lfoCurve = lfo->lfo.curve.get();
  controller->convertLegacyRemapCurves();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    expectPoints(remaps[i]->lfo.curve.get().get(), cases[i].after);
    // Added end points shift those behind them, so the last point's stored index is compared with
    // its real position.
    EXPECT_EQ(remaps[i]->lfo.curve.get()->point(remaps[i]->lfo.curve.get()->pointCount() - 1).index(),
              remaps[i]->lfo.curve.get()->pointCount() - 1);
  }
  EXPECT_EQ(lfo->lfo.curve.get(), lfoCurve);  // other types are left alone
}

TEST_F(JoinFixture, LegacyRemapConversionSmoothsTangents) {
  const ModulatorPtr bent = controller->addModulator(Type::Remap);
  bent->lfo.curve.setValue(curveOf({{0.0f, 0.0f, 0}, {0.5f, 0.2f, 0}, {1.0f, 1.0f, 0}}), ChangeFlags::Interactive);
  const ModulatorPtr empty = controller->addModulator(Type::Remap);
  empty->lfo.curve.reset(ChangeFlags::Interactive);
  controller->convertLegacyRemapCurves();

  const auto c = bent->lfo.curve.get();
  ASSERT_EQ(c->pointCount(), 3);
  EXPECT_EQ(c->point(0).startSlope(), 0.0f);  // the free ends lie flat
  EXPECT_EQ(c->point(1).endSlope(), 0.0f);
  // The slopes inside the curve are limited to 0 to 3 and not fixed to exact numbers. None is
  // negative, as the points rise all the way.
  for (float s : {c->point(0).endSlope(), c->point(1).startSlope()}) {
    EXPECT_GE(s, 0.0f);
    EXPECT_LE(s, 3.0f);
  }
  // Two corner ends stay one straight segment.
  const auto e = empty->lfo.curve.get();
  ASSERT_EQ(e->pointCount(), 2);
  // From (-1, -1) to (1, 1) the line rises by 2 over a width of 2, which gives a slope of 1.
  EXPECT_EQ(e->point(0).startSlope(), 1.0f);
  EXPECT_EQ(e->point(0).endSlope(), 1.0f);
}

// The frames hold one, two and three whole sine periods in turn, 1 + f % 3, so neighbouring frames
// differ and each one joins its own start without a jump.
boost::shared_ptr<const WavetableReference> sineTable() {
  auto data = boost::make_shared<WavetableData>();
  for (int f = 0; f < WavetableData::kFrames; ++f) {
    auto frame = data->frame(f);
    for (int i = 0; i < WavetableData::kFrameSize; ++i)
      frame[static_cast<std::size_t>(i)] = std::sin(6.2831853f * static_cast<float>((1 + f % 3) * i) / WavetableData::kFrameSize);
  }
  return boost::make_shared<const WavetableReference>(data, ResourcePath{L"user", L"Sines.flac"}, true);
}

TEST_F(JoinFixture, LfoTablesAreBuiltInTheBackgroundAndADuplicateBuildsItsOwn) {
  const ModulatorPtr table = controller->addModulator(Type::LfoTable);
  EXPECT_EQ(table->curveModulator.loop.mode.getValue(), 1);
  EXPECT_FALSE(table->lfo.loadedReference.get());  // no factory table here: none, and no alert
  // Setting the reference starts the build; the table itself is there only after settle().
  table->lfo.persistedReference.setValue(sineTable(), ChangeFlags::Interactive);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(table->lfo.table.get());

  controller->duplicateModulator(table, nullptr, nullptr);
  const ModulatorPtr copy = controller->getActiveModulator(1);
  ASSERT_NE(copy, table);
  // The duplicate points to the same source data but gets a table of its own, so resetting one
  // leaves the other's table alone.
  EXPECT_EQ(copy->lfo.persistedReference.get(), table->lfo.persistedReference.get());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(copy->lfo.table.get());
  EXPECT_NE(copy->lfo.table.get(), table->lfo.table.get());

  // Both the table and the loaded reference must be empty, or the freed slot would hold on to the
  // data.
  controller->resetModulator(copy);
  EXPECT_FALSE(copy->lfo.table.get());
  EXPECT_FALSE(copy->lfo.loadedReference.get());
}

TEST_F(JoinFixture, DuplicatesShareTheSourcesCurveAndNames) {
  const ModulatorPtr lfo = controller->addModulator(Type::Lfo);
  const ModulatorPtr first = controller->addModulator(Type::Envelope);
  // Changes curve, name and rate away from the type's defaults, so the copy cannot get them right
  // merely by being a new LFO.
  lfo->lfo.curve.setValue(curveOf({{0.0f, 0.5f, 0}, {0.5f, -0.5f, 0}}), ChangeFlags::Interactive);
  lfo->curveName().setValue(L"Mine", ChangeFlags::Interactive);
  lfo->rate.rate.setValue(7.0f, ChangeFlags::Interactive);
  controller->duplicateModulator(lfo, first, nullptr);  // in front of the envelope
  ASSERT_EQ(controller->getActiveModulatorCount(), 3);
  // The list is now the LFO, its copy and the envelope, since the copy went in front of the
  // envelope.
  const ModulatorPtr copy = controller->getActiveModulator(1);
  EXPECT_EQ(controller->getActiveModulator(2), first);
  // The same object, not an equal one: duplicates share the curve, unlike the tables above.
  EXPECT_EQ(copy->lfo.curve.get(), lfo->lfo.curve.get());
  EXPECT_EQ(copy->curveName().value(), L"Mine");
  EXPECT_EQ(copy->curvePath().value(), lfo->curvePath().value());
  EXPECT_FLOAT_EQ(copy->rate.rate.getValue(), 7.0f);
  EXPECT_EQ(copy->getName(), L"LFO");
}

// --- the signal path reading the modulator's curve and table ----------------------------------------

struct DspBench {
  ModulatorDspModel model;
  ModulatorSettings settings;
  bool legato = false;

  // The slot receives a bare pointer and two null fields, so nothing here owns the value. The
  // caller keeps it alive for as long as the DSP runs.
  template <typename T>
  static void put(DataSlotDsp<T>& slot, const T* value) {
    DataSlotTransfer t{value, nullptr, nullptr};
    slot.takeOver(t);
  }
  // Parameters are addressed by their position in the component, so these numbers depend on the
  // order in which it declares them.
  void set(DspModelComponent& c, int i, float v) { c.getParameter(i).value = ParameterRawData::fromFloat(v); }
};

// Maps any number to 0 up to 1. Because floor rounds down, a negative phase comes out right as
// well: -0.2 becomes 0.8, where fmod would keep the sign.
float wrap(float x) { return x - std::floor(x); }

TEST(ModulatorSignalPath, AnLfoFollowsItsCurvePeriodically) {
  DspBench b;
  const auto curve = curveOf({{0.0f, -1.0f, 1}, {0.3f, 1.0f, 0}, {0.6f, 0.2f, 0}});
  curve->updateTangents(1.0f);
  DspBench::put(b.model.lfo.curve, curve.get());
  b.set(b.model.lfo, 0, 0.1f);  // phase offset
  // Must follow the writes to the model, as the DSP object is bound to the settings and not to the
  // model.
  readModulatorSettings(b.model, b.settings);
  ModulatorDsp dsp(Type::Lfo, 1, -1, false, 48000.0f);
  dsp.bind(&b.settings, &b.legato);
  int checked = 0;
  for (int block = 0; block < 200; ++block) {
    dsp.process(0, 0.013, 2.0, block * 0.026);
    const ModulatorVoice& v = dsp.voice(0);
    // Uses the phase the voice reports, so the test does not depend on the LFO's rate. The curve
    // runs from -1 to 1 and the unipolar output from 0 to 1, hence 0.5 + 0.5 * y: -1 gives 0 and 1
    // gives 1.
    const float expected = 0.5f + 0.5f * curve->evaluatePeriodic(wrap(v.phase + 0.1f), 1.0f);
    EXPECT_NEAR(v.value, expected, 1e-6f) << block;
    ++checked;
  }
  EXPECT_EQ(checked, 200);
  // Known phases of the shape itself: the curve's points.
  EXPECT_FLOAT_EQ(curve->evaluatePeriodic(0.3f, 1.0f), 1.0f);
  // Phase 1 is the start of the next period and has to give the first point's -1, not the last
  // point's 0.2.
  EXPECT_FLOAT_EQ(curve->evaluatePeriodic(1.0f, 1.0f), -1.0f);
}

TEST(ModulatorSignalPath, ACurveModulatorAndARemapReadTheSameCurve) {
  DspBench b;
  const auto curve = curveOf({{-1.0f, -1.0f, 0}, {0.0f, 0.5f, 0}, {1.0f, 1.0f, 0}});
  DspBench::put(b.model.lfo.curve, curve.get());
  b.set(b.model, 4, 0.25f);  // Input A
  b.model.getParameter(8).value = ParameterRawData::fromInt(1);  // bipolar
  readModulatorSettings(b.model, b.settings);
  ModulatorDsp remap(Type::Remap, 1, -1, false, 48000.0f);
  remap.bind(&b.settings, &b.legato);
  remap.process(0, 0.01, 2.0, 0.0);
  // The input is itself the position on the curve. In bipolar mode the result is passed on without
  // the scaling to 0 to 1.
  EXPECT_FLOAT_EQ(remap.voice(0).value, curve->evaluate(0.25f));
}

TEST(ModulatorSignalPath, AnLfoTableReadsItsTableAtTheRoundedFrame) {
  DspBench b;
  std::vector<float> source(static_cast<std::size_t>(LfoTableMipMaps::kFrames) * LfoTableMipMaps::kFrameSize);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = std::sin(0.0031f * static_cast<float>(i % LfoTableMipMaps::kFrameSize) * static_cast<float>(1 + i / 2048 % 5));
  // Owned here and lent to the slot below, so it has to live until the last process() call.
  const std::unique_ptr<LfoTableMipMaps> table = makeLfoTable(source.data());
  ModulatorDsp dsp(Type::LfoTable, 1, -1, false, 48000.0f);

  readModulatorSettings(b.model, b.settings);
  dsp.bind(&b.settings, &b.legato);
  dsp.process(0, 0.01, 2.0, 0.0);
  // Silence at 0 becomes 0.5 after the unipolar scaling, the middle of the range.
  EXPECT_FLOAT_EQ(dsp.voice(0).value, 0.5f);  // no table yet: nothing is read

  DspBench::put(b.model.lfo.table, static_cast<const LfoTableMipMaps*>(table.get()));
  b.set(b.model.lfo, 3, 10.5f);   // frame 11 (half away from zero)
  b.set(b.model.lfo, 2, 0.01f);   // smooth
  b.set(b.model.lfo, 0, -0.2f);   // phase offset
  // Reads the settings a second time, because those read above were taken before the table and the
  // three values were set.
  readModulatorSettings(b.model, b.settings);
  for (int block = 0; block < 50; ++block) {
    dsp.process(0, 0.017, 2.0, 0.0);
    const ModulatorVoice& v = dsp.voice(0);
    // The offset of -0.2 can make the phase negative, so it is wrapped before the lookup. Frame 11
    // is written out, which would show a rounding of 10.5 down to 10.
    EXPECT_NEAR(v.value, 0.5f + 0.5f * table->sample(11, wrap(v.phase - 0.2f), 0.01f), 1e-6f) << block;
  }
}

}  // namespace
}  // namespace corvessa
