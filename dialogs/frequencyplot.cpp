/*
 * Turns one channel of a loopback result into a picture of its spectrum. SetResult does the
 * analysis once and stores a reduced curve, harmonic marks, the axis limits and the corner text;
 * paintEvent then draws from those members alone, so a repaint or resize needs no access to the
 * result. X and Y are the one mapping from Hz and dBFS to pixels, shared by the axes, the curve
 * and the marks, which keeps them aligned. The limits have to be set before the curve is built, as
 * its columns are laid out between them.
 */
#include "dialogs/frequencyplot.h"

#include "loopback/engine.h"
#include "loopback/lines.h"
#include "platform/fpu.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kColumns = 600;
constexpr int kHarmonics = 5;

QString Shown(double value, int decimals) {
    return QString::fromStdString(loopback::Fixed(value, decimals));
}

// 500 gives "500" and 20000 gives "20k", short enough for the 60-pixel boxes under the axis.
QString HzText(double hz) {
    return hz >= 1000.0 ? QString::number(hz / 1000.0) + QStringLiteral("k") : QString::number(hz);
}

} // namespace

SpectrumPlot::SpectrumPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SpectrumPlot"));
    setAccessibleName(QStringLiteral("Spectrum plot"));
    setMinimumSize(320, 180);
    Clear();
}

// The axis limits are left as they were, so an empty plot still has a valid scale to draw.
void SpectrumPlot::Clear() {
    curve_.clear();
    markers_.clear();
    corner_.clear();
    floorDbfs_ = 0.0;
    setAccessibleDescription(QStringLiteral("No test has run yet."));
    update();
}

void SpectrumPlot::SetResult(const loopback::Result& result, int channel) {
    const platform::AllExceptionsMasked masked;
    Clear();
    const auto& channels = result.analysis.channels;
    // The plot was cleared first, so a channel of -1, as an empty combo box reports, leaves it
    // blank instead of showing the previous run.
    if (channel < 0 || channel >= static_cast<int>(channels.size()) || result.channels <= 0) {
        return;
    }
    const loopback::ChannelResult& heard = channels[static_cast<std::size_t>(channel)];
    // The recording is interleaved: 96000 samples of 2 channels are 48000 frames.
    const std::size_t frames = result.recording.size() / static_cast<std::size_t>(result.channels);
    const loopback::ChannelSpectrum spectrum =
        loopback::SpectrumOf(result.recording.data(), frames, result.channels, channel,
                             heard.stretchBegin, heard.stretchEnd, result.sampleRate);
    if (spectrum.dbfs.empty()) {
        setAccessibleDescription(
            QStringLiteral("Input %1: too little was recorded for a spectrum.").arg(channel + 1));
        return;
    }
    highestHz_ = result.sampleRate / 2.0;
    // The lower limit is 20 Hz unless half the sample rate is under 200 Hz; taking a tenth then
    // keeps it below the upper limit, so the logarithm of their ratio stays positive.
    lowestHz_ = std::min(20.0, highestHz_ / 10.0);
    floorDbfs_ = spectrum.floorDbfs;
    // The bottom is at least 20 dB under the floor, rounded down to a multiple of 20 and kept
    // between -200 and -120. A floor of -131 gives -151, then -160; a floor of -90 would give
    // -120.
    bottomDbfs_ = std::max(-200.0, std::min(-120.0, std::floor((floorDbfs_ - 20.0) / 20.0) * 20.0));
    // Each column keeps its loudest bin, so that a tone narrower than a column still shows.
    const double span = std::log(highestHz_ / lowestHz_);
    // Starts at the first bin not below the lower limit, which also skips bin 0, whose logarithm
    // does not exist. With bins 1.5 Hz apart, 20 / 1.5 = 13.3 makes it bin 14, at 21 Hz.
    std::size_t bin = static_cast<std::size_t>(std::ceil(lowestHz_ / spectrum.binHz));
    for (std::size_t column = 0; column < kColumns && bin < spectrum.dbfs.size(); ++column) {
        // Columns are equal steps of the logarithm, so their upper edges grow by a constant factor
        // and the later ones take in many more bins.
        const double top = lowestHz_ * std::exp(span * static_cast<double>(column + 1) / kColumns);
        double loudest = -1e9;
        double at = static_cast<double>(bin) * spectrum.binHz;
        // At least one bin is taken per column, even when bins lie further apart than columns, as
        // they do at the low end. The point keeps the frequency of its loudest bin rather than the
        // column's, so a peak is drawn where it was found.
        do {
            if (spectrum.dbfs[bin] > loudest) {
                loudest = spectrum.dbfs[bin];
                at = static_cast<double>(bin) * spectrum.binHz;
            }
            ++bin;
        } while (bin < spectrum.dbfs.size() && static_cast<double>(bin) * spectrum.binHz < top);
        curve_.emplace_back(at, loudest);
    }
    QString description = QStringLiteral("Spectrum of input %1").arg(channel + 1);
    if (heard.received) {
        const double tone = result.plan.ToneHz(heard.output);
        // Harmonics at or above half the sample rate cannot be in the recording. A 6000 Hz tone at
        // 48000 Hz gets marks at 6000, 12000 and 18000; the fourth would fall exactly on 24000 and
        // is left out.
        for (int n = 1; n <= kHarmonics && n * tone < highestHz_; ++n) {
            markers_.push_back({n * tone, n});
        }
        // The corner gives the frequency measured in the recording, while the marks and the
        // description use the one the plan set for that output.
        corner_ = QStringLiteral("Output %1's tone, %2 Hz: %3 dBFS\nTHD+N %4 dB")
                      .arg(heard.output + 1)
                      .arg(Shown(heard.frequencyHz, 1), Shown(heard.levelDbfs, 1),
                           Shown(heard.thdnDb, 1));
        description += QStringLiteral(": output %1's tone at %2 Hz, %3 dBFS, THD+N %4 dB")
                           .arg(heard.output + 1)
                           .arg(Shown(tone, 0), Shown(heard.levelDbfs, 1), Shown(heard.thdnDb, 1));
    } else {
        corner_ = QStringLiteral("No tone received");
        description += QStringLiteral(": no tone received");
    }
    if (heard.noiseDbfs) {
        corner_ += QStringLiteral("\nNoise floor %1 dBFS").arg(Shown(*heard.noiseDbfs, 1));
    }
    description += QStringLiteral(". Each bin's floor %1 dBFS.").arg(Shown(floorDbfs_, 1));
    setAccessibleDescription(description);
    update();
}

