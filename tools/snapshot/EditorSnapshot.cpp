// Renders the plugin's editor at its default settings into a PNG, with no display.
//
//   EditorSnapshot <output.png>

#include <juce_audio_processors/juce_audio_processors.h>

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

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
