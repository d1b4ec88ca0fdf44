#include "app/logmessagehandler.h"
#include "app/relaunch.h"
#include "app/sendreport.h"
#include "app/singleapplication.h"
#include "app/updatehistory.h"
#include "gui/mainwindow.h"
#include "gui/resourceloader.h"
#include "settings/preferences.h"
#include "update/updaterun.h"
#include "update/updatetrial.h"
#include "update/updatetransaction.h"
#include "util/terminalguard.h"

#include <QDir>
#include <QNetworkProxyFactory>
#include <QTimer>

#ifdef UPDATER_E2E_HOOKS
#include "e2e/e2ehooks.h"
#endif

namespace {

// Watches the new version's terminal without any window until the trial
// ends: final, or rolled back.
TrialResult runTrial(const QString &installDir, Preferences *versions)
{
    TrialResult result;
    UpdateTrial trial(installDir, versions);
    QObject::connect(&trial, &UpdateTrial::finished, &trial, [&result](const TrialResult &end) {
        result = end;
        UpdateHistory().appendTrial(end);
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &trial, &UpdateTrial::start);
    QApplication::exec();
    return result;
}

// Only once the terminal runs: each report is bounded in time, and nothing
// waits for it but this process's end.
template <typename End>
void reportOutcome(const QUrl &url, const End &end)
{
    OutcomeReport::Event event;
    if (url.isEmpty() || !OutcomeReport::eventFor(end, &event))
        return;
    sendOutcomeReport(url, event);
}

} // namespace

int main(int argc, char **argv)
{
    int result = 0;
    {
        const QString key = QStringLiteral("2fq0_1o");
        SingleApplication app(argc, argv, key);
        if (app.isRunning())
            return 0;

        QApplication::setWindowIcon(loadIcon(QStringLiteral("updater.ico")));
        qInstallMessageHandler(logMessageHandler);
        // Kiosks often reach the server only through the site's proxy.
        QNetworkProxyFactory::setUseSystemConfiguration(true);

        // The installation is the working directory; every later step uses
        // this one path.
        const QString installDir = QDir::currentPath();
        // Ready before anything can stop the terminal.
        TerminalGuard::prepare(installDir);
        QString server = QStringLiteral(UPDATER_MAIN_SERVER);
#ifdef UPDATER_E2E_HOOKS
        installE2eHooks();
        server = e2eServerHost(server);
#endif
        // A run cut short by a crash or power loss is finished before
        // anything looks at the installation.
        Preferences *versions = Preferences::instance();
        const UpdateRecoveryResult recovered = UpdateTransaction::recover(installDir, versions);
        // An update on trial is seen through before anything else: no
        // version check while the way back is still open.
        if (recovered.outcome == UpdateRecoveryResult::TrialPending) {
            const QUrl reportUrl(versions->reportUrl());
            const TrialResult trialEnd = runTrial(installDir, versions);
            Preferences::destroyInstance();
            reportOutcome(reportUrl, trialEnd);
            return 0;
        }

        UpdateRun::Settings settings;
        settings.server = server;
        settings.installDir = installDir;
        settings.releaseKey = ReleaseKey(QStringLiteral(UPDATER_MAIN_PUBLIC_KEY));
        settings.versions = versions;
        UpdateRun run(settings);
        // One line of the outcome history per run, before anything ends the process.
        QObject::connect(&run, &UpdateRun::finished, &run,
                         [](const RunResult &end) { UpdateHistory().appendRun(end); });
        bool onTrial = false;
        RunResult runEnd;
        QObject::connect(&run, &UpdateRun::finished, &run, [&onTrial, &runEnd](const RunResult &end) {
            onTrial = end.onTrial;
            runEnd = end;
            QCoreApplication::exit(relaunchCodeFor(end));
        });
        {
            MainWindow window(nullptr, &run);
            window.hide();
            result = QApplication::exec();
        }
        // The new version's terminal is started by its trial, which this
        // instance runs while it still holds its guard.
        TrialResult trialEnd;
        if (onTrial) {
            // A trial cut short goes on at a later start, which reports its end.
            versions->setReportUrl(runEnd.reportUrl.toString());
            trialEnd = runTrial(installDir, versions);
        }
        Preferences::destroyInstance();
        // Started while this instance still holds its guard, so a second
        // updater started by the terminal itself is refused.
        if (!onTrial)
            relaunchTerminalIfRequested(result, installDir);
        reportOutcome(runEnd.reportUrl, runEnd);
        if (onTrial)
            reportOutcome(runEnd.reportUrl, trialEnd);
    }
    return 0;
}
