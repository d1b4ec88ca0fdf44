// updater-check: checks a served release the way the updater will meet it
// (see README, "Serving a release"). updater-publish check runs it.
#include "tools/check/servercheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// What the transport says of redirects, refusals and failures explains the
// table; its debug chatter (every document's text) does not.
void printNotices(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Only debug messages beginning with one of these labels are dropped. Warnings, other debug
    // lines and every other message type go to stderr one per line, so stdout holds nothing but
    // the table.
    static const QStringList chatter{QStringLiteral("retString::"), QStringLiteral("jsonObject:"),
                                     QStringLiteral("hasError::"), QStringLiteral("===>")};
    if (type == QtDebugMsg && std::any_of(chatter.cbegin(), chatter.cend(), [&message](const QString &label) {
            return message.startsWith(label);
        }))
        return;
    QTextStream(stderr) << message << '\n';
}

} // namespace

int main(int argc, char **argv)
{
    // Installed before QCoreApplication exists, so messages from its construction already pass
    // through the filter.
    qInstallMessageHandler(printNotices);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("updater-check"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Fetches a served release as the updater would: the documents and their signatures, then every\n"
            "listed file through the same HEAD and ranged requests, and says per file how the updater would\n"
            "get it. Exits 0 only when an update from the server would go through."));
    parser.addHelpOption();
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("The update server as the updater is built with it: http(s)://host[:port]."), QStringLiteral("URL"));
    const QCommandLineOption publicKey(QStringLiteral("public-key"), QStringLiteral("The release key (base64), as given to the build; without it signatures are not checked."), QStringLiteral("KEY"));
    parser.addOptions({url, publicKey});
    parser.process(app);
    // Exit code 2 marks a usage error, 1 a failed run or an update that would fail, and 0 an
    // update that would go through.
    if (!parser.isSet(url)) {
        QTextStream(stderr) << "updater-check: --url is needed (see --help)\n";
        return 2;
    }
    // The scratch folder and every file fetched into it are removed when scratch goes out of scope
    // at the end of main.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        QTextStream(stderr) << "updater-check: no scratch folder: " << scratch.errorString() << '\n';
        return 1;
    }
    // With --public-key unset, the key is built from an empty value, and ServerCheck checks
    // signatures only when m_key.isSet() is true.
    ServerCheck check(parser.value(url), ReleaseKey(parser.value(publicKey)), scratch.path());
    const ServerCheck::Result result = check.run();
    QTextStream(stdout) << result.table();
    return result.ok ? 0 : 1;
}
