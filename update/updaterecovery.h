#ifndef UPDATERECOVERY_H
#define UPDATERECOVERY_H

#include <QString>

#include "update/installlayout.h"

class Preferences;

struct UpdateRecoveryResult
{
    // TrialPending: a committed update whose new version has not proven
    // itself yet; everything stays for UpdateTrial.
    enum Outcome { Nothing, StagingRemoved, RolledBack, Completed, TrialPending };
    bool ok = true;
    Outcome outcome = Nothing;
    QString reason;
};

// Finishes what a run cut short by a crash or power loss left in the
// installation: without a journal, drops the staging but for the partial
// files it keeps to resume; with one, completes the update if its version
// was stored in versions, else rolls it back.
class UpdateRecovery
{
public:
    static UpdateRecoveryResult recover(const InstallLayout &layout, Preferences *versions);
};

#endif // UPDATERECOVERY_H
