#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/testfiles.h"

#include "release/filerecord.h"
#include "release/releasekey.h"
#include "release/releasekeys.h"
#include "release/versiondocument.h"
#include "tools/publish/releasepublisher.h"
#include "crypto/ed25519.h"
#include "crypto/sha256hasher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The release tool: keys, the served tree it writes from two release
// folders, and what it refuses.
class TestPublish : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }

    struct Tool {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    Tool tool(const QStringList &arguments)
    {
        Tool result;
        QProcess process;
        process.setWorkingDirectory(m_dir->path());
        process.start(QStringLiteral(UPDATER_TEST_PUBLISH), arguments);
        // The event loop keeps running: a check talks to this process's server.
        if (!process.waitForStarted(30000)
            || !QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000))
            return result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    ReleasePublisher::ReleaseOptions options(const QString &secretKey = QString()) const
    {
        ReleasePublisher::ReleaseOptions options;
        options.fromDir = path(QStringLiteral("old"));
        options.toDir = path(QStringLiteral("new"));
        options.version = QStringLiteral("2.0.0");
        options.server = QStringLiteral("http://update.example/zorode/2.0.0/");
        options.outDir = path(QStringLiteral("out"));
        options.secretKeyFile = secretKey;
        return options;
    }

    QJsonObject manifest() const
    {
        return QJsonDocument::fromJson(readFile(path(QStringLiteral("out/zorode/files.json")))).object();
    }

    static QString sha256(const QByteArray &data)
    {
        Sha256Hasher hasher;
        hasher.addData(data);
        return hasher.hexResult();
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(QDir().mkpath(path(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("new"))));
    }

    void helpNamesBothCommands()
    {
        const Tool run = tool({QStringLiteral("--help")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("keygen --secret-key FILE"));
        QVERIFY(run.out.contains("release --from OLD_DIR --to NEW_DIR"));
        QVERIFY(tool({}).exitCode != 0);
        QVERIFY(tool({QStringLiteral("sign")}).exitCode != 0);
        QVERIFY(tool({QStringLiteral("release"), QStringLiteral("--from"), path(QStringLiteral("old"))}).err.contains("--to"));
    }

    // The key is the owner's alone, never replaced, and its public half is
    // what the tool prints.
    void keygen()
    {
        const QString key = path(QStringLiteral("release.pem"));
        const Tool run = tool({QStringLiteral("keygen"), QStringLiteral("--secret-key"), key});
        QCOMPARE(run.exitCode, 0);
        const QByteArray publicKey = QByteArray::fromBase64(run.out.trimmed());
        QCOMPARE(publicKey.size(), Ed25519::kPublicKeySize);
        QCOMPARE(QFile::permissions(key), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QByteArray pem = readFile(key);
        QVERIFY(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(Ed25519::publicKeyOf(pem), publicKey);

        const Tool again = tool({QStringLiteral("keygen"), QStringLiteral("--secret-key"), key});
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.err.contains("never overwritten"));
        QCOMPARE(readFile(key), pem);
        QVERIFY(tool({QStringLiteral("keygen")}).exitCode != 0);
    }

    // Changed and new files go out with their records, gone ones are
    // deleted, unchanged ones stay; both documents are signed.
    void releaseSigned()
    {
        const QString key = path(QStringLiteral("release.pem"));
        QVERIFY(tool({QStringLiteral("keygen"), QStringLiteral("--secret-key"), key}).exitCode == 0);
        const QByteArray publicKey = Ed25519::publicKeyOf(readFile(key));
        const QByteArray big = patternBytes(2 * 1048576 + 5, 3);
        QVERIFY(writeFile(path(QStringLiteral("old/zorode.dll")), "old dll"));
        QVERIFY(writeFile(path(QStringLiteral("new/zorode.dll")), big));
        QVERIFY(writeFile(path(QStringLiteral("old/same.txt")), "same"));
        QVERIFY(writeFile(path(QStringLiteral("new/same.txt")), "same"));
        QVERIFY(writeFile(path(QStringLiteral("old/size.txt")), "abc"));
        QVERIFY(writeFile(path(QStringLiteral("new/size.txt")), "abd"));
        QVERIFY(writeFile(path(QStringLiteral("old/plugins/gone.dll")), "gone"));
        QVERIFY(writeFile(path(QStringLiteral("new/plugins/new dir/neu ü.dll")), "added"));

        const Tool run = tool({QStringLiteral("release"), QStringLiteral("--from"), path(QStringLiteral("old")),
                               QStringLiteral("--to"), path(QStringLiteral("new")), QStringLiteral("--version"),
                               QStringLiteral("2.0.0"), QStringLiteral("--server"),
                               QStringLiteral("http://update.example/zorode/2.0.0/"), QStringLiteral("--out"),
                               path(QStringLiteral("out")), QStringLiteral("--secret-key"), key});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.out.contains("3 to update, 1 to delete, 1 unchanged"));
        QVERIFY(run.out.contains("signed"));

        const QJsonObject object = manifest();
        QCOMPARE(object.value("newversion").toString(), QStringLiteral("2.0.0"));
        QCOMPARE(object.value("server").toString(), QStringLiteral("http://update.example/zorode/2.0.0/"));
        QCOMPARE(object.value("dellist").toArray(), QJsonArray{"plugins/gone.dll"});
        QCOMPARE(object.value("updatelist").toArray(), (QJsonArray{"plugins/new dir/neu ü.dll", "size.txt", "zorode.dll"}));
        const QString probe = object.value("testfile").toString();
        QCOMPARE(probe, ReleasePublisher::generatedProbeName());
        QHash<QString, FileRecord> records;
        QVERIFY(FileRecord::readAll(object, &records));
        QCOMPARE(records.size(), 4);
        const QStringList shipped{"plugins/new dir/neu ü.dll", "size.txt", "zorode.dll", probe};
        for (const QString &name : shipped) {
            const QByteArray served = readFile(path(QStringLiteral("out/zorode/2.0.0/") + name));
            QCOMPARE(records.value(name).size, qint64(served.size()));
            QCOMPARE(records.value(name).sha256, sha256(served));
            if (name != probe)
                QVERIFY(served == readFile(path(QStringLiteral("new/") + name)));
        }
        QVERIFY(readFile(path(QStringLiteral("out/zorode/2.0.0/") + probe)).split('\n').first().contains("test"));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/zorode/2.0.0/same.txt"))));

        // The version, the first sequence of this tree and when it was issued.
        const QJsonObject versionObject = QJsonDocument::fromJson(readFile(path(QStringLiteral("out/zorode/version.json")))).object();
        QCOMPARE(QStringList(versionObject.keys()), (QStringList{"issued", "sequence", "version"}));
        QCOMPARE(versionObject.value("version").toString(), QStringLiteral("2.0.0"));
        QCOMPARE(versionObject.value("sequence").toInt(), 1);
        QVERIFY(qAbs(QDateTime::fromString(versionObject.value("issued").toString(), Qt::ISODate)
                             .secsTo(QDateTime::currentDateTimeUtc())) < 600);
        for (const QString &document : {QStringLiteral("version.json"), QStringLiteral("files.json")}) {
            const QByteArray bytes = readFile(path(QStringLiteral("out/zorode/") + document));
            const QByteArray signature = readFile(path(QStringLiteral("out/zorode/") + document + QStringLiteral(".sig")));
            QString reason;
            QVERIFY2(Ed25519::verifyBase64(publicKey, bytes, signature, &reason), qPrintable(reason));
        }
    }

    void releaseWithoutChangeIsEmpty()
    {
        QVERIFY(writeFile(path(QStringLiteral("old/a/b.txt")), "b"));
        QVERIFY(writeFile(path(QStringLiteral("new/a/b.txt")), "b"));
        QVERIFY(writeFile(path(QStringLiteral("old/test.txt")), "a test\n"));
        QVERIFY(writeFile(path(QStringLiteral("new/test.txt")), "a test\n"));
        ReleasePublisher::ReleaseOptions unsignedRelease = options();
        unsignedRelease.probe = QStringLiteral("test.txt");
        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(unsignedRelease);
        QVERIFY2(result.ok, qPrintable(result.reason));
        QVERIFY(result.updateList.isEmpty());
        QVERIFY(result.delList.isEmpty());
        QCOMPARE(result.unchanged, 2);
        const QJsonObject object = manifest();
        QCOMPARE(object.value("updatelist").toArray(), QJsonArray());
        QCOMPARE(object.value("dellist").toArray(), QJsonArray());
        QCOMPARE(object.value("testfile").toString(), QStringLiteral("test.txt"));
        // Only the probe is served, and nothing claims a signature.
        QCOMPARE(snapshotTree(path(QStringLiteral("out/zorode/2.0.0"))), (QHash<QString, QByteArray>{{"test.txt", "a test\n"}}));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/zorode/files.json.sig"))));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/zorode/version.json.sig"))));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("probe climbing out") << "probe ../outside.txt" << "is not a file of --to";
        QTest::newRow("staging folder in the release") << "new .zorode-staging/x" << "reserved";
        QTest::newRow("journal in the release") << "new .zorode-journal" << "reserved";
        QTest::newRow("temp in the release") << "new temp" << "temporary file";
        QTest::newRow("reserved name in the old release") << "old .zorode-backup/x" << "reserved";
        QTest::newRow("link in the new release") << "link new" << "is a link";
        QTest::newRow("link in the old release") << "link old" << "is a link";
        QTest::newRow("backslash") << "new a\\b.txt" << "backslash";
        QTest::newRow("colon") << "new a:b.txt" << "drive or stream";
        QTest::newRow("names equal on Windows") << "new A.TXT" << "one name on Windows";
        QTest::newRow("folder becomes a file") << "replace dir" << "folder in --from";
        QTest::newRow("file becomes a folder") << "replace a.txt" << "file in --from";
        QTest::newRow("probe without test") << "probe a.txt" << "does not contain \"test\"";
        QTest::newRow("generated probe name taken") << "new zorode-update-test.txt" << "--probe";
        QTest::newRow("server without slash") << "server http://h/zorode/2.0.0" << "must end with";
        QTest::newRow("server climbing") << "server http://h/zorode/../../x/" << "climbs";
        QTest::newRow("server not http") << "server ftp://h/x/" << "not an http URL";
        QTest::newRow("files over a document") << "server http://h/" << "overwrite the document";
        QTest::newRow("version without a component") << "version ..." << "no component";
        QTest::newRow("not a key") << "key" << "not an Ed25519 secret key";
        QTest::newRow("missing old folder") << "nofrom" << "is not a folder";
    }

    // Nothing is written when the updater could not install the result.
    void refusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QVERIFY(writeFile(path(QStringLiteral("old/a.txt")), "a"));
        QVERIFY(writeFile(path(QStringLiteral("new/a.txt")), "a changed"));
        QVERIFY(writeFile(path(QStringLiteral("old/dir/x")), "x"));
        QVERIFY(writeFile(path(QStringLiteral("new/dir/x")), "x"));
        ReleasePublisher::ReleaseOptions release = options();
        const QString kind = fault.section(QLatin1Char(' '), 0, 0);
        const QString value = fault.section(QLatin1Char(' '), 1);
        if (kind == QLatin1String("probe")) {
            release.probe = value;
        } else if (kind == QLatin1String("new") || kind == QLatin1String("old")) {
            QVERIFY(writeFile(path(kind + QLatin1Char('/') + value), "x"));
        } else if (kind == QLatin1String("replace")) {
            // The other kind of entry at the same name.
            const QString name = path(QStringLiteral("new/") + value);
            const bool wasFolder = QFileInfo(name).isDir();
            QVERIFY(wasFolder ? QDir(name).removeRecursively() : QFile::remove(name));
            QVERIFY(writeFile(wasFolder ? name : name + QStringLiteral("/inner"), "x"));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(path(QStringLiteral("new/a.txt")), path(value + QStringLiteral("/link.txt"))));
        } else if (kind == QLatin1String("server")) {
            release.server = value;
        } else if (kind == QLatin1String("version")) {
            release.version = value;
        } else if (kind == QLatin1String("key")) {
            QVERIFY(writeFile(path(QStringLiteral("bad.pem")), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
            release.secretKeyFile = path(QStringLiteral("bad.pem"));
        } else if (kind == QLatin1String("nofrom")) {
            release.fromDir = path(QStringLiteral("nothing"));
        }
        if (QByteArray(QTest::currentDataTag()) == "files over a document")
            QVERIFY(writeFile(path(QStringLiteral("new/zorode/files.json")), "{}"));

        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(release);
        QVERIFY(!result.ok);
        QVERIFY2(result.reason.contains(message), qPrintable(result.reason));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out"))));
    }

    // A version's folder is written once.
    void versionFolderWrittenOnce()
    {
        QVERIFY(writeFile(path(QStringLiteral("new/a.txt")), "a"));
        QVERIFY(ReleasePublisher::release(options()).ok);
        const ReleasePublisher::ReleaseResult again = ReleasePublisher::release(options());
        QVERIFY(!again.ok);
        QVERIFY(again.reason.contains(QStringLiteral("already holds files")));
    }

    // The operator's check of a served release, through the tool: what the
    // updater would do per file, and a failing exit when an update would fail.
    void check_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");     // a line the table must hold
        QTest::newRow("served as released") << "" << 0 << "Range: Bytes=first-last";
        QTest::newRow("a server taking only bytes=") << "capital" << 0 << "Range: bytes=first-last";
        QTest::newRow("a server without ranges") << "noranges" << 0 << "whole file in one transfer";
        QTest::newRow("a file missing") << "missing" << 1 << "FAIL  a.txt";
        QTest::newRow("a file replaced after signing") << "swapped" << 1 << "the record";
        QTest::newRow("signed with another key") << "otherkey" << 1 << "FAIL  /zorode/version.json";
    }

    void check()
    {
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        FaultServer server;
        QVERIFY(server.listen());
        QVERIFY(writeFile(path(QStringLiteral("new/a.txt")), "new a"));
        QVERIFY(writeFile(path(QStringLiteral("new/big.dll")), patternBytes(2500000, 4)));
        ReleasePublisher::ReleaseOptions release = options(QStringLiteral(UPDATER_TEST_SECRET_KEY));
        release.server = server.baseUrl() + QStringLiteral("/zorode/2.0.0/");
        const ReleasePublisher::ReleaseResult published = ReleasePublisher::release(release);
        QVERIFY2(published.ok, qPrintable(published.reason));
        const QHash<QString, QByteArray> tree = snapshotTree(path(QStringLiteral("out")));
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QByteArray served = '/' + it.key().toUtf8();
            if (fault == QLatin1String("missing") && served.endsWith("/a.txt"))
                continue;
            server.setFile(served, fault == QLatin1String("swapped") && served.endsWith("/big.dll")
                                           ? patternBytes(2500000, 5) : it.value());
            if (fault == QLatin1String("capital"))
                server.setFault(served, FaultServer::RefuseCapitalUnit);
            else if (fault == QLatin1String("noranges"))
                server.setFault(served, FaultServer::NoRangeSupport);
        }
        Ed25519::KeyPair other;
        QVERIFY(Ed25519::generate(&other));
        const QString key = fault == QLatin1String("otherkey") ? QString::fromLatin1(other.publicKey.toBase64())
                                                                : QStringLiteral(UPDATER_TEST_PUBLIC_KEY);

        const Tool run = tool({QStringLiteral("check"), QStringLiteral("--url"), server.baseUrl(),
                               QStringLiteral("--public-key"), key});
        QVERIFY2(run.exitCode == exitCode, run.out + run.err);
        QVERIFY2(run.out.contains(says.toUtf8()), run.out.constData());
        QVERIFY(run.out.contains(exitCode == 0 ? "would go through" : "would FAIL"));
    }

    // A staged rollout as the operator drives it through the tool: published
    // with its start, share and length, paused, resumed and reset, each time
    // re-signed with a raised sequence, and read by the updater's own code.
    void rolloutRoundTrip()
    {
        QVERIFY(writeFile(path(QStringLiteral("new/a.txt")), "new a"));
        const Tool published = tool({"release", "--from", path("old"), "--to", path("new"), "--version", "2.0.0",
                                     "--server", "http://update.example/zorode/2.0.0/", "--out", path("out"),
                                     "--secret-key", QStringLiteral(UPDATER_TEST_SECRET_KEY), "--rollout-start",
                                     "2026-12-01T08:00:00Z", "--rollout-percent", "5", "--rollout-hours", "48",
                                     "--expires-days", "7", "--report-url", "https://count.example/r"});
        QVERIFY2(published.exitCode == 0, published.err.constData());
        const auto read = [this] {
            return VersionDocument::fromJson(QJsonDocument::fromJson(readFile(path(QStringLiteral("out/zorode/version.json")))).object());
        };
        VersionDocument document = read();
        QVERIFY(document.wellFormed && document.rolloutGiven && !document.rolloutPaused);
        QCOMPARE(document.sequence, qint64(1));
        QCOMPARE(document.rolloutStartPercent, 5.0);
        QCOMPARE(document.issued.daysTo(document.expires), qint64(7));
        QCOMPARE(document.reportUrl, QStringLiteral("https://count.example/r"));
        QCOMPARE(document.shareAt(document.rolloutStart.addSecs(24 * 3600)), 52.5);

        const ReleaseKey key(QStringLiteral(UPDATER_TEST_PUBLIC_KEY));
        QString reason;
        for (const QStringList &step : {QStringList{"--pause"}, QStringList{"--resume"}, QStringList{"--percent", "20"}}) {
            const Tool rollout = tool(QStringList{"rollout", "--out", path("out"), "--secret-key",
                                                  QStringLiteral(UPDATER_TEST_SECRET_KEY)} + step);
            QVERIFY2(rollout.exitCode == 0, rollout.err.constData());
            const VersionDocument next = read();
            QCOMPARE(next.sequence, document.sequence + 1);
            QCOMPARE(next.rolloutPaused, step.first() == QLatin1String("--pause"));
            QVERIFY(key.verify(readFile(path(QStringLiteral("out/zorode/version.json"))),
                               readFile(path(QStringLiteral("out/zorode/version.json.sig"))), &reason));
            document = next;
        }
        QCOMPARE(document.rolloutStartPercent, 20.0);
        QVERIFY(document.expires.isValid());
    }

    // keys add and revoke through the tool: keys.json lists the release
    // key's public half, signed by the root, with a sequence raised each time.
    void keysRoundTrip()
    {
        Ed25519::KeyPair releaseKey;
        QVERIFY(Ed25519::generate(&releaseKey));
        QVERIFY(writeFile(path(QStringLiteral("release.pem")), releaseKey.secretKeyPem));
        const ReleaseKey root(QStringLiteral(UPDATER_TEST_PUBLIC_KEY));
        const auto listed = [this, &root] {
            const QByteArray bytes = readFile(path(QStringLiteral("out/zorode/keys.json")));
            QString reason;
            return root.verify(bytes, readFile(path(QStringLiteral("out/zorode/keys.json.sig"))), &reason)
                    ? ReleaseKeys::fromJson(QJsonDocument::fromJson(bytes).object()) : ReleaseKeys();
        };
        const Tool added = tool({"keys", "add", "--out", path("out"), "--root-key", QStringLiteral(UPDATER_TEST_SECRET_KEY),
                                 "--id", "r1", "--key", path("release.pem"), "--expires-days", "30"});
        QVERIFY2(added.exitCode == 0, added.err.constData());
        ReleaseKeys keys = listed();
        QCOMPARE(keys.sequence, qint64(1));
        QCOMPARE(keys.keys.size(), 1);
        QCOMPARE(keys.keys.first().key, QString::fromLatin1(releaseKey.publicKey.toBase64()));
        QVERIFY(keys.keys.first().expires > QDateTime::currentDateTimeUtc().addDays(29));

        const Tool revoked = tool({"keys", "revoke", "--out", path("out"), "--root-key",
                                   QStringLiteral(UPDATER_TEST_SECRET_KEY), "--id", "r1"});
        QVERIFY2(revoked.exitCode == 0, revoked.err.constData());
        keys = listed();
        QCOMPARE(keys.sequence, qint64(2));
        QVERIFY(keys.keys.isEmpty());
        QCOMPARE(tool({"keys", "revoke", "--out", path("out"), "--root-key", QStringLiteral(UPDATER_TEST_SECRET_KEY),
                       "--id", "r1"}).exitCode, 1);
    }
};

UPDATER_TEST_MAIN(TestPublish)
#include "tst_publish.moc"
