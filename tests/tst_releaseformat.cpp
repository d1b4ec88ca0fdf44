/*
 * Tests the release format end to end and rule by rule. publishedReadsBack runs
 * ReleasePublisher::release over an old and a new folder in a per-test temporary directory. It
 * then reads the written version document and manifest back with VersionDocument and
 * UpdateManifest, checks each served file against its record and, for signed releases, checks the
 * detached signatures with the generated public key. The other tests feed hand-made JSON to the
 * readers to pin down URL building, version comparison, manifest type and record checks, the
 * signed-release checks and the percentage rollout, and check that what toJson writes reads back
 * equal.
 */
#include "support/testmain.h"
#include "support/testfiles.h"

#include "crypto/sha256hasher.h"
#include "release/releaseformat.h"
#include "release/releasekey.h"
#include "release/updatemanifest.h"
#include "release/versiondocument.h"
#include "tools/publish/releasepublisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The release format as both sides use it: what updater-publish writes reads
// back to what it reported, what is written reads back equal, and the rules
// by which the updater reads and judges the documents.
class TestReleaseFormat : public QObject
{
    Q_OBJECT

private:
    // Recreated by init before every test function and row, so each run of the publisher starts
    // from empty folders; replacing it deletes the previous QTemporaryDir, which removes its
    // directory by default.
    QScopedPointer<QTemporaryDir> m_dir;

    // Joins a relative name onto the temporary directory; the name may hold subfolders, as in
    // "old/plugins/gone.dll".
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }

    static QJsonObject parsed(const QByteArray &json)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        // A text that is not a JSON object only warns here; QJsonDocument::object() then returns
        // an empty object, so the reader under test sees {} and the failure shows in its own
        // assertions.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            qWarning("not a JSON object: %s", json.constData());
        return document.object();
    }

    // A JSON text with SHA standing for 64 hex digits.
    static QByteArray withSha(const char *json, char digit = '0')
    {
        // Every occurrence of SHA is replaced, so one template can hold several records; passing
        // 'A' gives 64 capitals for the lowercase check.
        return QByteArray(json).replace("SHA", QByteArray(64, digit));
    }

    // Digest of the bytes actually served, compared with the digest the manifest records for that
    // file.
    static QString sha256(const QByteArray &data)
    {
        Sha256Hasher hasher;
        hasher.addData(data);
        return hasher.hexResult();
    }

    // A manifest the signed rule accepts for version 2.0.0.
    static QJsonObject signedManifest()
    {
        // One record is shared by all three files; checkSigned is given no file bytes here, so
        // size and digest need not match any content.
        const QJsonObject record{{"size", 1}, {"sha256", QString(64, QLatin1Char('a'))}};
        // The probe and both update entries have records while the deleted gone.txt has none,
        // which is the shape the rows of checkSigned_data break one part at a time.
        return QJsonObject{{"newversion", "2.0.0"},
                           {"server", "http://h/zorode/2.0.0/"},
                           {"testfile", "probe.txt"},
                           {"dellist", QJsonArray{"gone.txt"}},
                           {"updatelist", QJsonArray{"a.txt", "b.txt"}},
                           {"files", QJsonObject{{"probe.txt", record}, {"a.txt", record}, {"b.txt", record}}}};
    }

