/*
 * Builds the controls for the two devices and the stream's setting, and reads them back as a
 * loopback::Setting. Entries carry their value as item data; a device's is its position in
 * devices_, so the two boxes, which list different subsets, index the same vectors. After
 * ShowDevices() has filled them, a change of either device runs OfferRatesAndChannels(), which
 * rebuilds the rates and channels and then lets OfferMonitor() set the check box. SetEnabled() and
 * OfferMonitor() share two flags, so the monitor is enabled only while both the panel and the
 * devices allow it.
 */
#include "dialogs/loopbacksettings.h"

#include "diagnostics/formatinfo.h"
#include "dialogs/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QObject>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

constexpr const char* kMonitorDescription =
    "Records the default sink's monitor, or the output's monitor device, for this test alone; "
    "the system's settings stay as they are";

// The name goes in last, so a %1 inside a device's name is not taken for a placeholder. Index 3
// and the name USB give "[3] USB".
QString Shown(const loopback::Endpoint& device) {
    return QStringLiteral("[%1] %2").arg(device.index).arg(QString::fromStdString(device.name));
}

QString RateText(double rate) {
    return QString::number(rate, 'f', 0) + QStringLiteral(" Hz");
}

// The latencies offered, in the list's order: an entry's data is its place here.
constexpr loopback::Latency kLatencies[] = {
    loopback::kHighLatency,         loopback::kLowLatency,         loopback::LatencySeconds(0.005),
    loopback::LatencySeconds(0.02), loopback::LatencySeconds(0.1), loopback::LatencySeconds(0.5)};

QString LatencyEntry(const loopback::Latency& latency) {
    switch (latency.kind) {
    case loopback::Latency::Kind::Low:
        return QStringLiteral("low");
    case loopback::Latency::Kind::Seconds:
        return QString::number(latency.seconds, 'f', 3) + QStringLiteral(" s");
    case loopback::Latency::Kind::High:
        break;
    }
    return QStringLiteral("high (the devices' default)");
}

// Keeps the chosen entry where the new list still has it.
void Refill(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& entries) {
    // Read before clear(), which drops the current entry and its data.
    const QVariant chosen = box->currentData();
    box->clear();
    for (const auto& [text, data] : entries) {
        box->addItem(text, data);
    }
    // findData() gives -1 for a value the new list lacks, and max() turns that into the first
    // entry: with 6 channels chosen and new devices that allow 2, the box goes back to its
    // default.
    box->setCurrentIndex(std::max(0, box->findData(chosen)));
}

} // namespace

LoopbackSettings::LoopbackSettings(QWidget* parent) {
    Output = Choice(parent, "Output", "Output device", "The device that plays the test signal");
    Input = Choice(parent, "Input", "Input device", "The device that records it");
    Format = Choice(parent, "Format", "Sample format", "The samples' format on both streams");
    for (const loopback::SampleFormat format : loopback::kFormats) {
        Format->addItem(QString::fromLatin1(loopback::FormatName(format)),
                        static_cast<int>(format));
    }
    Rate = Choice(parent, "Rate", "Sample rate", "The streams' rate; the output's own by default");
    Frames = Choice(parent, "Frames", "Frames per buffer",
                    "Frames per callback or blocking call; 0 lets the library choose");
    // The data is a qulonglong because QVariant has no constructor for unsigned long;
    // ChosenSetting() casts it back.
    for (const unsigned long frames : loopback::kBufferSizes) {
        Frames->addItem(frames == 0 ? QStringLiteral("0 (the library's choice)")
                                    : QString::number(frames),
                        QVariant::fromValue<qulonglong>(frames));
    }
    Channels = Choice(parent, "Channels", "Channels",
                      "Channels on both sides, each playing its own tone; up to the smaller "
                      "device's maximum");
    LatencyChoice = Choice(parent, "Latency", "Latency",
                           "The suggested latency: the devices' high or low default, or seconds");
    for (std::size_t i = 0; i < std::size(kLatencies); ++i) {
        LatencyChoice->addItem(LatencyEntry(kLatencies[i]), static_cast<int>(i));
    }
    ModeChoice = Choice(parent, "Mode", "Stream mode",
                        "One full-duplex callback stream, two callback streams, or blocking reads "
                        "and writes");
    // -1 stands for no fixed mode: ChosenSetting() then leaves setting.mode at its default.
    ModeChoice->addItem(QStringLiteral("duplex, or separate where refused"), -1);
    for (const loopback::Mode mode : loopback::kModes) {
        ModeChoice->addItem(QString::fromLatin1(loopback::ModeName(mode)), static_cast<int>(mode));
    }
    NoDither = new QCheckBox(QStringLiteral("&No dither (paDitherOff)"), parent);
    NoDither->setObjectName(QStringLiteral("NoDither"));
    NoDither->setAccessibleDescription(
        QStringLiteral("Opens the streams with paDitherOff: conversions truncate"));
    NoClip = new QCheckBox(QStringLiteral("No cli&pping (paClipOff)"), parent);
    NoClip->setObjectName(QStringLiteral("NoClip"));
    NoClip->setAccessibleDescription(
        QStringLiteral("Opens the streams with paClipOff: out-of-range samples are not clipped"));
    Monitor = new QCheckBox(QStringLiteral("Record what the output plays (its &monitor)"), parent);
    Monitor->setObjectName(QStringLiteral("Monitor"));
    Monitor->setAccessibleName(QStringLiteral("Record what the output plays (its monitor)"));
    Monitor->setAccessibleDescription(QString::fromLatin1(kMonitorDescription));
    // The parent is the connection's context, so Qt drops the connection when the parent goes. The
    // lambda holds this, so the panel must live for as long as the boxes can signal.
    QObject::connect(Output, &QComboBox::currentIndexChanged, parent,
                     [this] { OfferRatesAndChannels(); });
    QObject::connect(Input, &QComboBox::currentIndexChanged, parent,
                     [this] { OfferRatesAndChannels(); });
}