// Maps the logarithm of the frequency linearly onto the width. With limits of 20 and 24000 Hz,
// 1000 Hz lies at ln 50 / ln 1200, about 0.55 of the way across. Frequencies outside the limits
// land on the nearest edge.
double SpectrumPlot::X(double hz, const QRectF& plot) const {
    const double t =
        std::log(std::max(hz, lowestHz_) / lowestHz_) / std::log(highestHz_ / lowestHz_);
    return plot.left() + std::clamp(t, 0.0, 1.0) * plot.width();
}

// 0 dBFS is the top edge and bottomDbfs_ the bottom one: with a bottom of -160, a level of -40
// lies 120 / 160 = 0.75 of the way up. Levels beyond either end are held at the edge.
double SpectrumPlot::Y(double dbfs, const QRectF& plot) const {
    const double t = std::clamp((dbfs - bottomDbfs_) / -bottomDbfs_, 0.0, 1.0);
    return plot.bottom() - t * plot.height();
}

void SpectrumPlot::PaintAxes(QPainter& painter, const QRectF& plot) const {
    const QFontMetrics metrics = painter.fontMetrics();
    painter.setPen(QPen(palette().mid().color(), 1));
    painter.drawRect(plot);
    painter.setPen(palette().text().color());
    // SetResult keeps the bottom a multiple of 20, so the last tick falls on the lower edge of the
    // frame.
    for (double db = 0.0; db >= bottomDbfs_; db -= 20.0) {
        const double y = Y(db, plot);
        painter.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, plot.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(db));
    }
    for (const double decade : {10.0, 100.0, 1000.0, 10000.0, 100000.0}) {
        for (const double step : {1.0, 2.0, 5.0}) {
            const double hz = decade * step;
            // Skipped rather than left to X, which would pile the out-of-range labels up on the
            // edges.
            if (hz < lowestHz_ || hz > highestHz_) {
                continue;
            }
            const double x = X(hz, plot);
            painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
            painter.drawText(QRectF(x - 30, plot.bottom() + 4, 60, metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop, HzText(hz));
        }
    }
    painter.drawText(QRectF(plot.left(), 0, plot.width(), metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, QStringLiteral("dBFS over Hz"));
}

void SpectrumPlot::PaintMarkers(QPainter& painter, const QRectF& plot) const {
    const QColor tone(0xe0, 0x8e, 0x0b);
    for (const Marker& marker : markers_) {
        const double x = X(marker.hz, plot);
        painter.setPen(QPen(tone, 1, marker.harmonic == 1 ? Qt::SolidLine : Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.drawText(QPointF(x + 3, plot.top() + painter.fontMetrics().ascent()),
                         marker.harmonic == 1 ? QStringLiteral("f")
                                              : QStringLiteral("%1f").arg(marker.harmonic));
    }
    // Without a curve floorDbfs_ is 0 or belongs to nothing drawn, and its line would run along
    // the top edge.
    if (!curve_.empty()) {
        const double y = Y(floorDbfs_, plot);
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.drawText(QPointF(plot.left() + 4, y - 3),
                         QStringLiteral("median bin %1 dBFS").arg(Shown(floorDbfs_, 1)));
    }
}

void SpectrumPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics = painter.fontMetrics();
    // The margins hold the labels PaintAxes draws outside the frame: the widest level text on the
    // left, the axis title above, the frequency ticks and texts below.
    const QRectF plot =
        QRectF(rect()).adjusted(metrics.horizontalAdvance(QStringLiteral("-200")) + 10,
                                metrics.height() + 4, -8, -metrics.height() - 8);
    // Later layers cover earlier ones: the frame, the curve, the marks, and last the corner text
    // on its own background.
    PaintAxes(painter, plot);
    if (!curve_.empty()) {
        QPainterPath path;
        for (std::size_t i = 0; i < curve_.size(); ++i) {
            const QPointF point(X(curve_[i].first, plot), Y(curve_[i].second, plot));
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        painter.setPen(QPen(palette().highlight().color(), 1));
        painter.drawPath(path);
    }
    PaintMarkers(painter, plot);
    if (!corner_.isEmpty()) {
        // On a box of the background, so that the curve and the marks do not cross the text.
        const QRectF room = plot.adjusted(8, metrics.height() + 4, -8, -8);
        // Measured with the same rectangle and alignment as the text is drawn with, so the box
        // fits it even when it has several lines.
        QRectF box = painter.boundingRect(room, Qt::AlignRight | Qt::AlignTop, corner_);
        box.adjust(-4, -2, 4, 2);
        QColor behind = palette().base().color();
        behind.setAlpha(220);
        painter.fillRect(box, behind);
        painter.setPen(palette().text().color());
        painter.drawText(room, Qt::AlignRight | Qt::AlignTop, corner_);
    }
}
