#pragma once

// The loopback dialog's settings panel: the output and input device of the chosen host API and
// the stream's setting (format, rate, buffer size, channels, latency, mode, flags, the monitor).
// Its controls are the dialog's own children; the dialog lays out the rows it hands over.

#include "loopback/devices.h"
#include "loopback/monitor.h"
#include "loopback/settings.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QWidget;

class LoopbackSettings {
public:
    explicit LoopbackSettings(QWidget* parent);

    QComboBox* Output = nullptr;
    QComboBox* Input = nullptr;
    QComboBox* Format = nullptr;
    QComboBox* Rate = nullptr;
    QComboBox* Frames = nullptr;
    QComboBox* Channels = nullptr;
    QComboBox* LatencyChoice = nullptr;
    QComboBox* ModeChoice = nullptr;
    QCheckBox* NoDither = nullptr;
    QCheckBox* NoClip = nullptr;
    QCheckBox* Monitor = nullptr;

    // The devices and the stream's setting side by side, then the flags.
    QHBoxLayout* SettingsRow();
    QHBoxLayout* FlagsRow();

    // Offers `devices` (with each one's default rate), preselecting `output` and `input`
    // (positions in `devices`, -1 for none); `context` decides where the monitor applies.
    void ShowDevices(std::vector<loopback::Endpoint> devices, std::vector<double> defaultRates,
                     loopback::MonitorContext context, int output, int input);
    bool Chosen() const;
    const loopback::Endpoint& ChosenOutput() const;
    const loopback::Endpoint& ChosenInput() const;
    // The default rate of the chosen output; 0 when none is chosen.
    double ChosenOutputRate() const;
    // The setting that the controls choose.
    loopback::Setting ChosenSetting() const;
    // Where the input can record what the output plays, for the chosen devices.
    loopback::MonitorChoice MonitorNow() const;
    void SetEnabled(bool enabled);

private:
    void OfferRatesAndChannels();
    // Preselects the monitor check box where the chosen devices have a monitor; says why not.
    void OfferMonitor();

    std::vector<loopback::Endpoint> devices_;
    std::vector<double> defaultRates_; // per device
    loopback::MonitorContext monitorContext_;
    bool monitorApplies_ = false; // for the chosen devices
    bool enabled_ = true;
};
