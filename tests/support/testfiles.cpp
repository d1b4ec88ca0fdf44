/*
 * File and process helpers that the test suites share: reproducible byte content, whole-file reads
 * and writes, snapshots and copies of folder trees with links left out, directory links, and
 * ending processes by pid. Where the platforms differ, each helper has a Windows branch and a
 * POSIX branch.
 */
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    // With seed 0 the state starts at 1 rather than 0, which the xorshift steps below would keep
    // at 0 forever.
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each byte is the low eight bits of the state after one xorshift step.
        data[static_cast<int>(i)] = static_cast<char>(state & 0xff);
    }
    return data;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Parent folders are made first; if that fails, the open below fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure.
    return file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QHash<QString, QByteArray> snapshotTree(const QString &root)
{
    QHash<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Links to files are skipped here; without FollowSymlinks the iterator does not descend
        // into linked folders either.
        if (QFileInfo(path).isSymLink())
            continue;
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

QStringList foldersOf(const QString &root)
{
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).isSymLink())
            folders << QDir(root).relativeFilePath(path);
    }
    // Sorting puts a parent before its children, since "a" sorts before "a/b".
    folders.sort();
    return folders;
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    // snapshotTree lists files only, so folders are made first to keep empty ones in the copy.
    for (const QString &folder : foldersOf(from)) {
        if (!QDir().mkpath(to + QLatin1Char('/') + folder))
            return false;
    }
    const QHash<QString, QByteArray> files = snapshotTree(from);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(to + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

QString testProgram(const QString &builtPath)
{
#ifdef Q_OS_WIN
    // Only the file name of the built path is kept.
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QFileInfo(builtPath).fileName();
#else
    return builtPath;
#endif
}

bool makeDirectoryLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    QProcess mklink;
    mklink.start(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("mklink"), QStringLiteral("/J"),
                                         QDir::toNativeSeparators(link), QDir::toNativeSeparators(target)});
    if (!mklink.waitForFinished(10000) || mklink.exitCode() != 0)
        return false;
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()));
    // An exit code of 0 is not trusted alone; the link must also exist and be a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

void killProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    // A process that cannot be opened is left as it is; one that can is ended with exit code 1.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

void initSupportResources()
{
    // The initializer of a static local runs only on the first call.
    static const bool ready = [] {
        Q_INIT_RESOURCE(support);
        return true;
    }();
    Q_UNUSED(ready)
}
