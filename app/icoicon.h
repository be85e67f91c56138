#pragma once

#include <QIcon>
#include <QString>

// An icon read from a Windows .ico file that decodes an image only when a pixmap of its size is
// asked for. Qt's own icon for a file decodes every image at once, and looks the file's type up
// in the MIME database when its name has no suffix; here only the directory is read up front.
// A file that is not an icon gives a null icon.
QIcon IconFromIco(const QString& path);
