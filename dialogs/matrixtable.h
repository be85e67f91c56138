#pragma once

// The loopback matrix as a table: one row per setting as it comes, a column per figure, the
// verdict as text and colour. Sorting goes by the figures' numbers, not their text.

#include "dialogs/rowtable.h"
#include "loopback/matrix.h"

struct MatrixTableRow {
    loopback::MatrixRow figures;
    bool passed = false;
    bool refused = false;
    loopback::Verdict verdict = loopback::Verdict::Failed;
};

class MatrixModel : public RowTable<MatrixTableRow> {
    Q_OBJECT
public:
    enum Column { Setting, Measured, Reported, Level, Thdn, Glitches, Flags, Verdict, ColumnCount };
    // The row's whole line, as the command line prints it.
    static constexpr int LineRole = Qt::UserRole + 1;
    // What the column sorts by.
    static constexpr int SortRole = Qt::UserRole + 2;

    explicit MatrixModel(QObject* parent = nullptr);

    void Append(const loopback::Result& result);

private:
    QVariant RowData(const MatrixTableRow& row, const QModelIndex& index, int role) const override;
};
