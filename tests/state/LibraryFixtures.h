#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <optional>
#if ! defined(_WIN32)
 #include <sys/resource.h>
#endif

#include "kit/TestPlatform.h"

namespace vantor::test
{
/** A fresh folder under the temporary folder, removed with everything in it. */
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantor-library-test-" + juce::Uuid().toDashedString());
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File write (const juce::String& relativePath, const juce::String& text) const
    {
        auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }
};

/** Sets (or, with no value, removes) an environment variable for one scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variableName, std::optional<juce::String> value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String::fromUTF8 (old);
        apply (value);
    }
    ~ScopedEnvironment() { apply (previous); }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    const char* name;
    std::optional<juce::String> previous;

    void apply (const std::optional<juce::String>& value) const
    {
        if (value.has_value())
            setEnvironment (name, value->toRawUTF8());
        else
            unsetEnvironment (name);
    }
};

/** Starts this test binary again as a second process running one test. It never takes part in a
    sharded run's split (the shard variables it would inherit leave it no test to run). */
inline bool startThisBinaryRunning (juce::ChildProcess& child, const juce::String& testName)
{
    const ScopedEnvironment total ("GTEST_TOTAL_SHARDS", std::nullopt), index ("GTEST_SHARD_INDEX", std::nullopt);
    return child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                            "--gtest_filter=" + testName });
}

#if ! defined(_WIN32) // the disk-full fixture needs a file-size limit, which Windows does not offer
/** Makes every write of this process fail once a file would grow past the limit (the write stops
    halfway, as on a full disk); the old limit comes back at the end of the scope. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN); // EFBIG instead of the default kill
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};
#endif

/** Names of the files directly in a folder, sorted. */
inline juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}
/** Writes a WAV whose sample n of channel c is sample (c, n). */
inline juce::File writeWav (const juce::File& file, int channels, double rate, int length, int bits,
                     const std::function<float (int, int)>& sample)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, length));
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample (c, n, sample (c, n));
    auto out = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned) channels, bits, {}, 0));
    EXPECT_NE (writer, nullptr) << file.getFileName();
    if (writer == nullptr)
        return file;
    out.release();
    if (length > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    return file;
}

/** A decaying noise burst: a plausible impulse response. */
inline float decay (int c, int n)
{
    juce::Random random ((juce::int64) (c * 7919 + n));
    return 0.5f * std::exp (-(float) n / 2000.0f) * (random.nextFloat() * 2.0f - 1.0f);
}

inline juce::File shortIr (const juce::File& file, int seed = 0)
{
    return writeWav (file, 2, 48000.0, 4800, 24, [seed] (int c, int n) { return decay (c + seed, n); });
}

} // namespace vantor::test
