#include "net/requtil.h"

#include "net/httprequest.h"
#include "net/sslerrorlog.h"
#include "net/transfertimeout.h"
#include "net/transferwatchdog.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

// The body as text ends at its first NUL byte.
QByteArray untilNul(const QByteArray &data)
{
    const int nul = data.indexOf('\0');
    return nul < 0 ? data : data.left(nul);
}

// The debug line shows the start of the body; logging all of a large body
// on every piece would make the log quadratic in its size.
const int kMaxLoggedBody = 64 * 1024;

} // namespace

ReqUtil::ReqUtil(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_loop(new QEventLoop(nullptr))
    , m_transferTimeout(defaultTransferTimeout())
{
}

ReqUtil::~ReqUtil()
{
    delete m_manager;
    delete m_loop;
}

ReqUtil::Answer ReqUtil::get(const QUrl &url)
{
    qRegisterMetaType<ReqUtil::Answer>();
    m_answer = Answer();
    // Documents may come compressed; Qt decodes them, and a signature
    // covers the decoded bytes.
    m_reply = m_manager->get(HttpRequest::make(url, m_transferTimeout, HttpRequest::AnyEncoding));
    HttpRequest::logRedirects(m_reply);
    connect(m_reply, &QNetworkReply::readyRead, this, &ReqUtil::httpReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ReqUtil::httpFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &ReqUtil::slotError);
#if QT_CONFIG(ssl)
    connect(m_reply, &QNetworkReply::sslErrors, this, &ReqUtil::slotSslErrors);
#endif
    connect(m_reply, &QNetworkReply::finished, m_loop, &QEventLoop::quit);
    connect(new TransferWatchdog(m_reply), &TransferWatchdog::tooSlow, this, [this](const QString &reason) {
        qDebug() << "tooSlow::" << reason;
        m_hasError = true;
        m_reply->abort();
    });
    m_loop->exec();
    return m_answer;
}

bool ReqUtil::hasError() const
{
    return m_hasError;
}

QJsonObject ReqUtil::getJsonObject() const
{
    // JSON is UTF-8 on the wire; the bytes up to the first NUL are parsed as
    // they are (a detour through the local 8-bit code page would mangle
    // non-ASCII names on Windows).
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(untilNul(m_data), &error);
    QJsonObject object;
    if (error.error == QJsonParseError::NoError)
        object = document.object();
    else
        qDebug() << "===> please check the string " << QString::fromUtf8(untilNul(m_data).left(kMaxLoggedBody));
    qDebug() << "jsonObject: " << object;
    return object;
}

void ReqUtil::setTransferTimeout(int msecs)
{
    m_transferTimeout = msecs;
}

void ReqUtil::httpFinished()
{
    if (m_reply->error() != QNetworkReply::NoError || m_tooLarge)
        m_hasError = true;
    // Only a 200 carries the document: the page of a redirect that was not
    // followed, or of any other answer, is never read as one.
    const int status = HttpRequest::status(m_reply);
    if (!m_hasError && m_reply->url().scheme().startsWith(QLatin1String("http")) && status != 200) {
        qWarning() << "status::" << status << m_reply->url().toString();
        m_hasError = true;
    }
    m_answer.ok = !m_hasError;
    m_answer.status = status;
    if (m_hasError) {
        m_answer.reason = m_tooLarge ? QStringLiteral("the body passed %1 bytes").arg(m_maxBodySize)
                : m_reply->error() != QNetworkReply::NoError ? m_reply->errorString()
                                                             : QStringLiteral("HTTP status %1").arg(status);
    }
    if (m_reply->hasRawHeader("Retry-After"))
        m_answer.retryAfter = parseRetryAfter(m_reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    m_reply->deleteLater();
    m_reply = nullptr;
    emit reqFinished(m_answer);
}

QDateTime ReqUtil::parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    bool numeric = false;
    const qint64 seconds = text.toLongLong(&numeric);
    if (numeric)
        return seconds >= 0 ? now.toUTC().addSecs(seconds) : QDateTime();
    // Only the fixed form (RFC 7231's IMF-fixdate): servers send no other.
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return QDateTime();
    date.setTimeSpec(Qt::UTC);
    return date;
}

void ReqUtil::httpReadyRead()
{
    if (m_tooLarge)
        return;
    m_data.append(m_reply->readAll());
    qDebug() << "retString::" << QString::fromUtf8(untilNul(m_data).left(kMaxLoggedBody));
    if (m_data.size() > m_maxBodySize) {
        m_tooLarge = true;
        m_data.clear();
        m_reply->abort();
    }
}

void ReqUtil::slotError(QNetworkReply::NetworkError error)
{
    qDebug() << "slotError::" << error;
}

#if QT_CONFIG(ssl)
// The reply then fails: no certificate error is ever ignored.
void ReqUtil::slotSslErrors(QList<QSslError> errors)
{
    logSslErrors(m_reply->url(), errors);
}
#endif
