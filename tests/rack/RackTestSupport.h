#pragma once

// Small helpers for driving a RackRuntime in tests: blocks of audio, whole-signal runs and a watchdog
// that fails a test (instead of hanging the suite) when a wait on the audio side never returns.

#include "rack/RackRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test
{
using Signal = std::vector<float>;
using Signals = std::vector<Signal>;

/** Planar audio with a pointer table, as a host hands it over. */
struct AudioBlock
{
    AudioBlock (int numChannels, int numSamples, float value = 0.0f)
        : data ((size_t) numChannels, Signal ((size_t) numSamples, value))
    {
        refresh();
    }

    explicit AudioBlock (Signals signals) : data (std::move (signals)) { refresh(); }

    void refresh()
    {
        pointers.clear();
        for (auto& channel : data)
            pointers.push_back (channel.data());
    }

    float* const* get() { return pointers.data(); }
    const float* const* getConst() const { return pointers.data(); }
    int channels() const { return (int) data.size(); }
    int samples() const { return data.empty() ? 0 : (int) data[0].size(); }

    Signals data;
    std::vector<float*> pointers;
};

/** Runs the whole signal through the rack in host blocks of blockLength; every block must be accepted. */
inline Signals runRack (RackRuntime& rack, const Signals& input, int blockLength = 256,
                        const Signals* key = nullptr)
{
    Signals output = input;
    const int total = output.empty() ? 0 : (int) output[0].size();
    for (int start = 0; start < total; start += blockLength)
    {
        const int n = std::min (blockLength, total - start);
        std::vector<float*> channels;
        for (auto& channel : output)
            channels.push_back (channel.data() + start);
        std::vector<const float*> keys;
        if (key != nullptr)
            for (const auto& channel : *key)
                keys.push_back (channel.data() + start);
        const bool ok = rack.process (channels.data(), (int) channels.size(), n,
                                      keys.empty() ? nullptr : keys.data(), (int) keys.size());
        EXPECT_TRUE (ok) << "block at " << start << " refused";
        if (! ok)
            break;
    }
    return output;
}

inline Signals constantSignals (int numChannels, int numSamples, float value)
{
    return Signals ((size_t) numChannels, Signal ((size_t) numSamples, value));
}

inline Signals impulseSignals (int numChannels, int numSamples, int position, float amplitude = 1.0f)
{
    auto signals = constantSignals (numChannels, numSamples, 0.0f);
    for (auto& channel : signals)
        channel[(size_t) position] = amplitude;
    return signals;
}

/** Ends the test process with a message when not dismissed in time: a stuck quiesce or latch fails the
    run instead of hanging it. */
class Watchdog
{
public:
    explicit Watchdog (std::chrono::milliseconds limit, std::string what)
        : description (std::move (what)),
          thread ([this, limit] {
              std::unique_lock lock (mutex);
              if (! wake.wait_for (lock, limit, [this] { return dismissed; }))
              {
                  std::fprintf (stderr, "watchdog: %s did not finish within %lld ms\n", description.c_str(),
                                (long long) limit.count());
                  std::fflush (stderr);
                  std::_Exit (3);
              }
          })
    {
    }

    ~Watchdog()
    {
        {
            const std::scoped_lock lock (mutex);
            dismissed = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    std::string description;
    std::mutex mutex;
    std::condition_variable wake;
    bool dismissed = false;
    std::thread thread;
};

/** Waits (yielding) until the flag is set; false when it was not set within the limit. */
inline bool waitFor (const std::atomic<bool>& flag, std::chrono::milliseconds limit = std::chrono::milliseconds (5000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! flag.load())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline graph::ModuleRef moduleOf (const char* typeId, std::vector<float> values, const char* bus = "main",
                                  bool externalKey = false)
{
    graph::ModuleRef module;
    module.typeId = typeId;
    module.values = std::move (values);
    module.bus = bus;
    module.externalKey = externalKey;
    return module;
}
} // namespace vantor::test
