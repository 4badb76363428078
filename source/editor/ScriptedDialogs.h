#pragma once

// Dialogs without a window, for tests and the editor harness: each launch is recorded and waits until
// the script answers it with a file or a cancel.
#include "editor/Choosers.h"

#include <deque>

namespace vantor::editor
{
class ScriptedDialogs final : public DialogSeam
{
public:
    struct Launch
    {
        DialogRequest request;
        std::function<void (std::optional<juce::File>)> done;
        std::shared_ptr<bool> alive;
    };

    std::unique_ptr<OpenDialog> launch (const DialogRequest& request, std::function<void (std::optional<juce::File>)> done) override
    {
        struct Dialog final : OpenDialog
        {
            explicit Dialog (std::shared_ptr<bool> flag) : alive (std::move (flag)) {}
            ~Dialog() override { *alive = false; }
            std::shared_ptr<bool> alive;
        };
        auto alive = std::make_shared<bool> (true);
        launches.push_back ({ request, std::move (done), alive });
        if (! queued.empty())
        {
            auto answer = queued.front();
            queued.pop_front();
            juce::MessageManager::callAsync ([this, index = launches.size() - 1, answer] { answerLaunch (index, answer); });
        }
        return std::make_unique<Dialog> (alive);
    }

    /** Answers the launch at index (a file or none for cancel) unless its dialog has been closed. */
    void answerLaunch (size_t index, std::optional<juce::File> file)
    {
        auto& entry = launches.at (index);
        if (*entry.alive && entry.done)
        {
            auto done = std::move (entry.done);
            entry.done = nullptr;
            done (std::move (file));
        }
    }
    /** Answers queued for dialogs not launched yet, in launch order (answered asynchronously). */
    void queueAnswer (std::optional<juce::File> file) { queued.push_back (std::move (file)); }

    std::vector<Launch> launches;
    std::deque<std::optional<juce::File>> queued;
};
} // namespace vantor::editor
