/*
 * Sends each log text either into a buffer, while collecting is on, or to the text box on the GUI
 * thread. The buffer and its switch share one mutex, since the probes write from another thread
 * than the one that turns collecting on and off.
 */
#include "app/windowoutput.h"

#include "app/memo.h"

#include "outputlog/outputlog.h"
#include "platform/librarythread.h"

#include <mutex>
#include <utility>

namespace {

struct Collected {
    std::mutex mutex;
    bool collecting = false;
    std::vector<std::string> texts;
};

// The GUI thread's: set while no probe runs.
TMemo* textBox = nullptr;

Collected& Collection() {
    static Collected collected;
    return collected;
}

// Probes write from the library thread; the text box is the GUI thread's.
void AppendToMemo1(const std::string& Text) {
    Collected& collected = Collection();
    {
        const std::lock_guard lock(collected.mutex);
        if (collected.collecting) {
            collected.texts.push_back(Text);
            return;
        }
    }
    // The lock has ended here: the GUI thread takes the same mutex to switch collecting, so
    // holding it while waiting for that thread could deadlock.
    librarythread::OnGui([&Text] { textBox->AppendText(Text); });
}

} // namespace

void CollectWindowOutput(bool collect) {
    Collected& collected = Collection();
    const std::lock_guard lock(collected.mutex);
    collected.collecting = collect;
    collected.texts.clear();
}

std::vector<std::string> CollectedWindowOutput() {
    Collected& collected = Collection();
    const std::lock_guard lock(collected.mutex);
    // The copy is made under the lock, so the caller can go through it while a probe still writes.
    return collected.texts;
}

void SetOutputTextBox(TMemo* memo) {
    textBox = memo;
    patests::SetOutputSink(memo != nullptr ? &AppendToMemo1 : nullptr);
}
