#include "net/downloadcontrol.h"

#include "net/download.h"
#include "net/httprequest.h"
#include "net/requestbudget.h"
#include "net/serverquirks.h"
#include "net/sslerrorlog.h"
#include "net/transfertimeout.h"
#include "net/transferwatchdog.h"
#include "util/filereplace.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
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
    // Destroyed mid-transfer (the run was ended): leave no "temp" behind,
    // unless it is kept for a resume.
    if (m_head) {
        m_head->disconnect(this);
        m_head->abort();
        m_head->deleteLater();
    }
    if (m_file) {
        const QList<Download *> running = parts();
        for (Download *part : running)
            part->disconnect(this);
        qDeleteAll(running);
        discardTempFile();
    }
    while (m_slots > 0)
        giveSlot();
}

// A request may start only with a slot of the shared budget; without one
// the download waits for the next that comes free.
bool DownloadControl::takeSlot()
{
    RequestBudget *budget = RequestBudget::shared();
    if (budget->tryAcquire()) {
        ++m_slots;
        return true;
    }
    connect(budget, &RequestBudget::available, this, &DownloadControl::slotAvailable, Qt::UniqueConnection);
    return false;
}

void DownloadControl::giveSlot()
{
    --m_slots;
    RequestBudget::shared()->release();
}

void DownloadControl::slotAvailable()
{
    disconnect(RequestBudget::shared(), &RequestBudget::available, this, &DownloadControl::slotAvailable);
    if (m_finished)
        return;
    if (m_wantHead)
        requestSize();
    else if (m_file)
        advance();
}

QList<Download *> DownloadControl::parts() const
{
    return findChildren<Download *>(QString(), Qt::FindDirectChildrenOnly);
}

// The temp file goes, unless it holds finished parts that a sidecar keeps
// for the next attempt.
void DownloadControl::discardTempFile()
{
    emit tempFileReleasing();
    const bool keep = m_resume.canRecord() && !m_wholeFile && !m_doneParts.isEmpty();
    if (keep)
        saveProgress(true);
    m_file->close();
    if (!keep) {
        QFile::remove(m_tempPath);
        m_resume.remove();
    }
    delete m_file;
    m_file = nullptr;
}

QNetworkAccessManager *DownloadControl::sharedNetworkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
#if QT_CONFIG(ssl)
        // Every HEAD and part: a certificate that does not verify fails it.
        QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                         [](QNetworkReply *reply, const QList<QSslError> &errors) { logSslErrors(reply->url(), errors); });
#endif
    }
    return manager;
}

void DownloadControl::setExpectedSize(qint64 size)
{
    m_expectedSize = size;
}

void DownloadControl::partDone(int index)
{
    m_doneParts.insert(index);
    const int before = m_frontPart;
    while (m_doneParts.contains(m_frontPart))
        ++m_frontPart;
    if (m_frontPart != before)
        emit frontAdvanced(qMin(m_frontPart * kPartSize, m_fileSize));
}

void DownloadControl::setResumeFile(const QString &sidecarPath, const QString &validator)
{
    m_resume = ResumeRecord(sidecarPath, validator);
}

QString DownloadControl::validatorOf(QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag");
    // A weak ETag does not promise the same bytes.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return QStringLiteral("etag:") + QString::fromLatin1(etag);
    const QByteArray modified = reply->rawHeader("Last-Modified");
    if (!modified.isEmpty())
        return QStringLiteral("modified:") + QString::fromLatin1(modified);
    return QString();
}

// The parts that an earlier attempt finished, when the sidecar vouches for
// them: same address, size and validator, and a temp file no longer than
// the file. Anything else starts over.
bool DownloadControl::resumeTempFile()
{
    const ResumeRecord::Kept kept = m_resume.read(m_url, m_fileSize, m_partCount);
    if (!kept.ok)
        return false;
    m_file = new QFile(m_tempPath);
    if (!openExistingFile(m_file) || m_file->size() > m_fileSize) {
        delete m_file;
        m_file = nullptr;
        return false;
    }
    for (int index : kept.parts) {
        const qint64 end = qMin((index + 1) * kPartSize, m_fileSize);
        if (end <= m_file->size())
            partDone(index);
    }
    if (m_doneParts.isEmpty()) {
        delete m_file;
        m_file = nullptr;
        return false;
    }
    return true;
}

