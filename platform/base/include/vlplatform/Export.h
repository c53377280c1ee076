#pragma once

// Symbols are hidden by default; this marks what a library exports.
#define VL_EXPORT __attribute__((visibility("default")))
#define VL_EXTERN_C extern "C" VL_EXPORT
