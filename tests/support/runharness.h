#ifndef RUNHARNESS_H
#define RUNHARNESS_H

#include "release/releasekey.h"
#include "update/runresult.h"
#include "update/updaterun.h"

#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QStringList>

// An update run as the tests drive it, on the test's settings store.
// Headless: runToEnd() answers like a user who upgrades (accept every offer,
// confirm every end) and waits for the one finished(). Through the windows:
// endLoopWhenFinished() wires it as main does, so that a finished run ends
// the event loop with the relaunch code.
class RunHarness : public QObject
{
    Q_OBJECT

public:
    RunHarness(const QString &server, const QString &installDir, const ReleaseKey &key = ReleaseKey(),
               QObject *parent = nullptr);
    ~RunHarness() override;

    UpdateRun *run() const { return m_run.data(); }

    // Starts the run from the event loop and waits at most timeoutMs for it
    // to finish; false if it did not.
    bool runToEnd(int timeoutMs = 60000);
    void endLoopWhenFinished();

    int finishedCount() const { return m_finished->count(); }
    // The last end the run reported.
    RunResult result() const;
    QList<int> startedEntries() const { return m_started; }
    // The entries when the run ended, "action|name|state" as the progress
    // dialog words them (删除/更新, 完成/失败/已还原).
    QStringList rows() const;
    static QStringList rowsOf(const RunResult &result);

private:
    QScopedPointer<UpdateRun> m_run;
    QScopedPointer<QSignalSpy> m_finished;
    QList<int> m_started;
};

#endif // RUNHARNESS_H
