#ifndef RUNRESULT_H
#define RUNRESULT_H

#include "update/updatetransaction.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

// How one entry of the update list or the deletion list ended up when the
// run was over.
struct RunEntry
{
    enum State { Done, Failed, Reverted };   // Reverted: its step went well, the run put it back
    int index = -1;
    QString name;
    UpdateEntryResult::Action action = UpdateEntryResult::Update;
    State state = Failed;
    QString reason;
};

// How a whole run ended: the one result of UpdateRun.
struct RunResult
{
    enum Outcome {
        UpToDate,       // nothing newer on the server
        CheckFailed,    // the version document could not be fetched or trusted
        Postponed,      // offered, and the user chose "next time"
        Updated,        // every change is in place and the version stored
        Failed,         // the update was not applied; see failure and reason
        Abandoned,      // the user ended the run before the commit
    };
    // Where a failed update stopped, which decides what the user is told.
    enum Failure {
        NoFailure,
        ManifestUnreachable,  // the manifest could not be fetched
        ReleaseRefused,       // the manifest, its signature or the probe was refused
        NotApplied,           // an entry or the commit failed; everything was put back
    };

    Outcome outcome = CheckFailed;
    Failure failure = NoFailure;
    bool ok = false;               // nothing went wrong (up to date, postponed or updated)
    QString reason;                // empty unless something failed
    QString offeredVersion;        // the server's version, once known
    QString installedVersion;      // the stored version when the run began
    QList<RunEntry> entries;       // deletions and updates by index, as far as they were reached
    qint64 bytesDownloaded = 0;    // files and probe, as received
    QDateTime startedAt;           // UTC
    qint64 durationMs = 0;         // start to end
    qint64 stagingMs = 0;          // the files' staging, from accept to the last file
    bool onTrial = false;          // updated; the new version must now prove itself (UpdateTrial)
    bool blockedOffer = false;     // up to date because the newer release was blocked here
    bool outsideRollout = false;   // up to date because this kiosk is not in the release's share yet
    int rolloutDecile = -1;        // this kiosk's place in the offered release's rollout, 0..9; -1: none
    QUrl reportUrl;                // the version document's "report": where outcomes are counted; empty: none
    bool pushedBack = false;       // up to date without a check: the server asked for a pause (Retry-After)
};
Q_DECLARE_METATYPE(RunResult)

#endif // RUNRESULT_H
