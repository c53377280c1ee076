// The parameter table's builders: each row lands in the flattened state where its place puts it,
// with its versions, and a table that contradicts itself is refused when it is made.
#include <corvessa/effects/ParameterTable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace corvessa::effects::testing {
namespace {

struct TwoParameters : EffectEditorModel {
  using EffectEditorModel::EffectEditorModel;
  FloatParameter level;
  IntParameter mode;
};
using M = TwoParameters;

struct ThreeParameters : TwoParameters {
  using TwoParameters::TwoParameters;
  FloatParameter tone;
};

const boost::shared_ptr<const LinearMapper<float>> kUnit(new LinearMapper<float>(0.0f, 1.0f));
const boost::shared_ptr<const LinearMapper<std::int32_t>> kSwitch(new LinearMapper<std::int32_t>(0, 1));
const VersionRanges kLate{{1005, 1010, 2}};
const UnitVersions kVersions{1010, 1001, 1002, 1003, 1004};

ParameterRow level() { return knob<&M::level>(0, L"Level", 0.5f, kUnit, formatters::percent(), L""); }
ParameterRow mode() { return choice<&M::mode>(1, L"Mode", 0, kSwitch, nullptr, L""); }

int positionOf(const FlatLayout& layout, int component, int parameter) {
  const auto& rows = layout.rows();
  const auto at = std::find_if(rows.begin(), rows.end(), [&](const FlatParameterRow& r) {
    return r.component == component && r.parameter == parameter;
  });
  return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
}

TEST(ParameterTable, RowsLandAtTheirPlacesWithTheirVersions) {
  const ParameterTable table(kVersions, kEnabledFirstOrder, {level(), mode().at(Place::AfterRouting, kLate)});
  const FlatLayout& layout = table.layout();
  EXPECT_EQ(positionOf(layout, kDefaultsComponent, DefaultsDspModel::Enabled), 0);
  ASSERT_EQ(positionOf(layout, kOwnComponent, 0), 1);
  EXPECT_EQ(*layout.rows()[1].ranges, (VersionRanges{{0, 1010, 2}}));
  const int routing = positionOf(layout, kGlobalsComponent, GlobalsDspModel::ModulationConfigurationVersion);
  ASSERT_EQ(positionOf(layout, kOwnComponent, 1), routing + 1);
  EXPECT_EQ(*layout.rows()[static_cast<std::size_t>(routing + 1)].ranges, kLate);
  // "GTO" follows the rows as the frame's own last parameter, never stored.
  const int gto = positionOf(layout, kOwnComponent, 2);
  ASSERT_GE(gto, 0);
  EXPECT_TRUE(layout.rows()[static_cast<std::size_t>(gto)].ranges->empty());
  // The two rows, "GTO", every global, six entries per slot and every Default but "Reserved".
  EXPECT_EQ(layout.size(), 2 + 1 + 8 + 100 * 6 + 10);
}

TEST(ParameterTable, ATableThatContradictsItselfIsRefused) {
  const std::vector<ParameterRow> swapped{mode(), level()};
  EXPECT_THROW(ParameterTable(kVersions, kEnabledFirstOrder, swapped), std::logic_error);
  // kOwnFirstOrder has no gap after the slots' "Multiplier".
  const std::vector<ParameterRow> misplaced{level(), mode().at(Place::AfterMultiplier)};
  EXPECT_THROW(ParameterTable(kVersions, kOwnFirstOrder, misplaced), std::logic_error);
  const std::vector<ParameterRow> halfNumbered{level().hostAt(2), mode()};
  EXPECT_THROW(ParameterTable(kVersions, kEnabledFirstOrder, halfNumbered), std::logic_error);
  const std::vector<ParameterRow> numbered{level().hostAt(2), mode().hostAt(1)};
  EXPECT_NO_THROW(ParameterTable(kVersions, kEnabledFirstOrder, numbered));
}

// A vacant row keeps its record number on the processing side while the editor holds null at its
// id and reaches the same state position through a placeholder numbered after "GTO".
TEST(ParameterTable, AVacantRowIsReachedPastTheTimeOffsetByTheEditorOnly) {
  const LinearMapper<std::int32_t> retiredMapper(0, 7);
  const ParameterTable table(kVersions, kEnabledFirstReservedOrder,
                             {level(), vacant(1, retiredMapper, ParameterRawData::fromInt(4)).at(Place::AfterMultiplier),
                              knob<&ThreeParameters::tone>(2, L"Tone", 0.0f, kUnit, formatters::percent(), L"")
                                  .at(Place::Last)});
  EXPECT_EQ(table.vacancies(), 1);
  const FlatLayout& editor = table.layout();
  const FlatLayout& records = table.recordLayout();
  ASSERT_EQ(editor.size(), records.size());
  const int multiplier = positionOf(records, kFirstSlotComponent + 99, ModulationDspModel::Multiplier);
  ASSERT_GE(multiplier, 0);
  const int vacantAt = multiplier + 1;
  // "GTO" is own parameter 3; the placeholder 4.
  EXPECT_EQ(positionOf(records, kOwnComponent, 1), vacantAt);
  EXPECT_EQ(positionOf(editor, kOwnComponent, 4), vacantAt);
  EXPECT_EQ(positionOf(editor, kOwnComponent, 1), -1);
  EXPECT_TRUE(editor.rows()[static_cast<std::size_t>(vacantAt)].ranges->empty());
  for (int i = 0; i < editor.size(); ++i) {
    if (i == vacantAt) continue;
    const auto& e = editor.rows()[static_cast<std::size_t>(i)];
    const auto& r = records.rows()[static_cast<std::size_t>(i)];
    EXPECT_TRUE(e.component == r.component && e.parameter == r.parameter) << "position " << i;
  }
  EXPECT_EQ(positionOf(editor, kOwnComponent, 2), editor.size() - 1);
  EXPECT_EQ(positionOf(editor, kOwnComponent, 3), positionOf(records, kOwnComponent, 3));
}

// Sub-component parameters are stored between own ones, component by component, each with its
// parameters in turn, at the step's versions.
TEST(ParameterTable, SubComponentRowsLandWhereTheirStepPutsThem) {
  constexpr int kFirst = kDefaultsComponent + 1;
  const std::array order = join(std::array{
      state::own(Place::Front),
      state::components(kFirst, kFirst, 0, 0),
      state::components(kFirst + 1, kFirst + 3, 0, 1, &kLate),
      state::own(Place::Further1),
  }, kClosingSteps);
  const ParameterTable table(kVersions, order, {level(), mode().at(Place::Further1)});
  const auto& rows = table.layout().rows();
  ASSERT_GE(rows.size(), 9u);
  const std::vector<std::pair<int, int>> expected{{kOwnComponent, 0}, {kFirst, 0},     {kFirst + 1, 0},
                                                  {kFirst + 1, 1},    {kFirst + 2, 0}, {kFirst + 2, 1},
                                                  {kFirst + 3, 0},    {kFirst + 3, 1}, {kOwnComponent, 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i].component, expected[i].first) << "position " << i;
    EXPECT_EQ(rows[i].parameter, expected[i].second) << "position " << i;
  }
  EXPECT_EQ(*rows[1].ranges, (VersionRanges{{0, 1010, 2}}));
  EXPECT_EQ(*rows[2].ranges, kLate);
  EXPECT_EQ(*rows[7].ranges, kLate);
}

}  // namespace
}  // namespace corvessa::effects::testing
