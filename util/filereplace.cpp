/*
 * Moves, removes, opens and flushes files so that an update survives crashes and, on Windows,
 * files that other programs hold open. On Windows each move or deletion runs through
 * retryWhileHeld, which repeats the call with growing pauses while a name is found open elsewhere,
 * up to a shared limit in milliseconds. Elsewhere the POSIX calls are made once.
 * replaceFileDurably flushes the source, renames it and then flushes the target's folder, in that
 * order. The open helpers refuse links and, for existing names, anything but a plain file.
 */
#include "util/filereplace.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#ifdef Q_OS_WIN
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <fcntl.h>
#include <functional>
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

namespace {

// Atomic, so one thread can set it while another reads it; the default is 15000 ms.
std::atomic<int> s_heldFileWaitLimit{15000};

#ifdef Q_OS_WIN
// Pauses start at 50 ms and double up to 500: 50, 100, 200, 400, 500, 500 and so on.
const int kFirstPause = 50;
const int kLongestPause = 500;

// Another program has the file open: an open for deletion that shares
// nothing meets a sharing violation, whatever that program shares.
bool heldElsewhere(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    // DELETE access with share mode 0 conflicts with any handle already open on the name. The
    // reparse-point flag opens a link itself, and backup semantics lets folders be opened too.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), DELETE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    // Any other error, such as a missing file, counts as not held.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether error, from a move or removal of names, comes from a file another
// program holds; held gets the names found open elsewhere.
bool causedByHolder(DWORD error, const QStringList &names, QStringList *held)
{
    // Only these three errors can be blamed on a holder, so any other error returns at once
    // without probing the names.
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED)
        return false;
    for (const QString &name : names) {
        if (heldElsewhere(name))
            held->append(name);
    }
    // Moving onto a held file is "access denied", and so is a read-only file
    // or a missing right, which no wait changes: it counts only while a name
    // is found held.
    return error != ERROR_ACCESS_DENIED || !held->isEmpty();
}

// Runs attempt (a Win32 call returning 0 or its error) until it succeeds,
// fails for another reason than a held file, or has waited
// heldFileWaitLimit() for one. The last error, 0 on success; waitedMs gets
// the time spent waiting.
DWORD retryWhileHeld(const QStringList &names, const std::function<DWORD()> &attempt, qint64 *waitedMs)
{
    // waited starts only at the first failure blamed on a holder, so waitedMs is 0 for a call that
    // succeeds or fails outright.
    QElapsedTimer waited;
    QString shown;
    int pause = kFirstPause;
    bool deniedTwice = false;
    for (;;) {
        const DWORD error = attempt();
        *waitedMs = waited.isValid() ? waited.elapsed() : 0;
        if (error == ERROR_SUCCESS) {
            if (waited.isValid())
                qInfo() << "fileHeld::" << shown << qPrintable(QStringLiteral("let go after %1 ms").arg(*waitedMs));
            return error;
        }
        QStringList held;
        if (!causedByHolder(error, names, &held)) {
            // The holder may have let go between the call and the check.
            if (error == ERROR_ACCESS_DENIED && !deniedTwice) {
                // A second unexplained access denial returns the error, so a read-only file fails
                // after two attempts instead of looping.
                deniedTwice = true;
                continue;
            }
            if (waited.isValid())
                qInfo() << "fileHeld::" << shown
                        << qPrintable(QStringLiteral("failed with %1 after %2 ms").arg(error).arg(*waitedMs));
            return error;
        }
        // Read on every pass, so a limit changed during a wait takes effect at once.
        const int limit = heldFileWaitLimit();
        if (!waited.isValid()) {
            waited.start();
            // Logged once per wait: the names found held, or, when none was found, every name
            // joined as source -> target.
            shown = held.isEmpty() ? names.join(QStringLiteral(" -> ")) : held.join(QStringLiteral(", "));
            qInfo() << "fileHeld::" << shown
                    << qPrintable(QStringLiteral("is held open by another program (error %1), trying again for up to %2 ms")
                                          .arg(error)
                                          .arg(limit));
        }
        // With a limit of 15000 and 14980 ms already waited, 20 ms are left, so the next sleep is
        // 20 ms rather than the current pause.
        const qint64 left = limit - waited.elapsed();
        if (left <= 0) {
            qWarning() << "fileHeld::" << shown
                       << qPrintable(QStringLiteral("still held after %1 ms, giving up").arg(waited.elapsed()));
            return error;
        }
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(pause, left)));
        // Doubled after each sleep and capped, so the checks settle at one every 500 ms.
        pause = qMin(pause * 2, kLongestPause);
    }
}

QString failure(const char *call, DWORD error, qint64 waitedMs)
{
    QString text = QStringLiteral("%1 failed with %2").arg(QLatin1String(call)).arg(error);
    // The wait is mentioned only when time was spent waiting, so an immediate failure reads as
    // just the call and its error number.
    if (waitedMs > 0)
        text += QStringLiteral(" after waiting %1 ms for a file held by another program").arg(waitedMs);
    return text;
}
#endif

