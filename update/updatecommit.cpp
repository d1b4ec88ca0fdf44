/*
 * Applies a planned set of deletions and staged files to the installation as one journaled change,
 * and undoes it. plan() and planDeletion() collect the entries; commit() turns them into an
 * UpdateJournal, flushes the staged files and writes the journal, then creates folders, moves old
 * files into the backup and staged files to their names, and stores the version. Any failure runs
 * rollBack(), which walks the journal backwards. rollBack() and cleanUp() are static so that
 * recovery at start can use them with only a layout and a journal. One process-wide hook, if set,
 * is called after each step.
 */
#include "update/updatecommit.h"

#include "update/installfiles.h"
#include "update/updatejournal.h"
#include "settings/preferences.h"
#include "util/filereplace.h"

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace {

// A function-local static: one hook for the whole process, set and read by every instance.
std::function<void(int)> &commitStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// Creates the target's parent folders first; reason may be null.
bool moveName(const QString &from, const QString &to, QString *reason)
{
    if (!QDir().mkpath(parentOf(to))) {
        if (reason)
            *reason = QStringLiteral("cannot create the folder of %1").arg(to);
        return false;
    }
    QString error;
    if (replaceFile(from, to, &error))
        return true;
    if (reason)
        *reason = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, error);
    return false;
}

// Several files often share a folder, so each folder is synced once; paths that are not folders
// are skipped, and a failed sync is only logged.
void syncFolders(const QStringList &paths)
{
    QSet<QString> done;
    for (const QString &path : paths) {
        if (done.contains(path) || !QFileInfo(path).isDir())
            continue;
        done.insert(path);
        if (!syncToDisk(path))
            qDebug() << "syncFailed::" << path;
    }
}

// Puts one name back as it was before the commit, whatever step the commit
// had reached for it. Safe to repeat.
bool restoreChange(const InstallLayout &layout, const UpdateJournal::Change &change, QString *reason)
{
    const QString target = layout.target(change.name);
    const QString saved = layout.saved(change.name);
    const QString staged = layout.staged(change.name);
    switch (change.operation) {
    case UpdateJournal::Delete:
    case UpdateJournal::Replace:
        // The old file is in the backup once its first move has happened;
        // what stands at its name then is new.
        if (present(saved)) {
            if (present(target) && !removeName(target)) {
                *reason = QStringLiteral("cannot remove %1").arg(target);
                return false;
            }
            // The backup copy goes back over the emptied name.
            return moveName(saved, target, reason);
        }
        return true;
    case UpdateJournal::Add:
        // Staged files all exist before the commit: once one is gone from
        // the staging folder, the name holds it.
        if (!present(staged) && present(target) && !removeName(target)) {
            *reason = QStringLiteral("cannot remove %1").arg(target);
            return false;
        }
        return true;
    }
    // Reached only for an operation value outside the enum.
    return true;
}

} // namespace

UpdateCommit::UpdateCommit(const InstallLayout &layout, Preferences *versions)
    : m_layout(layout)
    , m_versions(versions)
{
}

void UpdateCommit::setStepHook(std::function<void(int)> hook)
{
    commitStepHook() = std::move(hook);
}

// Changes are undone last first, and a failure does not stop the loop, so as many names as
// possible go back; reason keeps the first failure. Created folders go children first; rmdir
// leaves a folder that is not empty.
bool UpdateCommit::rollBack(const InstallLayout &layout, const UpdateJournal &journal, QString *reason)
{
    bool ok = true;
    QStringList touched{layout.root()};
    for (int i = journal.changes.size() - 1; i >= 0; --i) {
        const UpdateJournal::Change &change = journal.changes.at(i);
        QString why;
        if (!restoreChange(layout, change, &why)) {
            qWarning() << "rollbackFailed::" << change.name << why;
            if (ok && reason)
                *reason = why;
            ok = false;
        }
        touched << parentOf(layout.target(change.name));
    }
    for (int i = journal.createdDirs.size() - 1; i >= 0; --i) {
        const QString dir = layout.target(journal.createdDirs.at(i));
        QDir().rmdir(dir);
        touched << parentOf(dir);
    }
    syncFolders(touched);
    return ok;
}

void UpdateCommit::cleanUp(const InstallLayout &layout)
{
    removeName(layout.backup());
    removeName(layout.staging());
    QFile::remove(layout.journal());
    syncToDisk(layout.root());
}

void UpdateCommit::plan(const QString &relative, bool staged)
{
    // The first position of a key is kept and only its staged flag is overwritten: plan("a/b",
    // true) then plan("a/b", false) leaves one deletion at the first place.
    const QString key = InstallLayout::keyOf(relative);
    const auto it = m_planIndex.constFind(key);
    if (it != m_planIndex.constEnd()) {
        m_plan[*it].staged = staged;
        return;
    }
    m_planIndex.insert(key, m_plan.size());
    m_plan.append(Planned{relative, staged});
}

UpdateEntryResult UpdateCommit::planDeletion(int index, const QString &name)
{
    UpdateEntryResult result;
    result.index = index;
    result.name = name;
    result.action = UpdateEntryResult::Delete;
    QString relative;
    // resolve() returns an empty path and fills the reason for a name it refuses.
    const QString path = m_layout.resolve(name, &relative, &result.reason);
    if (path.isEmpty())
        return result;
    const QFileInfo info(path);
    // A symbolic link to a folder is only a name and may be deleted.
    if (info.isDir() && !info.isSymLink()) {
        result.reason = QStringLiteral("a folder is not deleted");
        return result;
    }
    // The name need not exist; commit() skips a deletion whose name is absent.
    plan(relative, false);
    result.ok = true;
    return result;
}

