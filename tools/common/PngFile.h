#pragma once

#include <juce_graphics/juce_graphics.h>

#include <iostream>

// Writes an image as a PNG at a path given on the command line (relative to the working folder).
inline bool writePng (const juce::Image& image, const char* path)
{
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path)));
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return false;
    }

    std::cout << "wrote " << output.getFullPathName() << "\n";
    return true;
}
