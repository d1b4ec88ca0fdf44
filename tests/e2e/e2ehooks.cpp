#include "e2ehooks.h"

#include "util/terminalguard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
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
        // Through a volatile pointer: a visible null would become a trap.
        int *volatile nowhere = nullptr;
        *nowhere = 1;
    }
}

} // namespace

void installE2eCrashHook()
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
