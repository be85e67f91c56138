#pragma once

// The loopback dialog's results: the progress of a run or of the matrix, and the table of
// settings run (one row for a single run, a row per setting for the matrix) with the matrix's
// summary under it.

#include <vector>

namespace loopback {
struct Result;
} // namespace loopback

class MatrixModel;
class QLabel;
class QProgressBar;
class QSortFilterProxyModel;
class QString;
class QTableView;
class QWidget;

class LoopbackResults {
public:
    explicit LoopbackResults(QWidget* parent);

    QProgressBar* Progress = nullptr;
    MatrixModel* Rows = nullptr;
    QSortFilterProxyModel* SortedRows = nullptr;
    QTableView* MatrixView = nullptr;
    QLabel* Summary = nullptr;

    // The table with the summary under it.
    QWidget* Table(QWidget* parent);

    // Empty, before a run.
    void Clear();
    void Append(const loopback::Result& result);
    void SetProgress(double done);
    // The summary, and the first setting that failed chosen: the one to look at.
    void ShowMatrixEnd(const std::vector<loopback::Result>& results);
    void SetSummary(const QString& text);
    // The row chosen in the table, in the order the rows came; -1 for none.
    int ChosenRow() const;
    void SelectFirstRow();
};
