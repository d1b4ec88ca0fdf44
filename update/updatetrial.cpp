#include "update/updatetrial.h"

#include "settings/preferences.h"
#include "update/updatecommit.h"
#include "update/updatejournal.h"
#include "util/terminalguard.h"
#include "util/terminalprocess.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

int &pollInterval()
{
    static int msecs = 250;
    return msecs;
}

bool readJournal(const InstallLayout &layout, UpdateJournal *journal)
{
    QFile file(layout.journal());
    return file.open(QIODevice::ReadOnly) && UpdateJournal::fromJson(file.read(1 << 20), journal);
}

// Written next to the journal, through the backup folder the trial keeps.
bool writeJournal(const InstallLayout &layout, const UpdateJournal &journal, QString *reason)
{
    QDir().mkpath(layout.backup());
    return journal.write(layout.journal(), layout.backup(), reason);
}

bool terminalRunning(const InstallLayout &layout)
{
    return !processesRunningExecutable(layout.target(terminalExecutableName())).isEmpty();
}

} // namespace

UpdateTrial::UpdateTrial(const QString &installDir, Preferences *versions, QObject *parent)
    : QObject(parent)
    , m_layout(installDir)
    , m_versions(versions)
{
    qRegisterMetaType<TrialResult>();
    m_timer.setInterval(pollInterval());
    connect(&m_timer, &QTimer::timeout, this, &UpdateTrial::poll);
}

void UpdateTrial::setPollInterval(int msecs)
{
    pollInterval() = msecs;
}

void UpdateTrial::start()
{
    m_clock.start();
    UpdateJournal journal;
    if (!readJournal(m_layout, &journal) || !journal.trial) {
        end(TrialResult::Failed, QStringLiteral("no trial in the journal"));
        return;
    }
    m_result.version = journal.newVersion;
    m_result.previousVersion = journal.oldVersion;
    m_stableSeconds = journal.stableSeconds;
    qInfo() << "trial::" << journal.newVersion << "must run for" << journal.stableSeconds << "s," << journal.attemptsLeft
            << "starts left";
    // A terminal still running from before a restart of the updater is
    // watched as it is; its start was counted then.
    if (terminalRunning(m_layout))
        m_running.start();
    else
        startAttempt();
    if (!m_done)
        m_timer.start();
}

void UpdateTrial::startAttempt()
{
    UpdateJournal journal;
    if (!readJournal(m_layout, &journal)) {
        end(TrialResult::Failed, QStringLiteral("journal unreadable"));
        return;
    }
    if (journal.attemptsLeft <= 0) {
        rollBack();
        return;
    }
    --journal.attemptsLeft;
    QString reason;
    if (!writeJournal(m_layout, journal, &reason)) {
        // Without the count on the disk a crash loop could go on for ever.
        qWarning() << "trial::" << "cannot count the start:" << reason;
        rollBack();
        return;
    }
    qInfo() << "trial::" << "starting" << journal.newVersion << "," << journal.attemptsLeft << "starts left after this";
    // The first start may be the guard's, armed when the terminal was stopped.
    if (!(TerminalGuard::isArmed() && TerminalGuard::fire()))
        startTerminal(m_layout.root());
    ++m_result.starts;
    m_running.start();
}

void UpdateTrial::poll()
{
    if (m_done)
        return;
    const bool running = terminalRunning(m_layout);
    // A start takes a moment to show in the process list.
    if (!running && m_running.elapsed() > 2 * pollInterval()) {
        if (m_watchingRestored) {
            qWarning() << "degraded::" << "the restored version" << m_result.previousVersion
                       << "does not run either; it stays";
            end(TrialResult::Degraded, QStringLiteral("the restored version does not run"));
            return;
        }
        qWarning() << "trial::" << "the terminal of" << m_result.version << "ended after" << m_running.elapsed() << "ms";
        startAttempt();
        return;
    }
    if (running && m_running.elapsed() >= qint64(m_stableSeconds) * 1000) {
        if (m_watchingRestored) {
            end(TrialResult::RolledBack);
            return;
        }
        UpdateCommit::cleanUp(m_layout);
        qInfo() << "trial::" << m_result.version << "passed: the update is final";
        end(TrialResult::Passed);
    }
}

void UpdateTrial::rollBack()
{
    UpdateJournal journal;
    if (!readJournal(m_layout, &journal)) {
        end(TrialResult::Failed, QStringLiteral("journal unreadable"));
        return;
    }
    qWarning() << "trial::" << journal.newVersion << "did not run; rolling back to" << journal.oldVersion;
    // Its files must be free before they go.
    stopTerminal(m_layout.root());
    waitForTerminalStopped(10000);
    QString reason;
    if (!UpdateCommit::rollBack(m_layout, journal, &reason)) {
        // The journal stays: the next start tries again.
        end(TrialResult::Failed, QStringLiteral("rollback incomplete: %1").arg(reason));
        return;
    }
    m_versions->setVersion(journal.oldVersion);
    m_versions->block(journal.newVersion, journal.manifestSha256);
    UpdateCommit::cleanUp(m_layout);
    qWarning() << "blocked::" << journal.newVersion << journal.manifestSha256 << "is not installed again";
    // No rollback of a rollback: the previous version is watched once.
    m_watchingRestored = true;
    startTerminal(m_layout.root());
    ++m_result.starts;
    m_running.start();
}

void UpdateTrial::end(TrialResult::Outcome outcome, const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_result.outcome = outcome;
    m_result.ok = outcome == TrialResult::Passed;
    m_result.reason = reason;
    m_result.durationMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    // Whatever went wrong, the kiosk is not left without its terminal.
    if (outcome == TrialResult::Failed && !terminalRunning(m_layout))
        startTerminal(m_layout.root());
    emit finished(m_result);
}
