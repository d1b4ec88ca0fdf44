#ifndef UPDATETRIAL_H
#define UPDATETRIAL_H

#include "update/installlayout.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

class Preferences;

// How a trial ended.
struct TrialResult
{
    enum Outcome {
        Passed,       // the new version kept running; the update is final
        RolledBack,   // it did not: the previous version is back, the release blocked
        Degraded,     // rolled back, and the previous version does not run either
        Failed,       // no trial to run, or the way back failed (the journal stays)
    };
    Outcome outcome = Failed;
    bool ok = false;
    QString reason;
    QString version;           // the version on trial
    QString previousVersion;
    int starts = 0;            // terminal starts this process made
    qint64 durationMs = 0;
};
Q_DECLARE_METATYPE(TrialResult)

// The trial of a committed update: the new terminal must keep running for
// the journal's stableSeconds. Each start uses one attempt, written down
// before the start, so that a kill or a power cut of the updater uses it up
// too. When the attempts are gone, the installation goes back to the
// previous version byte for byte, the previous version is stored, its
// terminal started, and the release blocked. Knows no windows.
class UpdateTrial : public QObject
{
    Q_OBJECT

public:
    UpdateTrial(const QString &installDir, Preferences *versions, QObject *parent = nullptr);

    // Continues the trial the journal records; finished() follows once.
    void start();

    // How often the terminal is looked for (tests shorten it).
    static void setPollInterval(int msecs);

signals:
    void finished(const TrialResult &result);

private:
    void poll();
    void startAttempt();
    void rollBack();
    void end(TrialResult::Outcome outcome, const QString &reason = QString());

    InstallLayout m_layout;
    Preferences *m_versions;
    QTimer m_timer;
    QElapsedTimer m_clock;          // since start()
    QElapsedTimer m_running;        // since the terminal was last seen starting
    bool m_watchingRestored = false;
    bool m_done = false;
    int m_stableSeconds = 0;
    TrialResult m_result;
};

#endif // UPDATETRIAL_H
