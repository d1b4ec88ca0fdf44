#include "filereplace.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#endif

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (QFileInfo(to).isDir()) {
        if (error)
            *error = QStringLiteral("target is a directory");
        return false;
    }
#ifdef Q_OS_WIN
    const BOOL ok = MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
                                reinterpret_cast<const wchar_t *>(to.utf16()),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok && error)
        *error = QStringLiteral("MoveFileEx failed with %1").arg(GetLastError());
    return ok;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(strerror(errno));
    return false;
#endif
}

bool writeAt(QFile *file, qint64 offset, const QByteArray &data)
{
#ifdef Q_OS_UNIX
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(file->handle(), p, static_cast<size_t>(left), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        left -= n;
    }
    return true;
#else
    return file->seek(offset) && file->write(data) == data.size();
#endif
}

void startWriteback(int fd, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

bool syncFileToDisk(int fd)
{
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    return ::fdatasync(fd) == 0;
#endif
}
