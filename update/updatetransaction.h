#ifndef UPDATETRANSACTION_H
#define UPDATETRANSACTION_H

#include <QObject>
#include <QString>
#include <QUrl>

#include "release/filerecord.h"
#include "update/installlayout.h"
#include "update/updatecommit.h"
#include "update/updateentryresult.h"
#include "update/updaterecovery.h"

#include <functional>

class Preferences;

class UpdateStaging;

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
    // installDir is absolute and resolved by the caller, once. The version
    // is read from and stored into versions.
    UpdateTransaction(const QString &installDir, Preferences *versions, QObject *parent = nullptr);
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
    // With a trial plan, the backup and journal stay for UpdateTrial.
    UpdateCommitResult commit(const QString &newVersion, const TrialPlan &trial = TrialPlan());

    // Finishes whatever an earlier run left behind; called before anything
    // else looks at the installation.
    static UpdateRecoveryResult recover(const QString &installDir, Preferences *versions);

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
    const InstallLayout m_layout;
    UpdateStaging *m_staging;                  // a child
    UpdateCommit m_commit;
    bool m_begun = false;
    bool m_committed = false;
};

#endif // UPDATETRANSACTION_H
