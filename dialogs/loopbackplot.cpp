/*
 * Reduces a run's result to at most 600 columns per curve and paints them as two plots, one above
 * the other. SetResult does the reduction once and stores the columns, the glitch times and the
 * latency; paintEvent and its two helpers read only these fields, so a repaint does not need the
 * result again. Positions along each plot are kept as times and become pixels only while painting,
 * which lets the widget be resized freely. Clear empties the curves and marks and resets the text
 * for screen readers.
 */
#include "dialogs/loopbackplot.h"

#include "loopback/engine.h"
#include "loopback/lines.h"

#include "platform/fpu.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kColumns = 600;

// A sample the painter can use: NaN and the smallest magnitudes become zero, the rest is held
// within full scale.
float Drawable(float value) {
    // A comparison with NaN is false, so NaN takes the zero branch, while an infinity is clamped
    // to 1 or -1. For example 1.7 becomes 1 and 1e-35 becomes 0.
    return std::fabs(value) >= 1e-30f ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

QString Number(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

// In words, for a screen reader.
QString Described(const loopback::Result& result) {
    // A failed run ends here, so a verdict and a latency are put into words only for streams that
    // ran.
    if (loopback::VerdictOf(result) == loopback::Verdict::Failed) {
        return QStringLiteral("The streams did not run.");
    }
    QString text = QString::fromStdString(loopback::VerdictText(result)) + QLatin1Char('.');
    if (const auto latency = result.analysis.latencyFrames) {
        text += QStringLiteral(" Measured latency %1 milliseconds.")
                    .arg(Number(static_cast<double>(*latency) / result.sampleRate * 1000.0, 1));
    } else {
        text += QStringLiteral(" No latency measured.");
    }
    return text;
}

} // namespace

LoopbackPlot::LoopbackPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LoopbackPlot"));
    setAccessibleName(QStringLiteral("Loopback plot"));
    setAccessibleDescription(QStringLiteral("No test has run yet."));
    setMinimumSize(320, 180);
}

void LoopbackPlot::Clear() {
    envelope_.clear();
    glitchSeconds_.clear();
    correlation_.clear();
    latencyMs_ = -1.0;
    setAccessibleDescription(QStringLiteral("No test has run yet."));
    update();
}

void LoopbackPlot::SetResult(const loopback::Result& result) {
    // The samples are the library's: odd values must not trap on the GUI thread.
    const platform::AllExceptionsMasked masked;
    // Starting from empty means that a result without a recording or a correlation leaves no curve
    // or mark of the previous run.
    Clear();
    // At least 1, because the frame count below divides by it and a result may report no channels.
    const int channels = std::max(result.channels, 1);
    const std::size_t frames = result.recording.size() / static_cast<std::size_t>(channels);
    if (frames > 0 && result.sampleRate > 0.0) {
        seconds_ = static_cast<double>(frames) / result.sampleRate;
        const std::size_t columns = std::min(kColumns, frames);
        for (std::size_t column = 0; column < columns; ++column) {
            // The integer bounds share out the frames without gap or overlap: with 1500 frames in
            // 600 columns, column 0 takes frames 0 and 1, column 1 takes frames 2 to 4. There are
            // no more columns than frames, so each column holds at least one.
            const std::size_t begin = column * frames / columns;
            const std::size_t end = std::max(begin + 1, (column + 1) * frames / columns);
            // Both start at zero, so a column's line touches the middle even when its samples lie
            // on one side: samples from 0.2 to 0.5 give the pair 0 and 0.5.
            float low = 0.0f;
            float high = 0.0f;
            for (std::size_t frame = begin; frame < end; ++frame) {
                // The samples are interleaved, and this index picks the first channel of each
                // frame; the other channels are not drawn.
                const float sample =
                    Drawable(result.recording[frame * static_cast<std::size_t>(channels)]);
                low = std::min(low, sample);
                high = std::max(high, sample);
            }
            envelope_.emplace_back(low, high);
        }
        for (const loopback::Glitch& glitch : loopback::MergedGlitches(result.analysis)) {
            glitchSeconds_.push_back(static_cast<double>(glitch.frame) / result.sampleRate);
        }
    }
    const std::vector<float>& correlation = result.analysis.correlation;
    if (!correlation.empty() && result.sampleRate > 0.0) {
        searchedMs_ = static_cast<double>(correlation.size()) / result.sampleRate * 1000.0;
        const std::size_t columns = std::min(kColumns, correlation.size());
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t begin = column * correlation.size() / columns;
            const std::size_t end =
                std::max(begin + 1, (column + 1) * correlation.size() / columns);
            // Keeping the largest magnitude lets a peak that is one lag wide survive the
            // reduction, and a negative correlation counts as much as a positive one.
            float peak = 0.0f;
            for (std::size_t lag = begin; lag < end; ++lag) {
                peak = std::max(peak, std::fabs(Drawable(correlation[lag])));
            }
            correlation_.push_back(peak);
        }
        // Read only where searchedMs_ has just been set, since the mark is placed as a share of
        // that span. A latency of 480 frames at 48000 Hz gives 10 ms.
        if (const auto latency = result.analysis.latencyFrames) {
            latencyMs_ = static_cast<double>(*latency) / result.sampleRate * 1000.0;
        }
    }
    setAccessibleDescription(Described(result));
    update();
}

void LoopbackPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QRectF whole = QRectF(rect()).adjusted(4, 4, -4, -4);
    // The signal gets the upper 60 percent and the correlation the rest, with 8 pixels between
    // them. At a height of 180 the split lies at 4 + 172 * 0.6 = 107.2.
    const qreal split = whole.top() + whole.height() * 0.6;
    PaintSignal(painter, QRectF(whole.topLeft(), QPointF(whole.right(), split - 4)));
    PaintCorrelation(painter, QRectF(QPointF(whole.left(), split + 4), whole.bottomRight()));
}

void LoopbackPlot::PaintSignal(QPainter& painter, const QRectF& area) const {
    painter.setPen(palette().text().color());
    const QRectF plot = area.adjusted(0, painter.fontMetrics().height(), 0, 0);
    painter.drawText(area.topLeft() + QPointF(0, painter.fontMetrics().ascent()),
                     QStringLiteral("Received signal, %1 s").arg(Number(seconds_, 2)));
    painter.setPen(QPen(palette().mid().color(), 1));
    painter.drawRect(plot);
    // The title and the frame are drawn by now, so a plot without data still shows both.
    if (envelope_.empty()) {
        return;
    }
    painter.setPen(QPen(palette().highlight().color(), 1));
    const qreal middle = plot.center().y();
    const qreal half = plot.height() / 2;
    const qreal step = plot.width() / static_cast<qreal>(envelope_.size());
    for (std::size_t i = 0; i < envelope_.size(); ++i) {
        // Half a step puts each line in the middle of its column. As y grows downwards, the values
        // are subtracted: 1 reaches the top edge and -1 the bottom.
        const qreal x = plot.left() + (static_cast<qreal>(i) + 0.5) * step;
        painter.drawLine(QPointF(x, middle - envelope_[i].second * half),
                         QPointF(x, middle - envelope_[i].first * half));
    }
    painter.setPen(QPen(QColor(200, 30, 30), 2));
    for (const double at : glitchSeconds_) {
        const qreal x = plot.left() + at / std::max(seconds_, 1e-9) * plot.width();
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void LoopbackPlot::PaintCorrelation(QPainter& painter, const QRectF& area) const {
    painter.setPen(palette().text().color());
    const QRectF plot = area.adjusted(0, painter.fontMetrics().height(), 0, 0);
    const QString title =
        latencyMs_ >= 0.0
            ? QStringLiteral("Correlation with the burst: peak at %1 ms").arg(Number(latencyMs_, 1))
            : QStringLiteral("Correlation with the burst: no peak");
    painter.drawText(area.topLeft() + QPointF(0, painter.fontMetrics().ascent()), title);
    painter.setPen(QPen(palette().mid().color(), 1));
    painter.drawRect(plot);
    if (correlation_.empty()) {
        return;
    }
    QPainterPath curve;
    const qreal step = plot.width() / static_cast<qreal>(correlation_.size());
    for (std::size_t i = 0; i < correlation_.size(); ++i) {
        const QPointF point(plot.left() + (static_cast<qreal>(i) + 0.5) * step,
                            plot.bottom() - static_cast<qreal>(correlation_[i]) * plot.height());
        i == 0 ? curve.moveTo(point) : curve.lineTo(point);
    }
    painter.setPen(QPen(palette().highlight().color(), 1));
    painter.drawPath(curve);
    if (latencyMs_ >= 0.0) {
        // The width stands for all lags searched: 4800 lags at 48000 Hz are 100 ms, so a latency
        // of 10 ms is marked a tenth of the way across.
        const qreal x = plot.left() + latencyMs_ / std::max(searchedMs_, 1e-9) * plot.width();
        painter.setPen(QPen(QColor(200, 30, 30), 2, Qt::DashLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}
