// A state saved by the processor in this process, restored by the built bundle in the command-line
// host: the same parameters, and the same audio sample for sample; and the state the bundle saves
// again brings the same back once more.

#include "plugin/BundleHostKit.h"
#include "plugin/HostStateKit.h"
#include "state/StateFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) audio.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

/** Read the way the command-line host reads its input. */
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    EXPECT_NE (reader, nullptr) << file.getFullPathName();
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}
} // namespace

TEST (Bundles, SavedStateRestoresInTheBundleWithTheSameAudioAndParameters)
{
    const auto bundle = builtBundle ("gluebox");
    ASSERT_TRUE (bundle.path.isDirectory());

    // A compressor working hard enough to be heard, saved by the processor in this process.
    auto original = makeProduct ("gluebox");
    const auto state = preset (module (uuidA, "gluebox", {},
                                       "<Parameters><Parameter id=\"threshold\" value=\"0.2\"/><Parameter id=\"makeup\" value=\"0.45\"/>"
                                       "<Parameter id=\"ratio\" value=\"0.5\"/><Parameter id=\"attack\" value=\"0.333333343\"/>"
                                       "<Parameter id=\"mix\" value=\"0.8\"/></Parameters>"),
                           " quality=\"2x\"");
    restoreState (*original, wrapChunk ("<VantorPluginState schemaVersion=\"1\">" + state + "</VantorPluginState>"));
    ASSERT_EQ (original->getStatusText(), "State accepted; host preparation pending.");
    original->prepareToPlay (rate, block);
    ASSERT_TRUE (original->audioPath().isAudioReady()) << original->getStatusText();

    juce::TemporaryFile inputFile (".wav"), expectedFile (".wav"), renderedFile (".wav"), rerenderedFile (".wav");
    juce::TemporaryFile savedFile, resavedFile;
    writeWav (inputFile.getFile(), noiseSignal (2, 24000, 5));
    const auto input = readWav (inputFile.getFile());
    writeWav (expectedFile.getFile(), renderThrough (*original, input, block));
    const auto expected = readWav (expectedFile.getFile());
    ASSERT_GT (expected.getRMSLevel (0, 0, expected.getNumSamples()), 0.01f);

    const auto saved = saveState (*original);
    ASSERT_TRUE (savedFile.getFile().replaceWithData (saved.getData(), saved.getSize()));

    const auto render = [&] (const juce::File& stateFile, const juce::File& output, const juce::File& saveTo) {
        juce::StringArray arguments { "render", bundle.path.getFullPathName(), "--in", inputFile.getFile().getFullPathName(),
                                      "--out", output.getFullPathName(), "--rate", juce::String (rate), "--block",
                                      juce::String (block), "--load-state", stateFile.getFullPathName() };
        if (saveTo != juce::File())
            arguments.addArray ({ "--save-state", saveTo.getFullPathName() });
        const auto answer = runHost (arguments);
        EXPECT_TRUE (answer.isObject());
        EXPECT_FALSE (answer.hasProperty ("error")) << answer["error"].toString();
        return answer;
    };
    const auto info = [&] (const juce::File& stateFile) {
        return runHost ({ "info", bundle.path.getFullPathName(), "--rate", juce::String (rate), "--block", juce::String (block),
                          "--load-state", stateFile.getFullPathName() });
    };

    // Restored in the bundle: the same latency, the same host parameters and the same audio.
    const auto rendered = render (savedFile.getFile(), renderedFile.getFile(), resavedFile.getFile());
    EXPECT_EQ ((int) rendered["latencySamples"], original->getLatencySamples());
    EXPECT_EQ (parameterValuesOf (info (savedFile.getFile())), hostParameterValues (*original));
    const auto heard = readWav (renderedFile.getFile());
    EXPECT_EQ (largestDifference (heard, expected), 0.0f) << "null test against the processor that saved the state";

    // The state the bundle saved brings the same back once more.
    render (resavedFile.getFile(), rerenderedFile.getFile(), {});
    EXPECT_EQ (parameterValuesOf (info (resavedFile.getFile())), hostParameterValues (*original));
    EXPECT_EQ (largestDifference (readWav (rerenderedFile.getFile()), expected), 0.0f);
}
} // namespace vantor::test
