/*
 * Holds the grid's rows as byte strings and serves them to Qt's views, converting to display text
 * only in data() and headerData(). Single edits check their indexes and send the matching signal
 * themselves. Code that writes through rows() bypasses both and must call changed() for the views
 * to repaint.
 */
#include "ui/GridModel.h"

#include "platform/Memory.h"

#include "platform/Text.h"

int GridModel::rowCount(const QModelIndex &parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int GridModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant GridModel::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return platform::toDisplay(cell(index.row(), index.column()));
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= kColumns)
        return {};
    return platform::toDisplay(m_headers[std::size_t(section)]);
}

void GridModel::setHeader(int col, const std::string &text) {
    if (col < 0 || col >= kColumns)
        return;
    m_headers[std::size_t(col)] = text;
    emit headerDataChanged(Qt::Horizontal, col, col);
}

const std::string &GridModel::cell(int row, int col) const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string empty;
    if (row < 0 || row >= int(m_rows.size()) || col < 0 || col >= kColumns)
        return empty;
    return m_rows[std::size_t(row)][std::size_t(col)];
}

void GridModel::setCell(int row, int col, std::string text) {
    if (row < 0 || row >= int(m_rows.size()) || col < 0 || col >= kColumns)
        return;
    m_rows[std::size_t(row)][std::size_t(col)] = std::move(text);
    const QModelIndex i = index(row, col);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void GridModel::resizeRows(int rows) {
    const int old = int(m_rows.size());
    if (rows > old) {
        // Qt takes the first and last new row, both inclusive: growing from 3 to 5 rows announces
        // 3 to 4.
        beginInsertRows({}, old, rows - 1);
        if (std::size_t(rows) > m_rows.capacity()) {
            m_rows.reserve(std::size_t(rows));
            // The advice covers the whole reserved capacity and comes before resize() fills in the
            // new rows.
            platform::adviseLargeBuffer(m_rows.data(), m_rows.capacity() * sizeof(Row));
        }
        m_rows.resize(std::size_t(rows));
        endInsertRows();
    } else if (rows < old) {
        beginRemoveRows({}, rows, old - 1);
        m_rows.resize(std::size_t(rows));
        endRemoveRows();
    }
}

void GridModel::removeRow(int row) {
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void GridModel::changed(int firstRow, int lastRow, int firstCol, int lastCol) {
    // An empty range, such as 0 to -1 for a grid without rows, sends no signal.
    if (firstRow > lastRow)
        return;
    emit dataChanged(index(firstRow, firstCol), index(lastRow, lastCol), {Qt::DisplayRole});
}
