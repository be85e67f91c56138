/*
 * Paints a loopback result as a grid: a row per output, a column per input, each cell coloured by
 * the level of that output's tone on that input. RoutingGrid::SetResult() passes the result to
 * RoutingModel, which copies what it needs into its own vectors inside a model reset; the view
 * then asks data() and headerData() for it. HeardOutline reads HeardRole and CrossedRole to frame
 * the cell an input hears. Legend and the cells share LevelColour(), so the scale matches the
 * grid. heard_, crossed_ and mixed_ are indexed by input, silent_ by output.
 */
#include "dialogs/routinggrid.h"

#include "loopback/engine.h"
#include "loopback/lines.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A level equal to the floor counts as below it, because SetResult() fills cells without a
// measurement with exactly that value.
QString Decibels(double dbfs) {
    return dbfs <= loopback::kLevelFloorDbfs
               ? QStringLiteral("below %1 dBFS")
                     .arg(QString::fromStdString(loopback::Fixed(loopback::kLevelFloorDbfs, 1)))
               : QString::fromStdString(loopback::Fixed(dbfs, 1)) + QStringLiteral(" dBFS");
}

// Outlines the cell each input hears best: red where it is not that input's own output.
class HeardOutline : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(RoutingModel::HeardRole).toBool()) {
            return;
        }
        const bool crossed = index.data(RoutingModel::CrossedRole).toBool();
        painter->save();
        const qreal width = crossed ? 3.0 : 2.0;
        painter->setPen(
            QPen(crossed ? QColor(0xff, 0x30, 0x30) : option.palette.text().color(), width));
        // A pen straddles its path, so the rectangle is drawn in by half the width: 1.5 for a
        // crossed cell keeps all 3 inside.
        painter->drawRect(
            QRectF(option.rect).adjusted(width / 2, width / 2, -width / 2, -width / 2));
        painter->restore();
    }
};

// The scale beside the grid: the colours from the floor to 0 dBFS, with their numbers.
class Legend : public QWidget {
public:
    explicit Legend(QWidget* parent) : QWidget(parent) {
        setAccessibleName(QStringLiteral("Routing colour scale"));
        setAccessibleDescription(QStringLiteral("From dark, below %1, to bright, 0 dBFS")
                                     .arg(Decibels(loopback::kLevelFloorDbfs)));
        // Bar, tick and label take two text heights and 6 pixels, which three text heights hold
        // for any font 6 pixels high or more.
        setMinimumHeight(fontMetrics().height() * 3);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int text = fontMetrics().height();
        const int unit = fontMetrics().horizontalAdvance(QStringLiteral("dBFS")) + 8;
        // The left margin is half a label's width, so the first label, centred on the bar's left
        // end, starts at 0. The right side keeps room for the unit.
        const QRectF bar(text * 2.0, 2.0, width() - text * 2.0 - unit, text);
        for (int x = 0; x < static_cast<int>(bar.width()); ++x) {
            const double db = loopback::kLevelFloorDbfs * (1.0 - x / bar.width());
            painter.fillRect(QRectF(bar.left() + x, bar.top(), 1.0, bar.height()), LevelColour(db));
        }
        painter.setPen(palette().text().color());
        painter.drawRect(bar);
        // Ticks rise from the floor by 30, so the last falls on 0 only while the floor is a
        // multiple of 30. The position reverses the formula of the colour strips above.
        for (int db = static_cast<int>(loopback::kLevelFloorDbfs); db <= 0; db += 30) {
            const double x = bar.left() + bar.width() * (1.0 - db / loopback::kLevelFloorDbfs);
            painter.drawLine(QPointF(x, bar.bottom()), QPointF(x, bar.bottom() + 4));
            const QString label = QString::number(db);
            painter.drawText(QRectF(x - text * 2, bar.bottom() + 4, text * 4, text),
                             Qt::AlignHCenter | Qt::AlignTop, label);
        }
        painter.drawText(QRectF(bar.right() + 4, bar.top(), unit, text),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dBFS"));
    }
};

} // namespace

