#pragma once

// How many channels every DSP unit keeps state for, whatever the bus layout: a stereo pair. Mono
// uses the first; channels beyond two pass through the processor untouched.
inline constexpr int dspChannels = 2;
