// Fetches files into the current directory with DownloadControl, one after
// the other as the update run does: benchdownload URL NAME [URL NAME ...],
// or benchdownload -l LISTFILE with one "URL NAME" pair per line. With a
// first argument --verify=front each file is also hashed (SHA-256) while it
// arrives, as the update run does; --verify=after reads it back afterwards.
#include "net/downloadcontrol.h"
#include "crypto/fronthasher.h"
#include "crypto/sha256hasher.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString verify;
    if (!args.isEmpty() && args.first().startsWith(QLatin1String("--verify=")))
        verify = args.takeFirst().mid(9);
    // --resume: finished parts are recorded in NAME.state beside the file, and
    // a run that finds them fetches only the rest.
    const bool resume = !args.isEmpty() && args.first() == QLatin1String("--resume") && !args.takeFirst().isEmpty();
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
        DownloadResult end;
        QObject::connect(control, &DownloadControl::fileDownloadFinished, &loop, [&](const DownloadResult &result) {
            end = result;
            loop.quit();
        });
        QObject::connect(control, &DownloadControl::fileDownloadFinished, control, &QObject::deleteLater);
        std::unique_ptr<FrontHasher> hasher;
        QString digest;
        if (verify == QLatin1String("front")) {
            hasher.reset(new FrontHasher(QStringLiteral("temp")));
            QObject::connect(control, &DownloadControl::frontAdvanced, [&](qint64 front) {
                if (hasher)
                    hasher->advance(front);
            });
            // The size is known from the HEAD once the first front comes; at
            // the end the whole temp is final.
            QObject::connect(control, &DownloadControl::tempFileReleasing, [&] {
                if (hasher && QFile::exists(QStringLiteral("temp")))
                    hasher->finish(QFileInfo(QStringLiteral("temp")).size(), &digest, nullptr);
                hasher.reset();
            });
        }
        if (resume) {
            const QDir here = QDir::current();
            control->setResumeFile(here.absoluteFilePath(args.at(i + 1) + QStringLiteral(".state")));
            control->startDownload(QUrl(args.at(i)), here.absoluteFilePath(args.at(i + 1)),
                                   here.absoluteFilePath(QStringLiteral("temp")));
        } else {
            control->startFileDownload(args.at(i), args.at(i + 1));
        }
        loop.exec();
        if (verify == QLatin1String("after"))
            Sha256Hasher::hashFile(args.at(i + 1), &digest);
        if (!verify.isEmpty())
            std::printf("%s  %s\n", qPrintable(digest), qPrintable(args.at(i + 1)));
        if (!end.ok) {
            ++failures;
            std::fprintf(stderr, "%s: %s\n", qPrintable(args.at(i + 1)), qPrintable(end.reason));
        }
    }
    return failures == 0 ? 0 : 1;
}