// The letters after & are the rows' shortcuts. They differ from one another and from those of the
// three check boxes (N, P and M); a repeated letter would make its shortcut ambiguous.
QHBoxLayout* LoopbackSettings::SettingsRow() {
    auto* devices = new QFormLayout;
    devices->addRow(QStringLiteral("&Output:"), Output);
    devices->addRow(QStringLiteral("&Input:"), Input);
    devices->addRow(QStringLiteral("&Format:"), Format);
    devices->addRow(QStringLiteral("Sample r&ate:"), Rate);
    auto* stream = new QFormLayout;
    stream->addRow(QStringLiteral("Frames per &buffer:"), Frames);
    stream->addRow(QStringLiteral("C&hannels:"), Channels);
    stream->addRow(QStringLiteral("&Latency:"), LatencyChoice);
    stream->addRow(QStringLiteral("Mo&de:"), ModeChoice);
    auto* row = new QHBoxLayout;
    row->addLayout(devices, 1);
    row->addLayout(stream, 1);
    return row;
}

QHBoxLayout* LoopbackSettings::FlagsRow() {
    auto* row = new QHBoxLayout;
    row->addWidget(NoDither);
    row->addWidget(NoClip);
    row->addWidget(Monitor);
    row->addStretch();
    return row;
}

void LoopbackSettings::ShowDevices(std::vector<loopback::Endpoint> devices,
                                   std::vector<double> defaultRates,
                                   loopback::MonitorContext context, int output, int input) {
    devices_ = std::move(devices);
    defaultRates_ = std::move(defaultRates);
    monitorContext_ = std::move(context);
    // Adding the first entry to an empty box and setting the index would each signal a change and
    // refill the lists from half-built choices. The blockers hold until the function ends, so
    // OfferRatesAndChannels() runs once, by the call below.
    const QSignalBlocker outputs(Output);
    const QSignalBlocker inputs(Input);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const auto position = static_cast<int>(i);
        // A device with both directions goes into both boxes under the same position. With an
        // output-only device at 0, an input-only one at 1 and another output at 2, the output
        // box's second entry carries 2.
        if (devices_[i].outputs > 0) {
            Output->addItem(Shown(devices_[i]), position);
        }
        if (devices_[i].inputs > 0) {
            Input->addItem(Shown(devices_[i]), position);
        }
    }
    // findData() gives -1 for a position that is not in the box, which leaves it without a choice
    // and Chosen() false.
    Output->setCurrentIndex(Output->findData(output));
    Input->setCurrentIndex(Input->findData(input));
    OfferRatesAndChannels();
}

bool LoopbackSettings::Chosen() const {
    return Output->currentIndex() >= 0 && Input->currentIndex() >= 0;
}

