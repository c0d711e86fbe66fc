#include "qt/preferences/prefcombos.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace prefcombos {

int idAt(const QComboBox* box, int row)
{
    return box ? box->itemData(row, Qt::UserRole).toInt() : 0;
}

bool selectId(QComboBox* box, int id)
{
    if (!box)
        return false;
    for (int row = 0; row < box->count(); ++row) {
        if (box->itemData(row, Qt::UserRole).toInt() == id) {
            box->setCurrentIndex(row);
            return true;
        }
    }
    return false;
}

void append(QComboBox* box, const CString& text, int id)
{
    if (box)
        box->insertItem(box->count(), QIcon(), fromUtf8(text), QVariant(id));
}

QString fromUtf8(const CString& text)
{
    return QString::fromUtf8(text.data() ? text.data() : "", text.data() ? int(text.dataSize()) : 0);
}

CString toUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return CString(bytes.constData(), bytes.size());
}

KeptEdits::KeptEdits(std::initializer_list<QComboBox*> boxes, std::initializer_list<QAbstractSpinBox*> spins,
                     std::initializer_list<QLineEdit*> lines)
{
    for (QComboBox* box : boxes)
        if (box && box->currentIndex() >= 0)
            m_boxes.append({box, idAt(box, box->currentIndex())});
    for (QAbstractSpinBox* spin : spins) {
        if (auto* whole = qobject_cast<QSpinBox*>(spin))
            m_spins.append({spin, double(whole->value())});
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(spin))
            m_spins.append({spin, real->value()});
    }
    for (QLineEdit* line : lines)
        if (line)
            m_lines.append({line, line->text()});
}

void KeptEdits::restore() const
{
    for (const auto& [box, id] : m_boxes)
        if (box)
            selectId(box, id);
    for (const auto& [spin, value] : m_spins) {
        if (auto* whole = qobject_cast<QSpinBox*>(spin.data()))
            whole->setValue(int(value));
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(spin.data()))
            real->setValue(value);
    }
    for (const auto& [line, text] : m_lines)
        if (line)
            line->setText(text);
}

} // namespace prefcombos
