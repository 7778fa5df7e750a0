// Renders the plugin's editor at its default settings into a PNG, with no display.
//
//   EditorSnapshot <output.png>

#include <juce_audio_processors/juce_audio_processors.h>

#include "common/PngFile.h"

#include <iostream>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: EditorSnapshot <output.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    editor.reset();

    if (! writePng (image, argv[1]))
        return 1;

    return 0;
}
