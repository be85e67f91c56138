/*
 * Sets up the progress bar, the sortable results table and the summary label, and updates them as
 * tests run. Results are appended to a source model, while the view shows a sorting proxy over it,
 * so a row number means different things on the two sides. The methods that find or report a row
 * convert between them, and callers deal in source rows, which follow the order of appending.
 * Clear comes before a new series, Append follows for each result, and ShowMatrixEnd closes it.
 */
#include "dialogs/loopbackresults.h"

#include "dialogs/matrixtable.h"
#include "loopback/matrix.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

LoopbackResults::LoopbackResults(QWidget* parent) {
    Progress = new QProgressBar(parent);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setAccessibleName(QStringLiteral("Test progress"));
    Progress->setAccessibleDescription(
        QStringLiteral("How far the recording or the matrix has come"));

    Rows = new MatrixModel(parent);
    SortedRows = new QSortFilterProxyModel(parent);
    SortedRows->setSourceModel(Rows);
    // Sorting compares the values the model gives for this role, not the text displayed in the
    // cells.
    SortedRows->setSortRole(MatrixModel::SortRole);
    MatrixView = new QTableView(parent);
    MatrixView->setObjectName(QStringLiteral("Matrix"));
    MatrixView->setAccessibleName(QStringLiteral("Matrix"));
    MatrixView->setAccessibleDescription(
        QStringLiteral("One row per setting; choose a row to see its pictures"));
    MatrixView->setModel(SortedRows);
    MatrixView->setSortingEnabled(true);
    MatrixView->sortByColumn(MatrixModel::Setting, Qt::AscendingOrder);
    MatrixView->setSelectionBehavior(QAbstractItemView::SelectRows);
    MatrixView->setSelectionMode(QAbstractItemView::SingleSelection);
    MatrixView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MatrixView->setWordWrap(false);
    MatrixView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    MatrixView->horizontalHeader()->setStretchLastSection(true);
    Summary = new QLabel(parent);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setAccessibleName(QStringLiteral("Matrix summary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QWidget* LoopbackResults::Table(QWidget* parent) {
    auto* table = new QWidget(parent);
    auto* layout = new QVBoxLayout(table);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MatrixView, 1);
    layout->addWidget(Summary);
    // Keeps room for about four rows when the window is small.
    MatrixView->setMinimumHeight(MatrixView->verticalHeader()->defaultSectionSize() * 4);
    return table;
}

void LoopbackResults::Clear() {
    Rows->Clear();
    Summary->clear();
    Progress->setValue(0);
}

void LoopbackResults::Append(const loopback::Result& result) {
    Rows->Append(result);
}

void LoopbackResults::SetProgress(double done) {
    // Takes a fraction from 0 to 1 and cuts off the decimals: 0.999 shows 99, so the bar is full
    // only at 1.
    Progress->setValue(static_cast<int>(done * 100.0));
}

void LoopbackResults::ShowMatrixEnd(const std::vector<loopback::Result>& results) {
    Progress->setValue(100);
    Summary->setText(QStringLiteral("Summary: ") +
                     QString::fromStdString(loopback::MatrixSummary(results)));
    // The position in `results` is used as the source row, so the vector must hold the results in
    // the order they were appended. If the third is the first not to pass, source row 2 is mapped
    // to wherever the sorting has put it, then selected and scrolled to. If all passed, the
    // selection stays as it was.
    const auto failed = std::find_if_not(results.begin(), results.end(), loopback::Passed);
    if (failed != results.end()) {
        const QModelIndex row =
            SortedRows->mapFromSource(Rows->index(static_cast<int>(failed - results.begin()), 0));
        MatrixView->selectRow(row.row());
        MatrixView->scrollTo(row, QAbstractItemView::PositionAtCenter);
    }
}

void LoopbackResults::SetSummary(const QString& text) {
    Summary->setText(text);
}

int LoopbackResults::ChosenRow() const {
    // Mapped back from the sorted view, so the number stays right however the table is sorted.
    // Without a current row the mapped index is invalid and the result is -1.
    const QModelIndex current = SortedRows->mapToSource(MatrixView->currentIndex());
    return current.isValid() ? current.row() : -1;
}

void LoopbackResults::SelectFirstRow() {
    // This is the top row as sorted now, which need not be the first one appended; an empty table
    // is left without a selection.
    MatrixView->selectRow(0);
}
