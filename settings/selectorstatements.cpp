/*
 * Builds the SQL for the selector option tables and for the saved positions in cmbex_itemindex,
 * and converts between list positions and table rows when some rows are hidden.
 */
#include "settings/selectorstatements.h"

#include "settings/selectors.h"

#include <algorithm>

namespace SelectorStatements {

QString optionTable(int tag)
{
    return QLatin1String(Selectors::byTag(tag).optionTable);
}

QString listingSql(int tag)
{
    return QStringLiteral("select cmbex_index,cmbex_name from ") + optionTable(tag)
         + QStringLiteral(" order by cmbex_index");
}

QString optionRowsSql(int tag)
{
    return QStringLiteral("select cmbex_index,cmbex_name,cmbex_cmd from ") + optionTable(tag)
         + QStringLiteral(" order by cmbex_index");
}

QString lookupSql(int tag, int position)
{
    return QStringLiteral("select cmbex_cmd from ") + optionTable(tag) + QStringLiteral(" where cmbex_index = ")
         + QString::number(position);
}

QString savedIndexSql(int tag)
{
    // Called only so that an unknown Tag throws before any statement is built.
    Selectors::byTag(tag);
    return QStringLiteral("select cmbex_index from cmbex_itemindex where cmbex_tag = ") + QString::number(tag);
}

QString storeIndexSql(int tag, int position)
{
    Selectors::byTag(tag);
    return QStringLiteral("update cmbex_itemindex set cmbex_index = ") + QString::number(position)
         + QStringLiteral(" where cmbex_tag = ") + QString::number(tag);
}

int rowAt(int position, const QList<int> &hidden)
{
    if (position < 0)
        return position;
    int row = position;
    // Hidden must be ascending: each entry at or below the growing row pushes it on by one. With
    // hidden {1,3}, position 2 goes to 3 (since 1 ≤ 2), then to 4 (since 3 ≤ 3).
    for (const int skipped : hidden) {
        if (skipped <= row)
            ++row;
    }
    return row;
}

int positionOf(int row, const QList<int> &hidden)
{
    if (row < 0 || hidden.contains(row))
        return -1;
    // Subtracts the hidden rows below this one: row 4 with hidden {1,3} gives position 2.
    return row - int(std::count_if(hidden.begin(), hidden.end(), [row](int skipped) { return skipped < row; }));
}

} // namespace SelectorStatements
