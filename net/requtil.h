#ifndef REQUTIL_H
#define REQUTIL_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#if QT_CONFIG(ssl)
#include <QSslError>
#endif
#include <QUrl>

class QEventLoop;
class QNetworkAccessManager;

// One HTTP GET of a small JSON document, waited for in a nested event loop.
class ReqUtil : public QObject
{
    Q_OBJECT

public:
    explicit ReqUtil(QObject *parent = nullptr);
    ~ReqUtil() override;

    // How the request's final answer (after redirects) ended.
    struct Answer {
        bool ok = false;             // a 200 with the whole body
        QString reason;              // empty when ok
        int status = 0;              // the final HTTP status; 0 when none came
        QDateTime retryAfter;        // the answer's Retry-After as a UTC time; invalid when none or unreadable
    };

    // Returns once the reply has finished and reqFinished()'s receivers ran,
    // with the answer reqFinished() carried.
    Answer get(const QUrl &url);
    bool hasError() const;
    QJsonObject getJsonObject() const;
    // The body exactly as it arrived (what a signature covers).
    QByteArray body() const { return m_data; }

    // Silence after which the request fails.
    void setTransferTimeout(int msecs);

    // Documents are small; a larger body is refused rather than held.
    static constexpr int kMaxBodySize = 4 * 1024 * 1024;
    // A smaller cap, for bodies smaller still (signatures).
    void setMaxBodySize(int bytes) { m_maxBodySize = bytes; }

    // A Retry-After value (delta-seconds or an IMF-fixdate) as a UTC time
    // counted from now; invalid when it is neither.
    static QDateTime parseRetryAfter(const QByteArray &value, const QDateTime &now);

signals:
    void reqFinished(const ReqUtil::Answer &answer);

private slots:
    void httpFinished();
    void httpReadyRead();
    void slotError(QNetworkReply::NetworkError error);
#if QT_CONFIG(ssl)
    void slotSslErrors(QList<QSslError> temp);
#endif

private:
    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    bool m_hasError = false;
    QEventLoop *m_loop;
    QByteArray m_data;
    int m_transferTimeout;
    bool m_tooLarge = false;
    int m_maxBodySize = kMaxBodySize;
    Answer m_answer;
};
Q_DECLARE_METATYPE(ReqUtil::Answer)

#endif // REQUTIL_H