// Records the finished parts once a second, or every 64 parts on a fast
// link: their bytes reach the disk first, so the sidecar never claims what
// a power loss could take back.
void DownloadControl::saveProgress(bool now)
{
    if (!m_resume.canRecord() || !m_file || m_wholeFile)
        return;
    const qint64 clock = QDateTime::currentMSecsSinceEpoch();
    if (!now && clock - m_sidecarWrittenAt < 1000 && m_doneParts.size() - m_partsInSidecar < 64)
        return;
    m_sidecarWrittenAt = clock;
    m_partsInSidecar = m_doneParts.size();
    if (!syncToDisk(m_tempPath))
        return;
    m_resume.write(m_url, m_fileSize, m_doneParts);
}

void DownloadControl::setFlushBeforeRename(bool flush)
{
    m_flushBeforeRename = flush;
}

void DownloadControl::setTransferTimeout(int msecs)
{
    m_transferTimeout = msecs;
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
    m_doneParts.clear();
    m_nextPart = 0;
    m_inFlight = 0;
    m_wholeFile = false;
    m_failing = false;
    m_attempts.clear();
    m_retryReady.clear();
    requestSize();
}

void DownloadControl::requestSize()
{
    m_wantHead = !takeSlot();
    if (m_wantHead)
        return;
    m_head = sendHead();
    connect(m_head, &QNetworkReply::finished, this, &DownloadControl::headFinished);
}

QNetworkReply *DownloadControl::sendHead()
{
    QNetworkReply *reply = sharedNetworkManager()->head(HttpRequest::make(m_url, m_transferTimeout, HttpRequest::Identity));
    HttpRequest::logRedirects(reply);
    connect(new TransferWatchdog(reply), &TransferWatchdog::tooSlow, reply, [reply](const QString &reason) {
        qDebug() << "tooSlow::" << reply->url().toString() << reason;
        reply->abort();
    });
    return reply;
}

// Without a length the file could only arrive truncated: unknown is -1, as
// is a length that is not a count of bytes.
qint64 DownloadControl::sizeFromHead(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool numeric = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&numeric);
    const bool ok = reply->error() == QNetworkReply::NoError && status == 200 && numeric && length >= 0;
    return ok ? length : -1;
}

qint64 DownloadControl::getFileSize()
{
    QEventLoop loop;
    QNetworkReply *reply = sendHead();
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit, Qt::DirectConnection);
    loop.exec();
    const qint64 size = sizeFromHead(reply);
    delete reply;
    return size;
}

// A HEAD that object stores and signed addresses refuse, or one without
// any length (a server compressing what it announces), says nothing of the
// file; its GET may still serve it.
bool DownloadControl::headUnusable(QNetworkReply *reply)
{
    const int status = HttpRequest::status(reply);
    return status == 403 || status == 405 || status == 501
            || (status == 200 && reply->error() == QNetworkReply::NoError && !reply->hasRawHeader("Content-Length"));
}

void DownloadControl::headFinished()
{
    const qint64 size = sizeFromHead(m_head);
    if (m_resume.isSet() && m_resume.validator().isEmpty())
        m_resume.setValidator(validatorOf(m_head));
    m_headStatus = HttpRequest::status(m_head);
    const bool unusable = headUnusable(m_head);
    // Servers that serve ranges say so; the specified server does.
    m_rangesUnconfirmed = !m_head->rawHeader("Accept-Ranges").toLower().contains("bytes");
    if (unusable)
        qInfo() << "headUnusable::" << HttpRequest::status(m_head) << m_url.toString();
    m_head->deleteLater();
    m_head = nullptr;
    if (unusable && m_expectedSize < 0) {
        // The first part learns the size; it takes the HEAD's request slot.
        startSizingPart();
        return;
    }
    giveSlot();
    if (unusable) {
        useSize(m_expectedSize);
        return;
    }
    if (size < 0) {
        finish(false, QStringLiteral("size of %1 unknown").arg(m_url.toString()));
        return;
    }
    if (m_expectedSize >= 0 && size != m_expectedSize) {
        finish(false, QStringLiteral("size: HEAD announces %1 bytes, the record %2").arg(size).arg(m_expectedSize));
        return;
    }
    useSize(size);
}

// Why a file of this size cannot be fetched; empty when it can.
QString DownloadControl::sizeRefusal(qint64 size) const
{
    if (size / kPartSize >= std::numeric_limits<int>::max())
        return QStringLiteral("size %1 of %2 beyond any update").arg(size).arg(m_url.toString());
    // Refused before a byte is written: a disk filled to the last block
    // would fail this file and whatever else needs room. Finding the volume
    // reads the whole mount table, too slow for each of many small files;
    // one part or less fails cleanly on its first write anyway.
    if (size > kPartSize) {
        const QStorageInfo storage(QFileInfo(m_tempPath).absolutePath());
        if (storage.isValid() && storage.bytesAvailable() >= 0 && size > storage.bytesAvailable()) {
            return QStringLiteral("%1 bytes of %2 do not fit into the %3 bytes free")
                    .arg(size).arg(m_url.toString()).arg(storage.bytesAvailable());
        }
    }
    return QString();
}

