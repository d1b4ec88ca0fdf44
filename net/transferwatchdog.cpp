#include "net/transferwatchdog.h"

#include "net/transfertimeout.h"

#include <QNetworkReply>

TransferWatchdog::TransferWatchdog(QNetworkReply *reply)
    : QObject(reply)
    , m_reply(reply)
    , m_minimumPerWindow(qint64(minimumTransferRate()) * transferRateWindow() / 1000)
{
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        m_received = received;
    });
    // Stopping the timer on finished ends the checks. check also tests isFinished, in case a tick
    // was already queued.
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    connect(&m_timer, &QTimer::timeout, this, &TransferWatchdog::check);
    m_timer.start(transferRateWindow());
}

void TransferWatchdog::check()
{
    if (m_reply->isFinished())
        return;
    const qint64 progress = m_received - m_receivedAtCheck;
    m_receivedAtCheck = m_received;
    // A reply that brings no body shows no progress, so its first tick fails it unless it has
    // finished.
    if (progress < m_minimumPerWindow) {
        // Stopping the timer here means tooSlow is emitted at most once per reply.
        m_timer.stop();
        emit tooSlow(QStringLiteral("%1 bytes in %2 ms, slower than %3 bytes per second")
                         .arg(progress).arg(transferRateWindow()).arg(minimumTransferRate()));
    }
}
