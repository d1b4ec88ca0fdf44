#ifndef DOWNLOADCONTROL_H
#define DOWNLOADCONTROL_H

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "net/resumerecord.h"

class Download;
struct PartResult;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// How one file's download ended.
struct DownloadResult
{
    bool ok = false;
    QString reason;          // empty on success
    bool resumed = false;    // parts of an earlier attempt were kept
    qint64 bytesReceived = 0;  // body bytes that came in for it, kept or not
    // How the bytes were asked for, as far as the download got.
    enum Transfer { SpecifiedRanges, CommonRanges, WholeFile };
    Transfer transfer = SpecifiedRanges;
    int headStatus = 0;        // the HEAD's answer; 0 when none came
};
Q_DECLARE_METATYPE(DownloadResult)

// Fetches one file: its size by HEAD, then 1 MiB ranged parts into a
// temporary file, which replaces the target only when every byte has
// arrived. fileDownloadFinished() comes exactly once per start, on success
// and on failure alike, carrying the result.
class DownloadControl : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kPartSize = 1048576;
    // Parts in flight at once. One access manager opens at most six
    // connections to a host, so more would only queue inside Qt.
    static constexpr int kMaxPartsInFlight = 6;
    // Further attempts of a failed part, and the pause before each.
    static constexpr int kMaxPartRetries = 3;
    static constexpr int kRetryDelayMs = 500;
    static constexpr qint64 kMaxSidecarSize = ResumeRecord::kMaxSidecarSize;

    explicit DownloadControl(QObject *parent = nullptr);
    ~DownloadControl() override;

    // Into the current directory, through its "temp".
    void startFileDownload(const QString &url, const QString &saveFile);
    // To targetPath, through tempPath; both absolute, their folders existing.
    void startDownload(const QUrl &url, const QString &targetPath, const QString &tempPath);
    // The size by a HEAD waited for here; -1 when unknown. A run does not
    // wait like this: its HEAD is one more request of the event loop.
    qint64 getFileSize();
    void createTempFile();


    // The size the file must have; a HEAD announcing another fails the
    // download before any part. -1: whatever the HEAD says.
    void setExpectedSize(qint64 size);

    // Keeps the finished parts of an interrupted download for the next
    // attempt: which parts are complete, for which size and validator, is
    // recorded in sidecarPath. The validator is the record's SHA-256 when
    // there is one, else the HEAD's ETag or Last-Modified; without any, or
    // when it changed, the download starts over.
    void setResumeFile(const QString &sidecarPath, const QString &validator = QString());

    // Whether the file and its folder reach the disk around the final rename
    // (the default). A caller that flushes the files itself, all at once
    // before they count, turns it off.
    void setFlushBeforeRename(bool flush);

    // Silence after which a request fails (tests shorten it).
    void setTransferTimeout(int msecs);
    // The connection pool shared by all downloads of the process.
    static QNetworkAccessManager *sharedNetworkManager();

signals:
    void fileDownloadFinished(const DownloadResult &result);
    // The temp file's bytes [0, bytes) are final; a smaller value than
    // before means it is written again from the start.
    void frontAdvanced(qint64 bytes);
    // The temp file is about to be removed or moved: let go of it.
    void tempFileReleasing();

private slots:
    void subPartFinished(const PartResult &part);

private:
    bool takeSlot();
    void giveSlot();
    void slotAvailable();
    void requestSize();
    QNetworkReply *sendHead();
    static qint64 sizeFromHead(QNetworkReply *reply);
    void headFinished();
    static bool headUnusable(QNetworkReply *reply);
    QString sizeRefusal(qint64 size) const;
    void useSize(qint64 size);
    void startSizingPart();
    QString learnSize(qint64 size);
    bool claimWholeFile(Download *part);
    void rangesConfirmed();
    bool resumeTempFile();
    void saveProgress(bool now);
    static QString validatorOf(QNetworkReply *reply);
    void startPart(int index);
    void startMoreParts();
    void advance();
    void startWholeFile();
    void completeFile();
    void abortParts();
    void finish(bool ok, const QString &error);
    Download *newPart();
    QList<Download *> parts() const;
    void discardTempFile();
    void partDone(int index);

    int m_partCount = 0;
    qint64 m_fileSize = 0;
    QUrl m_url;
    QString m_targetPath;
    QString m_tempPath;
    QFile *m_file = nullptr;

    int m_transferTimeout;
    int m_nextPart = 0;
    int m_inFlight = 0;              // parts running or waiting to retry
    QPointer<QNetworkReply> m_head;
    QHash<int, int> m_attempts;      // only parts that failed: never sized by the server
    QList<int> m_retryReady;         // parts whose retry waits for a request slot
    int m_slots = 0;                 // requests of the shared budget held
    bool m_wantHead = false;
    bool m_flushBeforeRename = true;
    ResumeRecord m_resume;           // its validator given, or taken from the HEAD
    QSet<int> m_doneParts;           // arrived, or kept from an earlier attempt
    qint64 m_sidecarWrittenAt = 0;
    int m_partsInSidecar = 0;
    bool m_resumed = false;
    qint64 m_expectedSize = -1;
    int m_frontPart = 0;             // parts before it have all arrived
    bool m_wholeFile = false;        // fell back to one transfer without ranges
    // Until one part is answered with partial content, only one runs: a
    // server without ranges sends each the whole file.
    bool m_rangesUnconfirmed = false;
    qint64 m_bytesReceived = 0;
    int m_headStatus = 0;
    bool m_failing = false;          // a part failed for good; waiting for the rest
    bool m_finished = false;
    QString m_error;
};

#endif // DOWNLOADCONTROL_H
