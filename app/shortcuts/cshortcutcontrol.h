#pragma once
// The application's keyboard-shortcut registry: per shortcut id a default and a current
// key sequence, the objects registered under each id, and the ini settings they live in.

#include <QIcon>
#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QString>
#include <QVector>

#include <functional>

class CSettings;
class QWidget;

class CShortcutControl : public QObject
{
public:
    explicit CShortcutControl(QObject* parent);
    ~CShortcutControl() override;

    // The registry constructed last; null before the first and after its destruction.
    static CShortcutControl* instance();

    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    void setDisplayName(const QString& name) { m_displayName = name; }
    QString displayName() const { return m_displayName; }

    // Current sequences as portable text under "Shortcuts/<name>/<id>".
    void save(CSettings& settings);
    void load(CSettings& settings);

    int addDefaultShortcut(quint32 id, const QKeySequence& seq);
    int removeDefaultShortcut(quint32 id);
    void setValue(quint32 id, const QKeySequence& seq);
    void restoreToDefault(quint32 id);
    int numValues() const { return m_values.size(); }
    int valueByOrd(int ord, quint32& id, QKeySequence& seq) const;
    QKeySequence valueById(quint32 id) const { return m_values.value(id); }
    QKeySequence defaultById(quint32 id) const { return m_default.value(id); }

    // The object form; a non-empty default text such as "Ctrl+S" adds the default too.
    int registerControl(QObject* object, quint32 id, const QString& defaultText);
    void registerControl(QWidget* widget, quint32 id, const char* member, const QString& description,
                         const QIcon& icon);
    void registerControl(QWidget* widget, quint32 id, const std::function<void()>& callback,
                         const QString& description, const QIcon& icon);
    int removeRegisteredControl(QObject* object);
    int installControls();

    int numControls(quint32 id) const;
    QObject* controlByOrd(int ord, quint32 id) const;
    QString controlNameByOrd(int ord, quint32 id) const;
    QIcon controlIconByOrd(int ord, quint32 id) const;
    // The Qt shortcut installed for the object's first record; null before installControls.
    QShortcut* shortcutOf(QObject* object) const;

    void updateTooltip(QObject* object);

private:
    struct ControlItem
    {
        // Weak: an object destroyed elsewhere leaves a null entry that every pass skips.
        QPointer<QObject> object;
        QPointer<QShortcut> shortcut;
        quint32 id = 0;
        QString member;
        std::function<void()> callback;
        QString description;
        QIcon icon;
    };
    const ControlItem* itemByOrd(int ord, quint32 id) const;

    QString m_name;
    QString m_displayName;
    QMap<quint32, QKeySequence> m_default;
    QMap<quint32, QKeySequence> m_values;
    QVector<ControlItem> m_aControls;
    static CShortcutControl* m_instance;
};