// Needs Chosen() to be true: without a current entry the data converts to 0, which names the first
// device or runs past an empty list. The reference points into devices_, so ShowDevices() ends its
// life.
const loopback::Endpoint& LoopbackSettings::ChosenOutput() const {
    return devices_[Output->currentData().toUInt()];
}

const loopback::Endpoint& LoopbackSettings::ChosenInput() const {
    return devices_[Input->currentData().toUInt()];
}

double LoopbackSettings::ChosenOutputRate() const {
    return Chosen() ? defaultRates_[Output->currentData().toUInt()] : 0.0;
}

void LoopbackSettings::OfferRatesAndChannels() {
    const bool chosen = Chosen();
    const loopback::Endpoint none;
    const loopback::Endpoint& output = chosen ? ChosenOutput() : none;
    const loopback::Endpoint& input = chosen ? ChosenInput() : none;
    const double defaultRate = ChosenOutputRate();
    std::vector<std::pair<QString, QVariant>> rates{
        {defaultRate > 0.0 ? QStringLiteral("the output's default (%1)").arg(RateText(defaultRate))
                           : QStringLiteral("the output's default"),
         0.0}};
    for (const double rate : patests::SampleRates) {
        rates.emplace_back(RateText(rate), rate);
    }
    Refill(Rate, rates);
    std::vector<std::pair<QString, QVariant>> channels{
        {QStringLiteral("2, or 1 where a device has one"), 0}};
    // The smaller side bounds the count: 8 outputs and 2 inputs offer 1 and 2, as long as
    // kChannelLimit is not lower. At 0 only the default entry remains.
    const int most = std::min({output.outputs, input.inputs, loopback::kChannelLimit});
    for (int count = 1; count <= most; ++count) {
        channels.emplace_back(QString::number(count), count);
    }
    Refill(Channels, channels);
    OfferMonitor();
}

loopback::MonitorChoice LoopbackSettings::MonitorNow() const {
    if (!Chosen()) {
        return {};
    }
    return loopback::ChooseMonitor(monitorContext_, devices_, ChosenOutput(), ChosenInput());
}

void LoopbackSettings::OfferMonitor() {
    const loopback::MonitorChoice choice = MonitorNow();
    const bool applies = choice.kind != loopback::MonitorChoice::Kind::None;
    monitorApplies_ = applies;
    // Set afresh at each change of device, so a tick the user took away does not survive one.
    Monitor->setChecked(applies);
    Monitor->setEnabled(applies && enabled_);
    const QString why = applies ? QString() : QString::fromStdString(choice.why);
    Monitor->setToolTip(why);
    Monitor->setAccessibleDescription(why.isEmpty() ? QString::fromLatin1(kMonitorDescription)
                                                    : QString::fromLatin1(kMonitorDescription) +
                                                          QStringLiteral(". Not here: ") + why);
}

// Reads the controls as they stand, without checking Chosen(). The monitor is no part of the
// setting; MonitorNow() gives that choice.
loopback::Setting LoopbackSettings::ChosenSetting() const {
    loopback::Setting setting;
    setting.format = static_cast<loopback::SampleFormat>(Format->currentData().toInt());
    setting.rate = Rate->currentData().toDouble();
    setting.frames = static_cast<unsigned long>(Frames->currentData().toULongLong());
    setting.channels = Channels->currentData().toInt();
    // The data is a place in kLatencies: 3 gives 0.02 seconds. The range check keeps any other
    // number from reading past the table.
    const int latency = LatencyChoice->currentData().toInt();
    setting.latency = latency >= 0 && latency < static_cast<int>(std::size(kLatencies))
                          ? kLatencies[latency]
                          : loopback::kHighLatency;
    if (const int mode = ModeChoice->currentData().toInt(); mode >= 0) {
        setting.mode = static_cast<loopback::Mode>(mode);
    }
    setting.ditherOff = NoDither->isChecked();
    setting.clipOff = NoClip->isChecked();
    return setting;
}

void LoopbackSettings::SetEnabled(bool enabled) {
    enabled_ = enabled;
    for (QWidget* control :
         std::initializer_list<QWidget*>{Output, Input, Format, Rate, Frames, Channels,
                                         LatencyChoice, ModeChoice, NoDither, NoClip}) {
        control->setEnabled(enabled);
    }
    // Apart from the loop, since the monitor also depends on the devices: disabling and then
    // enabling the panel brings it back only where monitorApplies_ is true.
    Monitor->setEnabled(enabled && monitorApplies_);
}
