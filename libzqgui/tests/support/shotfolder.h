#pragma once
// Where the GUI tests keep their screenshots for a person to look at: the folder that
// QR_GUI_SHOTS names, else a folder of the user's own under the user's cache folder. Never
// a fixed name in the shared temporary folder.

#include <QImage>
#include <QString>

// The folder, made when missing; empty when it cannot be made.
QString shotFolder();
// Writes `image` as `name` (a plain file name such as "spinbox.png") into shotFolder().
bool saveShot(const QImage& image, const QString& name);
