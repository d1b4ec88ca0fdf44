#include "update/installfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

bool removeName(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return !present(path) || QFile::remove(path);
}
