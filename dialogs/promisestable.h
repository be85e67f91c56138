#pragma once

// The stream's promises as a table: one row per promise as it ends, its verdict as text and
// colour, and what the verdict rests on; the row's tooltip says what was promised and what
// "kept" means.

#include "dialogs/rowtable.h"
#include "promises/promises.h"

#include <string>

struct PromiseRow {
    const promises::Promise* promise = nullptr;
    promises::Verdict verdict = promises::Verdict::Untested;
    std::string figure;
    std::string line;
};

class PromisesModel : public RowTable<PromiseRow> {
    Q_OBJECT
public:
    enum Column { Promise, Verdict, Figure, ColumnCount };
    // The row's whole line, as the command line prints it.
    static constexpr int LineRole = Qt::UserRole + 1;

    explicit PromisesModel(QObject* parent = nullptr);

    void Append(const promises::Promise& promise, const promises::Outcome& outcome);

private:
    QVariant RowData(const PromiseRow& row, const QModelIndex& index, int role) const override;
};
