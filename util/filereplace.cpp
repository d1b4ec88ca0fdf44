#include "util/filereplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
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

bool replaceFileDurably(const QString &from, const QString &to, QString *error)
{
    if (!syncToDisk(from)) {
        if (error)
            *error = QStringLiteral("cannot flush %1").arg(from);
        return false;
    }
    if (!replaceFile(from, to, error))
        return false;
    const QString folder = QFileInfo(to).absolutePath();
    if (!syncToDisk(folder)) {
        if (error)
            *error = QStringLiteral("cannot flush %1").arg(folder);
        return false;
    }
    return true;
}

namespace {

// Opens file's name with the given creation rule, never through a link,
// and hands the descriptor to file for unbuffered writing.
bool openNoFollow(QFile *file, bool create, QString *error)
{
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(file->fileName());
    const wchar_t *path = reinterpret_cast<const wchar_t *>(native.utf16());
    if (create)
        DeleteFileW(path);
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      create ? CREATE_NEW : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = QStringLiteral("CreateFile failed with %1").arg(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!create && (!GetFileInformationByHandle(handle, &info)
                    || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("not a plain file");
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("no descriptor for the handle");
        return false;
    }
    if (file->open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    _close(fd);
#else
    const QByteArray path = QFile::encodeName(file->fileName());
    if (create)
        ::unlink(path.constData());
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat info;
    if (!create && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("not a plain file");
        return false;
    }
    if (file->open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
#endif
    if (error)
        *error = file->errorString();
    return false;
}

} // namespace

bool createFileExclusively(QFile *file, QString *error)
{
    return openNoFollow(file, true, error);
}

bool openExistingFile(QFile *file, QString *error)
{
    return openNoFollow(file, false, error);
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

void startWriteback(QFile *file, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    // Best effort: a failure here leaves the work to the flush.
    ::sync_file_range(file->handle(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

bool syncToDisk(const QString &path)
{
#ifdef Q_OS_WIN
    if (QFileInfo(path).isDir())
        return true; // NTFS journals the directory entries themselves
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}