QColor LevelColour(double dbfs) {
    // Viridis at five stops: ordered in lightness, told apart by colour-blind eyes too.
    static constexpr std::array<std::array<int, 3>, 5> stops = {{{0x44, 0x01, 0x54},
                                                                 {0x3b, 0x52, 0x8b},
                                                                 {0x21, 0x91, 0x8c},
                                                                 {0x5e, 0xc9, 0x62},
                                                                 {0xfd, 0xe7, 0x25}}};
    // The floor gives 0 and 0 dBFS gives 4; levels beyond either end are clamped. Infinities and
    // NaN take the darkest colour: NaN would pass through clamp() and make the cast to an index
    // undefined.
    const double t =
        std::isfinite(dbfs)
            ? std::clamp(1.0 - dbfs / loopback::kLevelFloorDbfs, 0.0, 1.0) * (stops.size() - 1)
            : 0.0;
    // Capped at 3 so that lower + 1 is still a stop: 0 dBFS gives t = 4, lower = 3 and f = 1, the
    // last stop exactly. A level at 0.625 of the floor gives t = 1.5, so red is halfway from 59 to
    // 33, that is 46.
    const auto lower = std::min<std::size_t>(static_cast<std::size_t>(t), stops.size() - 2);
    const double f = t - static_cast<double>(lower);
    const auto mix = [&](std::size_t c) {
        return static_cast<int>(std::lround(stops[lower][c] * (1.0 - f) + stops[lower + 1][c] * f));
    };
    return QColor(mix(0), mix(1), mix(2));
}

void RoutingModel::SetResult(const loopback::Result& result) {
    beginResetModel();
    const loopback::Analysis& analysis = result.analysis;
    const int outputs = result.channels;
    const int inputs = static_cast<int>(analysis.channels.size());
    // Every cell starts at the floor and stays there where toneDbfs has fewer entries than there
    // are outputs. A negative channel count gives no rows.
    levels_.assign(
        static_cast<std::size_t>(std::max(outputs, 0)),
        std::vector<double>(static_cast<std::size_t>(inputs), loopback::kLevelFloorDbfs));
    heard_.assign(static_cast<std::size_t>(inputs), -1);
    for (int i = 0; i < inputs; ++i) {
        const loopback::ChannelResult& channel = analysis.channels[static_cast<std::size_t>(i)];
        for (int o = 0; o < outputs && o < static_cast<int>(channel.toneDbfs.size()); ++o) {
            levels_[static_cast<std::size_t>(o)][static_cast<std::size_t>(i)] =
                channel.toneDbfs[static_cast<std::size_t>(o)];
        }
        // -1 matches no row, so an input that received nothing has no heard cell.
        heard_[static_cast<std::size_t>(i)] = channel.received ? channel.output : -1;
    }
    const loopback::Routing routing = loopback::RoutingOf(analysis, outputs);
    // Turns a list of indices into one flag per channel and drops those out of range: {1, 5} with
    // a count of 3 gives false, true, false.
    const auto marks = [](const std::vector<int>& which, int count) {
        std::vector<bool> marked(static_cast<std::size_t>(std::max(count, 0)), false);
        for (const int n : which) {
            if (n >= 0 && n < count) {
                marked[static_cast<std::size_t>(n)] = true;
            }
        }
        return marked;
    };
    crossed_ = marks(routing.crossed, inputs);
    mixed_ = marks(routing.mixed, inputs);
    silent_ = marks(routing.silent, outputs);
    endResetModel();
}

void RoutingModel::Clear() {
    beginResetModel();
    levels_.clear();
    heard_.clear();
    crossed_.clear();
    mixed_.clear();
    silent_.clear();
    endResetModel();
}

int RoutingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(levels_.size());
}

int RoutingModel::columnCount(const QModelIndex& parent) const {
    // All rows have the same length, so the first gives the width; with no rows, front() must not
    // be called.
    return parent.isValid() || levels_.empty() ? 0 : static_cast<int>(levels_.front().size());
}

