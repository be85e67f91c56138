#pragma once

// The loopback dialog's results: the progress of a run, the matrix or the promises, and the table
// of settings run (one row for a single run, a row per setting for the matrix) or of the
// promises checked, with the summary under it.

#include <string>
#include <vector>

namespace loopback {
struct Result;
} // namespace loopback

namespace promises {
struct Outcome;
struct Promise;
} // namespace promises

class MatrixModel;
class PromisesModel;
class QLabel;
class QProgressBar;
class QSortFilterProxyModel;
class QStackedWidget;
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
    PromisesModel* PromiseRows = nullptr;
    QTableView* PromisesView = nullptr;
    QLabel* Summary = nullptr;

    // The settings' or the promises' table, with the summary under it.
    QWidget* Table(QWidget* parent);

    enum class Shown { Settings, Promises };
    // Empty, before a run; the table that the run fills is shown.
    void Clear(Shown shown);
    void Append(const loopback::Result& result);
    void Append(const promises::Promise& promise, const promises::Outcome& outcome);
    void SetProgress(double done);
    // The summary, and the first setting that failed chosen: the one to look at.
    void ShowMatrixEnd(const std::vector<loopback::Result>& results);
    void SetSummary(const QString& text);
    // The promises' summary line, as the text box has it.
    void ShowPromisesEnd(const std::string& summary);
    // The row chosen in the table, in the order the rows came; -1 for none.
    int ChosenRow() const;
    void SelectFirstRow();

private:
    QStackedWidget* tables_ = nullptr;
};
