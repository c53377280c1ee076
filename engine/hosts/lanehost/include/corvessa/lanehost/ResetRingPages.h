// Where a lane host's DSP model lives, and how its construction puts every voice slot's rings in
// their reset state without paying for the slots no voice ever writes.
//
// A reset ring is not zero bytes (write index 1, every entry at the lowest time), so writing the
// reset state of all 65 slots would make each of the model's ring pages its own (some 7.6 MB per
// model). Instead the model is built in whole pages of its own, and construction lays over the
// pages that hold nothing but rings private copy-on-write views of one read-only set of pages that
// already holds the reset state. Every record then reads its reset values; a page is the model's
// own only once a voice writes into it. Where that cannot be done (the model not in a block of its
// own, no shared page set to be had) the reset state is written as before.
#pragma once

#include <corvessa/runtime/DspModel.h>

#include <cstddef>

namespace corvessa::lanehost {

// A block of whole pages for one model, zero-filled; throws std::bad_alloc.
void* allocateLaneHostModelBlock(std::size_t bytes);
// Releases a block from allocateLaneHostModelBlock (bytes as asked for).
void freeLaneHostModelBlock(void* block, std::size_t bytes) noexcept;

// Puts `count` consecutive rings in their reset state. Rings of a model under construction in a
// block from allocateLaneHostModelBlock get the shared reset pages where they fill whole pages.
void resetTimedValueRingsAtConstruction(ModulatorOutputRing* rings, std::size_t count);

}  // namespace corvessa::lanehost
