// One whole update through the progress dialog, offscreen, as the updater
// runs it after "升级": benchupdate SERVER INSTALLDIR VERSION. Prints the
// seconds from the run's start to its end; exits 0 only when VERSION was
// stored. Settings go where XDG_CONFIG_HOME points.
#include "app/logmessagehandler.h"
#include "gui/showupdatedialog.h"
#include "settings/preferences.h"
#include "update/updaterun.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Logged as the updater logs, into updatelog.log beside the program.
    qInstallMessageHandler(logMessageHandler);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: benchupdate SERVER INSTALLDIR VERSION\n");
        return 2;
    }
    UpdateRun::Settings settings;
    settings.server = args.at(1);
    settings.installDir = QDir(args.at(2)).absolutePath();
    settings.versions = Preferences::instance();
    UpdateRun run(settings);
    ShowUpdateDialog dialog(nullptr, &run);
    dialog.show();

    QElapsedTimer clock;
    double seconds = -1;
    QObject::connect(&run, &UpdateRun::offered, &run, &UpdateRun::accept);
    QObject::connect(&run, &UpdateRun::ended, [&] {
        seconds = clock.nsecsElapsed() / 1e9;
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &run, [&] {
        clock.start();
        run.start();
    });
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    app.exec();
    const bool stored = Preferences::instance()->getVersion() == args.at(3);
    std::printf("%.6f\n", seconds);
    return stored && seconds >= 0 ? 0 : 1;
}
