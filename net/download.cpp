#include "net/download.h"

#include "net/contentrange.h"
#include "net/httprequest.h"
#include "net/transferwatchdog.h"
#include "util/filereplace.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// What Qt may hold for one reply before we read it: one part, so that its
// thread keeps reading while we write; six parts in flight hold 6 MiB at most.
const qint64 kReplyReadBuffer = 1 << 20;
// Written bytes handed to the disk in steps of this size, so that dirty pages
// do not pile up for the flush before the file counts.
const qint64 kWritebackStep = 1 << 20;
} // namespace

Download::Download(QObject *parent)
    : QObject(parent)
{
}

Download::~Download()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void Download::setup(QNetworkAccessManager *manager, qint64 fileSize, int transferTimeout)
{
    m_manager = manager;
    m_fileSize = fileSize;
    m_transferTimeout = transferTimeout;
}

void Download::start(const QUrl &url, QFile *file, qint64 startPoint, qint64 endPoint)
{
    if (!file || !m_manager)
        return;
    m_startPoint = startPoint;
    m_endPoint = endPoint;
    m_haveDoneBytes = 0;
    m_writtenBack = 0;
    m_file = file;
    m_whole = false;
    if (m_commonForm) {
        const qint64 last = m_fileSize > 0 ? qMin(endPoint, m_fileSize - 1) : endPoint;
        send(url, QByteArray("bytes=") + QByteArray::number(startPoint) + '-' + QByteArray::number(last));
    } else {
        send(url, QByteArray("Bytes=") + QByteArray::number(startPoint) + '-' + QByteArray::number(endPoint));
    }
}

void Download::setCommonRangeForm(bool common)
{
    m_commonForm = common;
}

void Download::setWholeFileClaim(std::function<bool()> claim)
{
    m_claimWhole = std::move(claim);
}

void Download::setSizeLearner(std::function<QString(qint64)> learn)
{
    m_learnSize = std::move(learn);
}

void Download::startWhole(const QUrl &url, QFile *file)
{
    if (!file || !m_manager)
        return;
    m_startPoint = 0;
    m_endPoint = m_fileSize > 0 ? m_fileSize - 1 : 0;
    m_haveDoneBytes = 0;
    m_writtenBack = 0;
    m_file = file;
    m_whole = true;
    send(url, QByteArray());
}

void Download::send(const QUrl &url, const QByteArray &range)
{
    QNetworkRequest request = HttpRequest::make(url, m_transferTimeout, HttpRequest::Identity);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    m_reply = m_manager->get(request);
    HttpRequest::logRedirects(m_reply);
    m_reply->setReadBufferSize(kReplyReadBuffer);
    connect(new TransferWatchdog(m_reply), &TransferWatchdog::tooSlow, this, &Download::fail);
    connect(m_reply, &QNetworkReply::readyRead, this, &Download::httpReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Download::finishedSlot);
}

void Download::abort()
{
    fail(QStringLiteral("cancelled"));
}

void Download::fail(const QString &reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_error = reason;
    // What came in and is dropped counts too.
    if (m_reply)
        m_bytesReceived += m_reply->bytesAvailable();
    // Aborting may run finishedSlot before it returns. A reply with an HTTP
    // error status ends by itself; aborting it too would report a second error.
    if (m_reply && !m_reply->isFinished() && m_reply->error() == QNetworkReply::NoError
        && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 400)
        m_reply->abort();
}

// Decides, once the status line and headers are in, whether the body may be
// written: 206 for exactly our range, or 200 with the whole file when that
// is what was asked for.
bool Download::checkHeaders()
{
    if (m_headersChecked)
        return !m_failed && !m_pastEnd;
    m_headersChecked = true;
    const int status = HttpRequest::status(m_reply);
    // Asked for the stored bytes; compressed ones would not be the file's.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") {
        fail(QStringLiteral("body compressed (%1)").arg(QString::fromLatin1(encoding)));
        return false;
    }
    if (m_fileSize < 0) {
        if (status != 206 && status != 200) {
            m_rangeRefused = status == 416 || status == 400;
            fail(QStringLiteral("HTTP status %1 for a range").arg(status));
            return false;
        }
        if (!learnSize(status))
            return false;
    }

    if (m_whole) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (status != 200) {
            fail(QStringLiteral("HTTP status %1").arg(status));
        } else if (length.isValid() && length.toLongLong() != m_fileSize) {
            fail(QStringLiteral("length %1 differs from size %2").arg(length.toLongLong()).arg(m_fileSize));
        } else {
            m_expectedBytes = m_fileSize;
            return true;
        }
        return false;
    }

    if (status == 206) {
        ContentRange range;
        const qint64 lastWanted = qMin(m_endPoint, m_fileSize - 1);
        if (!parseContentRange(m_reply->rawHeader("Content-Range"), &range)) {
            fail(QStringLiteral("bad Content-Range"));
        } else if (range.first != m_startPoint || range.last > lastWanted
                   || (range.total >= 0 && range.total != m_fileSize)) {
            fail(QStringLiteral("Content-Range %1 for another range").arg(QString::fromLatin1(m_reply->rawHeader("Content-Range"))));
        } else if (range.last != lastWanted) {
            fail(QStringLiteral("Content-Range %1 shorter than asked").arg(QString::fromLatin1(m_reply->rawHeader("Content-Range"))));
        } else {
            m_expectedBytes = range.last - range.first + 1;
            emit partialContent();
            return true;
        }
        return false;
    }
    if (status == 416 && m_startPoint >= m_fileSize) {
        // Nothing lies in this range: the part is done without a byte.
        m_pastEnd = true;
        return false;
    }
    if (status == 416 || status == 400) {
        // Some servers take only "bytes=", or no range ending past the file.
        m_rangeRefused = true;
        fail(QStringLiteral("HTTP status %1 for the range").arg(status));
        return false;
    }
    if (status == 200 && m_startPoint == 0 && m_endPoint >= m_fileSize - 1) {
        // The whole file is this part's range: written from offset 0 it is
        // exactly what was asked for.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || length.toLongLong() == m_fileSize) {
            m_expectedBytes = m_fileSize;
            return true;
        }
    }
    if (status == 200 && takeWholeFile())
        return true;
    if (status == 200) {
        m_rangeIgnored = true;
        fail(QStringLiteral("server ignored the range"));
        return false;
    }
    fail(QStringLiteral("HTTP status %1 for a range").arg(status));
    return false;
}

