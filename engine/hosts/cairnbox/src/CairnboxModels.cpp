/*
 * Sets up the master model's GTO parameter and appends it to the parameter list; mapper and
 * formatter are static, so instances share them.
 */
#include <corvessa/cairnbox/CairnboxModels.h>

namespace corvessa::cairnbox {

MasterEditorModel::MasterEditorModel() {
  static const boost::shared_ptr<const LinearMapper<std::int32_t>> gtoMapper(new LinearMapper<std::int32_t>(0, 1048576));
  static const boost::shared_ptr<const RawFormatter<std::int32_t>> gtoText(
      new RawFormatter<std::int32_t>(false, false, 3, L""));
  gto.init(L"GTO", 0, gtoMapper, gtoText, false, L"", false, 1, 0, false, true);
  gto.ownUnitsModulation = true;
  parameters_.push_back(&gto);
}

}  // namespace corvessa::cairnbox
