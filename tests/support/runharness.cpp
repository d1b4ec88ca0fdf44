/*
 * Wraps an UpdateRun built from the test's server, install folder and key, with the shared
 * Preferences instance as its version store. From construction on it records the index of every
 * entry that starts and every finished signal, so result() and rows() always read the last end.
 * runToEnd() answers offers and ends on the run's own behalf and queues the start on the event
 * loop. endLoopWhenFinished() instead ends the application's loop with the relaunch code.
 */
#include "support/runharness.h"

#include "app/relaunch.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

RunHarness::RunHarness(const QString &server, const QString &installDir, const ReleaseKey &key, QObject *parent)
    : QObject(parent)
{
    UpdateRun::Settings settings;
    settings.server = server;
    settings.installDir = installDir;
    settings.releaseKey = key;
    settings.versions = Preferences::instance();
    m_run.reset(new UpdateRun(settings));
    connect(m_run.data(), &UpdateRun::entryStarted, this, [this](int index) { m_started << index; });
    m_finished.reset(new QSignalSpy(m_run.data(), &UpdateRun::finished));
}

RunHarness::~RunHarness() = default;

bool RunHarness::runToEnd(int timeoutMs)
{
    // The answers are connected before the start is queued, so the first offer and end already
    // find them.
    connect(m_run.data(), &UpdateRun::offered, m_run.data(), &UpdateRun::accept);
    connect(m_run.data(), &UpdateRun::ended, m_run.data(), &UpdateRun::confirm);
    // A zero timer lets start() run only once qWaitFor spins the event loop, after the spy and the
    // answers are in place.
    QTimer::singleShot(0, m_run.data(), &UpdateRun::start);
    return QTest::qWaitFor([this] { return !m_finished->isEmpty(); }, timeoutMs);
}

RunResult RunHarness::result() const
{
    // A default RunResult stands for a run that has not finished.
    return m_finished->isEmpty() ? RunResult() : m_finished->last().at(0).value<RunResult>();
}

void RunHarness::endLoopWhenFinished()
{
    connect(m_run.data(), &UpdateRun::finished, this,
            [](const RunResult &result) { QCoreApplication::exit(relaunchCodeFor(result)); });
}

QStringList RunHarness::rows() const
{
    return rowsOf(result());
}

QStringList RunHarness::rowsOf(const RunResult &result)
{
    QStringList rows;
    for (const RunEntry &entry : result.entries) {
        // Any action other than Delete reads as 更新, and any state other than Done or Reverted
        // reads as 失败; a deleted a.txt that succeeded gives "删除|a.txt|完成".
        const QString action = entry.action == UpdateEntryResult::Delete ? QStringLiteral("删除") : QStringLiteral("更新");
        const QString state = entry.state == RunEntry::Done     ? QStringLiteral("完成")
                            : entry.state == RunEntry::Reverted ? QStringLiteral("已还原")
                                                                : QStringLiteral("失败");
        rows << action + QLatin1Char('|') + entry.name + QLatin1Char('|') + state;
    }
    return rows;
}
