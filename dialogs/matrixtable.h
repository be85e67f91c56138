#pragma once

// The loopback matrix as a table: one row per setting as it comes, a column per figure, the
// verdict as text and colour. Sorting goes by the figures' numbers, not their text.

#include "loopback/matrix.h"

#include <QAbstractTableModel>

#include <vector>

class MatrixModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Setting, Measured, Reported, Level, Thdn, Glitches, Flags, Verdict, ColumnCount };
    // The row's whole line, as the command line prints it.
    static constexpr int LineRole = Qt::UserRole + 1;
    // What the column sorts by.
    static constexpr int SortRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    void Append(const loopback::Result& result);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        loopback::MatrixRow figures;
        bool passed = false;
        bool refused = false;
        loopback::Verdict verdict = loopback::Verdict::Failed;
    };
    QString Text(const Row& row, int column) const;
    QVariant SortKey(const Row& row, int column) const;

    std::vector<Row> rows_;
};
