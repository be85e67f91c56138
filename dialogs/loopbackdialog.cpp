#include "dialogs/loopbackdialog.h"

#include "diagnostics/formatinfo.h"
#include "diagnostics/patests.h"
#include "dialogs/frequencyplot.h"
#include "dialogs/matrixtable.h"
#include "dialogs/routinggrid.h"
#include "loopback/devices.h"
#include "loopback/engine.h"
#include "loopback/matrix.h"
#include "loopback/recordingfile.h"
#include "outputlog/outputlog.h"
#include "platform/librarythread.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <portaudio.h>

#include <algorithm>
#include <utility>

namespace {

QString Shown(const loopback::Endpoint& device) {
    return QStringLiteral("[%1] %2").arg(device.index).arg(QString::fromStdString(device.name));
}

QComboBox* Choice(QWidget* parent, const char* object, const char* name, const char* described) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(object));
    box->setAccessibleName(QString::fromLatin1(name));
    box->setAccessibleDescription(QString::fromLatin1(described));
    return box;
}

QPushButton* Button(QWidget* parent, const QString& text, const char* object,
                    const char* described) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(object));
    button->setAccessibleDescription(QString::fromLatin1(described));
    return button;
}

QString RateText(double rate) {
    return QString::number(rate, 'f', 0) + QStringLiteral(" Hz");
}

// Keeps the chosen entry where the new list still has it.
void Refill(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& entries) {
    const QVariant chosen = box->currentData();
    box->clear();
    for (const auto& [text, data] : entries) {
        box->addItem(text, data);
    }
    box->setCurrentIndex(std::max(0, box->findData(chosen)));
}

} // namespace

QString (*LoopbackDialog::AskRecordingPath)(QWidget*) = &LoopbackDialog::AskRecordingPathByDialog;
loopback::MonitorContext (*LoopbackDialog::MonitorContextNow)() = &loopback::CurrentMonitorContext;

namespace {

constexpr const char* kMonitorDescription =
    "Records the default sink's monitor, or the output's monitor device, for this test alone; "
    "the system's settings stay as they are";

} // namespace

LoopbackDialog::LoopbackDialog(QWidget* parent, TextBoxLink textBox)
    : QDialog(parent), textBox_(std::move(textBox)) {
    setObjectName(QStringLiteral("LoopbackDialog"));
    setWindowTitle(QStringLiteral("Loopback Test"));
    BuildSettings();
    BuildResults();
    LayOut();
    LoadDevices();
}

LoopbackDialog::~LoopbackDialog() = default;

void LoopbackDialog::BuildSettings() {
    Output = Choice(this, "Output", "Output device", "The device that plays the test signal");
    Input = Choice(this, "Input", "Input device", "The device that records it");
    Format = Choice(this, "Format", "Sample format", "The samples' format on both streams");
    for (const loopback::SampleFormat format : loopback::kFormats) {
        Format->addItem(QString::fromLatin1(loopback::FormatName(format)),
                        static_cast<int>(format));
    }
    Rate = Choice(this, "Rate", "Sample rate", "The streams' rate; the output's own by default");
    Frames = Choice(this, "Frames", "Frames per buffer",
                    "Frames per callback or blocking call; 0 lets the library choose");
    for (const unsigned long frames :
         {0UL, 16UL, 32UL, 64UL, 128UL, 256UL, 512UL, 1024UL, 2048UL, 4096UL}) {
        Frames->addItem(frames == 0 ? QStringLiteral("0 (the library's choice)")
                                    : QString::number(frames),
                        QVariant::fromValue<qulonglong>(frames));
    }
    Channels = Choice(this, "Channels", "Channels",
                      "Channels on both sides, each playing its own tone; up to the smaller "
                      "device's maximum");
    LatencyChoice = Choice(this, "Latency", "Latency",
                           "The suggested latency: the devices' high or low default, or seconds");
    LatencyChoice->addItem(QStringLiteral("high (the devices' default)"), -1.0);
    LatencyChoice->addItem(QStringLiteral("low"), -2.0);
    for (const double seconds : {0.005, 0.02, 0.1, 0.5}) {
        LatencyChoice->addItem(QString::number(seconds, 'f', 3) + QStringLiteral(" s"), seconds);
    }
    ModeChoice = Choice(this, "Mode", "Stream mode",
                        "One full-duplex callback stream, two callback streams, or blocking reads "
                        "and writes");
    ModeChoice->addItem(QStringLiteral("duplex, or separate where refused"), -1);
    for (const loopback::Mode mode : loopback::kModes) {
        ModeChoice->addItem(QString::fromLatin1(loopback::ModeName(mode)), static_cast<int>(mode));
    }
    NoDither = new QCheckBox(QStringLiteral("&No dither (paDitherOff)"), this);
    NoDither->setObjectName(QStringLiteral("NoDither"));
    NoDither->setAccessibleDescription(
        QStringLiteral("Opens the streams with paDitherOff: conversions truncate"));
    NoClip = new QCheckBox(QStringLiteral("No cli&pping (paClipOff)"), this);
    NoClip->setObjectName(QStringLiteral("NoClip"));
    NoClip->setAccessibleDescription(
        QStringLiteral("Opens the streams with paClipOff: out-of-range samples are not clipped"));
    Monitor = new QCheckBox(QStringLiteral("Record what the output plays (its &monitor)"), this);
    Monitor->setObjectName(QStringLiteral("Monitor"));
    Monitor->setAccessibleName(QStringLiteral("Record what the output plays (its monitor)"));
    Monitor->setAccessibleDescription(QString::fromLatin1(kMonitorDescription));
    connect(Output, &QComboBox::currentIndexChanged, this, &LoopbackDialog::OfferRatesAndChannels);
    connect(Input, &QComboBox::currentIndexChanged, this, &LoopbackDialog::OfferRatesAndChannels);
}

