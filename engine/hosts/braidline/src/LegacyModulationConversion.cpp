/*
 * Does nothing: neither the model nor the controller is changed.
 */
#include <corvessa/braidline/BraidlineController.h>

namespace corvessa::braidline {

void convertLegacyModulation(BraidlineEditorModel&, ModulatorController&) {}

}  // namespace corvessa::braidline
