#include "terminalprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>

#ifndef Q_OS_WIN
#include <QDirIterator>
#include <csignal>
#include <sys/types.h>
#endif

QString terminalExecutableName()
{
    return QStringLiteral("zorode.exe");
}

bool startTerminal()
{
    const QString program = QDir::currentPath() + QDir::separator() + terminalExecutableName();
    return QProcess::startDetached(program, QStringList());
}

#ifdef Q_OS_WIN

namespace {
QPointer<QProcess> &taskkillProcess()
{
    static QPointer<QProcess> process;
    return process;
}
} // namespace

void stopTerminal()
{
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
    QProcess *process = taskkillProcess();
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    return process->waitForFinished(msecs);
}

#else

namespace {

QString exeLinkTarget(const QString &pid)
{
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

void stopTerminal()
{
    const QString executable = QDir::currentPath() + QLatin1Char('/') + terminalExecutableName();
    const QList<qint64> pids = processesRunningExecutable(executable);
    for (qint64 pid : pids)
        ::kill(static_cast<pid_t>(pid), SIGKILL);

    // Synchronous, like a finished taskkill: return once they are gone. A
    // killed child not yet reaped by its parent no longer shows its exe.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !processesRunningExecutable(executable).isEmpty())
        QThread::msleep(10);
}

bool waitForTerminalStopped(int)
{
    return true;
}

#endif
