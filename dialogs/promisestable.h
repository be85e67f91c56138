#pragma once

// The stream's promises as a table: one row per promise as it ends, its verdict as text and
// colour, and what the verdict rests on; the row's tooltip says what was promised and what
// "kept" means.

#include "promises/promises.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

class PromisesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Promise, Verdict, Figure, ColumnCount };
    // The row's whole line, as the command line prints it.
    static constexpr int LineRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void Append(const promises::Promise& promise, const promises::Outcome& outcome);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        const promises::Promise* promise = nullptr;
        promises::Verdict verdict = promises::Verdict::Untested;
        std::string figure;
        std::string line;
    };
    QVariant Text(const Row& row, int column) const;

    std::vector<Row> rows_;
};
