/*
 * Gives the bundle tests one function to look up and call.
 */
#include <vlplatform/Export.h>

VL_EXTERN_C int VLBundleTestAnswer(int x) { return x * 2 + 1; }
