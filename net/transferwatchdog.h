#ifndef TRANSFERWATCHDOG_H
#define TRANSFERWATCHDOG_H

#include <QObject>
#include <QTimer>

class QNetworkReply;

// Fails a request that progresses too slowly: within every window of
// transferRateWindow() it must receive minimumTransferRate() bytes per
// second on average, or end. A request without a body (HEAD) must end
// within one window. Qt's own time-out only sees silence, which a trickle
// of one byte now and then never is.
class TransferWatchdog : public QObject
{
    Q_OBJECT

public:
    // Watches reply for as long as it lives; the watchdog is its child.
    explicit TransferWatchdog(QNetworkReply *reply);

signals:
    // The reply is still running; the receiver ends it.
    void tooSlow(const QString &reason);

private:
    void check();

    QNetworkReply *m_reply;
    QTimer m_timer;
    qint64 m_received = 0;
    qint64 m_receivedAtCheck = 0;
    qint64 m_minimumPerWindow;
};

#endif // TRANSFERWATCHDOG_H
