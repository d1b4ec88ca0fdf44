#ifndef UPDATESTAGING_H
#define UPDATESTAGING_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "release/filerecord.h"
#include "update/installlayout.h"
#include "update/updateentryresult.h"

#include <memory>

class DownloadControl;
class FrontHasher;
struct DownloadResult;

// The files of a run, fetched side by side into the staging folder, each by
// a DownloadControl of its own, hashed as its front arrives and checked
// against its record once whole. Kept parts that fail the record are fetched
// once more from the start. Each entry's outcome comes once, through
// entryFinished().
class UpdateStaging : public QObject
{
    Q_OBJECT

public:
    explicit UpdateStaging(const InstallLayout &layout, QObject *parent = nullptr);

    // An empty staging folder, but for what an earlier run kept to resume.
    bool begin(QString *reason);

    // Queues a file (see UpdateTransaction::stageFile). Returns its name
    // relative to the installation, or nothing when it is refused: then it
    // fails in its turn, without a transfer.
    QString stageFile(int index, UpdateEntryResult::Action action, const QString &name, const QUrl &url,
                      const FileRecord &record);
    void finishStaging();
    QString stagedPath(const QString &name) const;

    // Stops the transfers; keeps only what the next run resumes, or nothing.
    void abandon(bool keepPartialFiles);

    // What an unfinished run leaves for the next: partial files with their
    // sidecars, nothing else. Returns how many partial files are kept.
    static int keepOnlyResumable(const InstallLayout &layout);

signals:
    void entryStarted(int index);
    void entryFinished(const UpdateEntryResult &result);
    void stagingFinished();

private:
    struct Staged {
        QString path;            // cleaned relative name
        bool started = false;
        bool finished = false;
        bool ok = false;
        QString reason;
        QList<UpdateEntryResult> waiting;
        FileRecord record;
        std::shared_ptr<FrontHasher> hasher;   // while the file arrives
        QString sha256;                        // what the hasher found
        bool fetchedAgain = false;             // kept parts failed once
        qint64 bytesReceived = 0;              // over every attempt
    };

    void startNext();
    void stagedOne(const QString &key, const DownloadResult &result);
    void watchFront(const QString &key, DownloadControl *control);
    bool verifyStaged(const QString &key, QString *reason);

    const InstallLayout m_layout;
    QHash<QString, Staged> m_staged;          // by key
    QStringList m_queue;                       // keys not yet started
    QHash<QString, QUrl> m_urls;
    QList<QPointer<DownloadControl>> m_running;
    int m_refusedCount = 0;
    bool m_stagingClosed = false;
    bool m_stagingReported = false;
    bool m_begun = false;
};

#endif // UPDATESTAGING_H
