#include "dialogs/loopbackresults.h"

#include "dialogs/matrixtable.h"
#include "dialogs/promisestable.h"
#include "loopback/matrix.h"
#include "promises/promises.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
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
    PromiseRows = new PromisesModel(parent);
    PromisesView = new QTableView(parent);
    PromisesView->setObjectName(QStringLiteral("Promises"));
    PromisesView->setAccessibleName(QStringLiteral("Promises"));
    PromisesView->setAccessibleDescription(
        QStringLiteral("One row per promise of the stream checked; its tooltip says what was "
                       "promised and what kept means"));
    PromisesView->setModel(PromiseRows);
    PromisesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PromisesView->setSelectionMode(QAbstractItemView::SingleSelection);
    PromisesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PromisesView->setWordWrap(false);
    PromisesView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    PromisesView->horizontalHeader()->setStretchLastSection(true);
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
    tables_ = new QStackedWidget(table);
    tables_->addWidget(MatrixView);
    tables_->addWidget(PromisesView);
    layout->addWidget(tables_, 1);
    layout->addWidget(Summary);
    MatrixView->setMinimumHeight(MatrixView->verticalHeader()->defaultSectionSize() * 4);
    return table;
}

void LoopbackResults::Clear(Shown shown) {
    Rows->Clear();
    PromiseRows->Clear();
    Summary->clear();
    Progress->setValue(0);
    const bool promises = shown == Shown::Promises;
    if (tables_ != nullptr) {
        tables_->setCurrentWidget(promises ? PromisesView : MatrixView);
    }
    Summary->setAccessibleName(promises ? QStringLiteral("Promises summary")
                                        : QStringLiteral("Matrix summary"));
}

void LoopbackResults::Append(const loopback::Result& result) {
    Rows->Append(result);
}

void LoopbackResults::Append(const promises::Promise& promise, const promises::Outcome& outcome) {
    PromiseRows->Append(promise, outcome);
    PromisesView->scrollToBottom();
}

void LoopbackResults::SetProgress(double done) {
    Progress->setValue(static_cast<int>(done * 100.0));
}

void LoopbackResults::ShowMatrixEnd(const std::vector<loopback::Result>& results) {
    Progress->setValue(100);
    Summary->setText(QStringLiteral("Summary: ") +
                     QString::fromStdString(loopback::MatrixSummary(results)));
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

void LoopbackResults::ShowPromisesEnd(const std::string& summary) {
    Progress->setValue(100);
    Summary->setText(QString::fromStdString(summary).replace(QLatin1Char('\t'), QLatin1Char(' ')));
}

int LoopbackResults::ChosenRow() const {
    const QModelIndex current = SortedRows->mapToSource(MatrixView->currentIndex());
    return current.isValid() ? current.row() : -1;
}

void LoopbackResults::SelectFirstRow() {
    MatrixView->selectRow(0);
}
