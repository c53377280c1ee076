// The Etchband EQ's controller is the equalisers' shared one; only its master DSP is its own.
#include "GraphicEq.h"

namespace corvessa::graphiceq {

template class EqualiserController<GraphicEqEditorModel, GraphicEqMasterDsp, GraphicEqDsp, false>;

}  // namespace corvessa::graphiceq
