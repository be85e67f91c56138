#pragma once

// The loopback's routing as a grid: a row per output channel, a column per input channel, each
// cell the level of that output's tone on that input, as a colour (with a legend), a number and
// a tooltip. The cell each input hears best is outlined; one heard on the wrong input, and an
// output nobody hears, are marked in the headers too.

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

namespace loopback {
struct Result;
} // namespace loopback

class QTableView;

// The colour of a level on the grid's scale, from kLevelFloorDbfs to 0 dBFS.
QColor LevelColour(double dbfs);

class RoutingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Whether the input hears this output best; whether that is not its own number.
    static constexpr int HeardRole = Qt::UserRole + 1;
    static constexpr int CrossedRole = Qt::UserRole + 2;
    static constexpr int LevelRole = Qt::UserRole + 3;

    using QAbstractTableModel::QAbstractTableModel;

    void SetResult(const loopback::Result& result);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString Described(int output, int input) const;
    bool Flagged(int section, Qt::Orientation orientation) const;
    QString HeaderText(int section, Qt::Orientation orientation) const;

    std::vector<std::vector<double>> levels_; // [output][input]
    std::vector<int> heard_;                  // per input, the output it hears; -1 for none
    std::vector<bool> crossed_;               // per input
    std::vector<bool> mixed_;                 // per input
    std::vector<bool> silent_;                // per output
};

class RoutingGrid : public QWidget {
    Q_OBJECT
public:
    explicit RoutingGrid(QWidget* parent = nullptr);

    void SetResult(const loopback::Result& result);
    void Clear();

    RoutingModel* Model = nullptr;
    QTableView* Cells = nullptr;
};