void DownloadControl::useSize(qint64 size)
{
    const QString refusal = sizeRefusal(size);
    if (!refusal.isEmpty()) {
        finish(false, refusal);
        return;
    }
    m_fileSize = size;
    m_partCount = static_cast<int>(m_fileSize / kPartSize + 1);
    m_frontPart = 0;
    m_doneParts.clear();

    m_resumed = m_resume.isSet() && resumeTempFile();
    if (m_resumed) {
        qDebug() << "resumed::" << m_targetPath << m_doneParts.size() << "of" << m_partCount << "parts kept";
    } else {
        m_resume.remove();
        createTempFile();
    }
    if (!m_file) {
        finish(false, QStringLiteral("cannot create %1").arg(m_tempPath));
        return;
    }
    // A server known to answer ranges with whole files gets one request.
    m_wholeFile = !m_resumed && ServerQuirks::shared().wholeFilesOnly(m_url);
    advance();
}

// The size comes with the first part: it alone runs until then, and the
// others follow once its answer has told the size.
void DownloadControl::startSizingPart()
{
    m_resume.remove();
    m_fileSize = -1;
    m_partCount = 1;
    m_frontPart = 0;
    m_doneParts.clear();
    createTempFile();
    if (!m_file) {
        giveSlot();
        finish(false, QStringLiteral("cannot create %1").arg(m_tempPath));
        return;
    }
    m_nextPart = 1;
    m_rangesUnconfirmed = true;
    ++m_inFlight;
    startPart(0);
}

QString DownloadControl::learnSize(qint64 size)
{
    if (m_expectedSize >= 0 && size != m_expectedSize)
        return QStringLiteral("size: the server announces %1 bytes, the record %2").arg(size).arg(m_expectedSize);
    const QString refusal = sizeRefusal(size);
    if (!refusal.isEmpty())
        return refusal;
    m_fileSize = size;
    m_partCount = static_cast<int>(m_fileSize / kPartSize + 1);
    return QString();
}

void DownloadControl::rangesConfirmed()
{
    if (!m_rangesUnconfirmed)
        return;
    m_rangesUnconfirmed = false;
    // The rest of the parts, once the answer in hand has been dealt with.
    QTimer::singleShot(0, this, &DownloadControl::advance);
}

// The first part answered with the whole file wins it: the other parts
// stop, and the server is asked for whole files from now on.
bool DownloadControl::claimWholeFile(Download *part)
{
    if (m_wholeFile || m_failing || m_finished)
        return false;
    qInfo() << "wholeFile::" << m_url.toString() << "ranges are answered with the whole file";
    ServerQuirks::shared().useWholeFiles(m_url);
    m_wholeFile = true;
    m_doneParts.clear();
    m_frontPart = 0;
    emit frontAdvanced(0);
    const QList<Download *> running = parts();
    for (Download *other : running) {
        if (other != part)
            other->abort();
    }
    return true;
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
    part->setWholeFileClaim([this, part] { return claimWholeFile(part); });
    connect(part, &Download::partialContent, this, &DownloadControl::rangesConfirmed);
    connect(part, &Download::partFinished, this, &DownloadControl::subPartFinished);
    connect(part, &Download::downloadFinished, part, &QObject::deleteLater);
    return part;
}

void DownloadControl::startPart(int index)
{
    const qint64 start = index * kPartSize;
    const bool common = ServerQuirks::shared().commonRangeForm(m_url);
    if (common && m_fileSize >= 0 && start >= m_fileSize) {
        // The common form never asks past the end: nothing lies there.
        QTimer::singleShot(0, this, [this, start] {
            PartResult empty;
            empty.ok = true;
            empty.startPoint = start;
            empty.commonForm = true;
            subPartFinished(empty);
        });
        return;
    }
    Download *part = newPart();
    part->setCommonRangeForm(common);
    if (m_fileSize < 0)
        part->setSizeLearner([this](qint64 size) { return learnSize(size); });
    part->start(m_url, m_file, start, start + kPartSize);
}