// Expects indices already checked, as data() does. Numbers count from 1 for the reader: output 0
// on input 1 reads "Output 1 on input 2".
QString RoutingModel::Described(int output, int input) const {
    QString text =
        QStringLiteral("Output %1 on input %2: %3")
            .arg(output + 1)
            .arg(input + 1)
            .arg(Decibels(
                levels_[static_cast<std::size_t>(output)][static_cast<std::size_t>(input)]));
    if (heard_[static_cast<std::size_t>(input)] == output) {
        text += crossed_[static_cast<std::size_t>(input)] ? QStringLiteral(", heard, crossed")
                                                          : QStringLiteral(", heard");
    }
    return text;
}

QVariant RoutingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const double level =
        levels_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
    const bool heard = heard_[static_cast<std::size_t>(index.column())] == index.row();
    switch (role) {
    case Qt::DisplayRole:
        // A cell at the floor stays blank; -41.6 shows as -42.
        return level > loopback::kLevelFloorDbfs ? QString::number(std::lround(level)) : QString();
    case Qt::BackgroundRole:
        return LevelColour(level);
    case Qt::ForegroundRole:
        return LevelColour(level).lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    case Qt::TextAlignmentRole:
        return Qt::AlignCenter;
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return Described(index.row(), index.column());
    case HeardRole:
        return heard;
    case CrossedRole:
        // crossed_ holds for the whole input, so heard limits it to one cell of the column.
        return heard && crossed_[static_cast<std::size_t>(index.column())];
    case LevelRole:
        return level;
    default:
        return {};
    }
}

// The size checks cover headers asked for when the model is empty; a negative section becomes a
// huge size_t and fails them too.
bool RoutingModel::Flagged(int section, Qt::Orientation orientation) const {
    const auto at = static_cast<std::size_t>(section);
    return orientation == Qt::Vertical ? at < silent_.size() && silent_[at]
                                       : at < crossed_.size() && (crossed_[at] || mixed_[at]);
}

QString RoutingModel::HeaderText(int section, Qt::Orientation orientation) const {
    const auto at = static_cast<std::size_t>(section);
    if (orientation == Qt::Vertical) {
        return QStringLiteral("Out %1").arg(section + 1) +
               (Flagged(section, orientation) ? QStringLiteral(" silent") : QString());
    }
    QString text = QStringLiteral("In %1").arg(section + 1);
    // An input can be both, and then reads "In 2 crossed mixed".
    if (at < crossed_.size() && crossed_[at]) {
        text += QStringLiteral(" crossed");
    }
    if (at < mixed_.size() && mixed_[at]) {
        text += QStringLiteral(" mixed");
    }
    return text;
}

QVariant RoutingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        return HeaderText(section, orientation);
    }
    if (role == Qt::ForegroundRole && Flagged(section, orientation)) {
        return QColor(0xff, 0x30, 0x30);
    }
    return {};
}

RoutingGrid::RoutingGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RoutingGrid"));
    Model = new RoutingModel(this);
    Cells = new QTableView(this);
    Cells->setObjectName(QStringLiteral("RoutingCells"));
    Cells->setModel(Model);
    // The view does not take ownership of its delegate; Cells deletes it as its parent.
    Cells->setItemDelegate(new HeardOutline(Cells));
    Cells->setAccessibleName(QStringLiteral("Routing grid"));
    Cells->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Cells->setSelectionMode(QAbstractItemView::SingleSelection);
    const int cell = fontMetrics().horizontalAdvance(QStringLiteral("-120")) + 12;
    Cells->horizontalHeader()->setDefaultSectionSize(cell);
    Cells->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Cells->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 10);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Cells, 1);
    layout->addWidget(new Legend(this));
    // Sets the accessible text for the state before the first result.
    Clear();
}

void RoutingGrid::SetResult(const loopback::Result& result) {
    Model->SetResult(result);
    QString described = QStringLiteral(
        "Each output channel's tone on each input channel, in dBFS, as rows and columns. ");
    described +=
        QStringLiteral("Routing: ") + QString::fromStdString(loopback::RoutingLine(result));
    Cells->setAccessibleDescription(described);
}

void RoutingGrid::Clear() {
    Model->Clear();
    Cells->setAccessibleDescription(QStringLiteral("No test has run yet."));
}
