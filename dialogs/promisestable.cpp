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

} // namespace

void PromisesModel::Append(const promises::Promise& promise, const promises::Outcome& outcome) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back({&promise, outcome.verdict, promises::FigureText(outcome),
                     promises::Line(promise, outcome)});
    endInsertRows();
}

void PromisesModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int PromisesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PromisesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PromisesModel::Text(const Row& row, int column) const {
    switch (column) {
    case Promise:
        return QString::fromLatin1(row.promise->id);
    case Verdict:
        return QString::fromLatin1(promises::VerdictWord(row.verdict));
    default:
        return QString::fromStdString(row.figure);
    }
}

QVariant PromisesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return Text(row, index.column());
    case Qt::ToolTipRole:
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

QVariant PromisesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    static const char* const names[] = {"Promise", "Verdict", "Figure"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}
