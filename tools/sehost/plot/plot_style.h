// What the plot and the seam view draw alike: the font, the colours of the
// text, the lanes and the waves, and a pixel's centre.
#pragma once

namespace sehost {

inline constexpr char kFont[] = "sans-serif";
inline constexpr char kTextColour[] = "#222222";
inline constexpr char kLaneColour[] = "#b0b0b0";
inline constexpr char kWaveColour[] = "#1f5fa8";
// From a pixel's left edge to its centre, where a one-pixel line is crisp.
inline constexpr double kPixelCentre = 0.5;

}  // namespace sehost
