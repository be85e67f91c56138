#pragma once

// A table that grows a row at a time as a run's results come, and is emptied for the next run.
// The dialogs' result tables differ only in their rows and in what a cell shows.

#include <QAbstractTableModel>

#include <cstddef>
#include <vector>

template <typename Row> class RowTable : public QAbstractTableModel {
public:
    // The columns' headings, in the columns' order; they are as many as the columns.
    explicit RowTable(std::vector<const char*> headings, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headings_(std::move(headings)) {}

    void Clear() {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(headings_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
            return {};
        }
        return RowData(rows_[static_cast<std::size_t>(index.row())], index, role);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) {
            return {};
        }
        if (orientation == Qt::Vertical) {
            return section + 1;
        }
        return section >= 0 && section < columnCount()
                   ? QString::fromLatin1(headings_[static_cast<std::size_t>(section)])
                   : QVariant();
    }

protected:
    void AppendRow(Row row) {
        const int at = rowCount();
        beginInsertRows({}, at, at);
        rows_.push_back(std::move(row));
        endInsertRows();
    }

    // What the cell at `index` of `row` holds for `role`.
    virtual QVariant RowData(const Row& row, const QModelIndex& index, int role) const = 0;

private:
    std::vector<const char*> headings_;
    std::vector<Row> rows_;
};
