#include "app/logmessagehandler.h"
#include "app/relaunch.h"
#include "app/singleapplication.h"
#include "update/mainwindow.h"
#include "update/updatetransaction.h"
#include "util/resourceloader.h"

#include <QDir>

#ifdef UPDATER_E2E_HOOKS
#include <QFile>
#include <QThread>

// End-to-end build only: UPDATER_E2E_COMMIT_PAUSE="<step>:<marker file>"
// holds the commit after that step, so that a test can kill it there.
static void installE2eHooks()
{
    const QString pause = qEnvironmentVariable("UPDATER_E2E_COMMIT_PAUSE");
    if (pause.isEmpty())
        return;
    const int step = pause.section(QLatin1Char(':'), 0, 0).toInt();
    const QString marker = pause.section(QLatin1Char(':'), 1);
    UpdateTransaction::setCommitStepHook([step, marker](int reached) {
        if (reached != step)
            return;
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(reached));
        file.close();
        QThread::sleep(120);
    });
}
#endif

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

        // The installation is the working directory; every later step uses
        // this one path.
        const QString installDir = QDir::currentPath();
#ifdef UPDATER_E2E_HOOKS
        installE2eHooks();
#endif
        // A run cut short by a crash or power loss is finished before
        // anything looks at the installation.
        UpdateTransaction::recover(installDir);

        MainWindow window(nullptr, QStringLiteral(UPDATER_MAIN_HOST), installDir,
                          ReleaseKey(QStringLiteral(UPDATER_MAIN_PUBLIC_KEY)));
        window.hide();
        result = QApplication::exec();
        // Started while this instance still holds its guard, so a second
        // updater started by the terminal itself is refused.
        relaunchTerminalIfRequested(result);
    }
    return 0;
}
