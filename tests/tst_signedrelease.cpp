/*
 * Each test publishes release 2.0.0 with ReleasePublisher into the root of one nginx started in
 * initTestCase, may then tamper with what is served, runs the updater end to end through
 * runUpdater, and checks the outcome, the rows, the installed tree and the stored version. init
 * removes the previous zorode tree and builds a fresh sandbox with 1.0.0 installed and a new/
 * tree. cleanup requires the sandbox to have no leftovers and every top-level window to be hidden.
 * Tampering rewrites files under served() paths and re-signs them with resign() where the
 * signature itself must stay valid, so that each row isolates one check.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/installfixture.h"
#include "support/nginxserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"

#include "settings/preferences.h"
#include "release/releasekey.h"
#include "tools/publish/releasepublisher.h"
#include "crypto/ed25519.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// Signed releases made by the release tool, installed by the updater with
// the test key compiled in, against nginx: a good one, and each way a
// document or a file can be forged, swapped or cut.
class TestSignedRelease : public QObject
{
    Q_OBJECT

private:
    // Shared by every test; init clears only the zorode folder inside it.
    QTemporaryDir m_docRoot;
    NginxServer m_nginx;
    QScopedPointer<InstallFixture> m_sandbox;   // install/, old/ and new/
    QScopedPointer<SettingsScope> m_settings;

    QString sandbox(const QString &name) const { return m_sandbox->sandbox(name); }
    QString install(const QString &name = QString()) const { return m_sandbox->install(name); }
    QString served(const QString &name) const { return m_docRoot.path() + QLatin1Char('/') + name; }
    // The default server prefix that publish() writes into the release.
    QString serverPrefix() const { return m_nginx.baseUrl() + QStringLiteral("/zorode/2.0.0/"); }

    // If runToEnd times out, runUpdater returns before copying anything, so every field keeps its
    // default.
    struct Run {
        int finished = 0;        // finished() signals: exactly one per run
        bool offered = false;    // the version check offered the release
        RunResult result;
        QStringList rows;        // "action|name|state" when the run ended
    };

    // The whole program's run: version check, offer accepted, update, end
    // confirmed, as a user who upgrades would answer.
    Run runUpdater(const ReleaseKey &key, const QString &host = QString())
    {
        Run run;
        // A non-empty host points the updater somewhere other than nginx, as the redirect test
        // does with its FaultServer.
        RunHarness harness(host.isEmpty() ? m_nginx.host() : host, install(), key);
        // Set from the signal, so it records the offer even when the run fails later.
        connect(harness.run(), &UpdateRun::offered, this, [&run] { run.offered = true; });
        // On timeout finished stays 0, which fails the callers' check for exactly one.
        if (!harness.runToEnd(60000))
            return run;
        run.finished = harness.finishedCount();
        run.result = harness.result();
        run.rows = harness.rows();
        return run;
    }

    static ReleaseKey testKey() { return ReleaseKey(QStringLiteral(UPDATER_TEST_PUBLIC_KEY)); }

    // The installed release, 1.0.0, and the next one, published (signed
    // with the test key unless told otherwise) into nginx's root.
    void publish(const QString &secretKey = QStringLiteral(UPDATER_TEST_SECRET_KEY), const QString &server = QString(),
                 const QString &keyId = QString())
    {
        // old/ is taken from the installation, so the release's from tree matches what the updater
        // finds installed.
        QVERIFY(copyTree(install(), sandbox(QStringLiteral("old"))));
        ReleasePublisher::ReleaseOptions options;
        options.fromDir = sandbox(QStringLiteral("old"));
        options.toDir = sandbox(QStringLiteral("new"));
        options.version = QStringLiteral("2.0.0");
        // An empty server falls back to the nginx prefix; keyId stays empty unless a test names
        // one, as releaseKeys does with r1.
        options.server = server.isEmpty() ? serverPrefix() : server;
        options.keyId = keyId;
        options.outDir = m_docRoot.path();
        options.secretKeyFile = secretKey;
        options.stableSeconds = 0;   // the trial has a suite of its own
        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(options);
        QVERIFY2(result.ok, qPrintable(result.reason));
    }

    static QByteArray signWith(const QByteArray &pem, const QByteArray &document)
    {
        // Signature file as written here: the base64 Ed25519 signature followed by a newline, with
        // no key id in front.
        return Ed25519::sign(pem, document).toBase64() + '\n';
    }

    // Re-signs an edited document with the test secret key, so the row tests the edited content
    // rather than a broken signature.
    void resign(const QString &document)
    {
        const QByteArray bytes = readFile(served(document));
        QVERIFY(writeFile(served(document + QStringLiteral(".sig")),
                          signWith(readFile(QStringLiteral(UPDATER_TEST_SECRET_KEY)), bytes)));
    }

    QJsonObject manifest() const
    {
        // A missing or unparsable manifest gives an empty object.
        return QJsonDocument::fromJson(readFile(served(QStringLiteral("zorode/files.json")))).object();
    }

    void setManifest(const QJsonObject &object)
    {
        QVERIFY(writeFile(served(QStringLiteral("zorode/files.json")), QJsonDocument(object).toJson()));
    }

private slots:
    void initTestCase()
    {
        // One nginx for the whole case; rows change only what lies under its root.
        QVERIFY2(m_nginx.start(m_docRoot.path()), qPrintable(m_nginx.errorString()));
    }

    void init()
    {
        // Removes the previous row's release so publish writes into an empty zorode folder.
        QDir(served(QStringLiteral("zorode"))).removeRecursively();
        m_sandbox.reset(new InstallFixture);
        m_settings.reset(new SettingsScope);
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral("gone.txt")), "old gone"));
        QVERIFY(writeFile(install(QStringLiteral("keep.txt")), "kept"));
        QVERIFY(writeFile(install(QStringLiteral("big.dll")), patternBytes(1048576, 1)));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/a.txt")), "new a"));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/keep.txt")), "kept"));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/big.dll")), patternBytes(3 * 1048576 + 99, 2)));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/plugins/n.dll")), "new n"));
    }

    void cleanup()
    {
        m_settings.reset();
        QCOMPARE(m_sandbox->leftover(), QString());
        // A visible top-level widget left after a run fails the row and names its class.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
    }

    void goodReleaseInstalls()
    {
        publish();
        const Run run = runUpdater(testKey());
        QCOMPARE(run.finished, 1);
        QVERIFY(run.offered);
        QCOMPARE(run.result.outcome, RunResult::Updated);
        // keep.txt is unchanged and gets no row.
        QCOMPARE(run.rows, (QStringList{"删除|gone.txt|完成", "更新|a.txt|完成", "更新|big.dll|完成", "更新|plugins/n.dll|完成"}));
        QHash<QString, QByteArray> expected = snapshotTree(sandbox(QStringLiteral("new")));
        const QString probe = ReleasePublisher::generatedProbeName();
        expected.insert(probe, readFile(served(QStringLiteral("zorode/2.0.0/") + probe)));
        QCOMPARE(snapshotTree(install()), expected);
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("2.0.0"));
    }

    // The release moved behind redirects of every kind: each document,
    // signature and file is reached through one, relative or absolute, and
    // the signatures are checked on what the redirects led to.
    void redirectedReleaseInstalls()
    {
        FaultServer server;
        QVERIFY(server.listen());
        // Published with the FaultServer's prefix, so the documents point at the redirecting
        // server; nginx's root only supplies the bytes copied below.
        publish(QStringLiteral(UPDATER_TEST_SECRET_KEY), server.baseUrl() + QStringLiteral("/zorode/2.0.0/"));
        const QHash<QString, QByteArray> tree = snapshotTree(m_docRoot.path());
        const QList<int> statuses{301, 302, 307, 308};
        int redirects = 0;
        // Every served file moves under /moved and its old path redirects there. The counter makes
        // the status cycle through 301, 302, 307 and 308, and makes the target relative for odd
        // counts and absolute for even ones.
        for (auto it = tree.cbegin(); it != tree.cend(); ++it, ++redirects) {
            const QByteArray path = '/' + it.key().toUtf8();
            server.setFile("/moved" + path, it.value());
            const QByteArray target = redirects % 2 ? "/moved" + path : server.baseUrl().toUtf8() + "/moved" + path;
            server.setRedirect(path, target, statuses.at(redirects % statuses.size()));
        }
        // Confirms that version.json's signature was among the redirected files.
        QVERIFY(tree.contains(QStringLiteral("zorode/version.json.sig")));

        // The updater is given the FaultServer's host instead of nginx's.
        const Run run = runUpdater(testKey(), server.host());
        QCOMPARE(run.finished, 1);
        QVERIFY2(run.result.outcome == RunResult::Updated, qPrintable(run.result.reason));
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("big.dll"), QStringLiteral("plugins/n.dll")})
            QCOMPARE(readFile(install(name)), readFile(sandbox(QStringLiteral("new/") + name)));
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("2.0.0"));
    }

    // Release keys the root vouches for in keys.json: a listed key signs as
    // the root would; a dropped (revoked) or expired one, a keys.json not
    // signed by the root, or an older keys.json replayed, does not.
    void releaseKeys_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("signed by a listed release key") << "" << int(RunResult::Updated);
        QTest::newRow("signed by a revoked key") << "revoked" << int(RunResult::CheckFailed);
        QTest::newRow("signed by an expired key") << "expired" << int(RunResult::CheckFailed);
        QTest::newRow("keys.json signed by a non-root key") << "nonroot" << int(RunResult::CheckFailed);
        QTest::newRow("an older keys.json replayed") << "replay" << int(RunResult::CheckFailed);
    }

    void releaseKeys()
    {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        // A freshly generated release key signs the release under id r1; the test root key only
        // signs keys.json.
        Ed25519::KeyPair releaseKey;
        QVERIFY(Ed25519::generate(&releaseKey));
        const QString releaseKeyFile = sandbox(QStringLiteral("release-key.pem"));
        QVERIFY(writeFile(releaseKeyFile, releaseKey.secretKeyPem));
        publish(releaseKeyFile, QString(), QStringLiteral("r1"));

        ReleasePublisher::KeysOptions keys;
        keys.outDir = m_docRoot.path();
        keys.rootKeyFile = QStringLiteral(UPDATER_TEST_SECRET_KEY);
        keys.id = QStringLiteral("r1");
        keys.keyFile = releaseKeyFile;
        // expiresDays of -1 makes r1 already expired; otherwise it stays valid for 30 days.
        keys.expiresDays = fault == QLatin1String("expired") ? -1 : 30;
        QVERIFY(ReleasePublisher::keys(keys).ok);
        if (fault == QLatin1String("revoked")) {
            // Runs keys again for the same id with revoke set.
            keys.revoke = true;
            QVERIFY(ReleasePublisher::keys(keys).ok);
        } else if (fault == QLatin1String("nonroot")) {
            // keys.json is re-signed with the release key instead of the root key.
            QVERIFY(writeFile(served(QStringLiteral("zorode/keys.json.sig")),
                              signWith(releaseKey.secretKeyPem, readFile(served(QStringLiteral("zorode/keys.json"))))));
        } else if (fault == QLatin1String("replay")) {
            // Stores a keys sequence of 5 before the run; the row expects the published keys.json
            // to be refused against it.
            Preferences::instance()->setKeysSequence(5);
        }
        // With a key id, the version signature starts with r1 and a space, unlike signWith's bare
        // base64.
        QVERIFY(readFile(served(QStringLiteral("zorode/version.json.sig"))).startsWith("r1 "));

        const Run run = runUpdater(testKey());
        QCOMPARE(run.finished, 1);
        QVERIFY2(run.result.outcome == outcome, qPrintable(run.result.reason));
        // Only an Updated run stores 2.0.0; every refused row keeps 1.0.0.
        QCOMPARE(Preferences::instance()->getVersion(), outcome == RunResult::Updated ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0"));
    }

    void forgeries_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");         // RunResult::Outcome
        QTest::addColumn<QString>("failedRow");   // the one row that fails; empty: no rows
        // Version faults are expected to stop at the check as CheckFailed, before any offer;
        // manifest and file faults come after the offer and end as Failed.
        const int failedCheck = RunResult::CheckFailed;
        const int failureBox = RunResult::Failed;
        QTest::newRow("version signature missing") << "version missing" << failedCheck << "";
        QTest::newRow("version signed with another key") << "version otherkey" << failedCheck << "";
        QTest::newRow("version changed after signing") << "version changed" << failedCheck << "";
        QTest::newRow("manifest signature missing") << "manifest missing" << failureBox << "";
        QTest::newRow("manifest signed with another key") << "manifest otherkey" << failureBox << "";
        QTest::newRow("manifest changed after signing") << "manifest changed" << failureBox << "";
        // Same size with a different pattern, so only the content check can catch it.
        QTest::newRow("file bytes differ, same size") << "swap big.dll" << failureBox << "更新|big.dll|失败";
        // a.txt grows past its record, so the size its HEAD announces is enough to refuse it.
        QTest::newRow("HEAD announces more than the record") << "grow a.txt" << failureBox << "更新|a.txt|失败";
        QTest::newRow("newversion is not the offered version") << "newversion" << failureBox << "";
        QTest::newRow("record missing for a listed name") << "norecord" << failureBox << "";
        QTest::newRow("probe without a record") << "noproberecord" << failureBox << "";
        QTest::newRow("signature beyond its cap") << "hugesig" << failedCheck << "";
    }

    // Each ends with the installation as it was, the version unstored and
    // the terminal started again.
    void forgeries()
    {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QFETCH(QString, failedRow);
        publish();
        // Faults starting with version act on version.json, all others on files.json.
        const QString document = fault.startsWith(QLatin1String("version")) ? QStringLiteral("zorode/version.json")
                                                                            : QStringLiteral("zorode/files.json");
        Ed25519::KeyPair other;
        QVERIFY(Ed25519::generate(&other));
        if (fault.endsWith(QLatin1String(" missing"))) {
            QVERIFY(QFile::remove(served(document + QStringLiteral(".sig"))));
        } else if (fault.endsWith(QLatin1String(" otherkey"))) {
            QVERIFY(writeFile(served(document + QStringLiteral(".sig")), signWith(other.secretKeyPem, readFile(served(document)))));
        } else if (fault.endsWith(QLatin1String(" changed"))) {
            QByteArray bytes = readFile(served(document));
            // Changes one byte inside a signed field: 2.0.0 in version.json becomes 9.0.0, and
            // gone.txt in files.json becomes Gone.txt. at > 0 requires the text to be found.
            const int at = fault.startsWith(QLatin1String("version")) ? bytes.indexOf("2.0.0") : bytes.indexOf("gone.txt");
            QVERIFY(at > 0);
            bytes[at] = fault.startsWith(QLatin1String("version")) ? '9' : 'G';
            QVERIFY(writeFile(served(document), bytes));
        } else if (fault == QLatin1String("swap big.dll")) {
            // Pattern 3 instead of 2 keeps the size at 3 MiB plus 99 bytes but changes the bytes.
            QVERIFY(writeFile(served(QStringLiteral("zorode/2.0.0/big.dll")), patternBytes(3 * 1048576 + 99, 3)));
        } else if (fault == QLatin1String("grow a.txt")) {
            QVERIFY(writeFile(served(QStringLiteral("zorode/2.0.0/a.txt")), "new a, and then some more"));
        } else if (fault == QLatin1String("newversion")) {
            QJsonObject object = manifest();
            // 2.0.1 differs from the offered 2.0.0; the manifest is re-signed so only the mismatch
            // is tested.
            object.insert(QStringLiteral("newversion"), QStringLiteral("2.0.1"));
            setManifest(object);
            resign(QStringLiteral("zorode/files.json"));
        } else if (fault == QLatin1String("norecord") || fault == QLatin1String("noproberecord")) {
            QJsonObject object = manifest();
            QJsonObject files = object.value(QStringLiteral("files")).toObject();
            // norecord drops the record of plugins/n.dll, noproberecord that of the generated
            // probe.
            files.remove(fault == QLatin1String("norecord") ? QStringLiteral("plugins/n.dll")
                                                                     : ReleasePublisher::generatedProbeName());
            object.insert(QStringLiteral("files"), files);
            setManifest(object);
            resign(QStringLiteral("zorode/files.json"));
        } else if (fault == QLatin1String("hugesig")) {
            // A valid signature followed by padding past the cap.
            const QByteArray sig = readFile(served(QStringLiteral("zorode/version.json.sig")));
            // Appends kMaxSignatureSize blanks, so the file exceeds the cap by the original
            // signature's length.
            QVERIFY(writeFile(served(QStringLiteral("zorode/version.json.sig")), sig + QByteArray(ReleaseKey::kMaxSignatureSize, ' ')));
        }
        const QHash<QString, QByteArray> before = snapshotTree(install());
        const QStringList foldersBefore = foldersOf(install());
        // Cleared so the grow a.txt check below sees only this run's requests.
        m_nginx.clearAccessLog();

        const Run run = runUpdater(testKey());
        QCOMPARE(run.finished, 1);
        QVERIFY2(run.result.outcome == outcome, qPrintable(run.result.reason));
        // An offer is expected exactly in the rows that end as Failed; CheckFailed rows never
        // reach it.
        QCOMPARE(run.offered, outcome == RunResult::Failed);
        // A failed file is a failed update: nothing of it was applied.
        QCOMPARE(run.result.failure, failedRow.isEmpty() ? (run.offered ? RunResult::ReleaseRefused : RunResult::NoFailure)
                                                         : RunResult::NotApplied);
        // Files and folders must match the pre-run snapshot exactly.
        QCOMPARE(snapshotTree(install()), before);
        QCOMPARE(foldersOf(install()), foldersBefore);
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("1.0.0"));
        if (failedRow.isEmpty()) {
            // A failure before any file is handled leaves no rows.
            QVERIFY(run.rows.isEmpty());
        } else {
            QVERIFY2(run.rows.contains(failedRow), qPrintable(run.rows.join(QLatin1Char(','))));
            // No row may show 完成, so nothing is reported as applied.
            QVERIFY(!run.rows.join(QLatin1Char(',')).contains(QStringLiteral("完成")));
        }
        if (fault == QLatin1String("grow a.txt")) {
            // Refused on its HEAD: not a byte of it was asked for.
            const QList<NginxServer::LogEntry> log = m_nginx.accessLog();
            // Any GET whose path ends in /a.txt fails the row; HEAD requests are allowed.
            QVERIFY(std::none_of(log.begin(), log.end(), [](const NginxServer::LogEntry &entry) {
                return entry.method == QLatin1String("GET") && entry.uri.endsWith(QLatin1String("/a.txt"));
            }));
        }
    }

    // Records count without a key too; an unsigned release installs only
    // into an updater without a key.
    void recordsCheckedWithoutKey_data()
    {
        QTest::addColumn<bool>("swap");
        QTest::addColumn<bool>("withKey");
        QTest::newRow("good") << false << false;
        QTest::newRow("file bytes differ") << true << false;
        QTest::newRow("unsigned release, key compiled in") << false << true;
    }

    void recordsCheckedWithoutKey()
    {
        QFETCH(bool, swap);
        QFETCH(bool, withKey);
        // An empty secret key path publishes unsigned, with the manifest's records left as the
        // publisher wrote them.
        publish(QString());
        if (swap)
            QVERIFY(writeFile(served(QStringLiteral("zorode/2.0.0/big.dll")), patternBytes(3 * 1048576 + 99, 3)));
        const QHash<QString, QByteArray> before = snapshotTree(install());
        const Run run = runUpdater(withKey ? testKey() : ReleaseKey());
        QCOMPARE(run.finished, 1);
        // Only the good row without a key installs: a swapped file fails on its record, and a
        // compiled-in key refuses the unsigned release at the check.
        const bool installs = !swap && !withKey;
        QCOMPARE(Preferences::instance()->getVersion(), installs ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0"));
        if (installs) {
            QCOMPARE(run.result.outcome, RunResult::Updated);
            QCOMPARE(readFile(install(QStringLiteral("big.dll"))), readFile(sandbox(QStringLiteral("new/big.dll"))));
        } else {
            QCOMPARE(snapshotTree(install()), before);
            QCOMPARE(run.result.outcome, withKey ? RunResult::CheckFailed : RunResult::Failed);
        }
    }

    // keygen and release through the tool's binary; the updater, given the
    // key the tool printed, installs what it published.
    void keygenAndReleaseRoundTrip()
    {
        QVERIFY(copyTree(install(), sandbox(QStringLiteral("old"))));
        const QString key = sandbox(QStringLiteral("operator.pem"));
        QProcess keygen;
        // keygen writes the secret key to the given file and prints the public key on stdout,
        // which is trimmed and used for the second run.
        keygen.start(QStringLiteral(UPDATER_TEST_PUBLISH), {QStringLiteral("keygen"), QStringLiteral("--secret-key"), key});
        QVERIFY(keygen.waitForFinished(30000));
        QCOMPARE(keygen.exitCode(), 0);
        const QString publicKey = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());

        QProcess release;
        release.start(QStringLiteral(UPDATER_TEST_PUBLISH),
                      {QStringLiteral("release"), QStringLiteral("--from"), sandbox(QStringLiteral("old")),
                       QStringLiteral("--to"), sandbox(QStringLiteral("new")), QStringLiteral("--version"),
                       QStringLiteral("2.0.0"), QStringLiteral("--server"), serverPrefix(), QStringLiteral("--out"),
                       m_docRoot.path(), QStringLiteral("--secret-key"), key, QStringLiteral("--stable-seconds"),
                       QStringLiteral("0")});
        QVERIFY(release.waitForFinished(30000));
        // The tool's stderr is shown if the release command fails.
        QVERIFY2(release.exitCode() == 0, release.readAllStandardError().constData());

        // The test key of this build is not the operator's.
        const Run refused = runUpdater(testKey());
        // The refused run leaves 1.0.0 in place, so the second run starts from the same
        // installation.
        QCOMPARE(refused.result.outcome, RunResult::CheckFailed);
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("1.0.0"));

        // Second run in the same sandbox, now with the key the tool printed.
        const Run run = runUpdater(ReleaseKey(publicKey));
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.result.outcome, RunResult::Updated);
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("big.dll"), QStringLiteral("plugins/n.dll")})
            QCOMPARE(readFile(install(name)), readFile(sandbox(QStringLiteral("new/") + name)));
        // gone.txt must be deleted, not merely left in place.
        QVERIFY(!QFileInfo::exists(install(QStringLiteral("gone.txt"))));
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("2.0.0"));
    }
};

UPDATER_TEST_MAIN(TestSignedRelease)
#include "tst_signedrelease.moc"