// The server sends whole files: when no other part has taken it, this
// answer becomes the file, written from offset 0, and nothing is read twice.
bool Download::takeWholeFile()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if ((length.isValid() && length.toLongLong() != m_fileSize) || !m_claimWhole || !m_claimWhole())
        return false;
    m_whole = true;
    m_startPoint = 0;
    m_expectedBytes = m_fileSize;
    return true;
}

// Without a usable HEAD, the first part's answer tells the file's size: the
// total of its Content-Range, or the length of a whole file.
bool Download::learnSize(int status)
{
    qint64 size = -1;
    if (status == 206) {
        ContentRange range;
        if (parseContentRange(m_reply->rawHeader("Content-Range"), &range))
            size = range.total;
    } else {
        bool numeric = false;
        const qint64 length = m_reply->rawHeader("Content-Length").toLongLong(&numeric);
        size = numeric ? length : -1;
    }
    const QString refusal = size < 0 ? QStringLiteral("size unknown: no length in the answer")
                                     : m_learnSize ? m_learnSize(size) : QString();
    if (!refusal.isEmpty()) {
        fail(refusal);
        return false;
    }
    m_fileSize = size;
    return true;
}

void Download::httpReadyRead()
{
    if (!m_file || !m_reply)
        return;
    if (!checkHeaders()) {
        if (m_reply && !m_failed)
            m_bytesReceived += m_reply->readAll().size(); // the body of a 416: dropped
        return;
    }
    const QByteArray buffer = m_reply->readAll();
    m_bytesReceived += buffer.size();
    if (buffer.isEmpty())
        return;
    if (m_haveDoneBytes + buffer.size() > m_expectedBytes) {
        fail(QStringLiteral("more data than the range holds"));
        return;
    }
    if (!writeAt(m_file, m_startPoint + m_haveDoneBytes, buffer)) {
        fail(QStringLiteral("write failed at offset %1").arg(m_startPoint + m_haveDoneBytes));
        return;
    }
    m_haveDoneBytes += buffer.size();
    if (m_haveDoneBytes - m_writtenBack >= kWritebackStep || m_haveDoneBytes == m_expectedBytes) {
        startWriteback(m_file, m_startPoint + m_writtenBack, m_haveDoneBytes - m_writtenBack);
        m_writtenBack = m_haveDoneBytes;
    }
}

void Download::finishedSlot()
{
    if (!m_reply)
        return;
    if (!m_failed) {
        // Headers of an answer with an empty body have not been looked at yet.
        if (!m_headersChecked && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            checkHeaders();
        // Data that arrived with the end.
        if (!m_failed && m_reply->bytesAvailable() > 0)
            httpReadyRead();
    }
    if (!m_failed) {
        if (m_pastEnd)
            m_succeeded = true;
        else if (m_reply->error() != QNetworkReply::NoError)
            m_error = m_reply->errorString();
        else if (m_haveDoneBytes != m_expectedBytes)
            m_error = QStringLiteral("%1 of %2 bytes received").arg(m_haveDoneBytes).arg(m_expectedBytes);
        else
            m_succeeded = true;
    }
    if (m_file)
        m_file->flush();
    m_reply->deleteLater();
    m_reply = nullptr;
    m_file = nullptr;
    PartResult result;
    result.ok = m_succeeded;
    result.reason = m_error;
    result.startPoint = m_startPoint;
    result.whole = m_whole;
    result.rangeRefused = m_rangeRefused;
    result.commonForm = m_commonForm;
    result.bytesReceived = m_bytesReceived;
    result.rangeIgnored = m_rangeIgnored;
    emit partFinished(result);
    emit downloadFinished();
}
