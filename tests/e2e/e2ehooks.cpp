#include "e2ehooks.h"

#include "update/updatetransaction.h"
#include "util/terminalguard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <stdexcept>

QString e2eServerHost(const QString &compiled)
{
    return qEnvironmentVariable("UPDATER_E2E_SERVER_HOST", compiled);
}

namespace {

void writeStamp()
{
    QFile stamp(qEnvironmentVariable("UPDATER_E2E_CRASH_STAMP"));
    if (stamp.fileName().isEmpty() || !stamp.open(QIODevice::WriteOnly))
        return;
    stamp.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'f', 3));
    stamp.close();
}

void crash(const QByteArray &kind)
{
    writeStamp();
    if (kind == "qfatal")
        qFatal("crash hook: %s", kind.constData());
    if (kind == "exception")
        throw std::runtime_error("crash hook");
    if (kind == "segv") {
        // Volatile both ways: a visible null would become a trap, and a store
        // to memory that is never read again may be dropped.
        volatile int *volatile nowhere = nullptr;
        *nowhere = 1;
    }
}

void installCommitPause()
{
    const QString pause = qEnvironmentVariable("UPDATER_E2E_COMMIT_PAUSE");
    if (pause.isEmpty())
        return;
    const int step = pause.section(QLatin1Char(':'), 0, 0).toInt();
    const QString marker = pause.section(QLatin1Char(':'), 1);
    UpdateTransaction::setCommitStepHook([step, marker](int reached) {
        if (reached != step)
            return;
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(reached));
        file.close();
        QThread::sleep(120);
    });
}

void installCrashHook()
{
    const QByteArray kind = qgetenv("UPDATER_E2E_CRASH");
    if (kind.isEmpty())
        return;
    // Polled, so that the crash comes from the event loop of the run, as a
    // real fault in a slot would.
    QTimer *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, kind] {
        if (!TerminalGuard::isArmed())
            return;
        timer->stop();
        crash(kind);
    });
    timer->start(20);
}

} // namespace

void installE2eHooks()
{
    installCommitPause();
    installCrashHook();
}
