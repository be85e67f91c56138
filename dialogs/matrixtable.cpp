/*
 * Keeps each result as a row of ready-made figures and answers the view role by role. Append()
 * reduces a loopback::Result to a row; RowData() then serves text from Text(), sort values from
 * SortKey() and the verdict's colour. Text and sort values are kept apart, so that a column can
 * order by number while it shows formatted text.
 */
#include "dialogs/matrixtable.h"

#include "dialogs/widgets.h"

#include <QColor>

namespace {

QString Shown(const std::string& text) {
    return QString::fromStdString(text);
}

// A missing figure stays an empty QVariant, not 0, so it cannot sort as a real measurement.
QVariant Number(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

QString Text(const MatrixTableRow& row, int column) {
    const loopback::MatrixRow& f = row.figures;
    switch (column) {
    case MatrixModel::Setting:
        return Shown(f.setting);
    case MatrixModel::Measured:
        return Shown(f.measured);
    case MatrixModel::Reported:
        return Shown(f.reported);
    case MatrixModel::Level:
        return Shown(f.level);
    case MatrixModel::Thdn:
        return Shown(f.thdn);
    case MatrixModel::Glitches:
        return Shown(f.glitches);
    case MatrixModel::Flags:
        return Shown(f.flags);
    default:
        return Shown(f.verdict);
    }
}

QVariant SortKey(const MatrixTableRow& row, int column) {
    const loopback::MatrixRow& f = row.figures;
    switch (column) {
    case MatrixModel::Measured:
        return Number(f.measuredMs);
    case MatrixModel::Reported:
        return Number(f.reportedMs);
    case MatrixModel::Level:
        return Number(f.levelDbfs);
    case MatrixModel::Thdn:
        return Number(f.thdnDb);
    case MatrixModel::Glitches:
        return QVariant::fromValue<qlonglong>(f.glitchCount);
    case MatrixModel::Flags:
        return QVariant::fromValue<qlonglong>(f.flagCount);
    case MatrixModel::Verdict:
        // Worst first; a refusal beside the passes.
        return row.refused ? 3 : static_cast<int>(row.verdict);
    default:
        // The order the matrix ran them in.
        return QVariant();
    }
}

} // namespace

MatrixModel::MatrixModel(QObject* parent)
    : RowTable(
          {"Setting", "Measured", "Reported", "Level", "THD+N", "Glitches", "Flags", "Verdict"},
          parent) {}

// The braces fill MatrixTableRow by position, and passed and refused are both bool, so swapping
// them would still compile.
void MatrixModel::Append(const loopback::Result& result) {
    AppendRow({loopback::RowOf(result), loopback::Passed(result), result.refused,
               loopback::VerdictOf(result)});
}

QVariant MatrixModel::RowData(const MatrixTableRow& row, const QModelIndex& index, int role) const {
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, index.column());
    case Qt::ToolTipRole:
    case LineRole:
        return Shown(loopback::LineOf(row.figures));
    // Only the Setting column falls back to the row number, so sorting by it brings back the order
    // of arrival; another column's missing figure stays empty.
    case SortRole: {
        const QVariant key = SortKey(row, index.column());
        return key.isValid() || index.column() != Setting ? key : QVariant(index.row());
    }
    case Qt::DecorationRole:
        if (index.column() != Verdict) {
            return {};
        }
        // Refused is tested first, so a refused setting is marked as not run whatever its other
        // fields say. A row that neither passed nor has findings counts as failed.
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
