/*
 * Drives one update run through two parts: an UpdateStaging child that fetches and checks the
 * files, whose three signals are passed on unchanged, and an UpdateCommit that receives each
 * accepted relative name and later puts them in place. begin() must succeed before commit() does
 * anything. m_begun and m_committed decide whether the destructor abandons the staging.
 */
#include "update/updatetransaction.h"

#include "update/updatestaging.h"

UpdateTransaction::UpdateTransaction(const QString &installDir, Preferences *versions, QObject *parent)
    : QObject(parent)
    , m_layout(installDir)
    , m_staging(new UpdateStaging(m_layout, this))
    , m_commit(m_layout, versions)
{
    // Registered so that entryFinished can carry an UpdateEntryResult through queued connections
    // as well as direct ones.
    qRegisterMetaType<UpdateEntryResult>();
    connect(m_staging, &UpdateStaging::entryStarted, this, &UpdateTransaction::entryStarted);
    connect(m_staging, &UpdateStaging::entryFinished, this, &UpdateTransaction::entryFinished);
    connect(m_staging, &UpdateStaging::stagingFinished, this, &UpdateTransaction::stagingFinished);
}

UpdateTransaction::~UpdateTransaction()
{
    // Once committed, the staging belongs to the commit or the next start. Only a begun,
    // uncommitted run is abandoned here, and by the default argument it keeps its partial files
    // for resuming.
    if (m_begun && !m_committed)
        abandon();
}

QString UpdateTransaction::stagingFolderName()
{
    return InstallLayout::stagingFolderName();
}

QString UpdateTransaction::backupFolderName()
{
    return InstallLayout::backupFolderName();
}

QString UpdateTransaction::journalFileName()
{
    return InstallLayout::journalFileName();
}

void UpdateTransaction::setCommitStepHook(std::function<void(int)> hook)
{
    UpdateCommit::setStepHook(std::move(hook));
}

bool UpdateTransaction::begin(QString *reason)
{
    if (!m_staging->begin(reason))
        return false;
    m_begun = true;
    return true;
}

UpdateEntryResult UpdateTransaction::planDeletion(int index, const QString &name)
{
    return m_commit.planDeletion(index, name);
}

void UpdateTransaction::stageFile(int index, UpdateEntryResult::Action action, const QString &name, const QUrl &url,
                                  const FileRecord &record)
{
    const QString relative = m_staging->stageFile(index, action, name, url, record);
    // A refused file comes back as an empty name and stays out of the commit plan; it fails later
    // through entryFinished.
    if (!relative.isEmpty())
        m_commit.plan(relative, true);
}

void UpdateTransaction::finishStaging()
{
    m_staging->finishStaging();
}

QString UpdateTransaction::stagedPath(const QString &name) const
{
    return m_staging->stagedPath(name);
}

void UpdateTransaction::abandon(bool keepPartialFiles)
{
    m_staging->abandon(keepPartialFiles);
    // Cleared so that a later commit() reports nothing staged and the destructor does not abandon
    // again.
    m_begun = false;
}

UpdateCommitResult UpdateTransaction::commit(const QString &newVersion, const TrialPlan &trial)
{
    if (!m_begun) {
        UpdateCommitResult result;
        result.reason = QStringLiteral("nothing staged");
        return result;
    }
    const UpdateCommit::Outcome outcome = m_commit.commit(newVersion, trial);
    // Rolled back whole, nothing is left to abandon; done or left to the
    // next start, the staging is no longer the run's.
    if (outcome.ending == UpdateCommit::RolledBack)
        m_begun = false;
    else if (outcome.ending != UpdateCommit::Untouched)
        m_committed = true;
    return outcome.result;
}

UpdateRecoveryResult UpdateTransaction::recover(const QString &installDir, Preferences *versions)
{
    return UpdateRecovery::recover(InstallLayout(installDir), versions);
}