void DownloadControl::startMoreParts()
{
    if (m_failing || m_wholeFile) {
        m_inFlight -= m_retryReady.size();
        m_retryReady.clear();
    }
    // Retries first: they are counted in flight already.
    while (!m_failing && !m_wholeFile && !m_retryReady.isEmpty() && takeSlot())
        startPart(m_retryReady.takeFirst());
    for (;;) {
        // Parts an earlier attempt finished are not fetched again.
        while (m_nextPart < m_partCount && m_doneParts.contains(m_nextPart))
            ++m_nextPart;
        if (m_failing || m_wholeFile || !m_retryReady.isEmpty() || m_inFlight >= kMaxPartsInFlight
            || (m_rangesUnconfirmed && m_inFlight > 0) || m_nextPart >= m_partCount || !takeSlot())
            break;
        ++m_inFlight;
        startPart(m_nextPart++);
    }
}

void DownloadControl::startWholeFile()
{
    emit frontAdvanced(0);
    if (!m_file->resize(0)) {
        finish(false, QStringLiteral("cannot truncate temp"));
        return;
    }
    if (!takeSlot())
        return;
    m_inFlight = 1;
    newPart()->startWhole(m_url, m_file);
}

void DownloadControl::abortParts()
{
    const QList<Download *> running = parts();
    for (Download *part : running)
        part->abort();
}

void DownloadControl::subPartFinished(const PartResult &part)
{
    giveSlot();
    m_bytesReceived += part.bytesReceived;
    if (m_finished)
        return;
    --m_inFlight;

    if (m_wholeFile) {
        if (part.ok && part.whole) {
            completeFile();
            return;
        }
        if (part.whole) {
            m_failing = true;
            m_error = part.reason;
        }
    } else if (part.ok) {
        partDone(static_cast<int>(part.startPoint / kPartSize));
        // The last part completes the file: nothing is left to resume, and a
        // flush per small file would cost more than fetching it again.
        if (m_doneParts.size() < m_partCount)
            saveProgress(false);
    } else if (part.rangeRefused && !part.commonForm && !m_failing) {
        // Asked again at once in the form curl and browsers use, and so is
        // every later part of this server.
        const int index = static_cast<int>(part.startPoint / kPartSize);
        qInfo() << "rangeForm::" << m_url.toString() << part.reason << "- asking bytes=first-last from now on";
        ServerQuirks::shared().useCommonRangeForm(m_url);
        ++m_inFlight;
        m_retryReady.append(index);
    } else if (part.rangeIgnored && !m_failing) {
        // The server sends whole files only: one transfer from offset 0
        // once the other parts have stopped.
        m_wholeFile = true;
        m_doneParts.clear();
        abortParts();
    } else if (!m_failing) {
        const int index = static_cast<int>(part.startPoint / kPartSize);
        int &attempts = m_attempts[index];
        if (attempts < kMaxPartRetries) {
            ++attempts;
            ++m_inFlight;
            QTimer::singleShot(kRetryDelayMs, this, [this, index] {
                m_retryReady.append(index);
                advance();
            });
        } else {
            m_failing = true;
            m_error = QStringLiteral("part %1: %2").arg(index).arg(part.reason);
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
    else if (m_doneParts.size() == m_partCount)
        completeFile();
}

void DownloadControl::completeFile()
{
    QString error;
    const qint64 written = m_file->size();
    if (written != m_fileSize) {
        m_doneParts.clear();
        finish(false, QStringLiteral("temp holds %1 of %2 bytes").arg(written).arg(m_fileSize));
        return;
    }
    emit frontAdvanced(m_fileSize);
    emit tempFileReleasing();
    m_file->close();
    const bool moved = m_flushBeforeRename ? replaceFileDurably(m_tempPath, m_targetPath, &error)
                                           : replaceFile(m_tempPath, m_targetPath, &error);
    if (!moved) {
        finish(false, QStringLiteral("cannot put %1 in place: %2").arg(m_targetPath, error));
        return;
    }
    delete m_file;
    m_file = nullptr;
    m_resume.remove();
    finish(true, QString());
}

void DownloadControl::finish(bool ok, const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    if (m_file)
        discardTempFile();
    if (!ok)
        qDebug() << "downloadFailed::" << m_targetPath << error;
    DownloadResult result{ok, error, m_resumed, m_bytesReceived};
    result.transfer = m_wholeFile ? DownloadResult::WholeFile
            : ServerQuirks::shared().commonRangeForm(m_url) ? DownloadResult::CommonRanges
                                                             : DownloadResult::SpecifiedRanges;
    result.headStatus = m_headStatus;
    emit fileDownloadFinished(result);
}
