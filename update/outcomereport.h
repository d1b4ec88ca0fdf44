#ifndef OUTCOMEREPORT_H
#define OUTCOMEREPORT_H

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
struct RunResult;
struct TrialResult;

// One GET to the operator's report URL (the version document's "report")
// telling how a run or a trial ended, so that the operator can count the
// outcomes in the server's access log. The query says nothing about the
// machine: event, from, to, outcome, decile and a random id per event.
// Each try is bounded in time; sent after the terminal has been started, it
// never holds the terminal back.
class OutcomeReport : public QObject
{
    Q_OBJECT

public:
    struct Event {
        QString event;      // "run" or "trial"
        QString from;
        QString to;
        QString outcome;    // as in the outcome history: "updated", "failed", "trial-passed", "rolled-back"
        QString decile;     // the rollout position's decile; empty until rollouts exist
        QString id;         // 32 lowercase hex digits, random
    };
    struct Result {
        bool ok = false;    // the server answered (any HTTP status: the access log has the line)
        QString reason;     // empty when ok
        int tries = 0;
        int status = 0;
    };

    static constexpr int kTryTimeoutMs = 10000;
    static constexpr int kMaxTries = 3;

    OutcomeReport(const QUrl &url, const Event &event, QObject *parent = nullptr);
    ~OutcomeReport() override;

    // The ends worth counting; false (nothing to send) for the others.
    static bool eventFor(const RunResult &result, Event *event);
    static bool eventFor(const TrialResult &result, Event *event);
    static QString randomId();
    // The report URL with the event's query added to any it has.
    static QUrl urlFor(const QUrl &url, const Event &event);

    void setTryTimeout(int msecs) { m_tryTimeoutMs = msecs; }
    // Sends; finished() follows once, within tries times the try timeout.
    void send();

signals:
    void finished(const OutcomeReport::Result &result);

private:
    void tryOnce();
    void onReplyFinished();

    QUrl m_url;
    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_tryTimer;
    int m_tryTimeoutMs = kTryTimeoutMs;
    Result m_result;
};
Q_DECLARE_METATYPE(OutcomeReport::Result)

#endif // OUTCOMEREPORT_H
