#pragma once
// The grid's cells: four byte strings per row, converted for display only
// when a cell is painted. Lean enough for a list of 100,000 devices.
#include <QAbstractTableModel>
#include <array>
#include <string>
#include <vector>

class GridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kColumns = 4;
    using Row = std::array<std::string, kColumns>;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeader(int col, const std::string &text);
    // Rows are 0-based here; a missing cell reads empty.
    const std::string &cell(int row, int col) const;
    void setCell(int row, int col, std::string text);
    void resizeRows(int rows); // new rows empty, kept rows unchanged
    void removeRow(int row);

    // Bulk access for whole-grid updates; call changed() afterwards.
    std::vector<Row> &rows() { return m_rows; }
    void changed(int firstRow, int lastRow, int firstCol = 0, int lastCol = kColumns - 1);

  private:
    std::vector<Row> m_rows;
    std::array<std::string, kColumns> m_headers;
};
