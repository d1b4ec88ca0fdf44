#include "app/logmessagehandler.h"
#include "app/relaunch.h"
#include "app/singleapplication.h"
#include "update/mainwindow.h"
#include "util/resourceloader.h"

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

        MainWindow window(nullptr, QStringLiteral(UPDATER_MAIN_HOST));
        window.hide();
        result = QApplication::exec();
        // Started while this instance still holds its guard, so a second
        // updater started by the terminal itself is refused.
        relaunchTerminalIfRequested(result);
    }
    return 0;
}
