// One whole update through the progress dialog, offscreen, as the updater
// runs it after "升级": benchupdate HOST INSTALLDIR VERSION. Prints the
// seconds from the dialog's start to the stored version; exits 0 only when
// VERSION was stored. Settings go where XDG_CONFIG_HOME points.
#include "app/logmessagehandler.h"
#include "settings/preferences.h"
#include "gui/showupdatedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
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
        std::fprintf(stderr, "usage: benchupdate HOST INSTALLDIR VERSION\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    double seconds = -1;
    ShowUpdateDialog dialog(nullptr, args.at(1), args.at(2));
    dialog.show();
    // The confirm button comes on once the run has ended, committed or not.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog.buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            return;
        seconds = clock.nsecsElapsed() / 1e9;
        QCoreApplication::exit(0);
    });
    poll.start(1);
    QTimer::singleShot(600000, [] { QCoreApplication::exit(1); });
    app.exec();
    const bool stored = Preferences::instance()->getVersion() == args.at(3);
    std::printf("%.6f\n", seconds);
    return stored && seconds >= 0 ? 0 : 1;
}
