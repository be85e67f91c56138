#pragma once

// The loopback test's picture: the received signal over time with each glitch marked, and the
// burst's correlation over the lags searched with its peak, the latency, marked.

#include <QWidget>

#include <utility>
#include <vector>

namespace loopback {
struct Result;
} // namespace loopback

class LoopbackPlot : public QWidget {
    Q_OBJECT
public:
    explicit LoopbackPlot(QWidget* parent = nullptr);

    void SetResult(const loopback::Result& result);
    void Clear();

    // What the picture shows, for tests: per column the received signal's lowest and highest
    // sample, the glitches' times in seconds, the latency in ms (negative: none).
    const std::vector<std::pair<float, float>>& Envelope() const { return envelope_; }
    const std::vector<double>& GlitchSeconds() const { return glitchSeconds_; }
    double LatencyMs() const { return latencyMs_; }

    QSize sizeHint() const override { return {480, 260}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintSignal(class QPainter& painter, const QRectF& area) const;
    void PaintCorrelation(class QPainter& painter, const QRectF& area) const;

    std::vector<std::pair<float, float>> envelope_;
    std::vector<double> glitchSeconds_;
    std::vector<float> correlation_; // per column, the magnitude's peak
    double seconds_ = 0.0;           // the recording's length
    double searchedMs_ = 0.0;        // the lags searched
    double latencyMs_ = -1.0;
};
