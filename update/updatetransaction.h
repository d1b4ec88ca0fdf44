#ifndef UPDATETRANSACTION_H
#define UPDATETRANSACTION_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "release/filerecord.h"

#include <functional>
#include <memory>

class DownloadControl;
class FrontHasher;
struct DownloadResult;

// How one entry of the run ended: a deletion planned, or a file staged.
struct UpdateEntryResult
{
    enum Action { Probe, Delete, Update };
    int index = -1;              // position among the run's rows; -1 for the probe
    QString name;                // as the manifest gave it
    Action action = Update;
    bool ok = false;
    QString reason;              // empty on success
};
Q_DECLARE_METATYPE(UpdateEntryResult)

struct UpdateCommitResult
{
    bool ok = false;
    QString reason;
};

struct UpdateRecoveryResult
{
    enum Outcome { Nothing, StagingRemoved, RolledBack, Completed };
    bool ok = true;
    Outcome outcome = Nothing;
    QString reason;
};

// The update as a transaction on the installation directory. Files are
// staged into a folder of their own (same file system) and nothing of the
// installation changes until commit(): it writes a journal, moves every old
// file into a backup folder and every staged file into place, stores the
// version, then drops journal, backup and staging. Any failure moves every
// name back. A run cut short by a crash or power loss is finished by
// recover() on the next start: rolled back, or completed if the version had
// been stored.
class UpdateTransaction : public QObject
{
    Q_OBJECT

public:
    // installDir is absolute and resolved by the caller, once.
    explicit UpdateTransaction(const QString &installDir, QObject *parent = nullptr);
    // Unless committed, an unfinished transaction is abandoned.
    ~UpdateTransaction() override;

    // An empty staging folder, ready for files.
    bool begin(QString *reason = nullptr);

    // Checks a deletion; the name goes only at commit(). Deleting a name
    // that is not there succeeds, a folder cannot be deleted.
    UpdateEntryResult planDeletion(int index, const QString &name);

    // Queues a file for staging: entryFinished() follows once for it, then
    // stagingFinished() once nothing is queued or running any more. With a
    // valid record the file must have its size and SHA-256, or it fails.
    void stageFile(int index, UpdateEntryResult::Action action, const QString &name, const QUrl &url,
                   const FileRecord &record = FileRecord());
    // No more files follow: stagingFinished() comes once all have ended.
    void finishStaging();
    // Where a staged name's file lies (the probe is read there).
    QString stagedPath(const QString &name) const;

    // Stops the transfers and removes the staging folder, except, unless
    // told otherwise, the finished parts of files cut short, which the next
    // run resumes. The installation stays untouched.
    void abandon(bool keepPartialFiles = true);

    // Puts every planned change in place and stores newVersion, or changes
    // nothing at all.
    UpdateCommitResult commit(const QString &newVersion);

    // Finishes whatever an earlier run left behind; called before anything
    // else looks at the installation.
    static UpdateRecoveryResult recover(const QString &installDir);

    static QString stagingFolderName();
    static QString backupFolderName();
    static QString journalFileName();

    // For tests only: called after each change of a commit (1..n), after
    // the version is stored (n + 1) and after the journal says so (n + 2).
    static void setCommitStepHook(std::function<void(int step)> hook);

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
    };
    struct Planned {
        QString path;            // cleaned relative name
        bool staged = false;     // a staged file goes to the name; else it goes away
    };

    QString resolve(const QString &name, QString *relative, QString *reason) const;
    static QString keyOf(const QString &relative);
    void startNext();
    void stagedOne(const QString &key, const DownloadResult &result);
    void watchFront(const QString &key, DownloadControl *control);
    bool verifyStaged(const QString &key, QString *reason);
    void plan(const QString &relative, bool staged);

    QString m_installDir;
    QString m_staging;
    QHash<QString, Staged> m_staged;          // by key
    QStringList m_queue;                       // keys not yet started
    QHash<QString, QUrl> m_urls;
    QList<QPointer<DownloadControl>> m_running;
    QList<Planned> m_plan;                     // in the order the entries came
    QHash<QString, int> m_planIndex;           // key -> position in m_plan
    int m_refusedCount = 0;
    bool m_stagingClosed = false;
    bool m_stagingReported = false;
    bool m_begun = false;
    bool m_committed = false;
};

#endif // UPDATETRANSACTION_H
