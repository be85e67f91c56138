#pragma once

// The probes as their buttons run them, with the bare library calls of each.

#include "app/main1.h"
#include "bench/bare_calls.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <string_view>

namespace bench {

struct ProbeEntry {
    std::string_view name;
    QPushButton* Ui::TForm1::*button;
    void (*bareCalls)();
    bool perDevice; // writes lines for every device of the chosen host API
};

inline constexpr ProbeEntry kProbes[] = {
    {"TestInitTerminate", &Ui::TForm1::Button3, &bare::InitTerminate, false},
    {"TestErrorText", &Ui::TForm1::Button4, &bare::ErrorText, false},
    {"TestVersion", &Ui::TForm1::Button5, &bare::Version, false},
    {"TestApiInfo", &Ui::TForm1::Button6, &bare::ApiInfo, true},
    {"TestDeviceInfo", &Ui::TForm1::Button7, &bare::DeviceInfo, true},
    {"TestFormatInfo", &Ui::TForm1::Button8, &bare::FormatInfo, true},
    {"TestStreams", &Ui::TForm1::Button9, &bare::Streams, true},
};

inline const ProbeEntry* FindProbe(std::string_view name) {
    for (const ProbeEntry& probe : kProbes) {
        if (probe.name == name) {
            return &probe;
        }
    }
    return nullptr;
}

// Clicks the probe's button, then lets the window repaint the text box, as a user sees it.
inline void PressButton(TForm1& form, const ProbeEntry& probe) {
    QTest::mouseClick(form.*(probe.button), Qt::LeftButton);
    QCoreApplication::processEvents();
}

} // namespace bench
