#pragma once

// The six parameter identifiers. Saved states, hosts' automation and the editor's attachments all
// find parameters by these strings, so they are defined here once and never spelled out elsewhere.
namespace ParameterIds
{
inline constexpr const char* wow = "WOW";
inline constexpr const char* flutter = "FLUTTER";
inline constexpr const char* bitCrusher = "BITCRUSHER";
inline constexpr const char* rateCrush = "RATECRUSH";
inline constexpr const char* dryWet = "DRYWETCRUSH";
inline constexpr const char* lowPass = "LOWPASS";
}  // namespace ParameterIds
