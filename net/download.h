#ifndef DOWNLOAD_H
#define DOWNLOAD_H

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// How one part's transfer ended.
struct PartResult
{
    bool ok = false;
    QString reason;              // empty on success
    qint64 startPoint = 0;       // the part's first byte
    bool whole = false;          // it was the whole file, without a range
    bool rangeIgnored = false;   // the server answered the range with the whole file (200)
    bool rangeRefused = false;   // 416 for a range inside the file, or 400
    bool commonForm = false;     // the range was asked as "bytes=first-last", last inside the file
    qint64 bytesReceived = 0;    // body bytes that came in, kept or not
};
Q_DECLARE_METATYPE(PartResult)

// Transfers one byte range of a remote file straight into a shared file at
// the range's offset. Only partial content for exactly the range asked for
// is written; anything else fails the part.
class Download : public QObject
{
    Q_OBJECT

public:
    explicit Download(QObject *parent = nullptr);
    ~Download() override;

    // The access manager to send through (shared, so that connections are
    // reused across parts and files), the whole file's size, which bounds
    // what a part may write, and the silence after which the part fails.
    void setup(QNetworkAccessManager *manager, qint64 fileSize, int transferTimeout);

    // Sends "Range: Bytes=startPoint-endPoint" (inclusive ends), or after
    // setCommonRangeForm() "bytes=startPoint-last", last inside the file.
    void start(const QUrl &url, QFile *file, qint64 startPoint, qint64 endPoint);
    void setCommonRangeForm(bool common);
    // A server that answers the range with the whole file: when claim()
    // agrees, this part takes the whole file from offset 0.
    void setWholeFileClaim(std::function<bool()> claim);
    // The file's size is not known yet (-1 in setup()): the answer tells it,
    // and learn() accepts it (an empty text) or says why not.
    void setSizeLearner(std::function<QString(qint64)> learn);
    // Fetches the whole file without a range, written from offset 0.
    void startWhole(const QUrl &url, QFile *file);
    // Stops the transfer; downloadFinished() follows as for a failure.
    void abort();

signals:
    // The server answered with partial content for the range.
    void partialContent();
    // Once per start, with how the part ended; downloadFinished() follows.
    void partFinished(const PartResult &result);
    void downloadFinished();

public slots:
    void httpReadyRead();
    void finishedSlot();

private:
    void send(const QUrl &url, const QByteArray &range);
    bool checkHeaders();
    bool learnSize(int status);
    bool takeWholeFile();
    void fail(const QString &reason);

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    qint64 m_haveDoneBytes = 0;
    qint64 m_writtenBack = 0;        // bytes of the part whose writeback has started
    QFile *m_file = nullptr;
    qint64 m_startPoint = 0;
    qint64 m_endPoint = 0;

    qint64 m_fileSize = -1;
    int m_transferTimeout = 30000;
    bool m_whole = false;
    bool m_headersChecked = false;
    bool m_pastEnd = false;          // 416 for a range at or beyond the end
    qint64 m_expectedBytes = 0;
    bool m_failed = false;
    bool m_rangeIgnored = false;
    bool m_succeeded = false;
    QString m_error;
    bool m_commonForm = false;
    bool m_rangeRefused = false;
    qint64 m_bytesReceived = 0;
    std::function<bool()> m_claimWhole;
    std::function<QString(qint64)> m_learnSize;
};

#endif // DOWNLOAD_H
