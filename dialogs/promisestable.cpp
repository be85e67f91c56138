/*
 * Shows each promise's outcome as a table row. Append() works out the figure and the full line
 * once and stores them as text; RowData() hands them out by role and turns the verdict into a
 * mark's colour.
 */
#include "dialogs/promisestable.h"

#include "dialogs/widgets.h"

#include <QColor>

namespace {

Mark MarkOf(promises::Verdict verdict) {
    switch (verdict) {
    case promises::Verdict::Kept:
        return Mark::Passed;
    case promises::Verdict::Broken:
        return Mark::Failed;
    case promises::Verdict::Untested:
        break;
    }
    return Mark::NotRun;
}

QVariant Text(const PromiseRow& row, int column) {
    switch (column) {
    case PromisesModel::Promise:
        return QString::fromLatin1(row.promise->id);
    case PromisesModel::Verdict:
        return QString::fromLatin1(promises::VerdictWord(row.verdict));
    default:
        return QString::fromStdString(row.figure);
    }
}

} // namespace

PromisesModel::PromisesModel(QObject* parent)
    : RowTable({"Promise", "Verdict", "Figure"}, parent) {}

// The row keeps the promise's address, not a copy: the promise must outlive the row, since the id
// and the tooltip are read through it later.
void PromisesModel::Append(const promises::Promise& promise, const promises::Outcome& outcome) {
    AppendRow({&promise, outcome.verdict, promises::FigureText(outcome),
               promises::Line(promise, outcome)});
}

QVariant PromisesModel::RowData(const PromiseRow& row, const QModelIndex& index, int role) const {
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, index.column());
    case Qt::ToolTipRole:
        // The full stops are added here, so a text that already ends in one would show two.
        return QString::fromUtf8(row.promise->promise) + QStringLiteral(".\nKept when: ") +
               QString::fromUtf8(row.promise->threshold) + QLatin1Char('.');
    case LineRole:
        return QString::fromStdString(row.line);
    case Qt::DecorationRole:
        return index.column() == Verdict ? MarkColour(MarkOf(row.verdict)) : QVariant();
    case Qt::AccessibleDescriptionRole:
        return index.column() == Verdict ? QString::fromStdString(row.line) : QVariant();
    default:
        return {};
    }
}