void LoopbackDialog::BuildResults() {
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setAccessibleName(QStringLiteral("Test progress"));
    Progress->setAccessibleDescription(
        QStringLiteral("How far the recording or the matrix has come"));
    StartButton = Button(this, QStringLiteral("&Start"), "Start",
                         "Plays the test signal and records it at the chosen setting, then shows "
                         "what came back");
    MatrixButton = Button(this, QStringLiteral("Run Ma&trix"), "RunMatrix",
                          "Runs every format, rate, buffer size and mode in turn from the chosen "
                          "setting, a row each");
    SaveRecordingButton = Button(this, QStringLiteral("Save &Recording\u2026"), "SaveRecording",
                                 "Saves the shown run's received signal as a WAV file");
    SaveRecordingButton->setEnabled(false);
    CloseButton = Button(this, QStringLiteral("&Close"), "Close",
                         "Closes the dialog; a running test is stopped first");

    Rows = new MatrixModel(this);
    SortedRows = new QSortFilterProxyModel(this);
    SortedRows->setSourceModel(Rows);
    SortedRows->setSortRole(MatrixModel::SortRole);
    MatrixView = new QTableView(this);
    MatrixView->setObjectName(QStringLiteral("Matrix"));
    MatrixView->setAccessibleName(QStringLiteral("Matrix"));
    MatrixView->setAccessibleDescription(
        QStringLiteral("One row per setting; choose a row to see its pictures"));
    MatrixView->setModel(SortedRows);
    MatrixView->setSortingEnabled(true);
    MatrixView->sortByColumn(MatrixModel::Setting, Qt::AscendingOrder);
    MatrixView->setSelectionBehavior(QAbstractItemView::SelectRows);
    MatrixView->setSelectionMode(QAbstractItemView::SingleSelection);
    MatrixView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MatrixView->setWordWrap(false);
    MatrixView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    MatrixView->horizontalHeader()->setStretchLastSection(true);
    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setAccessibleName(QStringLiteral("Matrix summary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    Plot = new LoopbackPlot(this);
    Routing = new RoutingGrid(this);
    Spectrum = new SpectrumPlot(this);
    ShownChannel = Choice(this, "ShownChannel", "Input channel shown",
                          "The received channel whose spectrum is shown");
    Pictures = new QTabWidget(this);
    Pictures->setObjectName(QStringLiteral("Pictures"));
    Pictures->setAccessibleName(QStringLiteral("Pictures"));
    Pictures->setAccessibleDescription(
        QStringLiteral("The shown run's signal, routing grid and spectrum"));

    connect(StartButton, &QPushButton::clicked, this, &LoopbackDialog::Start);
    connect(MatrixButton, &QPushButton::clicked, this, &LoopbackDialog::RunMatrix);
    connect(SaveRecordingButton, &QPushButton::clicked, this, &LoopbackDialog::SaveRecording);
    connect(CloseButton, &QPushButton::clicked, this, &LoopbackDialog::close);
    connect(MatrixView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &LoopbackDialog::RowChosen);
    connect(ShownChannel, &QComboBox::currentIndexChanged, this, &LoopbackDialog::ShowSpectrum);
}

void LoopbackDialog::LayOut() {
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
    auto* settings = new QHBoxLayout;
    settings->addLayout(devices, 1);
    settings->addLayout(stream, 1);
    auto* flags = new QHBoxLayout;
    flags->addWidget(NoDither);
    flags->addWidget(NoClip);
    flags->addWidget(Monitor);
    flags->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(StartButton);
    buttons->addWidget(MatrixButton);
    buttons->addWidget(SaveRecordingButton);
    buttons->addStretch();

    auto* matrix = new QWidget(this);
    auto* matrixLayout = new QVBoxLayout(matrix);
    matrixLayout->setContentsMargins(0, 0, 0, 0);
    matrixLayout->addWidget(MatrixView, 1);
    matrixLayout->addWidget(Summary);
    auto* spectrumPage = new QWidget(this);
    auto* spectrumLayout = new QVBoxLayout(spectrumPage);
    auto* channelForm = new QFormLayout;
    channelForm->addRow(QStringLiteral("Sho&w input channel:"), ShownChannel);
    spectrumLayout->addLayout(channelForm);
    spectrumLayout->addWidget(Spectrum, 1);
    Pictures->addTab(Plot, QStringLiteral("Si&gnal"));
    Pictures->addTab(Routing, QStringLiteral("Ro&uting"));
    Pictures->addTab(spectrumPage, QStringLiteral("Sp&ectrum"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(matrix);
    split->addWidget(Pictures);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    MatrixView->setMinimumHeight(MatrixView->verticalHeader()->defaultSectionSize() * 4);
    split->setSizes({MatrixView->verticalHeader()->defaultSectionSize() * 9, 320});

    auto* closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings);
    layout->addLayout(flags);
    layout->addLayout(buttons);
    layout->addWidget(Progress);
    layout->addWidget(split, 1);
    layout->addLayout(closing);
    const QWidget* order[] = {Output,         Input,
                              Format,         Rate,
                              Frames,         Channels,
                              LatencyChoice,  ModeChoice,
                              NoDither,       NoClip,
                              Monitor,        StartButton,
                              MatrixButton,   SaveRecordingButton,
                              MatrixView,     Pictures,
                              Routing->Cells, ShownChannel,
                              CloseButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }
    StartButton->setDefault(true);
    resize(860, 760);
}

void LoopbackDialog::LoadDevices() {
    bool opened = false;
    loopback::Preselection chosen;
    const bool ended = librarythread::Run(
        [&] {
            const loopback::LibrarySession library;
            if (library.Error() != paNoError) {
                return;
            }
            opened = true;
            devices_ = loopback::HostApiDevices();
            monitorContext_ = MonitorContextNow();
            for (const loopback::Endpoint& device : devices_) {
                const PaDeviceInfo* info = Pa_GetDeviceInfo(device.device);
                defaultRates_.push_back(info != nullptr ? info->defaultSampleRate : 0.0);
            }
            chosen = loopback::Preselect(devices_, Pa_GetDefaultOutputDevice(),
                                         Pa_GetDefaultInputDevice());
        },
        [this](const std::string& line) {
            TellHang(QString::fromStdString(line) +
                     QStringLiteral("; interrupt Stream Test gives up on it"));
        });
    listingGivenUp_ = !ended;
    if (!ended || !opened) {
        devices_.clear();
        StartButton->setEnabled(false);
        MatrixButton->setEnabled(false);
        return;
    }
    const QSignalBlocker outputs(Output);
    const QSignalBlocker inputs(Input);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const auto position = static_cast<int>(i);
        if (devices_[i].outputs > 0) {
            Output->addItem(Shown(devices_[i]), position);
        }
        if (devices_[i].inputs > 0) {
            Input->addItem(Shown(devices_[i]), position);
        }
    }
    Output->setCurrentIndex(Output->findData(chosen.output));
    Input->setCurrentIndex(Input->findData(chosen.input));
    OfferRatesAndChannels();
    SetIdle(true);
}

void LoopbackDialog::OfferRatesAndChannels() {
    const bool chosen = Output->currentIndex() >= 0 && Input->currentIndex() >= 0;
    const loopback::Endpoint none;
    const loopback::Endpoint& output = chosen ? devices_[Output->currentData().toUInt()] : none;
    const loopback::Endpoint& input = chosen ? devices_[Input->currentData().toUInt()] : none;
    const double defaultRate = chosen ? defaultRates_[Output->currentData().toUInt()] : 0.0;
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
    const int most = std::min({output.outputs, input.inputs, loopback::kChannelLimit});
    for (int count = 1; count <= most; ++count) {
        channels.emplace_back(QString::number(count), count);
    }
    Refill(Channels, channels);
    OfferMonitor();
}

loopback::MonitorChoice LoopbackDialog::MonitorNow() const {
    if (Output->currentIndex() < 0 || Input->currentIndex() < 0) {
        return {};
    }
    return loopback::ChooseMonitor(monitorContext_, devices_,
                                   devices_[Output->currentData().toUInt()],
                                   devices_[Input->currentData().toUInt()]);
}

void LoopbackDialog::OfferMonitor() {
    const loopback::MonitorChoice choice = MonitorNow();
    const bool applies = choice.kind != loopback::MonitorChoice::Kind::None;
    monitorApplies_ = applies;
    Monitor->setChecked(applies);
    Monitor->setEnabled(applies && !running_);
    const QString why = applies ? QString() : QString::fromStdString(choice.why);
    Monitor->setToolTip(why);
    Monitor->setAccessibleDescription(why.isEmpty() ? QString::fromLatin1(kMonitorDescription)
                                                    : QString::fromLatin1(kMonitorDescription) +
                                                          QStringLiteral(". Not here: ") + why);
}

loopback::Setting LoopbackDialog::ChosenSetting() const {
    loopback::Setting setting;
    setting.format = static_cast<loopback::SampleFormat>(Format->currentData().toInt());
    setting.rate = Rate->currentData().toDouble();
    setting.frames = static_cast<unsigned long>(Frames->currentData().toULongLong());
    setting.channels = Channels->currentData().toInt();
    const double latency = LatencyChoice->currentData().toDouble();
    setting.latency = latency == -2.0 ? loopback::Latency{loopback::Latency::Kind::Low, 0.0}
                      : latency > 0.0 ? loopback::Latency{loopback::Latency::Kind::Seconds, latency}
                                      : loopback::Latency{};
    if (const int mode = ModeChoice->currentData().toInt(); mode >= 0) {
        setting.mode = static_cast<loopback::Mode>(mode);
    }
    setting.ditherOff = NoDither->isChecked();
    setting.clipOff = NoClip->isChecked();
    return setting;
}

const loopback::Result* LoopbackDialog::LastResult() const {
    return results_.empty() ? nullptr : &results_.back();
}

const loopback::Result* LoopbackDialog::ShownResult() const {
    return shown_ >= 0 && shown_ < static_cast<int>(results_.size())
               ? &results_[static_cast<std::size_t>(shown_)]
               : nullptr;
}

void LoopbackDialog::SetIdle(bool idle) {
    const bool chosen = Output->currentIndex() >= 0 && Input->currentIndex() >= 0;
    for (QWidget* control :
         std::initializer_list<QWidget*>{Output, Input, Format, Rate, Frames, Channels,
                                         LatencyChoice, ModeChoice, NoDither, NoClip}) {
        control->setEnabled(idle);
    }
    Monitor->setEnabled(idle && monitorApplies_);
    StartButton->setEnabled(idle && chosen);
    MatrixButton->setEnabled(idle && chosen);
    const loopback::Result* shown = ShownResult();
    SaveRecordingButton->setEnabled(idle && shown != nullptr && !shown->recording.empty());
}

template <typename Body> void LoopbackDialog::RunWhileLocked(Body&& body) {
    if (running_ || Output->currentIndex() < 0 || Input->currentIndex() < 0) {
        return;
    }
    const loopback::Endpoint output = devices_[Output->currentData().toUInt()];
    loopback::Endpoint input = devices_[Input->currentData().toUInt()];
    const loopback::MonitorChoice monitor =
        Monitor->isChecked() ? MonitorNow() : loopback::MonitorChoice{};
    if (monitor.kind != loopback::MonitorChoice::Kind::None) {
        input = monitor.input;
    }
    const loopback::Setting setting = ChosenSetting();
    running_ = true;
    results_.clear();
    shown_ = -1;
    Rows->Clear();
    Summary->clear();
    SetIdle(false);
    Progress->setValue(0);
    Plot->Clear();
    Routing->Clear();
    Spectrum->Clear();
    ShownChannel->clear();
    // As a probe's, the lines replace what the text box showed.
    if (textBox_.clear) {
        textBox_.clear();
    }
    // A fault in the library ends this handler; the dialog must be usable again after it.
    struct BackToIdle {
        LoopbackDialog* dialog;
        ~BackToIdle() {
            dialog->running_ = false;
            patests::StreamTestInterrupted = false;
            dialog->SetTitle({});
            dialog->SetIdle(true);
            if (std::exchange(dialog->closeWhenStopped_, false)) {
                QMetaObject::invokeMethod(dialog, &QDialog::close, Qt::QueuedConnection);
            }
        }
    } backToIdle{this};
    // Set before the library starts its threads, taken back after it has stopped them.
    std::optional<loopback::MonitorSource> source;
    if (monitor.kind == loopback::MonitorChoice::Kind::Server) {
        source.emplace();
    }
    // On the library thread: what touches the dialog goes back to the GUI thread.
    const bool ended = librarythread::Run(
        [&] {
            const loopback::LibrarySession library;
            if (library.Error() == paNoError) {
                body(output, input, setting);
            }
        },
        [this](const std::string& line) {
            const QString told =
                QString::fromStdString(line) + QStringLiteral("; Close gives up on it");
            TellHang(told);
            Summary->setText(told);
        });
    if (!ended) {
        patests::ClearOutputList();
    }
}

void LoopbackDialog::TellHang(const QString& line) {
    if (textBox_.append) {
        textBox_.append(line.toStdString());
    }
}

void LoopbackDialog::SetTitle(const QString& doing) {
    // Seen in the task bar while the dialog is behind, and by scripts that drive the window.
    setWindowTitle(doing.isEmpty() ? QStringLiteral("Loopback Test")
                                   : QStringLiteral("Loopback Test: ") + doing);
}

void LoopbackDialog::ShowProgress(double done) {
    librarythread::OnGui([this, done] { Progress->setValue(static_cast<int>(done * 100.0)); });
}

void LoopbackDialog::Start() {
    RunWhileLocked([this](const loopback::Endpoint& output, const loopback::Endpoint& input,
                          const loopback::Setting& setting) {
        librarythread::OnGui([this] { SetTitle(QStringLiteral("running")); });
        loopback::Result result =
            loopback::Run(output, input, setting, [this](double done) { ShowProgress(done); });
        librarythread::OnGui([this, &result] {
            results_.push_back(std::move(result));
            Progress->setValue(100);
            for (const std::string& line : loopback::Lines(results_.back())) {
                patests::WriteLine(line);
            }
            patests::ClearOutputList();
            // One setting, one row: its figures at a glance, as the matrix shows them.
            Rows->Append(results_.back());
            MatrixView->selectRow(0);
            ShowResult(0);
        });
    });
}

void LoopbackDialog::RunMatrix() {
    RunWhileLocked([this](const loopback::Endpoint& output, const loopback::Endpoint& input,
                          const loopback::Setting& base) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
        const std::size_t total =
            loopback::MatrixSettings(base, info != nullptr ? info->defaultSampleRate : 0.0).size();
        const auto setting = [this, total](std::size_t done) {
            SetTitle(QStringLiteral("setting %1 of %2").arg(std::min(done + 1, total)).arg(total));
            Progress->setValue(static_cast<int>(done * 100 / std::max<std::size_t>(total, 1)));
        };
        librarythread::OnGui([&] { setting(0); });
        const std::vector<loopback::Result> results =
            loopback::WriteMatrix(output, input, base, [&](const loopback::Result& row) {
                librarythread::OnGui([&] {
                    results_.push_back(row);
                    Rows->Append(row);
                    setting(results_.size());
                    if (shown_ < 0) {
                        MatrixView->selectRow(0);
                    }
                });
            });
        patests::ClearOutputList();
        librarythread::OnGui([&] { ShowMatrixEnd(results); });
    });
}

void LoopbackDialog::ShowMatrixEnd(const std::vector<loopback::Result>& results) {
    Progress->setValue(100);
    Summary->setText(QStringLiteral("Summary: ") +
                     QString::fromStdString(loopback::MatrixSummary(results)));
    // The first setting that failed is the one to look at.
    const auto failed = std::find_if_not(results.begin(), results.end(), loopback::Passed);
    if (failed != results.end()) {
        const QModelIndex row =
            SortedRows->mapFromSource(Rows->index(static_cast<int>(failed - results.begin()), 0));
        MatrixView->selectRow(row.row());
        MatrixView->scrollTo(row, QAbstractItemView::PositionAtCenter);
    }
}

void LoopbackDialog::RowChosen() {
    const QModelIndex current = SortedRows->mapToSource(MatrixView->currentIndex());
    if (current.isValid()) {
        ShowResult(current.row());
    }
}

void LoopbackDialog::ShowResult(int index) {
    if (index < 0 || index >= static_cast<int>(results_.size())) {
        return;
    }
    shown_ = index;
    const loopback::Result& result = results_[static_cast<std::size_t>(index)];
    Plot->SetResult(result);
    Routing->SetResult(result);
    {
        const QSignalBlocker quiet(ShownChannel);
        const int before = ShownChannel->currentIndex();
        ShownChannel->clear();
        for (std::size_t c = 0; c < result.analysis.channels.size(); ++c) {
            ShownChannel->addItem(QStringLiteral("%1").arg(c + 1));
        }
        ShownChannel->setCurrentIndex(before >= 0 && before < ShownChannel->count() ? before : 0);
    }
    ShowSpectrum();
    SetIdle(!running_);
}

void LoopbackDialog::ShowSpectrum() {
    if (const loopback::Result* result = ShownResult()) {
        Spectrum->SetResult(*result, ShownChannel->currentIndex());
    }
}

QString LoopbackDialog::AskRecordingPathByDialog(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Recording"),
                                        QStringLiteral("loopback-recording.wav"),
                                        QStringLiteral("WAV files (*.wav);;All files (*)"));
}

