/*
 * Sends one outcome report as a GET and retries it on failure. eventFor maps a run or trial result
 * to an Event, and the constructor builds the query once through urlFor. send starts the first
 * try, and onReplyFinished either emits finished or starts another try, up to kMaxTries. A
 * single-shot timer bounds each try by aborting its reply, which then reaches onReplyFinished as a
 * cancelled operation.
 */
#include "update/outcomereport.h"

#include "net/httprequest.h"
#include "update/runresult.h"
#include "update/updatetrial.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

OutcomeReport::OutcomeReport(const QUrl &url, const Event &event, QObject *parent)
    : QObject(parent)
    , m_url(urlFor(url, event))
    , m_manager(new QNetworkAccessManager(this))
    , m_tryTimer(new QTimer(this))
{
    qRegisterMetaType<OutcomeReport::Result>();
    m_tryTimer->setSingleShot(true);
    m_tryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_tryTimer, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
}

OutcomeReport::~OutcomeReport()
{
    if (m_reply) {
        // The reply is disconnected first, so the finished signal raised by the abort does not
        // reach onReplyFinished during destruction.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool OutcomeReport::eventFor(const RunResult &result, Event *event)
{
    // Only ends that decided about an update count; checks and postponements do not.
    QString outcome;
    if (result.outcome == RunResult::Updated)
        outcome = QStringLiteral("updated");
    else if (result.outcome == RunResult::Failed)
        outcome = QStringLiteral("failed");
    else if (result.outsideRollout)
        outcome = QStringLiteral("not-in-share");
    else
        return false;
    // A decile of -1 is sent as an empty value.
    const QString decile = result.rolloutDecile >= 0 ? QString::number(result.rolloutDecile) : QString();
    *event = Event{QStringLiteral("run"), result.installedVersion, result.offeredVersion, outcome, decile, randomId()};
    return true;
}

bool OutcomeReport::eventFor(const TrialResult &result, Event *event)
{
    QString outcome;
    if (result.outcome == TrialResult::Passed)
        outcome = QStringLiteral("trial-passed");
    else if (result.outcome == TrialResult::RolledBack || result.outcome == TrialResult::Degraded)
        outcome = QStringLiteral("rolled-back");
    else
        return false;
    *event = Event{QStringLiteral("trial"), result.previousVersion, result.version, outcome, QString(), randomId()};
    return true;
}

QString OutcomeReport::randomId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    // Each word gives 8 zero-padded hex digits, so 4 words give 32; the word 0xab becomes
    // 000000ab.
    for (quint32 word : words)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return id;
}

QUrl OutcomeReport::urlFor(const QUrl &url, const Event &event)
{
    QUrlQuery query(url);
    // Every key with its "=", empty or not: a null value would lose it.
    const auto add = [&query](const QString &key, const QString &value) {
        query.addQueryItem(key, value.isNull() ? QStringLiteral("") : value);
    };
    // The items are appended after any query the report URL already has, always in this order.
    add(QStringLiteral("event"), event.event);
    add(QStringLiteral("from"), event.from);
    add(QStringLiteral("to"), event.to);
    add(QStringLiteral("outcome"), event.outcome);
    add(QStringLiteral("decile"), event.decile);
    add(QStringLiteral("id"), event.id);
    QUrl out = url;
    out.setQuery(query);
    return out;
}

void OutcomeReport::send()
{
    // A call while a try is in flight, or after any try, does nothing, so finished is emitted at
    // most once.
    if (m_reply || m_result.tries > 0)
        return;
    tryOnce();
}

void OutcomeReport::tryOnce()
{
    // The try is counted before the request, so a reason logged later names this try.
    ++m_result.tries;
    // A report is tiny: the whole try has the bound (m_tryTimer), not only
    // its silences, so no transfer timeout of its own.
    m_reply = m_manager->get(HttpRequest::make(m_url, 0, HttpRequest::AnyEncoding));
    HttpRequest::logRedirects(m_reply);
    connect(m_reply, &QNetworkReply::finished, this, &OutcomeReport::onReplyFinished);
    m_tryTimer->start(m_tryTimeoutMs);
}

void OutcomeReport::onReplyFinished()
{
    // The timer stops first, so a late timeout cannot abort the next try's reply.
    m_tryTimer->stop();
    QNetworkReply *reply = m_reply;
    // m_reply is cleared before tryOnce replaces it; deleteLater is used because this runs inside
    // the reply's own signal.
    m_reply = nullptr;
    reply->deleteLater();
    m_result.status = HttpRequest::status(reply);
    // Any positive status means the server answered, error codes included, since its log then has
    // the line.
    if (m_result.status > 0) {
        m_result.ok = true;
        m_result.reason.clear();
        qInfo() << "reported::" << m_result.status << m_url.toString();
        emit finished(m_result);
        return;
    }
    // An abort by the try timer shows as a cancelled operation and is given the timeout text.
    m_result.reason = reply->error() == QNetworkReply::OperationCanceledError
            ? QStringLiteral("no answer within %1 ms").arg(m_tryTimeoutMs) : reply->errorString();
    qInfo() << "reportFailed::" << m_result.tries << m_result.reason;
    // With the defaults, three tries of 10000 ms bound the report to about 30 s.
    if (m_result.tries < kMaxTries) {
        tryOnce();
        return;
    }
    emit finished(m_result);
}