private slots:
    void init()
    {
        // QVERIFY in init fails the current test if the directory could not be created.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void publishedReadsBack_data()
    {
        // Maps relative paths, which may contain subfolders, spaces and non-ASCII characters, to
        // file contents written as UTF-8.
        QTest::addColumn<QVariantMap>("oldFiles");     // name -> content
        QTest::addColumn<QVariantMap>("newFiles");
        QTest::addColumn<QString>("probe");            // empty: the publisher makes one
        QTest::addColumn<bool>("signedRelease");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("deletions");
        // size.txt keeps its length but changes a byte, so it must be listed as an update by
        // content, not by size; same.txt is identical and is left out; the expected lists are in
        // sorted order.
        QTest::newRow("changed, added, gone and unchanged; probe made")
                << QVariantMap{{"zorode.dll", "old dll"}, {"same.txt", "same"}, {"size.txt", "abc"}, {"plugins/gone.dll", "gone"}}
                << QVariantMap{{"zorode.dll", "new dll, longer"}, {"same.txt", "same"}, {"size.txt", "abd"},
                               {"plugins/new dir/neu ü.dll", "added"}}
                << QString() << false << QStringList{"plugins/new dir/neu ü.dll", "size.txt", "zorode.dll"}
                << QStringList{"plugins/gone.dll"};
        // Identical folders yield empty update and deletion lists, yet the named probe test.txt
        // must still be served and recorded.
        QTest::newRow("nothing changed; the probe named")
                << QVariantMap{{"a/b.txt", "b"}, {"test.txt", "a test\n"}} << QVariantMap{{"a/b.txt", "b"}, {"test.txt", "a test\n"}}
                << "test.txt" << false << QStringList() << QStringList();
        // The probe is itself a changed file, so the served list must not count it twice; x exists
        // only in the old folder and becomes the one deletion.
        QTest::newRow("the named probe among the changes, signed")
                << QVariantMap{{"x", "x"}}
                << QVariantMap{{"probe.txt", "this is a test\nmore"}, {QStringLiteral("终端/说明.txt"), QStringLiteral("内容")}}
                << "probe.txt" << true << QStringList{"probe.txt", QStringLiteral("终端/说明.txt")} << QStringList{"x"};
        // An empty old folder has nothing to delete, and a zero-byte file must still get a record
        // with size 0.
        QTest::newRow("first release into an empty folder") << QVariantMap() << QVariantMap{{"a.txt", ""}} << QString() << true
                                                            << QStringList{"a.txt"} << QStringList();
    }

    // What the publisher wrote, read as the updater reads it: the values it
    // reported, a record for every file it served at the URL the updater
    // asks for, and written again, the same bytes.
    void publishedReadsBack()
    {
        QFETCH(QVariantMap, oldFiles);
        QFETCH(QVariantMap, newFiles);
        QFETCH(QString, probe);
        QFETCH(bool, signedRelease);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, deletions);
        // mkpath also covers the first-release row, whose old folder would otherwise never be
        // created because it has no files.
        QVERIFY(QDir().mkpath(path(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("new"))));
        for (auto it = oldFiles.constBegin(); it != oldFiles.constEnd(); ++it)
            QVERIFY(writeFile(path(QStringLiteral("old/") + it.key()), it.value().toString().toUtf8()));
        for (auto it = newFiles.constBegin(); it != newFiles.constEnd(); ++it)
            QVERIFY(writeFile(path(QStringLiteral("new/") + it.key()), it.value().toString().toUtf8()));
        ReleaseKey key;
        ReleasePublisher::ReleaseOptions options;
        // Only signed rows make a key pair: the secret key file is passed to the publisher and the
        // public half, in Base64, builds the ReleaseKey that later verifies the signatures; an
        // unsigned release leaves key default-constructed and unused.
        if (signedRelease) {
            const ReleasePublisher::KeygenResult keygen = ReleasePublisher::keygen(path(QStringLiteral("release.pem")));
            QVERIFY2(keygen.ok, qPrintable(keygen.reason));
            key = ReleaseKey(keygen.publicKeyBase64);
            options.secretKeyFile = path(QStringLiteral("release.pem"));
        }
        options.fromDir = path(QStringLiteral("old"));
        options.toDir = path(QStringLiteral("new"));
        // 2.0.10 against 2.0.9 below checks that the written version compares component by
        // component as numbers, not as text.
        options.version = QStringLiteral("2.0.10");
        options.server = QStringLiteral("http://update.example/zorode/2.0.10/");
        options.outDir = path(QStringLiteral("out"));
        options.probe = probe;
        // The expected lists are compared as reported by the publisher and again as read from the
        // manifest, so both sides must agree on order.
        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(options);
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(result.updateList, updates);
        QCOMPARE(result.delList, deletions);
        QCOMPARE(result.signedRelease, signedRelease);

        const QByteArray versionBytes = readFile(options.outDir + ReleaseFormat::versionDocumentPath());
        const VersionDocument version = VersionDocument::fromJson(parsed(versionBytes));
        QCOMPARE(version.version, options.version);
        QVERIFY(version.hasUsableVersion());
        QVERIFY(version.isNewerThan(QStringLiteral("2.0.9")));
        QVERIFY(!version.isNewerThan(options.version));
        // Serialising the read VersionDocument with QJsonDocument's default indented output must
        // give back the exact bytes on disk, so the publisher has to write in that same form.
        QCOMPARE(QJsonDocument(version.toJson()).toJson(), versionBytes);

        const QByteArray manifestBytes = readFile(options.outDir + ReleaseFormat::manifestPath());
        UpdateManifest manifest;
        // read fills the manifest and reports both ok and wellTyped; a published manifest must
        // pass both.
        const ManifestReadResult read = UpdateManifest::read(parsed(manifestBytes), &manifest);
        QVERIFY2(read.ok, qPrintable(read.reason));
        QVERIFY(read.wellTyped);
        QCOMPARE(manifest.newVersion, options.version);
        QCOMPARE(manifest.server, options.server);
        QCOMPARE(manifest.testFile, result.testFile);
        QCOMPARE(manifest.updates(), result.updateList);
        QCOMPARE(manifest.deletions(), result.delList);
        QCOMPARE(QJsonDocument(manifest.toJson()).toJson(), manifestBytes);
        // The manifest must also pass the rule the updater applies before acting on a signed
        // release, for the version the publisher was given.
        const ManifestReadResult trusted = manifest.checkSigned(options.version);
        QVERIFY2(trusted.ok, qPrintable(trusted.reason));

        // The files actually served are every update plus the probe; the probe is added only if it
        // is not already an update, as in the third row.
        QStringList served = result.updateList;
        if (!served.contains(result.testFile))
            served << result.testFile;
        // Equal sizes mean the manifest carries no record beyond the served files.
        QCOMPARE(manifest.records.size(), served.size());
        for (const QString &name : qAsConst(served)) {
            // fileUrl joins the server URL and the name; the fully decoded path, appended to
            // outDir, is where the publisher must have placed the file, so names with spaces or
            // non-ASCII characters must survive encoding and decoding.
            const QByteArray bytes = readFile(options.outDir + manifest.fileUrl(name).path(QUrl::FullyDecoded));
            const FileRecord record{bytes.size(), sha256(bytes)};
            QCOMPARE(manifest.records.value(name), record);
            // Contents are compared with the new folder except for a probe the publisher made
            // itself, whose bytes are not in newFiles; that probe is still checked against its
            // record above and by isProbeFile below.
            if (name != result.testFile || !probe.isEmpty())
                QCOMPARE(bytes, newFiles.value(name).toString().toUtf8());
        }
        // Whatever probe was served, named or made, must be recognised by isProbeFile.
        QVERIFY(ReleaseFormat::isProbeFile(options.outDir + manifest.fileUrl(manifest.testFile).path(QUrl::FullyDecoded)));

        for (const QString &document : {ReleaseFormat::versionDocumentPath(), ReleaseFormat::manifestPath()}) {
            const QString signature = options.outDir + document + ReleaseFormat::signatureSuffix();
            // Signature files sit next to each document with signatureSuffix appended and exist
            // exactly when the release was signed.
            QCOMPARE(QFileInfo::exists(signature), signedRelease);
            if (signedRelease) {
                QString reason;
                // Each signature is checked against the document bytes as written, so any change
                // to a document after signing fails here.
                QVERIFY2(key.verify(readFile(options.outDir + document), readFile(signature), &reason), qPrintable(reason));
            }
        }
    }

    void documentUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("url");
        // The document path starts with a slash, so each expected URL is the server without its
        // trailing slash followed by this path.
        const QString path = QStringLiteral("/zorode/version.json");
        QTest::newRow("a bare host means http") << "update.example" << "http://update.example" + path;
        QTest::newRow("a bare host and port") << "127.0.0.1:8080" << "http://127.0.0.1:8080" + path;
        QTest::newRow("an http URL") << "http://update.example:81" << "http://update.example:81" + path;
        QTest::newRow("an https URL") << "https://update.example" << "https://update.example" + path;
        QTest::newRow("an https URL with a port") << "https://127.0.0.1:8443" << "https://127.0.0.1:8443" + path;
        // Without dropping the server's trailing slash the result would hold a double slash before
        // zorode.
        QTest::newRow("a trailing slash") << "https://update.example/" << "https://update.example" + path;
    }

    void documentUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, url);
        // A server given without a scheme, as in the first two rows, is read as http; explicit
        // http and https schemes and ports are kept.
        const QUrl document = ReleaseFormat::documentUrl(server, QStringLiteral("/zorode/version.json"));
        QVERIFY(document.isValid());
        QCOMPARE(document.toString(), url);
    }

    void versionDocument_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << QByteArray(R"({"version": "2.0.0"})") << "1.0.0" << "2.0.0" << true << true;
        // Compared as text 1.0.10 would sort below 1.0.9; numeric components make 10 greater than
        // 9.
        QTest::newRow("components compare as numbers") << QByteArray(R"({"version": "1.0.10"})") << "1.0.9" << "1.0.10" << true << true;
        // 1.0.0 is not newer than 1.0, so a missing trailing component does not count as smaller.
        QTest::newRow("same") << QByteArray(R"({"version": "1.0.0"})") << "1.0" << "1.0.0" << true << false;
        QTest::newRow("older") << QByteArray(R"({"version": "0.9"})") << "1.0.0" << "0.9" << true << false;
        QTest::newRow("other keys ignored") << QByteArray(R"({"version": "3", "note": 1})") << "1.0.0" << "3" << true << true;
        // A missing or non-text version reads as the empty text and is unusable, and an unusable
        // version is never newer.
        QTest::newRow("missing") << QByteArray("{}") << "1.0.0" << "" << false << false;
        QTest::newRow("a number") << QByteArray(R"({"version": 2})") << "1.0.0" << "" << false << false;
        QTest::newRow("null") << QByteArray(R"({"version": null})") << "1.0.0" << "" << false << false;
        QTest::newRow("an array") << QByteArray(R"({"version": ["2.0.0"]})") << "1.0.0" << "" << false << false;
        // A version of only dots is kept as read but is still unusable.
        QTest::newRow("dots only") << QByteArray(R"({"version": "..."})") << "1.0.0" << "..." << false << false;
        // compareVersions ranks "" above "-1"; unusable is never an offer.
        QTest::newRow("empty against a text below zero") << QByteArray(R"({"version": ""})") << "-1" << "" << false << false;
    }

    void versionDocument()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, installed);
        QFETCH(QString, version);
        QFETCH(bool, usable);
        QFETCH(bool, newer);
        // Each row checks the text read, its usability, the offer decision, and that toJson writes
        // only the version key and reads back the same.
        const VersionDocument document = VersionDocument::fromJson(parsed(json));
        QCOMPARE(document.version, version);
        QCOMPARE(document.hasUsableVersion(), usable);
        QCOMPARE(document.isNewerThan(installed), newer);
        // Extra keys such as note are dropped on writing, and a non-text version is written back
        // as the empty text.
        QCOMPARE(document.toJson(), (QJsonObject{{"version", version}}));
        QCOMPARE(VersionDocument::fromJson(document.toJson()).version, version);
    }

    void manifestRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("wellTyped");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("newVersion");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("records");
        // Only a has a record although b is also listed; read does not require a record per
        // update, that is checkSigned's rule.
        QTest::newRow("complete")
                << withSha(R"({"newversion": "2.0.0", "server": "http://h/", "testfile": "t", "dellist": ["d"], )"
                           R"("updatelist": ["a", "b"], "files": {"a": {"size": 0, "sha256": "SHA"}}})")
                << true << true << "" << "2.0.0" << QStringList{"a", "b"} << QStringList{"a"};
        QTest::newRow("empty") << QByteArray("{}") << true << true << "" << "" << QStringList() << QStringList();
        // Non-text entries keep their place in the list as empty names, so the four entries give
        // four names.
        QTest::newRow("entries that are not texts kept, named empty")
                << QByteArray(R"({"updatelist": ["a", 1, null, {}], "dellist": [true]})") << true << true << "" << ""
                << QStringList{"a", "", "", ""} << QStringList();
        QTest::newRow("newversion a number") << QByteArray(R"({"newversion": 2, "testfile": "t", "updatelist": ["a"]})")
                                             << false << false << "a key has the wrong type" << "" << QStringList{"a"} << QStringList();
        QTest::newRow("server null") << QByteArray(R"({"server": null, "newversion": "2"})") << false << false
                                     << "a key has the wrong type" << "2" << QStringList() << QStringList();
        QTest::newRow("testfile an array") << QByteArray(R"({"testfile": ["t"]})") << false << false << "a key has the wrong type"
                                           << "" << QStringList() << QStringList();
        QTest::newRow("dellist a text") << QByteArray(R"({"dellist": "d", "newversion": "2"})") << false << false
                                        << "a key has the wrong type" << "2" << QStringList() << QStringList();
        QTest::newRow("updatelist an object") << QByteArray(R"({"updatelist": {"a": 1}})") << false << false
                                              << "a key has the wrong type" << "" << QStringList() << QStringList();
        // A key of the wrong type makes the manifest neither ok nor well typed, yet a valid
        // "files" object is still read into records.
        QTest::newRow("wrong type, records still read")
                << withSha(R"({"updatelist": "a", "files": {"a": {"size": 1, "sha256": "SHA"}}})")
                << false << false << "a key has the wrong type" << "" << QStringList() << QStringList{"a"};
        // When both are wrong the type reason is reported, and the malformed "files" leaves no
        // record.
        QTest::newRow("wrong type and files malformed") << QByteArray(R"({"updatelist": "a", "files": []})") << false << false
                                                        << "a key has the wrong type" << "" << QStringList() << QStringList();
        // Problems inside "files" leave wellTyped true and only ok false, keeping them apart from
        // top-level type errors.
        QTest::newRow("files not an object") << QByteArray(R"({"updatelist": ["a"], "files": ["a"]})") << false << true
                                             << "\"files\" is not an object" << "" << QStringList{"a"} << QStringList();
        // One bad record refuses the whole "files" object, so a's valid record is not kept either.
        QTest::newRow("record not an object")
                << withSha(R"({"files": {"a": {"size": 1, "sha256": "SHA"}, "b": 5}})") << false << true
                << "record of b incomplete" << "" << QStringList() << QStringList();
        QTest::newRow("record without sha256") << QByteArray(R"({"files": {"a": {"size": 1}}})") << false << true
                                               << "record of a incomplete" << "" << QStringList() << QStringList();
        QTest::newRow("size a text") << withSha(R"({"files": {"a": {"size": "1", "sha256": "SHA"}}})")
                                     << false << true << "record of a incomplete" << "" << QStringList() << QStringList();
        // Sizes must be whole non-negative numbers; -1 and 1.5 are both refused with the same
        // reason.
        QTest::newRow("size negative") << withSha(R"({"files": {"a": {"size": -1, "sha256": "SHA"}}})")
                                       << false << true << "record of a: size is not a byte count" << "" << QStringList()
                                       << QStringList();
        QTest::newRow("size a fraction") << withSha(R"({"files": {"a": {"size": 1.5, "sha256": "SHA"}}})")
                                         << false << true << "record of a: size is not a byte count" << "" << QStringList()
                                         << QStringList();
        // 9007199254740994 is 2^53 + 2, past the range where a JSON double holds every integer
        // exactly; 2^53 itself is accepted in manifestWrittenReadsBack.
        QTest::newRow("size beyond exact integers")
                << withSha(R"({"files": {"a": {"size": 9007199254740994, "sha256": "SHA"}}})") << false
                << true << "record of a: size is not a byte count" << "" << QStringList() << QStringList();
        // Only lowercase hex is accepted, so the same digest in capitals is refused.
        QTest::newRow("sha256 in capitals")
                << withSha(R"({"files": {"a": {"size": 1, "sha256": "SHA"}}})", 'A')
                << false << true << "record of a: sha256 is not 64 lowercase hex digits" << "" << QStringList() << QStringList();
        QTest::newRow("sha256 too short") << QByteArray(R"({"files": {"a": {"size": 1, "sha256": "abc"}}})") << false << true
                                          << "record of a: sha256 is not 64 lowercase hex digits" << "" << QStringList()
                                          << QStringList();
    }

    // Keys present and well typed are read even when the manifest is not
    // ok; a refused "files" object keeps no record. What is ok is written
    // back and reads the same.
    void manifestRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(bool, wellTyped);
        QFETCH(QString, reason);
        QFETCH(QString, newVersion);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, records);
        UpdateManifest manifest;
        // The manifest starts with a leftover server and record, so each row shows that read
        // clears earlier state instead of merging into it.
        manifest.server = QStringLiteral("left over");
        manifest.records.insert(QStringLiteral("left over"), FileRecord{1, QString()});
        const ManifestReadResult read = UpdateManifest::read(parsed(json), &manifest);
        QCOMPARE(read.ok, ok);
        QCOMPARE(read.wellTyped, wellTyped);
        QCOMPARE(read.reason, reason);
        QCOMPARE(manifest.newVersion, newVersion);
        QCOMPARE(manifest.updates(), updates);
        // Record names are sorted before comparing because the expected lists are written sorted.
        QStringList names = manifest.records.keys();
        names.sort();
        QCOMPARE(names, records);
        // Even rows whose JSON has no server key must not keep the leftover value.
        QVERIFY(!manifest.server.contains(QStringLiteral("left over")));
        // Only manifests that read ok are written back with toJson and must read back equal.
        if (ok) {
            UpdateManifest again;
            QVERIFY(UpdateManifest::read(manifest.toJson(), &again).ok);
            QVERIFY(again == manifest);
        }
    }

    void manifestWrittenReadsBack_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::newRow("signed release") << signedManifest();
        QTest::newRow("nothing at all") << QJsonObject();
        // Starts from the signed manifest and replaces lists and records with edge cases, keeping
        // the other keys.
        QJsonObject odd = signedManifest();
        // Four entries of which only "a" is a text; the test later requires updateList to keep all
        // four.
        odd.insert(QStringLiteral("updatelist"), QJsonArray{1, QJsonValue(), "a", QJsonArray{"b"}});
        odd.insert(QStringLiteral("dellist"), QJsonArray{false, QStringLiteral("终端/说明.txt")});
        odd.insert(QStringLiteral("files"),
                   QJsonObject{{"zero", QJsonObject{{"size", 0}, {"sha256", QString(64, QLatin1Char('f'))}}},
                               {"largest", QJsonObject{{"size", 9007199254740992.0}, {"sha256", QString(64, QLatin1Char('0'))}}}});
        // An unknown key must read ok and be absent from what toJson writes.
        odd.insert(QStringLiteral("note"), QStringLiteral("not part of the format"));
        QTest::newRow("entries that are not texts, extreme sizes, a key unknown") << odd;
    }

    // A value written with toJson reads back equal; unknown keys are not
    // part of the value.
    void manifestWrittenReadsBack()
    {
        QFETCH(QJsonObject, object);
        UpdateManifest manifest;
        QVERIFY(UpdateManifest::read(object, &manifest).ok);
        const QJsonObject written = manifest.toJson();
        UpdateManifest again;
        const ManifestReadResult read = UpdateManifest::read(written, &again);
        QVERIFY2(read.ok, qPrintable(read.reason));
        QVERIFY(again == manifest);
        QCOMPARE(again.toJson(), written);
        // "files" is written only when there are records, so the empty manifest writes no "files"
        // key.
        QCOMPARE(written.contains(QStringLiteral("files")), !manifest.records.isEmpty());
        const QStringList keys{"newversion", "server", "testfile", "dellist", "updatelist", "files"};
        for (const QString &key : written.keys())
            QVERIFY2(keys.contains(key), qPrintable(key));
        // The raw updatelist array and updateList have equal sizes, so non-text entries are
        // neither dropped nor merged; for the empty object both sizes are 0.
        QCOMPARE(manifest.updateList.size(), object.value(QStringLiteral("updatelist")).toArray().size());
        // Each listed name, including empty ones from non-text entries, must resolve to the server
        // text plus the name, parsed tolerantly.
        for (const QString &name : manifest.updates())
            QCOMPARE(manifest.fileUrl(name), QUrl(manifest.server + name, QUrl::TolerantMode));
    }

    void checkSigned_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("reason");   // empty: trusted
        // Each row below breaks one part of the good manifest and expects the reason of the first
        // check that fails.
        const QJsonObject good = signedManifest();
        QTest::newRow("trusted") << good << "2.0.0" << "";
        QTest::newRow("another version offered") << good << "2.0.1"
                                                 << "newversion \"2.0.0\" is not the offered version \"2.0.1\"";
        QJsonObject object = good;
        object.insert(QStringLiteral("updatelist"), QJsonArray{"a.txt", 7, "b.txt"});
        // A non-text entry in the update list is refused here, though read keeps it as an empty
        // name.
        QTest::newRow("entry of the update list not a text") << object << "2.0.0" << "an entry of the update list is not a name";
        object = good;
        QJsonObject files = good.value(QStringLiteral("files")).toObject();
        files.remove(QStringLiteral("b.txt"));
        object.insert(QStringLiteral("files"), files);
        QTest::newRow("listed file without a record") << object << "2.0.0" << "no record of b.txt in \"files\"";
        // This manifest also lacks b.txt's record, but the version mismatch is the reason given,
        // so the version is checked before the records.
        QTest::newRow("version checked first") << object << "3" << "newversion \"2.0.0\" is not the offered version \"3\"";
        files = good.value(QStringLiteral("files")).toObject();
        files.remove(QStringLiteral("probe.txt"));
        object.insert(QStringLiteral("files"), files);
        // Here b.txt's record is back and only the probe's is missing; a missing probe record is
        // refused just like a missing update record.
        QTest::newRow("probe without a record") << object << "2.0.0" << "no record of probe.txt in \"files\"";
        object = good;
        object.remove(QStringLiteral("files"));
        // With no records at all a.txt lacks one too, yet probe.txt is named, so the probe is
        // checked before the update list.
        QTest::newRow("no records at all") << object << "2.0.0" << "no record of probe.txt in \"files\"";
        object = good;
        object.insert(QStringLiteral("dellist"), QJsonArray{"not recorded", 3});
        // Deletions need neither records nor text entries: an unrecorded name and the number 3
        // still leave the manifest trusted.
        QTest::newRow("deletions need no record") << object << "2.0.0" << "";
    }

    void checkSigned()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, offered);
        QFETCH(QString, reason);
        UpdateManifest manifest;
        QVERIFY(UpdateManifest::read(object, &manifest).ok);
        const ManifestReadResult trusted = manifest.checkSigned(offered);
        // An empty reason column means trusted, and a trusted result carries an empty reason.
        QCOMPARE(trusted.ok, reason.isEmpty());
        QCOMPARE(trusted.reason, reason);
    }

    // The rollout rule over 10,000 kiosks: the share offered follows the
    // document's percentage within 1 %, only grows with time, holds when
    // paused, is everyone when critical, and another release orders the
    // fleet anew.
    void rolloutOverAFleet()
    {
        // 10,000 distinct seeds, each the first 16 hex characters of the SHA-256 of its index,
        // passed as those text bytes.
        QVector<QByteArray> seeds;
        for (int i = 0; i < 10000; ++i)
            seeds << Sha256Hasher::hexOf(QByteArray::number(i)).toLatin1().left(16);
        VersionDocument document;
        document.version = QStringLiteral("2.0.0");
        document.rolloutGiven = true;
        document.rolloutStart = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
        document.rolloutStartPercent = 5;
        document.rolloutHours = 48;
        // Counts the seeds offered the version at a given time and turns the count out of 10,000
        // into a percentage, so 523 offers give 5.23.
        const auto offered = [&](const VersionDocument &doc, const QDateTime &now, const QString &version) {
            int count = 0;
            for (const QByteArray &seed : seeds)
                count += doc.offeredTo(VersionDocument::position(seed, version), now) ? 1 : 0;
            return count / 100.0;
        };
        double before = -1;
        // The hours run from one before the start to past the 48-hour span, covering the start
        // share, the ramp and the end.
        for (int hour : {-1, 0, 6, 12, 24, 36, 47, 48, 60}) {
            const QDateTime now = document.rolloutStart.addSecs(hour * 3600);
            const double share = offered(document, now, document.version);
            // The sampled share must be within one percentage point of shareAt, the document's own
            // share for that time.
            QVERIFY2(qAbs(share - document.shareAt(now)) <= 1.0, qPrintable(QStringLiteral("%1 h: %2 % of %3 %").arg(hour).arg(share).arg(document.shareAt(now))));
            // The share must never drop as time passes; before starts at -1 so the first hour
            // always passes this check.
            QVERIFY(share >= before);
            before = share;
        }
        VersionDocument paused = document;
        paused.rolloutPaused = true;
        // A paused rollout 40 hours in still offers about the start percentage of 5.
        QVERIFY(qAbs(offered(paused, document.rolloutStart.addSecs(40 * 3600), document.version) - 5) <= 1.0);
        VersionDocument critical = document;
        critical.critical = true;
        // A critical release is offered to every seed, even an hour before the rollout starts.
        QCOMPARE(offered(critical, document.rolloutStart.addSecs(-3600), document.version), 100.0);
        // The first 5 % of one release are not the first 5 % of the next.
        int bothFirst = 0;
        for (const QByteArray &seed : seeds) {
            // Positions depend on the version, so seeds early for 2.0.0 should not also be early
            // for 2.0.1.
            bothFirst += VersionDocument::position(seed, QStringLiteral("2.0.0")) < 0.05
                    && VersionDocument::position(seed, QStringLiteral("2.0.1")) < 0.05;
        }
        // Independent orders give about 10,000 × 0.05 × 0.05 = 25 seeds in both first shares; the
        // bound of 60 leaves room for chance.
        QVERIFY2(bothFirst < 60, qPrintable(QString::number(bothFirst)));   // about 5 % of 5 %
        // Written and read back alike.
        const VersionDocument read = VersionDocument::fromJson(document.toJson());
        // fromJson must restore the rollout fields toJson wrote; an equal shareAt at 24 hours
        // shows the start percent and duration came back too.
        QVERIFY(read.wellFormed && read.rolloutGiven);
        QCOMPARE(read.rolloutStart, document.rolloutStart);
        QCOMPARE(read.shareAt(document.rolloutStart.addSecs(24 * 3600)), document.shareAt(document.rolloutStart.addSecs(24 * 3600)));
    }
};

UPDATER_TEST_MAIN(TestReleaseFormat)
#include "tst_releaseformat.moc"
