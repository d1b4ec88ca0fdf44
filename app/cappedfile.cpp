/*
 * Removes the named file when it is larger than maxSize, then opens it, so appends start again on
 * an empty file.
 */
#include "app/cappedfile.h"

#include "util/fileutil.h"

#include <QFile>
#include <QFileInfo>

bool openCappedFile(QFile *file, QIODevice::OpenMode mode, qint64 maxSize)
{
    const QFileInfo info(file->fileName());
    if (info.exists() && info.size() > maxSize)
        deleteFileOrDir(info);
    return file->open(mode);
}
