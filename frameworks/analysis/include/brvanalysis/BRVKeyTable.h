#pragma once

#include <vlplatform/Export.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The 24 musical keys in five notations, and the string tests a user interface needs around
// them. Rows 0-11 are the major keys, rows 12-23 the minor keys on the same tonics, in the
// order A, B-flat, B, C, D-flat, D, E-flat, E, F, F-sharp, G, A-flat. Notations: 0 the Korvel
// code ("8A"), 1 full name with flats, 2 full name with sharps, 3 short flat, 4 short sharp.

using BRVKeyIndex = std::uint64_t;
// The absence of a key (the platform's "not found" index).
inline constexpr BRVKeyIndex BRVKeyNotFound = 0x7fffffffffffffffULL;
inline constexpr BRVKeyIndex BRVKeyCount = 24;

// The 24 names of one notation (0..4) in row order.
VL_EXPORT std::vector<std::string> BRVKeyNames(std::uint32_t notation);
// The row whose Korvel code equals `key` exactly; BRVKeyNotFound otherwise or for none.
VL_EXPORT BRVKeyIndex BRVIndexForKorvelKey(std::optional<std::string_view> key);
// The first row with a cell exactly equal to `key` (rows in order, notations 0..4 within a row).
VL_EXPORT BRVKeyIndex BRVIndexForKey(std::optional<std::string_view> key);
// The major (0..11) or minor (12..23) key on the tonic of a Korvel code; not-found passes through.
VL_EXPORT BRVKeyIndex BRVMajorIndexForKorvelKey(std::optional<std::string_view> key);
VL_EXPORT BRVKeyIndex BRVMinorIndexForKorvelKey(std::optional<std::string_view> key);
// The cell of a key in a notation; empty for BRVKeyNotFound. Stops on any other index >= 24.
VL_EXPORT std::string BRVKeyString(BRVKeyIndex keyIndex, std::uint32_t notation);
// "first<separator>second", the first alone when the second is absent, empty when the first is.
VL_EXPORT std::string BRVKeysString(BRVKeyIndex first, BRVKeyIndex second, std::uint32_t notation,
                                    std::string_view separator);
// Whether the Korvel code or a full name of the key contains `search`, ignoring case.
VL_EXPORT bool BRVKeyMatchesString(BRVKeyIndex keyIndex, std::string_view search);
// Whether the text names a key, two keys ("X or Y", "X/Y") or is "All".
VL_EXPORT bool BRVIsKeyString(std::string_view text);
// Whether the text is a tempo value from 0 to below 1000 (at most 6 characters).
VL_EXPORT bool BRVIsTempoString(std::string_view text);
// Whether the text is an energy level 0..10 written as a bare number.
VL_EXPORT bool BRVIsEnergyString(std::string_view text);
// Whether the text is an energy level 0..10 written as "Energy N".
VL_EXPORT bool BRVIsEnergyString1(std::string_view text);
// Whether two keys (Korvel codes) mix well: same or neighbouring number with the same letter,
// or relative major and minor. The code "0" (key unknown) mixes with anything.
VL_EXPORT bool BRVKeyIsCompatibleToKey(std::string_view first, std::string_view second);
