#pragma once

// The spectrum of one received channel over the stretch its figures came from: dBFS over a
// logarithmic frequency axis, the tone it hears and that tone's harmonics marked, the floor a
// bin sees drawn, and the channel's THD+N and noise floor written in the corner.

#include <QWidget>

#include <utility>
#include <vector>

namespace loopback {
struct Result;
} // namespace loopback

class SpectrumPlot : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumPlot(QWidget* parent = nullptr);

    // Shows input channel `channel` (from 0) of `result`.
    void SetResult(const loopback::Result& result, int channel);
    void Clear();

    struct Marker {
        double hz = 0.0;
        int harmonic = 1; // 1: the tone itself
    };
    // What the picture shows, for tests: the marks, the curve as (Hz, dBFS) per column (the
    // loudest bin of each), the floor line, the corner's text.
    const std::vector<Marker>& Markers() const { return markers_; }
    const std::vector<std::pair<double, double>>& Curve() const { return curve_; }
    double FloorDbfs() const { return floorDbfs_; }
    const QString& Corner() const { return corner_; }

    QSize sizeHint() const override { return {480, 260}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double X(double hz, const QRectF& plot) const;
    double Y(double dbfs, const QRectF& plot) const;
    void PaintAxes(class QPainter& painter, const QRectF& plot) const;
    void PaintMarkers(class QPainter& painter, const QRectF& plot) const;

    std::vector<std::pair<double, double>> curve_;
    std::vector<Marker> markers_;
    double floorDbfs_ = 0.0;
    double lowestHz_ = 20.0;
    double highestHz_ = 24000.0;
    double bottomDbfs_ = -160.0;
    QString corner_;
};
