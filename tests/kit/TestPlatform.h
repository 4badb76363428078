#pragma once

// What tests need from the system that POSIX and Windows spell differently, and the one way a test
// names what this platform cannot do here.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantor::test
{
inline void setEnvironment (const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s (name, value);
#else
    ::setenv (name, value, 1);
#endif
}

inline void unsetEnvironment (const char* name)
{
#if defined(_WIN32)
    _putenv_s (name, ""); // an empty value removes the variable
#else
    ::unsetenv (name);
#endif
}

/** An absolute path on this platform for a POSIX-style one: "/data/irs" here, "C:\\data\\irs" on Windows. */
inline juce::String absolutePathFor (const juce::String& posixPath)
{
#if defined(_WIN32)
    return "C:" + posixPath.replaceCharacter ('/', '\\');
#else
    return posixPath;
#endif
}

/** A path the build wrote (bundles.tsv holds the build machine's): seen from Wine through its Z: drive. */
inline juce::File builtFile (const juce::String& path)
{
#if defined(_WIN32)
    if (path.startsWithChar ('/'))
        return juce::File ("Z:" + path.replaceCharacter ('/', '\\'));
#endif
    return juce::File (path);
}

/** A bundle's module file: the shared object on Linux, the DLL on Windows. */
inline juce::File bundleModuleFile (const juce::File& bundle, const juce::String& name)
{
#if defined(_WIN32)
    return bundle.getChildFile ("Contents/x86_64-win/" + name + ".vst3");
#else
    return bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
#endif
}
} // namespace vantor::test

/** Skips the rest of a test on Windows, naming what the platform cannot do here. */
#if defined(_WIN32)
 #define VANTOR_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "Windows: " << why
#else
 #define VANTOR_SKIP_ON_WINDOWS(why) (void) 0
#endif
