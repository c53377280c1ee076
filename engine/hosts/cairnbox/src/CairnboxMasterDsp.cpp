/*
 * Binds the lane host's templates to the Cairnbox types; the lambda is the factory that makes a
 * CairnboxDsp for the polyphony flag it is given.
 */
#include <corvessa/cairnbox/CairnboxDsp.h>
#include <corvessa/cairnbox/CairnboxEditorModel.h>

namespace corvessa::cairnbox {

std::span<const std::int32_t> parameterOwnerTable(CairnboxEditorModel& model) {
  return lanehost::parameterOwnerTable(model);
}

boost::shared_ptr<CairnboxMasterDsp> createCairnboxMasterDsp(CairnboxEditorModel& model, const HostContext& context) {
  return lanehost::createLaneHostMaster<CairnboxMasterDsp>(model, context, [&context](bool polyphonic, CairnboxMasterDsp&) {
    return std::make_unique<CairnboxDsp>(polyphonic, context);
  });
}

}  // namespace corvessa::cairnbox
