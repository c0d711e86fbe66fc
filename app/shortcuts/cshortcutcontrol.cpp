#include "shortcuts/cshortcutcontrol.h"

#include "core/csettings.h"
#include "core/logger.h"
#include "core/assertfunction.h"

#include <QAction>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace {

const char* const kSource = "shortcuts/cshortcutcontrol";

CString toCString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CString(utf8.constData(), utf8.size());
}

QString toQString(const CString& text)
{
    return QString::fromUtf8(text.data() ? text.data() : "", static_cast<int>(text.dataSize()));
}

QString withKey(const QString& tip, const QString& key)
{
    return tip.isEmpty() ? key : tip + QStringLiteral(" (") + key + QStringLiteral(")");
}

} // namespace

CShortcutControl* CShortcutControl::m_instance = nullptr;

CShortcutControl::CShortcutControl(QObject* parent)
    : QObject(parent)
{
    m_instance = this;
}

CShortcutControl::~CShortcutControl()
{
    if (m_instance == this)
        m_instance = nullptr;
}

CShortcutControl* CShortcutControl::instance()
{
    return m_instance;
}

int CShortcutControl::addDefaultShortcut(quint32 id, const QKeySequence& seq)
{
    QList<quint32> holders;
    for (auto it = m_default.cbegin(); it != m_default.cend(); ++it) {
        if (it.value() == seq)
            holders.append(it.key());
    }
    if (!holders.isEmpty()) {
        Logger() << "Shortcut" << seq.toString(QKeySequence::PortableText) << "already used for the following actions:";
        for (quint32 holder : holders)
            Logger() << holder;
        triggerAssertion_u("Shortcut is already registered", QR_ASSERT_FUNCTION, kSource, __LINE__);
    }
    if (m_default.contains(id))
        triggerAssertion("m_default.count(id) == 0", QR_ASSERT_FUNCTION, kSource, __LINE__);
    m_default[id] = seq;
    m_values[id] = seq;
    return 0;
}

int CShortcutControl::removeDefaultShortcut(quint32 id)
{
    m_default.remove(id);
    m_values.remove(id);
    return 0;
}

void CShortcutControl::setValue(quint32 id, const QKeySequence& seq)
{
    auto it = m_values.find(id);
    if (it != m_values.end())
        it.value() = seq;
}

void CShortcutControl::restoreToDefault(quint32 id)
{
    auto it = m_values.find(id);
    if (it != m_values.end())
        it.value() = m_default[id];
}

int CShortcutControl::valueByOrd(int ord, quint32& id, QKeySequence& seq) const
{
    if (ord < 0 || ord >= m_values.size())
        return -1;
    auto it = m_values.cbegin() + ord;
    id = it.key();
    seq = it.value();
    return 0;
}

void CShortcutControl::save(CSettings& settings)
{
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QString key = QStringLiteral("Shortcuts/%1/%2").arg(m_name).arg(it.key());
        settings.setValue(toCString(key), ZQVariant(toCString(it.value().toString(QKeySequence::PortableText))));
    }
}

void CShortcutControl::load(CSettings& settings)
{
    // Stored and read as portable text, so a sequence comes back whatever the language.
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        const QString key = QStringLiteral("Shortcuts/%1/%2").arg(m_name).arg(it.key());
        QString text = toQString(settings.value(toCString(key), ZQVariant()).toString());
        if (text.isEmpty())
            text = m_default[it.key()].toString(QKeySequence::PortableText);
        it.value() = QKeySequence::fromString(text, QKeySequence::PortableText);
    }
}

int CShortcutControl::registerControl(QObject* object, quint32 id, const QString& defaultText)
{
    if (!object)
        return -1;
    ControlItem item;
    item.object = object;
    item.id = id;
    m_aControls.append(item);
    if (!defaultText.isEmpty())
        addDefaultShortcut(id, QKeySequence::fromString(defaultText, QKeySequence::NativeText));
    return 0;
}

void CShortcutControl::registerControl(QWidget* widget, quint32 id, const char* member, const QString& description,
                                       const QIcon& icon)
{
    if (!widget)
        return;
    ControlItem item;
    item.object = widget;
    item.id = id;
    item.member = QString::fromUtf8(member ? member : "");
    item.description = description;
    item.icon = icon;
    m_aControls.append(item);
}