void LoopbackDialog::SaveRecording() {
    const QString path = AskRecordingPath(this);
    if (!path.isEmpty()) {
        SaveRecordingTo(path);
    }
}

bool LoopbackDialog::SaveRecordingTo(const QString& path) {
    const loopback::Result* shown = ShownResult();
    const std::optional<std::string> failure =
        shown ? loopback::WriteRecording(QFile::encodeName(path).toStdString(), shown->recording,
                                         shown->channels, shown->sampleRate)
              : std::optional<std::string>("there is no recording to save");
    if (!failure) {
        return true;
    }
    QMessageBox::critical(
        this, QStringLiteral("Save Recording"),
        QStringLiteral("The recording could not be saved to %1.\n\n%2")
            .arg(QDir::toNativeSeparators(path), QString::fromStdString(*failure)));
    return false;
}

bool LoopbackDialog::StopBeforeClosing() {
    if (!running_) {
        return false;
    }
    closeWhenStopped_ = true;
    // A call that hangs is given up on; else the run stops after the setting in progress.
    const std::string givenUp = librarythread::GiveUp();
    if (!givenUp.empty()) {
        TellHang(QString::fromStdString(givenUp));
    }
    patests::StreamTestInterrupted = true;
    return true;
}

void LoopbackDialog::closeEvent(QCloseEvent* event) {
    if (StopBeforeClosing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void LoopbackDialog::reject() {
    if (!StopBeforeClosing()) {
        QDialog::reject();
    }
}
