#include "downloadcontrol.h"

#include "download.h"
#include "transfertimeout.h"
#include "util/filereplace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <limits>

DownloadControl::DownloadControl(QObject *parent)
    : QObject(parent)
    , m_transferTimeout(defaultTransferTimeout())
{
    qRegisterMetaType<DownloadResult>();
}

DownloadControl::~DownloadControl()
{
    // Destroyed mid-transfer (the run was ended): leave no "temp" behind.
    if (m_file) {
        const QList<Download *> running = parts();
        for (Download *part : running)
            part->disconnect(this);
        qDeleteAll(running);
        discardTempFile();
    }
}

QList<Download *> DownloadControl::parts() const
{
    return findChildren<Download *>(QString(), Qt::FindDirectChildrenOnly);
}

void DownloadControl::discardTempFile()
{
    m_file->close();
    QFile::remove(m_tempPath);
    delete m_file;
    m_file = nullptr;
}

QNetworkAccessManager *DownloadControl::sharedNetworkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

void DownloadControl::setTransferTimeout(int msecs)
{
    m_transferTimeout = msecs;
}

bool DownloadControl::succeeded() const
{
    return m_succeeded;
}

QString DownloadControl::errorString() const
{
    return m_error;
}

void DownloadControl::startFileDownload(const QString &url, const QString &saveFile)
{
    const QString dir = QDir::currentPath() + QDir::separator();
    startDownload(QUrl(url, QUrl::TolerantMode), dir + saveFile, dir + QStringLiteral("temp"));
}

void DownloadControl::startDownload(const QUrl &url, const QString &targetPath, const QString &tempPath)
{
    m_url = url;
    m_targetPath = targetPath;
    m_tempPath = tempPath;
    m_finishedCount = 0;
    m_nextPart = 0;
    m_inFlight = 0;
    m_wholeFile = false;
    m_failing = false;

    const qint64 size = getFileSize();
    if (size < 0) {
        finishLater(QStringLiteral("size of %1 unknown").arg(m_url.toString()));
        return;
    }
    if (size / kPartSize >= std::numeric_limits<int>::max()) {
        finishLater(QStringLiteral("size %1 of %2 beyond any update").arg(size).arg(m_url.toString()));
        return;
    }
    m_fileSize = size;
    m_partCount = static_cast<int>(m_fileSize / kPartSize + 1);
    m_attempts.fill(0, m_partCount);

    createTempFile();
    if (!m_file) {
        finishLater(QStringLiteral("cannot create %1").arg(m_tempPath));
        return;
    }
    startMoreParts();
}

qint64 DownloadControl::getFileSize()
{
    QNetworkRequest request(m_url);
    request.setTransferTimeout(m_transferTimeout);
    QEventLoop loop;
    QNetworkReply *reply = sharedNetworkManager()->head(request);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit, Qt::DirectConnection);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200 && length.isValid();
    delete reply;
    // Without a length the file could only arrive truncated: unknown is -1.
    return ok ? length.toLongLong() : -1;
}

void DownloadControl::createTempFile()
{
    m_file = new QFile(m_tempPath);
    // Unbuffered: every piece goes to its offset with one write call. A
    // stale temp goes first; a link planted at the name is never followed.
    if (!createFileExclusively(m_file)) {
        delete m_file;
        m_file = nullptr;
    }
}

Download *DownloadControl::newPart()
{
    Download *part = new Download(this);
    part->setup(sharedNetworkManager(), m_fileSize, m_transferTimeout);
    connect(part, &Download::downloadFinished, this, &DownloadControl::subPartFinished);
    connect(part, &Download::downloadFinished, part, &QObject::deleteLater);
    return part;
}

void DownloadControl::startPart(int index)
{
    const qint64 start = index * kPartSize;
    newPart()->start(m_url, m_file, start, start + kPartSize);
}

void DownloadControl::startMoreParts()
{
    while (!m_failing && !m_wholeFile && m_inFlight < kMaxPartsInFlight && m_nextPart < m_partCount) {
        ++m_inFlight;
        startPart(m_nextPart++);
    }
}

void DownloadControl::startWholeFile()
{
    if (!m_file->resize(0)) {
        finish(false, QStringLiteral("cannot truncate temp"));
        return;
    }
    m_inFlight = 1;
    newPart()->startWhole(m_url, m_file);
}

void DownloadControl::abortParts()
{
    const QList<Download *> running = parts();
    for (Download *part : running)
        part->abort();
}

void DownloadControl::subPartFinished()
{
    Download *part = qobject_cast<Download *>(sender());
    if (!part || m_finished)
        return;
    --m_inFlight;

    if (m_wholeFile) {
        if (part->succeeded() && part->isWhole()) {
            completeFile();
            return;
        }
        if (part->isWhole()) {
            m_failing = true;
            m_error = part->errorString();
        }
    } else if (part->succeeded()) {
        ++m_finishedCount;
    } else if (part->rangeIgnored() && !m_failing) {
        // The server sends whole files only: one transfer from offset 0
        // once the other parts have stopped.
        m_wholeFile = true;
        abortParts();
    } else if (!m_failing) {
        const int index = static_cast<int>(part->startPoint() / kPartSize);
        if (m_attempts[index] < kMaxPartRetries) {
            ++m_attempts[index];
            ++m_inFlight;
            QTimer::singleShot(kRetryDelayMs, this, [this, index] {
                if (m_failing || m_wholeFile) {
                    --m_inFlight;
                    advance();
                } else {
                    startPart(index);
                }
            });
        } else {
            m_failing = true;
            m_error = QStringLiteral("part %1: %2").arg(index).arg(part->errorString());
            abortParts();
        }
    }
    advance();
}

void DownloadControl::advance()
{
    if (m_finished)
        return;
    startMoreParts();
    if (m_inFlight > 0)
        return;
    if (m_failing)
        finish(false, m_error);
    else if (m_wholeFile)
        startWholeFile();
    else if (m_finishedCount == m_partCount)
        completeFile();
}

void DownloadControl::completeFile()
{
    QString error;
    const qint64 written = m_file->size();
    if (written != m_fileSize) {
        finish(false, QStringLiteral("temp holds %1 of %2 bytes").arg(written).arg(m_fileSize));
        return;
    }
    m_file->close();
    if (!replaceFileDurably(m_tempPath, m_targetPath, &error)) {
        finish(false, QStringLiteral("cannot put %1 in place: %2").arg(m_targetPath, error));
        return;
    }
    delete m_file;
    m_file = nullptr;
    finish(true, QString());
}

void DownloadControl::finish(bool ok, const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_succeeded = ok;
    m_error = error;
    if (m_file)
        discardTempFile();
    if (!ok)
        qDebug() << "downloadFailed::" << m_targetPath << error;
    emit fileDownloadFinished(DownloadResult{ok, error});
}

// For failures before any transfer started: the caller is still about to
// wait for the signal, so it must not come before control returns.
void DownloadControl::finishLater(const QString &error)
{
    QTimer::singleShot(0, this, [this, error] { finish(false, error); });
}