void CShortcutControl::registerControl(QWidget* widget, quint32 id, const std::function<void()>& callback,
                                       const QString& description, const QIcon& icon)
{
    ControlItem item;
    item.object = widget;
    item.id = id;
    item.callback = callback;
    item.description = description;
    item.icon = icon;
    m_aControls.append(item);
}

int CShortcutControl::removeRegisteredControl(QObject* object)
{
    if (!object)
        return -1;
    for (int i = 0; i < m_aControls.size(); ++i) {
        if (m_aControls[i].object.data() != object)
            continue;
        if (m_aControls[i].shortcut)
            m_aControls[i].shortcut->deleteLater();
        m_aControls.removeAt(i);
        return 0;
    }
    return -1;
}

int CShortcutControl::installControls()
{
    for (ControlItem& item : m_aControls) {
        QObject* object = item.object.data();
        if (!object)
            continue;
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget) {
            if (!item.shortcut) {
                auto* shortcut = new QShortcut(widget);
                shortcut->setContext(Qt::ApplicationShortcut);
                auto* button = qobject_cast<QAbstractButton*>(widget);
                if (button && (qobject_cast<QPushButton*>(widget) || qobject_cast<QToolButton*>(widget))) {
                    connect(shortcut, &QShortcut::activated, button, &QAbstractButton::click);
                } else if (!item.member.isEmpty()) {
                    // The member text is written as SLOT() writes it: a code digit, then the signature.
                    const QByteArray member = item.member.toUtf8();
                    connect(shortcut, SIGNAL(activated()), widget, member.constData());
                } else if (item.callback) {
                    connect(shortcut, &QShortcut::activated, widget, item.callback);
                }
                item.shortcut = shortcut;
            }
            item.shortcut->setKey(m_values[item.id]);
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            action->setShortcut(m_values[item.id]);
        }
    }
    return 0;
}

int CShortcutControl::numControls(quint32 id) const
{
    int count = 0;
    for (const ControlItem& item : m_aControls)
        count += item.id == id ? 1 : 0;
    return count;
}

const CShortcutControl::ControlItem* CShortcutControl::itemByOrd(int ord, quint32 id) const
{
    int seen = 0;
    for (const ControlItem& item : m_aControls) {
        if (item.id != id)
            continue;
        if (seen == ord)
            return &item;
        ++seen;
    }
    return nullptr;
}

QObject* CShortcutControl::controlByOrd(int ord, quint32 id) const
{
    const ControlItem* item = itemByOrd(ord, id);
    return item ? item->object.data() : nullptr;
}

QString CShortcutControl::controlNameByOrd(int ord, quint32 id) const
{
    const ControlItem* item = itemByOrd(ord, id);
    return item ? item->description : QString();
}

QIcon CShortcutControl::controlIconByOrd(int ord, quint32 id) const
{
    const ControlItem* item = itemByOrd(ord, id);
    return item ? item->icon : QIcon();
}

QShortcut* CShortcutControl::shortcutOf(QObject* object) const
{
    for (const ControlItem& item : m_aControls) {
        if (object && item.object.data() == object)
            return item.shortcut.data();
    }
    return nullptr;
}

void CShortcutControl::updateTooltip(QObject* object)
{
    if (!object) {
        triggerAssertion("object", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    const ControlItem* found = nullptr;
    for (const ControlItem& item : m_aControls) {
        if (item.object.data() == object) {
            found = &item;
            break;
        }
    }
    if (!found) {
        triggerAssertion("item != m_aControls.end()", QR_ASSERT_FUNCTION, kSource, __LINE__);
        return;
    }
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        if (!found->shortcut)
            return;
        widget->setToolTip(withKey(widget->toolTip(), found->shortcut->key().toString(QKeySequence::NativeText)));
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        const QString tip = action->toolTip().isEmpty() ? action->text() : action->toolTip();
        action->setToolTip(withKey(tip, m_values[found->id].toString(QKeySequence::NativeText)));
    } else {
        CString message("The object ");
        message += toCString(object->objectName());
        message += CString(" is neither a widget nor an action");
        triggerAssertion_u(message, QR_ASSERT_FUNCTION, kSource, __LINE__);
    }
}
