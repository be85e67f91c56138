#pragma once

// The loopback dialog's pictures of the shown run: the signal, the routing grid, and the
// spectrum of one received channel, as tabs.

class LoopbackPlot;
class QComboBox;
class QTabWidget;
class QWidget;
class RoutingGrid;
class SpectrumPlot;

namespace loopback {
struct Result;
} // namespace loopback

class LoopbackPictures {
public:
    explicit LoopbackPictures(QWidget* parent);

    QTabWidget* Pictures = nullptr;
    LoopbackPlot* Plot = nullptr;
    RoutingGrid* Routing = nullptr;
    QComboBox* ShownChannel = nullptr;
    SpectrumPlot* Spectrum = nullptr;

    void Clear();
    // Shows `result`, keeping the chosen channel where it still has one.
    void Show(const loopback::Result& result);
    void ShowSpectrum(const loopback::Result& result);
};
