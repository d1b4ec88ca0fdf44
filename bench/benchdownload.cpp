// Fetches files into the current directory with DownloadControl, one after
// the other as the update run does: benchdownload URL NAME [URL NAME ...],
// or benchdownload -l LISTFILE with one "URL NAME" pair per line.
#include "net/downloadcontrol.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("-l")) {
        QFile list(args.at(1));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
            return 2;
        args = QString::fromUtf8(list.readAll()).split(QRegExp(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    if (args.isEmpty() || args.size() % 2 != 0) {
        std::fprintf(stderr, "usage: benchdownload URL NAME [URL NAME ...] | -l LISTFILE\n");
        return 2;
    }
    int failures = 0;
    for (int i = 0; i < args.size(); i += 2) {
        QEventLoop loop;
        DownloadControl *control = new DownloadControl;
        QObject::connect(control, &DownloadControl::fileDownloadFinished, &loop, &QEventLoop::quit);
        QObject::connect(control, &DownloadControl::fileDownloadFinished, control, &QObject::deleteLater);
        control->startFileDownload(args.at(i), args.at(i + 1));
        loop.exec();
        if (!control->succeeded()) {
            ++failures;
            std::fprintf(stderr, "%s: %s\n", qPrintable(args.at(i + 1)), qPrintable(control->errorString()));
        }
    }
    return failures == 0 ? 0 : 1;
}
