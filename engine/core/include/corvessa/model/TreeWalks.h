#pragma once

#include <corvessa/model/EditorModel.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <vector>

// Walks over a model's component tree that controllers share: selecting parameters by level
// for resets and loads, copying values between like components and duplicating modulations.
// They run on the model's thread, inside the caller's change batch.
namespace corvessa {

// The target a parameter's own modulation slots address: its index under the own-owner mark.
inline ModulationTargetId ownTarget(const ParameterBase& p) { return {EditorModel::kOwnOwner, p.targetId.index}; }

struct ParameterSelection {
  bool includeHidden = true;
  bool includeLevel0 = true;
  bool includeLevel2 = true;
  bool includeLevel1 = true;
  bool includeModulationConfig = true;
};

void collectParametersInto(std::vector<boost::shared_ptr<ParameterBase>>& out, EditorModelComponent& component,
                           const ParameterSelection& selection);
std::vector<boost::shared_ptr<ParameterBase>> collectParameters(EditorModelComponent& component, bool includeHidden,
                                                                bool includeLevel0, bool includeLevel2,
                                                                bool includeLevel1, bool includeModulationConfig);
void resetParameters(EditorModelComponent& component, const ParameterSelection& selection);
void resetAllParameters(EditorModelComponent& component);
std::vector<boost::shared_ptr<ParameterBase>> collectAllParameters(EditorModelComponent& component);
void copyParameterValues(EditorModelComponent& source, EditorModelComponent& target);
void copyModulationRoutings(EditorModelComponent& source, EditorModelComponent& target,
                            const std::map<std::uint32_t, std::uint32_t>& sourceMap);
std::vector<boost::shared_ptr<ModulationEditorModel>> collectModulationsForComponent(EditorModelComponent& component);

}  // namespace corvessa
