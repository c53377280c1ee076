/*
 * Walks a tree of editor components depth first to collect, reset or copy parameters and
 * modulation routings. A component's own parameters come before those of its children, and null
 * entries are skipped. The copy functions walk two trees side by side and pair entries by
 * position, so both need the same layout. Routings are held by the root, so the routing functions
 * have nothing to work on without one.
 */
#include <corvessa/model/TreeWalks.h>

namespace corvessa {

namespace {

// Compares addresses, so it matches only the globals object owned by the component's root; with no
// root nothing matches.
bool isConfiguration(EditorModelComponent& component, EditorModelComponent& sub) {
  auto root = component.getRoot();
  return root && &root->globals() == &sub;
}

}  // namespace

void collectParametersInto(std::vector<boost::shared_ptr<ParameterBase>>& out, EditorModelComponent& c,
                           const ParameterSelection& s) {
  for (int i = 0; i < c.parameterCount(); ++i) {
    auto p = c.parameter(i);
    if (!p) continue;
    if (p->hidden && !s.includeHidden) continue;
    // A level other than 0, 1 or 2 meets none of these tests and is kept.
    if ((p->level == 0 && !s.includeLevel0) || (p->level == 1 && !s.includeLevel1) || (p->level == 2 && !s.includeLevel2))
      continue;
    out.push_back(std::move(p));
  }
  for (int j = 0; j < c.componentCount(); ++j) {
    EditorModelComponent* sub = c.rawComponent(j);
    if (sub == nullptr) continue;
    // Drops the whole subtree, not just the globals' own parameters. Only children are tested, so
    // a walk that starts at the globals component still collects its parameters.
    if (!s.includeModulationConfig && isConfiguration(c, *sub)) continue;
    collectParametersInto(out, *sub, s);
  }
}

std::vector<boost::shared_ptr<ParameterBase>> collectParameters(EditorModelComponent& component, bool includeHidden,
                                                                bool includeLevel0, bool includeLevel2,
                                                                bool includeLevel1, bool includeModulationConfig) {
  std::vector<boost::shared_ptr<ParameterBase>> out;
  collectParametersInto(out, component,
                        {includeHidden, includeLevel0, includeLevel2, includeLevel1, includeModulationConfig});
  return out;
}

void resetParameters(EditorModelComponent& component, const ParameterSelection& selection) {
  std::vector<boost::shared_ptr<ParameterBase>> all;
  collectParametersInto(all, component, selection);
  // Resetting starts after the walk has ended, so a handler that alters the tree cannot disturb
  // it, and the list's shared pointers keep the parameters alive.
  for (auto& p : all) p->reset(ChangeFlags::Interactive);
}

// Goes by the defaults of ParameterSelection, whereas collectAllParameters applies no filter at
// all.
void resetAllParameters(EditorModelComponent& component) { resetParameters(component, ParameterSelection{}); }

std::vector<boost::shared_ptr<ParameterBase>> collectAllParameters(EditorModelComponent& component) {
  std::vector<boost::shared_ptr<ParameterBase>> out;
  for (int i = 0; i < component.parameterCount(); ++i)
    if (auto p = component.parameter(i)) out.push_back(std::move(p));
  for (int j = 0; j < component.componentCount(); ++j)
    if (EditorModelComponent* sub = component.rawComponent(j)) {
      auto more = collectAllParameters(*sub);
      out.insert(out.end(), more.begin(), more.end());
    }
  return out;
}

void copyParameterValues(EditorModelComponent& a, EditorModelComponent& b) {
  for (int i = 0; i < a.parameterCount(); ++i) {
    ParameterBase* from = a.rawParameter(i);
    ParameterBase* to = b.rawParameter(i);
    // Raw bits are passed on without conversion, so paired parameters must hold the same value
    // type.
    if (from != nullptr && to != nullptr) to->setRawData(from->getRawData(), ChangeFlags::Interactive);
  }
  for (int j = 0; j < a.componentCount(); ++j) {
    EditorModelComponent* x = a.rawComponent(j);
    EditorModelComponent* y = b.rawComponent(j);
    if (x != nullptr && y != nullptr) copyParameterValues(*x, *y);
  }
}

void copyModulationRoutings(EditorModelComponent& a, EditorModelComponent& b,
                            const std::map<std::uint32_t, std::uint32_t>& sourceMap) {
  auto root = a.getRoot();
  if (!root) return;
  for (int i = 0; i < a.parameterCount() && i < b.parameterCount(); ++i) {
    ParameterBase* from = a.rawParameter(i);
    ParameterBase* to = b.rawParameter(i);
    if (from == nullptr || to == nullptr || !from->modulatable) continue;
    for (const auto& slot : root->getModulationsForTarget(ownTarget(*from), true)) {
      // Sources absent from the map stay as they are: if the map holds only 5 to 9, a routing from
      // 5 is copied with source 9 and one from 7 keeps 7.
      ModulationSourceId source = slot->source.getValue();
      if (const auto it = sourceMap.find(source.packed()); it != sourceMap.end())
        source = ModulationSourceId::fromPacked(it->second);
      const float amount = slot->amount.getValue(), curve = slot->curve.getValue();
      // The copy is created in a's root, so b has to belong to the same tree. An empty result
      // leaves that routing out and the loop goes on.
      if (auto copy = root->addModulation(source, ownTarget(*to))) {
        copy->amount.setValue(amount, ChangeFlags::Interactive);
        copy->curve.setValue(curve, ChangeFlags::Interactive);
      }
    }
  }
  for (int j = 0; j < a.componentCount(); ++j) {
    EditorModelComponent* x = a.rawComponent(j);
    EditorModelComponent* y = b.rawComponent(j);
    if (x != nullptr && y != nullptr) copyModulationRoutings(*x, *y, sourceMap);
  }
}

std::vector<boost::shared_ptr<ModulationEditorModel>> collectModulationsForComponent(EditorModelComponent& c) {
  std::vector<boost::shared_ptr<ModulationEditorModel>> out;
  auto root = c.getRoot();
  if (!root) return out;
  for (int i = 0; i < c.parameterCount(); ++i) {
    ParameterBase* p = c.rawParameter(i);
    if (p == nullptr || !p->modulatable) continue;
    auto slots = root->getModulationsForTarget(ownTarget(*p), true);
    out.insert(out.end(), slots.begin(), slots.end());
  }
  for (int j = 0; j < c.componentCount(); ++j)
    if (EditorModelComponent* sub = c.rawComponent(j)) {
      auto more = collectModulationsForComponent(*sub);
      out.insert(out.end(), more.begin(), more.end());
    }
  return out;
}

}  // namespace corvessa
