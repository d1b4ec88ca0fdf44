/*
 * Starts, stops and finds the terminal program of an install folder. On Windows, stopTerminal
 * launches taskkill and remembers the executable path in function-local statics.
 * waitForTerminalStopped then waits for that taskkill and polls processesRunningExecutable until
 * no process runs that path, so it must come after stopTerminal. Elsewhere stopTerminal kills the
 * processes found through /proc and itself polls until they are gone, leaving
 * waitForTerminalStopped nothing to do. Processes are matched by normalized full executable paths.
 */
#include "util/terminalprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <tlhelp32.h>
#else
#include <QDirIterator>
#include <csignal>
#include <sys/types.h>
#endif

QString terminalExecutableName()
{
    return QStringLiteral("zorode.exe");
}

bool startTerminal(const QString &installDir)
{
    const QString program = QDir::toNativeSeparators(installDir + QLatin1Char('/') + terminalExecutableName());
    return QProcess::startDetached(program, QStringList(), installDir);
}

#ifdef Q_OS_WIN

namespace {
// Holds the running taskkill; the QPointer becomes null once deleteLater has run after finished,
// so a later wait sees no process.
QPointer<QProcess> &taskkillProcess()
{
    static QPointer<QProcess> process;
    return process;
}

QString &stoppedExecutable()
{
    static QString path;
    return path;
}

QString comparable(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // Canonical path when the file exists, else absolute, with forward slashes and lowercased,
    // since Windows paths compare without regard to case.
    return QDir::fromNativeSeparators(canonical.isEmpty() ? info.absoluteFilePath() : canonical).toLower();
}
} // namespace

QList<qint64> processesRunningExecutable(const QString &executablePath)
{
    const QString wanted = comparable(executablePath);
    QList<qint64> result;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return result;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        // Processes that cannot be opened for query, such as protected ones, are skipped.
        if (!process)
            continue;
        wchar_t image[MAX_PATH * 4];
        // size goes in as the buffer length in characters and comes back as the path length
        // without the terminator.
        DWORD size = MAX_PATH * 4;
        if (QueryFullProcessImageNameW(process, 0, image, &size)
            && comparable(QString::fromWCharArray(image, static_cast<int>(size))) == wanted) {
            result.append(entry.th32ProcessID);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return result;
}

void stopTerminal(const QString &installDir)
{
    // Remembered so that waitForTerminalStopped knows which path to poll for.
    stoppedExecutable() = installDir + QLatin1Char('/') + terminalExecutableName();
    QProcess *process = new QProcess(nullptr);
    QObject::connect(process, SIGNAL(finished(int)), process, SLOT(deleteLater()));
    taskkillProcess() = process;
    // The command line "taskkill /f /im zorode.exe"; only its start matters.
    process->start(QStringLiteral("taskkill"),
                   {QStringLiteral("/f"), QStringLiteral("/im"), terminalExecutableName()},
                   QIODevice::ReadWrite);
}

bool waitForTerminalStopped(int msecs)
{
    // taskkill returns before the killed processes have let go of their
    // files; replacing zorode.exe must wait until none of ours runs.
    QDeadlineTimer deadline(msecs);
    // The one deadline covers both the wait for taskkill and the polling after it.
    QProcess *process = taskkillProcess();
    if (process && process->state() != QProcess::NotRunning)
        process->waitForFinished(qMax(0, static_cast<int>(deadline.remainingTime())));
    const QString executable = stoppedExecutable();
    if (executable.isEmpty())
        return true;
    // The loop checks at least once even when the deadline has already passed, then polls every 10
    // ms.
    for (;;) {
        if (processesRunningExecutable(executable).isEmpty()) {
            // Cleared so that later calls return true at once.
            stoppedExecutable().clear();
            return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

#else

namespace {

QString exeLinkTarget(const QString &pid)
{
    // An unreadable link, e.g. of another user's process, gives an empty target that never
    // matches.
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A running program whose file was replaced shows as "path (deleted)".
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

QString canonicalOrAbsolute(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

QList<qint64> processesRunningExecutable(const QString &executablePath)
{
    const QString wanted = canonicalOrAbsolute(executablePath);
    QList<qint64> result;
    // Only the numeric entries of /proc are processes; the others fail toLongLong and are skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        if (exeLinkTarget(entry) == wanted)
            result.append(pid);
    }
    return result;
}

void stopTerminal(const QString &installDir)
{
    const QString executable = installDir + QLatin1Char('/') + terminalExecutableName();
    const QList<qint64> pids = processesRunningExecutable(executable);
    // SIGKILL cannot be caught, so each process ends without running any cleanup.
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGKILL);

    // Synchronous, like a finished taskkill: return once they are gone. A
    // killed child not yet reaped by its parent no longer shows its exe.
    QDeadlineTimer deadline(10000);
    // Gives up after 10 s even if some remain, and reports nothing either way.
    while (!deadline.hasExpired() && !processesRunningExecutable(executable).isEmpty())
        QThread::msleep(10);
}

bool waitForTerminalStopped(int)
{
    // stopTerminal has already waited, so nothing is pending here.
    return true;
}

#endif
