#include "update/installfiles.h"

#include "util/filereplace.h"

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
    // Through the platform layer, which waits for a file another program
    // holds open for a moment.
    return removeTree(path);
}
