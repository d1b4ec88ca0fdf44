#ifndef UPDATECOMMIT_H
#define UPDATECOMMIT_H

#include <QHash>
#include <QList>
#include <QString>

#include "update/installlayout.h"
#include "update/updateentryresult.h"

#include <functional>

class Preferences;
class UpdateJournal;

struct UpdateCommitResult
{
    bool ok = false;
    QString reason;
    bool onTrial = false;        // the backup stays until the new version has proven itself
};

// How a committed update proves itself: its terminal must keep running for
// stableSeconds, within attempts starts. stableSeconds 0: final at once.
struct TrialPlan
{
    int stableSeconds = 0;
    int attempts = 0;
    QString manifestSha256;
};

// Puts a staged update in place as one change: a journal of every change is
// on the disk before the first of them, each old file moves into the backup
// folder and each staged file to its name, then the version is stored. A
// failure moves every name back; so does the next start (UpdateRecovery)
// after a crash.
class UpdateCommit
{
public:
    // What a commit left of the run.
    enum Ending {
        Untouched,        // failed before the first change: the staging is still the run's
        RolledBack,       // failed; every name went back, journal, backup and staging are gone
        LeftForRecovery,  // failed and could not move every name back: the journal stays
        Completed,
    };
    struct Outcome {
        UpdateCommitResult result;
        Ending ending = Untouched;
    };

    // The version is read from and stored into versions.
    UpdateCommit(const InstallLayout &layout, Preferences *versions);

    // Checks a deletion; the name goes only at commit(). Deleting a name
    // that is not there succeeds, a folder cannot be deleted.
    UpdateEntryResult planDeletion(int index, const QString &name);
    // A staged file goes to the relative name, or (staged false) the name
    // goes away; the last plan for a name counts.
    void plan(const QString &relative, bool staged);

    Outcome commit(const QString &newVersion, const TrialPlan &trial = TrialPlan());

    // Moves every name of the journal back as it was before the commit, and
    // removes the folders it created.
    static bool rollBack(const InstallLayout &layout, const UpdateJournal &journal, QString *reason);
    // Removes journal, backup and staging.
    static void cleanUp(const InstallLayout &layout);

    // For tests only: see UpdateTransaction::setCommitStepHook().
    static void setStepHook(std::function<void(int step)> hook);

private:
    struct Planned {
        QString path;            // cleaned relative name
        bool staged = false;     // a staged file goes to the name; else it goes away
    };

    const InstallLayout m_layout;
    Preferences *m_versions;
    QList<Planned> m_plan;                     // in the order the entries came
    QHash<QString, int> m_planIndex;           // key -> position in m_plan
};

#endif // UPDATECOMMIT_H
