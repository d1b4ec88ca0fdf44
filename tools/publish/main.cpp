// updater-publish: makes Ed25519 keys and publishes signed releases for the
// updater (see README).
#include "tools/publish/releasepublisher.h"
#include "tools/publish/reportcounter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTextStream>

namespace {

// Prints the message on stderr with the tool's prefix and returns the exit code: 1 by default, 2
// for usage errors.
int fail(const QString &message, int code = 1)
{
    QTextStream(stderr) << "updater-publish: " << message << '\n';
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("updater-publish"));

    QCommandLineParser parser;
    // When --help is given, parser.process below prints this text and exits.
    parser.setApplicationDescription(QStringLiteral(
            "Publishes releases of the Zuruved terminal for the updater.\n\n"
            "  updater-publish keygen --secret-key FILE\n"
            "      Writes a new Ed25519 secret key (PKCS#8 PEM, mode 0600; an existing file is\n"
            "      never replaced) and prints the base64 public key to build the updater with:\n"
            "      cmake -DUPDATER_PUBLIC_KEY=<key>.\n\n"
            "  updater-publish release --from OLD_DIR --to NEW_DIR --version V --server URL\n"
            "                          --out OUT_DIR [--secret-key FILE] [--probe NAME]\n"
            "                          [--stable-seconds N] [--attempts K] [--expires-days D]\n"
            "                          [--rollout-start TIME --rollout-percent P --rollout-hours H]\n"
            "                          [--critical] [--report-url URL]\n"
            "      Compares the two release folders by content and writes into OUT_DIR the tree\n"
            "      an nginx serves as it is: zorode/version.json, zorode/files.json (with size\n"
            "      and SHA-256 of each file), their .sig files when a secret key is given, and\n"
            "      the changed files and the probe under the path of URL. Each kiosk tries the new\n"
            "      version before the update is final: its terminal must keep running for N seconds\n"
            "      (default 90; 0: no trial) within K starts (default 3), or it is rolled back. The\n"
            "      version document carries a sequence raised from the one in OUT_DIR and its issue\n"
            "      time, an expiry D days later, and a rollout: P % of the fleet at TIME (RFC 3339),\n"
            "      growing to all of it H hours later (--critical: every kiosk at once).\n\n"
            "  updater-publish keys add --out OUT_DIR --root-key ROOT --id ID --key FILE [--expires-days D]\n"
            "  updater-publish keys revoke --out OUT_DIR --root-key ROOT --id ID\n"
            "      Lists a release key (the public half of the secret key FILE) in zorode/keys.json,\n"
            "      or drops it, signed by the root key the updater is built with. release and rollout\n"
            "      then sign with --secret-key FILE --key-id ID; a dropped key is refused at once.\n\n"
            "  updater-publish rollout --out OUT_DIR (--pause | --resume | --percent P) [--secret-key FILE]\n"
            "      Re-signs the version document only: holds the rollout where it is, lets it grow\n"
            "      again, or sets its starting share.\n\n"
            "  updater-publish check --url URL [--public-key KEY]\n"
            "      Fetches the release served at URL (the update server, http(s)://host[:port]) as the\n"
            "      updater would: the documents and signatures, then every listed file through the same\n"
            "      HEAD and ranged requests. Prints per file how the updater would get it and why; exits\n"
            "      non-zero when an update would fail.\n\n"
            "  updater-publish report --access-log FILE\n"
            "      Counts the kiosks' outcome reports (the version document's \"report\" URL) in an\n"
            "      nginx access log (default combined format): per version and outcome, and the share\n"
            "      of the kiosks that updated to a version and rolled back."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("keygen, release, check or report"));
    const QCommandLineOption secretKey(QStringLiteral("secret-key"), QStringLiteral("Ed25519 secret key (PEM)."), QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("The release the kiosks have now."), QStringLiteral("OLD_DIR"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("The release to publish."), QStringLiteral("NEW_DIR"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Version of the new release."), QStringLiteral("V"));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("URL of the folder the files are served from, ending with \"/\"."), QStringLiteral("URL"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Where the served tree is written."), QStringLiteral("OUT_DIR"));
    const QCommandLineOption probe(QStringLiteral("probe"), QStringLiteral("A file of NEW_DIR whose first line contains \"test\", as the probe; by default one is generated."), QStringLiteral("NAME"));
    const QCommandLineOption url(QStringLiteral("url"), QStringLiteral("The update server to check."), QStringLiteral("URL"));
    const QCommandLineOption publicKey(QStringLiteral("public-key"), QStringLiteral("The release key (base64) to check signatures with."), QStringLiteral("KEY"));
    const QCommandLineOption stableSeconds(QStringLiteral("stable-seconds"), QStringLiteral("How long the new terminal must keep running before the update is final; 0: no trial."), QStringLiteral("N"));
    const QCommandLineOption attempts(QStringLiteral("attempts"), QStringLiteral("Starts of the new terminal before the update is rolled back."), QStringLiteral("K"));
    const QCommandLineOption expiresDays(QStringLiteral("expires-days"), QStringLiteral("Days until the version document expires; kiosks refuse it after."), QStringLiteral("D"));
    const QCommandLineOption rolloutStart(QStringLiteral("rollout-start"), QStringLiteral("When the staged rollout starts (RFC 3339)."), QStringLiteral("TIME"));
    const QCommandLineOption rolloutPercent(QStringLiteral("rollout-percent"), QStringLiteral("Share of the fleet offered at the start."), QStringLiteral("P"));
    const QCommandLineOption rolloutHours(QStringLiteral("rollout-hours"), QStringLiteral("Hours until the whole fleet is offered."), QStringLiteral("H"));
    const QCommandLineOption critical(QStringLiteral("critical"), QStringLiteral("Offer the release to every kiosk at once."));
    const QCommandLineOption reportUrl(QStringLiteral("report-url"), QStringLiteral("Where kiosks report outcomes."), QStringLiteral("URL"));
    const QCommandLineOption pause(QStringLiteral("pause"), QStringLiteral("rollout: hold the share where it is."));
    const QCommandLineOption resume(QStringLiteral("resume"), QStringLiteral("rollout: let the share grow again."));
    const QCommandLineOption percent(QStringLiteral("percent"), QStringLiteral("rollout: the share at the start."), QStringLiteral("P"));
    const QCommandLineOption accessLog(QStringLiteral("access-log"), QStringLiteral("The web server's access log (nginx combined format)."), QStringLiteral("FILE"));
    // All options are registered on one parser for every command. Any of them is accepted whatever
    // the command, and those a command does not read are ignored.
    parser.addOptions({secretKey, from, to, version, server, out, probe, url, publicKey, stableSeconds, attempts,
                       expiresDays, rolloutStart, rolloutPercent, rolloutHours, critical, reportUrl, pause, resume, percent,
                       accessLog});
    const QCommandLineOption rootKey(QStringLiteral("root-key"), QStringLiteral("keys: the root's secret key."), QStringLiteral("ROOT"));
    const QCommandLineOption keyId(QStringLiteral("key-id"), QStringLiteral("The listed release key --secret-key is."), QStringLiteral("ID"));
    const QCommandLineOption id(QStringLiteral("id"), QStringLiteral("keys: the release key's id."), QStringLiteral("ID"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("keys add: the release key's secret key."), QStringLiteral("FILE"));
    // The key-management options are added the same way, so --key-id is also accepted by release
    // and rollout, which read it.
    parser.addOptions({rootKey, keyId, id, key});
    // process exits on an unknown option or a missing option value, so everything below sees only
    // registered options.
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    // keys is the only command with two positional words, so it is handled before the one-command
    // check. keys alone falls through to the unknown-command error, and keys with a third word to
    // the one-command error.
    if (positional.size() == 2 && positional.first() == QLatin1String("keys")) {
        const QString action = positional.last();
        // add needs --key and revoke does not. Any other action, or a missing --out, --root-key or
        // --id, is a usage error with code 2.
        if ((action != QLatin1String("add") && action != QLatin1String("revoke")) || !parser.isSet(out)
            || !parser.isSet(rootKey) || !parser.isSet(id) || (action == QLatin1String("add") && !parser.isSet(key)))
            return fail(QStringLiteral("keys add|revoke needs --out, --root-key, --id (and --key to add)"), 2);
        ReleasePublisher::KeysOptions options;
        options.outDir = parser.value(out);
        options.rootKeyFile = parser.value(rootKey);
        options.id = parser.value(id);
        options.keyFile = parser.value(key);
        // toInt of an unset or non-numeric value gives 0, which KeysOptions then receives.
        options.expiresDays = parser.value(expiresDays).toInt();
        options.revoke = action == QLatin1String("revoke");
        const ReleasePublisher::KeysResult result = ReleasePublisher::keys(options);
        if (!result.ok)
            return fail(result.reason);
        // On success only the new keys.json sequence is printed.
        QTextStream(stdout) << "keys.json: sequence " << result.sequence << '\n';
        return 0;
    }
    // Outside keys, zero positionals or more than one is a usage error.
    if (positional.size() != 1)
        return fail(QStringLiteral("one command expected, keygen, release, check or report (see --help)"), 2);
    const QString command = positional.first();
    QTextStream output(stdout);

    // keygen prints only the base64 public key on stdout. It is flushed before the note on stderr,
    // so the key line is written first, and the note repeats the key with the build flag.
    if (command == QLatin1String("keygen")) {
        if (!parser.isSet(secretKey))
            return fail(QStringLiteral("keygen needs --secret-key FILE"), 2);
        const ReleasePublisher::KeygenResult result = ReleasePublisher::keygen(parser.value(secretKey));
        if (!result.ok)
            return fail(result.reason);
        output << result.publicKeyBase64 << '\n';
        output.flush();
        QTextStream(stderr) << "secret key written to " << parser.value(secretKey)
                            << " (keep it off the update server); build the updater with -DUPDATER_PUBLIC_KEY="
                            << result.publicKeyBase64 << '\n';
        return 0;
    }

    if (command == QLatin1String("release")) {
        // The five required options are checked in this order, and the first missing one is named,
        // e.g. "release needs --from"; names().first() is the option's only name.
        for (const QCommandLineOption &required : {from, to, version, server, out}) {
            if (!parser.isSet(required))
                return fail(QStringLiteral("release needs --%1").arg(required.names().first()), 2);
        }
        ReleasePublisher::ReleaseOptions options;
        options.fromDir = parser.value(from);
        options.toDir = parser.value(to);
        options.version = parser.value(version);
        options.server = parser.value(server);
        options.outDir = parser.value(out);
        options.secretKeyFile = parser.value(secretKey);
        options.probe = parser.value(probe);
        // numeric starts true and becomes false when a given value is not an integer, and attempts
        // is parsed only while it is still true. Unset options keep the defaults of
        // ReleaseOptions. Example: --stable-seconds 0 --attempts 0 fails because attempts is below
        // 1, and --stable-seconds abc fails before attempts is read.
        bool numeric = true;
        if (parser.isSet(stableSeconds))
            options.stableSeconds = parser.value(stableSeconds).toInt(&numeric);
        if (numeric && parser.isSet(attempts))
            options.attempts = parser.value(attempts).toInt(&numeric);
        if (!numeric || (parser.isSet(stableSeconds) && options.stableSeconds < 0)
            || (parser.isSet(attempts) && options.attempts < 1))
            return fail(QStringLiteral("--stable-seconds takes a count from 0, --attempts from 1"), 2);
        if (parser.isSet(expiresDays))
            options.expiresDays = qMax(0, parser.value(expiresDays).toInt());
        if (parser.isSet(rolloutStart)) {
            // An unparsable time ends the run with code 2.
            options.rolloutStart = QDateTime::fromString(parser.value(rolloutStart), Qt::ISODate);
            if (!options.rolloutStart.isValid())
                return fail(QStringLiteral("--rollout-start takes a time as 2026-12-13T08:00:00Z"), 2);
            // Percent and hours are read only together with a start; when absent, their empty
            // values convert to 0.
            options.rolloutPercent = parser.value(rolloutPercent).toDouble();
            options.rolloutHours = parser.value(rolloutHours).toDouble();
        }
        // --critical and --report-url are passed whether or not a rollout start was given; an
        // unset --report-url gives an empty string.
        options.critical = parser.isSet(critical);
        options.reportUrl = parser.value(reportUrl);
        // An unset --key-id reaches ReleasePublisher as an empty string, as does an unset
        // --secret-key or --probe.
        options.keyId = parser.value(keyId);
        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(options);
        if (!result.ok)
            return fail(result.reason);
        // The folder written is named first, then the result's summary text.
        output << "release " << options.version << " written to " << options.outDir << '\n' << result.summary() << '\n';
        return 0;
    }
    if (command == QLatin1String("rollout")) {
        // Exactly one of the three modes must be given. The booleans add up as integers, so
        // --pause with --resume sums to 2 and fails, as does giving none of them.
        if (!parser.isSet(out) || (parser.isSet(pause) + parser.isSet(resume) + parser.isSet(percent)) != 1)
            return fail(QStringLiteral("rollout needs --out and one of --pause, --resume, --percent"), 2);
        ReleasePublisher::RolloutOptions options;
        options.outDir = parser.value(out);
        options.secretKeyFile = parser.value(secretKey);
        options.pause = parser.isSet(pause);
        options.resume = parser.isSet(resume);
        // -1 marks that no new share was given. A given value is taken as it converts, which is 0
        // for non-numeric text.
        options.percent = parser.isSet(percent) ? parser.value(percent).toDouble() : -1;
        options.keyId = parser.value(keyId);
        const ReleasePublisher::RolloutResult result = ReleasePublisher::rollout(options);
        if (!result.ok)
            return fail(result.reason);
        // Prints the new sequence and the share offered now, as the publisher computed them.
        output << "rollout: sequence " << result.sequence << ", " << result.share << " % of the fleet offered now\n";
        return 0;
    }

    if (command == QLatin1String("check")) {
        if (!parser.isSet(url))
            return fail(QStringLiteral("check needs --url URL"), 2);
        // The check fetches through the updater's own transport, which this
        // tool does not carry: updater-check, built beside it, does.
#ifdef Q_OS_WIN
        const QString checker = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("updater-check.exe"));
#else
        // The checker is looked up next to this executable, not on PATH.
        const QString checker = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("updater-check"));
#endif
        QStringList arguments{QStringLiteral("--url"), parser.value(url)};
        if (parser.isSet(publicKey))
            arguments << QStringLiteral("--public-key") << parser.value(publicKey);
        QProcess process;
        // Forwarded channels send the checker's table and notices straight to this process's
        // stdout and stderr.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(checker, arguments);
        // A checker that cannot be started fails with code 1.
        if (!process.waitForStarted())
            return fail(QStringLiteral("cannot start %1: %2").arg(checker, process.errorString()));
        // No timeout: the wait lasts until the checker exits, however long fetching the files
        // takes.
        process.waitForFinished(-1);
        // The checker's own exit code is passed on, so 0, 1 or 2 keep their meaning; a crash
        // counts as 1.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 1;
    }
    if (command == QLatin1String("report")) {
        if (!parser.isSet(accessLog))
            return fail(QStringLiteral("report needs --access-log FILE"), 2);
        // Counting happens in ReportCounter; a failure comes back with counts.ok false and a
        // reason.
        const ReportCounter::Counts counts = ReportCounter::countFile(parser.value(accessLog));
        if (!counts.ok)
            return fail(counts.reason);
        output << counts.table();
        return 0;
    }
    // Any other single word ends here with code 2.
    return fail(QStringLiteral("unknown command %1 (see --help)").arg(command), 2);
}
