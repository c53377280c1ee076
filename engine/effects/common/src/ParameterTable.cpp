/*
 * Turns a table of parameter rows plus a state order into the two flat layouts, one for the editor
 * and one for the processing records, and initialises the editor's parameters from the same rows.
 * The constructor builds both layouts from the same steps and then checks the rows' ids and host
 * positions. initEditor later fills the list of own parameters by id and the list for the host by
 * rank. Editor placeholders must be created in the number that vacancies() reports, since the
 * editor layout already refers to their indices.
 */
#include <corvessa/effects/ParameterTable.h>

#include <algorithm>
#include <stdexcept>

namespace corvessa::effects {

namespace {

// `forRecords`: vacant rows sit at their own ids and empty sub-component positions at their
// component's records (the processing records); otherwise both at the editor's placeholders after
// "GTO".
FlatLayout buildLayout(const StandardRanges& ranges, std::span<const StateStep> order,
                       const std::vector<ParameterRow>& rows, int timeOffset, bool forRecords) {
  // Each step adds the same number of rows whichever way `forRecords` is set, so a flat position
  // means the same in both layouts; only the target of vacant and empty positions differs.
  FlatLayout f(ranges);
  std::vector<bool> placed(rows.size(), false);
  std::vector<int> placeholder(rows.size(), 0);
  int next = timeOffset + 1;
  // Vacant rows take the first placeholder indices in id order, and empty positions continue from
  // there. With 5 rows, id 2 vacant and one empty position, the time offset is 5, the vacant row 6
  // and the empty position 7.
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    if (rows[static_cast<std::size_t>(i)].vacant) placeholder[static_cast<std::size_t>(i)] = next++;
  for (const StateStep& s : order) {
    switch (s.kind) {
      case StateStep::Own:
        // Rows that share a place are added in table order, so their order in the table is part of
        // the flat order.
        for (const ParameterRow& r : rows) {
          if (static_cast<int>(r.place) != s.first) continue;
          const int parameter = r.vacant && !forRecords ? placeholder[static_cast<std::size_t>(r.id)] : r.id;
          // neverStored wins over a row's own versions; a row with neither gets the standard
          // stored range.
          f.own(parameter, r.neverStored ? ranges.none : r.versions != nullptr ? *r.versions : ranges.stored);
          placed[static_cast<std::size_t>(r.id)] = true;
        }
        break;
      case StateStep::Components:
        for (int c = s.firstComponent; c <= s.lastComponent; ++c)
          f.component(c, s.first, s.last, s.versions != nullptr ? *s.versions : ranges.stored);
        break;
      case StateStep::EmptyPosition:
        if (forRecords)
          f.component(s.firstComponent, s.first, ranges.none);
        else
          f.own(next++, ranges.none);
        break;
      case StateStep::Globals: f.globals(s.first, s.last); break;
      case StateStep::Slots: f.slots(s.first, s.last); break;
      case StateStep::Defaults:
        for (int d = s.first; d <= s.last; ++d) f.defaults(d);
        break;
      case StateStep::TimeOffset: f.own(timeOffset, ranges.none); break;
    }
  }
  // A row that no step picked up would have no flat position, so the table is rejected at
  // construction.
  if (std::find(placed.begin(), placed.end(), false) != placed.end())
    throw std::logic_error("a parameter row's place is missing from the state order");
  return f;
}

}  // namespace

// The layouts are built from ranges_ and rows_ and keep pointers into ranges_, so both members
// must be initialised before them.
ParameterTable::ParameterTable(const UnitVersions& versions, std::span<const StateStep> order,
                               std::vector<ParameterRow> rows, int enabledHost)
    : ranges_(versions),
      rows_(std::move(rows)),
      enabledHost_(enabledHost),
      vacancies_(static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const ParameterRow& r) { return r.vacant; }) +
                                  std::count_if(order.begin(), order.end(),
                                                [](const StateStep& s) { return s.kind == StateStep::EmptyPosition; }))),
      layout_(buildLayout(ranges_, order, rows_, static_cast<int>(rows_.size()), false)),
      recordLayout_(buildLayout(ranges_, order, rows_, static_cast<int>(rows_.size()), true)) {
  // Ids double as indices into the rows, the own parameters and the processing records, so they
  // must be 0, 1, 2 and so on without gaps.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id != static_cast<int>(i)) throw std::logic_error("parameter rows must come in id order");
  // A positive host value is an explicit rank, a negative one means "use the id as rank", and 0
  // keeps the parameter from the host list. Mixing the first two would compare ranks with ids.
  const bool anyNumbered = std::any_of(rows_.begin(), rows_.end(), [](const ParameterRow& r) { return r.host > 0; });
  const bool anyInOrder = std::any_of(rows_.begin(), rows_.end(), [](const ParameterRow& r) { return r.host < 0; });
  if (anyNumbered && anyInOrder) throw std::logic_error("host positions are either all numbered or all in order");
}

void ParameterTable::initEditor(EffectEditorModel& model, std::vector<ParameterBase*>& own,
                                std::vector<ParameterBase*>& host) const {
  std::vector<std::pair<int, ParameterBase*>> ranked;
  for (const ParameterRow& r : rows_) {
    if (r.vacant) {
      // The null entry keeps later parameters at the index equal to their id.
      own.push_back(nullptr);
      continue;
    }
    ParameterBase& p = r.field(model);
    if (r.isFloat) {
      // The casts are unchecked: isFloat must agree with the real type of the field, the mapper
      // and the formatter.
      static_cast<FloatParameter&>(p).init(r.name, r.defaultValue.asFloat(),
                                           boost::static_pointer_cast<const ParameterMapper<float>>(r.mapper),
                                           boost::static_pointer_cast<const ParameterFormatter<float>>(r.formatter),
                                           r.modulatable, r.description, r.hidden, r.syncDirection, r.level,
                                           r.showInEditor, r.showInMenus);
    } else {
      static_cast<IntParameter&>(p).init(r.name, r.defaultValue.asInt(),
                                         boost::static_pointer_cast<const ParameterMapper<std::int32_t>>(r.mapper),
                                         boost::static_pointer_cast<const ParameterFormatter<std::int32_t>>(r.formatter),
                                         r.modulatable, r.description, r.hidden, r.syncDirection, r.level,
                                         r.showInEditor, r.showInMenus);
    }
    if (r.ownUnits) p.ownUnitsModulation = true;
    own.push_back(&p);
    if (r.host != 0) ranked.emplace_back(r.host < 0 ? r.id : r.host, &p);
  }
  // The sort is stable, so rows with equal ranks stay in table order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, p] : ranked) host.push_back(p);
  // Puts "Enabled" at this zero-based index, or at the end if the list is shorter: 2 makes it the
  // third entry. Otherwise it is not in the list, and finishEffect places it first.
  if (enabledHost_ > 0) host.insert(host.begin() + std::min<std::size_t>(enabledHost_, host.size()), &model.defaultsModel.enabled);
}

}  // namespace corvessa::effects
