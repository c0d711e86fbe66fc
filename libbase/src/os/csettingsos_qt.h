#pragma once
// Settings kept in the application's ini file in the common folder, through QSettings.

#include "os/csettingsos.h"

#include <QSettings>
#include <QString>
#include <QVariant>

class CSettingsOs_Qt : public CSettingsOs
{
public:
    CSettingsOs_Qt();
    ~CSettingsOs_Qt() override;

    void setValue(const char* key, const ZQVariant& value) override;
    ZQVariant value(const char* key, const ZQVariant& defaultValue) const override;
    bool wipe() override;

    void setValue(const QString& key, const QVariant& value);
    QVariant value(const QString& key, const QVariant& defaultValue) const;

    // The common folder followed by the application's "IniFileName" property, or by the
    // application's name and ".ini"; empty without an application object.
    static QString iniFilePath();

private:
    void keepPrivate();

    QSettings m_settings;
    // The file was made private to the user before this object's first write.
    bool m_private = false;
};
