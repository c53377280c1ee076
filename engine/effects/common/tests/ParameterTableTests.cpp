// The parameter table's builders: each row lands in the flattened state where its place puts it,
// with its versions, and a table that contradicts itself is refused when it is made.
#include <corvessa/effects/ParameterTable.h>

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace corvessa::effects::testing
