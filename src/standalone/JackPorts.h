#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Which JACK clients the app plays to and listens to when nothing was chosen.
//
// JUCE takes the first client with output ports as the input and the first with input ports as the
// output. On a JACK server that is "system" both ways. PipeWire's JACK lists every sink with its
// monitor as output ports, often first: the app then listened to the very sink it played into, and
// the loop ran away (+3 dB a pass) within seconds. So the input is a device's own capture ports
// first (the server marks them physical), else a client that is not where the app plays and has no
// monitor ports; if none is left, the app starts with no input.

struct JackPort
{
    juce::String client, shortName;
    bool isOutput = false;    // a port that gives audio (a capture, a monitor, another app's output)
    bool isPhysical = false;  // the server says it is a device's own
};

struct JackDefaults
{
    juce::String input, output;  // client names; an empty input means none
};

// The choice above, for ports in the server's order (never our own client's).
JackDefaults chooseJackDefaults (const std::vector<JackPort>& ports, const juce::String& ownClient);

// Every port of the running JACK server (through libjack, loaded as JUCE loads it), or none when no
// server runs.
std::vector<JackPort> listJackPorts();
