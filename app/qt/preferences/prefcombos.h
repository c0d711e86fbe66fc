#pragma once
// What the preference pages share: combo boxes whose items carry the controller's ids under
// Qt::UserRole, and the edits a page keeps across a language change.

#include "text/cstring.h"

#include <QComboBox>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <initializer_list>

class QAbstractSpinBox;
class QLineEdit;

namespace prefcombos {

// The id of the item at `row`; 0 for no item (an emptied box reports row -1).
int idAt(const QComboBox* box, int row);
// Selects the first item with this id; false (and the selection unchanged) when none has it.
bool selectId(QComboBox* box, int id);
// Appends an item with the text (UTF-8) and the id.
void append(QComboBox* box, const CString& text, int id);
QString fromUtf8(const CString& text);
CString toUtf8(const QString& text);

// The edits shown in a page's widgets, taken before the page is filled again in a new
// language and put back afterwards, so that a language change keeps every choice and value.
// Putting a combo's choice back emits its change signal as the user's choice would.
class KeptEdits
{
public:
    KeptEdits(std::initializer_list<QComboBox*> boxes, std::initializer_list<QAbstractSpinBox*> spins = {},
              std::initializer_list<QLineEdit*> lines = {});
    void restore() const;

private:
    QList<QPair<QPointer<QComboBox>, int>> m_boxes;
    QList<QPair<QPointer<QAbstractSpinBox>, double>> m_spins;
    QList<QPair<QPointer<QLineEdit>, QString>> m_lines;
};

} // namespace prefcombos
