#ifndef REQUTIL_H
#define REQUTIL_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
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

    // Returns once the reply has finished and reqFinished()'s receivers ran.
    void get(const QUrl &url);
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

signals:
    void reqFinished();

private slots:
    void httpFinished();
    void httpReadyRead();
    void slotError(QNetworkReply::NetworkError error);
    void slotSslErrors(QList<QSslError> temp);

private:
    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    bool m_hasError = false;
    QEventLoop *m_loop;
    QByteArray m_data;
    int m_transferTimeout;
    bool m_tooLarge = false;
    int m_maxBodySize = kMaxBodySize;
};

#endif // REQUTIL_H