// Removes an empty folder.
bool removeFolder(const QString &path)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    qint64 waited = 0;
    // Folders get the same wait as files, since heldElsewhere can also find a folder open.
    return retryWhileHeld({path}, [&native] {
        return RemoveDirectoryW(reinterpret_cast<const wchar_t *>(native.utf16())) ? DWORD(ERROR_SUCCESS) : GetLastError();
    }, &waited) == ERROR_SUCCESS;
#else
    // Fails on a folder that still has entries; removeTree empties it first.
    return QDir().rmdir(path);
#endif
}

} // namespace

int heldFileWaitLimit()
{
    return s_heldFileWaitLimit.load();
}

void setHeldFileWaitLimit(int msecs)
{
    s_heldFileWaitLimit.store(msecs);
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    // A folder target is refused up front, with the same message on every platform.
    if (QFileInfo(to).isDir()) {
        if (error)
            *error = QStringLiteral("target is a directory");
        return false;
    }
#ifdef Q_OS_WIN
    qint64 waited = 0;
    const DWORD result = retryWhileHeld({from, to}, [&from, &to] {
        // MOVEFILE_REPLACE_EXISTING overwrites the target, and MOVEFILE_WRITE_THROUGH makes the
        // call return only once the move is on disk.
        return MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()), reinterpret_cast<const wchar_t *>(to.utf16()),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                ? DWORD(ERROR_SUCCESS)
                : GetLastError();
    }, &waited);
    if (result != ERROR_SUCCESS && error)
        *error = failure("MoveFileEx", result, waited);
    return result == ERROR_SUCCESS;
#else
    // rename replaces the target in one step on the same file system; the folder entry is flushed
    // separately by replaceFileDurably.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(strerror(errno));
    return false;
#endif
}

bool removeFile(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    const QString native = QDir::toNativeSeparators(path);
    qint64 waited = 0;
    const DWORD result = retryWhileHeld({path}, [&native] {
        return DeleteFileW(reinterpret_cast<const wchar_t *>(native.utf16())) ? DWORD(ERROR_SUCCESS) : GetLastError();
    }, &waited);
    if (result != ERROR_SUCCESS && error)
        *error = failure("DeleteFile", result, waited);
    return result == ERROR_SUCCESS;
#else
    QFile file(path);
    if (file.remove())
        return true;
    if (error)
        *error = file.errorString();
    return false;
#endif
}

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    // Links and non-folders are removed as single entries, so a link to a folder goes without
    // touching what it points to.
    if (!info.isDir() || info.isSymLink()) {
        // Nothing there counts as success. A dangling link still exists as an entry, so it falls
        // through to removal.
        if (!info.exists() && !info.isSymLink())
            return true;
        if (removeFile(path))
            return true;
        // A read-only file cannot be removed on Windows, and then neither
        // can its folder.
        const QFile::Permissions permissions = QFile::permissions(path);
        // The write bit is added and the removal tried again only when the bit was missing; a
        // writable file that failed stays failed.
        return !(permissions & QFile::WriteUser) && QFile::setPermissions(path, permissions | QFile::WriteUser)
                && removeFile(path);
    }
    bool ok = true;
    // Hidden and system entries are listed too, so that the folder can end up empty.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // Later entries are still tried after a failure, but the folder itself is removed only if
        // every entry went.
        if (!removeTree(it.filePath()))
            ok = false;
    }
    return ok && removeFolder(path);
}

bool replaceFileDurably(const QString &from, const QString &to, QString *error)
{
    // The data is on disk before the rename, so after a crash the target name never shows
    // unflushed contents; the folder flush that follows makes the rename itself durable.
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
    // For creation, an old file of that name is removed first, so CREATE_NEW fails only if
    // something appears in between or on another error.
    if (create)
        DeleteFileW(path);
    // Readers and deletion may share the handle, but no other writer; the reparse-point flag opens
    // a link itself rather than its target.
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      create ? CREATE_NEW : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error)
            *error = QStringLiteral("CreateFile failed with %1").arg(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // An existing name must be a plain file, not a link or a folder.
    if (!create && (!GetFileInformationByHandle(handle, &info)
                    || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("not a plain file");
        return false;
    }
    // Turns the handle into a C descriptor that QFile can own; if this fails, the handle is still
    // closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        if (error)
            *error = QStringLiteral("no descriptor for the handle");
        return false;
    }
    // AutoCloseHandle makes QFile close the descriptor, and with it the handle, when the file
    // closes.
    if (file->open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    _close(fd);
#else
    const QByteArray path = QFile::encodeName(file->fileName());
    if (create)
        ::unlink(path.constData());
    // O_NOFOLLOW fails when the last part of the name is a symbolic link, and O_CREAT with O_EXCL
    // fails if something appeared after the unlink.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat info;
    // fstat checks the opened object rather than the name, so a name swapped after the open is
    // still caught.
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
        // pwrite writes at the offset without moving the file position and may write less than
        // asked. Writing 10 bytes at 100, a first write of 6 continues with 4 bytes at 106.
        const ssize_t n = ::pwrite(file->handle(), p, static_cast<size_t>(left), static_cast<off_t>(offset));
        // An interrupted call is retried; zero bytes or any other error fails.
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
    // Elsewhere the write goes through QFile's position, which it moves.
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
    // ReadWrite because FlushFileBuffers needs a handle with write access.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
    // A read-only open works on folders too, and fsync on a folder makes renames inside it
    // durable.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}
