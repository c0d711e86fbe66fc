#pragma once
// The combo-box protocol of the tool panels: a controller fills a box item by item, each
// item carrying the controller's id under Qt::UserRole, and selects by id, never by row.

#include "qt/tools/tooltext.h"

#include <QComboBox>

// The row of the first item with this id; -1 when none has it or there is no box.
inline int comboRowOfId(const QComboBox* box, int id)
{
    if (!box)
        return -1;
    for (int row = 0; row < box->count(); ++row)
        if (box->itemData(row, Qt::UserRole).toInt() == id)
            return row;
    return -1;
}

inline void comboAppend(QComboBox* box, const CString& text, int id)
{
    if (box)
        box->insertItem(box->count(), QIcon(), qtText(text), QVariant(id));
}

inline void comboClear(QComboBox* box)
{
    if (box)
        box->clear();
}

// Selects the item with this id, or no item (-1) when none has it.
inline void comboSelectId(QComboBox* box, int id)
{
    if (box)
        box->setCurrentIndex(comboRowOfId(box, id));
}

// The id of the item at `row`.
inline unsigned int comboIdAt(const QComboBox* box, int row)
{
    return unsigned(box->itemData(row, Qt::UserRole).toInt());
}