UpdateCommit::Outcome UpdateCommit::commit(const QString &newVersion, const TrialPlan &trial)
{
    Outcome outcome;
    UpdateCommitResult &result = outcome.result;
    const InstallLayout &layout = m_layout;

    UpdateJournal journal;
    journal.newVersion = newVersion;
    journal.oldVersion = m_versions->getVersion();
    QSet<QString> createdKeys;
    QStringList stagedFiles;
    for (const Planned &planned : qAsConst(m_plan)) {
        const QString target = layout.target(planned.path);
        // A deletion of an absent name makes no change and no journal entry.
        const bool had = present(target);
        if (!planned.staged && !had)
            continue;
        UpdateJournal::Change change;
        change.name = planned.path;
        // Staged over an existing name is Replace, staged onto a free name is Add, and unstaged is
        // Delete.
        change.operation = planned.staged ? (had ? UpdateJournal::Replace : UpdateJournal::Add) : UpdateJournal::Delete;
        journal.changes.append(change);
        if (!planned.staged)
            continue;
        stagedFiles << layout.staged(planned.path);
        // Folders a new file needs, parents first.
        const QStringList parts = planned.path.split(QLatin1Char('/'));
        QString dir;
        // For "a/b/c.dll" the loop visits "a" and then "a/b"; each missing folder is recorded once
        // across all files, through createdKeys.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            dir += (i ? QStringLiteral("/") : QString()) + parts.at(i);
            if (!present(layout.target(dir)) && !createdKeys.contains(InstallLayout::keyOf(dir))) {
                createdKeys.insert(InstallLayout::keyOf(dir));
                journal.createdDirs.append(dir);
            }
        }
    }

    // The staged bytes must be on the disk before any name points at them.
    for (const QString &file : qAsConst(stagedFiles)) {
        // Returning here, or after a failed journal write, leaves the ending Untouched: nothing
        // has moved yet.
        if (!syncToDisk(file)) {
            result.reason = QStringLiteral("cannot flush %1").arg(file);
            return outcome;
        }
    }
    if (!journal.write(layout.journal(), layout.staging(), &result.reason))
        return outcome;

    QStringList touched{layout.root()};
    bool ok = true;
    for (const QString &dir : qAsConst(journal.createdDirs)) {
        // mkdir, not mkpath, is enough because createdDirs lists parents first; a failure skips
        // every change and rolls back.
        if (!QDir().mkdir(layout.target(dir))) {
            result.reason = QStringLiteral("cannot create folder %1").arg(dir);
            ok = false;
            break;
        }
        touched << parentOf(layout.target(dir));
    }
    // Replace and Delete move the old file into the backup; Replace and Add then move the staged
    // file to its name. The loop stops at the first failure.
    for (int i = 0; ok && i < journal.changes.size(); ++i) {
        const UpdateJournal::Change &change = journal.changes.at(i);
        const QString target = layout.target(change.name);
        if (change.operation != UpdateJournal::Add)
            ok = moveName(target, layout.saved(change.name), &result.reason);
        if (ok && change.operation != UpdateJournal::Delete)
            ok = moveName(layout.staged(change.name), target, &result.reason);
        // The backup and staging folders are synced too, so that moves out of them and into them
        // last.
        touched << parentOf(target) << parentOf(layout.saved(change.name)) << parentOf(layout.staged(change.name));
        if (ok && commitStepHook())
            commitStepHook()(i + 1);
    }
    if (ok) {
        syncFolders(touched);
        // The version is read back to make sure it was stored.
        m_versions->setVersion(newVersion);
        if (m_versions->getVersion() != newVersion) {
            result.reason = QStringLiteral("cannot store the version");
            ok = false;
        } else if (commitStepHook()) {
            commitStepHook()(journal.changes.size() + 1);
        }
    }
    if (!ok) {
        qWarning() << "commitFailed::" << result.reason;
        QString why;
        if (rollBack(layout, journal, &why)) {
            cleanUp(layout);
            outcome.ending = RolledBack;
        } else {
            // The journal stays: the next start tries again.
            qWarning() << "rollbackIncomplete::" << why;
            outcome.ending = LeftForRecovery;
        }
        return outcome;
    }
    // A committed journal tells recovery that only cleaning up is left, or that a trial is
    // pending.
    journal.committed = true;
    if (trial.stableSeconds > 0) {
        journal.trial = true;
        journal.stableSeconds = trial.stableSeconds;
        // At least one attempt is written.
        journal.attemptsLeft = qMax(1, trial.attempts);
        journal.manifestSha256 = trial.manifestSha256;
        journal.committedAtMs = QDateTime::currentMSecsSinceEpoch();
    }
    // Its result is ignored: if this write fails, the journal still reads "applying", but the
    // stored version already equals newVersion, which recovery treats as completed when it differs
    // from the old version.
    journal.write(layout.journal(), layout.staging(), nullptr);
    if (commitStepHook())
        commitStepHook()(journal.changes.size() + 2);
    // On trial only the staging goes; journal and backup stay. Otherwise journal, backup and
    // staging are all removed.
    if (journal.trial) {
        // The backup is the way back should the new version not run.
        removeName(layout.staging());
        syncToDisk(layout.root());
        result.onTrial = true;
    } else {
        cleanUp(layout);
    }
    outcome.ending = Completed;
    result.ok = true;
    return outcome;
}
