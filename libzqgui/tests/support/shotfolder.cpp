#include "support/shotfolder.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

QString shotFolder()
{
    QString folder;
    if (const char* named = std::getenv("QR_GUI_SHOTS"); named && *named)
        folder = QString::fromLocal8Bit(named);
    else
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/quorvanremote-gui-shots";
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    return folder;
}

bool saveShot(const QImage& image, const QString& name)
{
    const QString folder = shotFolder();
    return !folder.isEmpty() && !name.contains('/') && image.save(folder + "/" + name);
}
