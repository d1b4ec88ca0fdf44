/*
 * Settles an interrupted update at start from the journal left on the disk. Without a journal,
 * leftover backup and staging are cleared, keeping only partial files that can resume. With one,
 * entries whose names do not resolve inside the installation are dropped. A pending trial is left
 * untouched, a committed or already stored update is cleaned up, and anything else is rolled back
 * and cleaned up. An unreadable journal or a failed rollback leaves everything for the next start.
 */
#include "update/updaterecovery.h"

#include "update/installfiles.h"
#include "update/updatecommit.h"
#include "update/updatejournal.h"
#include "update/updatestaging.h"
#include "settings/preferences.h"
#include "util/filereplace.h"

#include <QDebug>
#include <QFile>

UpdateRecoveryResult UpdateRecovery::recover(const InstallLayout &layout, Preferences *versions)
{
    UpdateRecoveryResult result;
    // Staging or backup without a journal means the run stopped before committing.
    if (!present(layout.journal())) {
        if (present(layout.staging()) || present(layout.backup())) {
            removeName(layout.backup());
            const int kept = UpdateStaging::keepOnlyResumable(layout);
            syncToDisk(layout.root());
            result.outcome = UpdateRecoveryResult::StagingRemoved;
            qInfo() << "recovery::" << "unfinished staging removed," << kept << "partial files kept to resume";
        }
        return result;
    }

    QFile file(layout.journal());
    UpdateJournal journal;
    // At most 1 MiB is read; a longer journal is cut off, fails to parse and counts as unreadable.
    if (!file.open(QIODevice::ReadOnly) || !UpdateJournal::fromJson(file.read(1 << 20), &journal)) {
        result.ok = false;
        result.reason = QStringLiteral("journal unreadable");
        qWarning() << "recovery::" << result.reason;
        return result;
    }
    file.close();
    // Only names that a manifest could have named are touched.
    const auto confined = [&](const QString &name) {
        QString relative;
        const QString path = layout.resolve(name, &relative, nullptr);
        return !path.isEmpty() && path == layout.target(name);
    };
    QList<UpdateJournal::Change> changes;
    for (const UpdateJournal::Change &change : qAsConst(journal.changes)) {
        if (confined(change.name))
            changes.append(change);
        else
            qWarning() << "recovery::" << "journal entry ignored" << change.name;
    }
    journal.changes = changes;
    QStringList dirs;
    for (const QString &dir : qAsConst(journal.createdDirs)) {
        if (confined(dir))
            dirs.append(dir);
    }
    journal.createdDirs = dirs;

    const QString stored = versions->getVersion();
    if (journal.committed && journal.trial) {
        result.outcome = UpdateRecoveryResult::TrialPending;
        qInfo() << "recovery::" << "update to" << journal.newVersion << "on trial," << journal.attemptsLeft << "starts left";
        return result;
    }
    // With old "1.0", new "1.1" and stored "1.1" the update is completed. If new equals old, the
    // stored version cannot tell the two apart, so the update is rolled back.
    if (journal.committed || (stored == journal.newVersion && journal.newVersion != journal.oldVersion)) {
        UpdateCommit::cleanUp(layout);
        result.outcome = UpdateRecoveryResult::Completed;
        qInfo() << "recovery::" << "update to" << journal.newVersion << "completed";
        return result;
    }
    // On failure the journal stays, so the next start tries again.
    if (!UpdateCommit::rollBack(layout, journal, &result.reason)) {
        result.ok = false;
        qWarning() << "recovery::" << "rollback incomplete:" << result.reason;
        return result;
    }
    UpdateCommit::cleanUp(layout);
    result.outcome = UpdateRecoveryResult::RolledBack;
    qInfo() << "recovery::" << "update to" << journal.newVersion << "rolled back to" << journal.oldVersion;
    return result;
}
