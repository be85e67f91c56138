#include "dialogs/matrixtable.h"

#include "dialogs/widgets.h"

#include <QColor>

namespace {

QString Shown(const std::string& text) {
    return QString::fromStdString(text);
}

QVariant Number(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

void MatrixModel::Append(const loopback::Result& result) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back({loopback::RowOf(result), loopback::Passed(result), result.refused,
                     loopback::VerdictOf(result)});
    endInsertRows();
}

void MatrixModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int MatrixModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MatrixModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString MatrixModel::Text(const Row& row, int column) const {
    const loopback::MatrixRow& f = row.figures;
    switch (column) {
    case Setting:
        return Shown(f.setting);
    case Measured:
        return Shown(f.measured);
    case Reported:
        return Shown(f.reported);
    case Level:
        return Shown(f.level);
    case Thdn:
        return Shown(f.thdn);
    case Glitches:
        return Shown(f.glitches);
    case Flags:
        return Shown(f.flags);
    default:
        return Shown(f.verdict);
    }
}

QVariant MatrixModel::SortKey(const Row& row, int column) const {
    const loopback::MatrixRow& f = row.figures;
    switch (column) {
    case Measured:
        return Number(f.measuredMs);
    case Reported:
        return Number(f.reportedMs);
    case Level:
        return Number(f.levelDbfs);
    case Thdn:
        return Number(f.thdnDb);
    case Glitches:
        return QVariant::fromValue<qlonglong>(f.glitchCount);
    case Flags:
        return QVariant::fromValue<qlonglong>(f.flagCount);
    case Verdict:
        // Worst first; a refusal beside the passes.
        return row.refused ? 3 : static_cast<int>(row.verdict);
    default:
        // The order the matrix ran them in.
        return QVariant();
    }
}

QVariant MatrixModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, index.column());
    case Qt::ToolTipRole:
    case LineRole:
        return Shown(loopback::LineOf(row.figures));
    case SortRole: {
        const QVariant key = SortKey(row, index.column());
        return key.isValid() || index.column() != Setting ? key : QVariant(index.row());
    }
    case Qt::DecorationRole:
        if (index.column() != Verdict) {
            return {};
        }
        return MarkColour(row.refused                                  ? Mark::NotRun
                          : row.passed                                 ? Mark::Passed
                          : row.verdict == loopback::Verdict::Findings ? Mark::Findings
                                                                       : Mark::Failed);
    case Qt::AccessibleDescriptionRole:
        return index.column() == Verdict ? Shown(loopback::LineOf(row.figures)) : QVariant();
    default:
        return {};
    }
}

QVariant MatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    static const char* const names[] = {"Setting", "Measured", "Reported", "Level",
                                        "THD+N",   "Glitches", "Flags",    "Verdict"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
