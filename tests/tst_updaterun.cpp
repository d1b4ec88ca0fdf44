/*
 * Drives whole update runs against a local nginx, whose release folder holds the files and whose
 * zorode folder holds files.json and version.json, with a sandboxed installation and settings made
 * again for each test. runUpdate runs the updater through RunHarness without windows and collects
 * the result and the table rows. runDialog puts a ShowUpdateDialog on the same kind of run, lets
 * GuiDriver press through every window, and records the bar, the table and how they changed. Other
 * tests call UpdateTransaction directly to check staging order, commit failures, recovery after a
 * crash at each commit step, and which names a left-behind journal may act on. After every test,
 * cleanup checks that the guard file is untouched, that the sandbox reports nothing left over, and
 * that no window is still visible.
 */
#include "support/testmain.h"
#include "support/guidriver.h"
#include "support/installfixture.h"
#include "support/manifestbuilder.h"
#include "support/nginxserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"

#include "release/versiondocument.h"
#include "support/testfiles.h"

#include "settings/preferences.h"
#include "gui/emptydelegate.h"
#include "gui/showupdatedialog.h"
#include "update/updatetransaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

// The progress dialog's whole run against nginx: manifest, probe file,
// deletions, downloads, version, and what the table and the bar show.
class TestUpdateRun : public QObject
{
    Q_OBJECT

private:
    // The document root served by m_nginx: release/ holds the files the manifest names, and
    // zorode/ holds files.json and version.json.
    QTemporaryDir m_docRoot;
    NginxServer m_nginx;
    QScopedPointer<InstallFixture> m_sandbox;   // install/ and a guard folder beside it
    QScopedPointer<SettingsScope> m_settings;

    QString install(const QString &name = QString()) const { return m_sandbox->install(name); }
    QString guard(const QString &name) const { return m_sandbox->guard(name); }
    // The path on disk of a served release file; serverPrefix is the URL of the same folder and
    // ends in a slash, so a name can be appended to it directly.
    QString release(const QString &name) const { return m_docRoot.path() + QStringLiteral("/release/") + name; }
    QString serverPrefix() const { return m_nginx.baseUrl() + QStringLiteral("/release/"); }

    // The manifest, and a version document offering a newer version.
    void writeManifest(const QJsonObject &manifest)
    {
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/files.json"), QJsonDocument(manifest).toJson()));
        writeVersionDocument();
    }

    void writeVersionDocument()
    {
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/version.json"), ManifestBuilder::versionDocument()));
    }

    QJsonObject manifest(const QJsonArray &dellist, const QJsonArray &updatelist)
    {
        // Both lists go into the manifest exactly as given, hostile names included, so each test
        // decides what the run is offered.
        return ManifestBuilder(serverPrefix()).deletions(dellist).updates(updatelist).object();
    }

    struct Run {
        int finished = 0;            // finished() signals: exactly one per run
        RunResult result;
        QStringList rows;            // "action|name|state" at the end
        bool failureShown = false;   // the user is told "发生异常,暂无法更新"
    };

    // The whole run without windows, answered like a user who upgrades.
    Run runUpdate()
    {
        Run run;
        RunHarness harness(m_nginx.host(), install());
        // After a 60 second timeout the Run stays at its defaults, with finished at 0, which fails
        // every caller's check for exactly one finished signal.
        if (!harness.runToEnd(60000))
            return run;
        run.finished = harness.finishedCount();
        run.result = harness.result();
        run.rows = harness.rows();
        // No windows exist here, so the failure box is worked out from the result: only the
        // ReleaseRefused and NotApplied failures count as the box being shown.
        run.failureShown = run.result.failure == RunResult::ReleaseRefused || run.result.failure == RunResult::NotApplied;
        return run;
    }

    // What the progress dialog shows of a run, pressed through as a user.
    struct Shown {
        int exitCode = 0;
        QStringList seen;
        QStringList rows;            // "action|name|state" at the end
        QList<int> values;           // progress values as they were set
        QStringList statusChanges;   // "row:state" as they happened
        // -2 marks a value that was never read; initialValue is the bar before the run starts, and
        // maximum is read right after start().
        int initialValue = -2;
        int maximum = -2;
        // Set if the OK button is enabled at any change of the bar, so it must stay false for the
        // confirm button to be locked while the run goes on.
        bool confirmEnabledDuringRun = false;
        // Ends true only when all three columns have an EmptyDelegate that gives no editor.
        bool locked = false;
        // The width of the name column and the width of the whole view, which fullRun compares as
        // a 60 % split.
        int column1Width = 0;
        int viewWidth = 0;
    };

    Shown runDialog()
    {
        Shown run;
        // Tells the driver which button to press in each top-level window: the only button of a
        // one-button message box, the button labelled 启动智能终端 in the update dialog, and nothing in
        // any other window.
        GuiDriver driver([](QWidget *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window))
                return box->buttons().size() == 1 ? box->buttons().first()->text() : QString();
            if (qobject_cast<ShowUpdateDialog *>(window))
                return QStringLiteral("启动智能终端");
            return QString();
        });
        RunHarness harness(m_nginx.host(), install());
        harness.endLoopWhenFinished();
        // singleShot(0) waits until driver.run has started its event loop, so the dialog's exec
        // and every box it opens run while the driver is watching.
        QTimer::singleShot(0, this, [&] {
            // As after "升级": the dialog watches before the run goes on.
            ShowUpdateDialog dialog(nullptr, harness.run());
            // Accepting as soon as the run makes its offer lets the run go on without a user's
            // click.
            connect(harness.run(), &UpdateRun::offered, harness.run(), &UpdateRun::accept);
            // Read before start(), so this is the value the form itself sets;
            // barKeepsFormValueUntilFirstEntry expects 24.
            run.initialValue = dialog.progressBar->value();
            QAbstractButton *confirm = dialog.buttonBox->button(QDialogButtonBox::Ok);
            // Each value the bar takes is kept in order, and at each one the OK button's enabled
            // state is checked.
            connect(dialog.progressBar, &QProgressBar::valueChanged, this, [&](int value) {
                run.values.append(value);
                run.confirmEnabledDuringRun = run.confirmEnabledDuringRun || confirm->isEnabled();
            });
            QAbstractItemModel *model = dialog.showfiles->model();
            // Only the first index of each change is used, and it is written down as row:state;
            // downloads finish side by side, so these can come in any order.
            connect(model, &QAbstractItemModel::dataChanged, this, [&, model](const QModelIndex &index) {
                run.statusChanges.append(QStringLiteral("%1:%2").arg(index.row()).arg(model->data(index).toString()));
            });
            harness.run()->start();
            // Read after start(); fullRun expects it to equal the number of entries, here 6.
            run.maximum = dialog.progressBar->maximum();
            // exec returns once the driver has pressed the dialog's button, so the table and the
            // delegates below are read in their final state.
            dialog.exec();
            for (int row = 0; row < model->rowCount(); ++row) {
                run.rows.append(QStringLiteral("%1|%2|%3").arg(model->index(row, 0).data().toString(),
                                                               model->index(row, 1).data().toString(),
                                                               model->index(row, 2).data().toString()));
            }
            run.locked = true;
            for (int column = 0; column < 3; ++column) {
                // dynamic_cast gives null for any other delegate, and that makes locked false.
                auto *delegate = dynamic_cast<EmptyDelegate *>(dialog.showfiles->itemDelegateForColumn(column));
                // A null editor means the cell cannot be edited; on an empty table, row 0 does not
                // exist, so an invalid index is passed and the check still has to hold.
                run.locked = run.locked && delegate
                        && !delegate->createEditor(dialog.showfiles, QStyleOptionViewItem(), model->index(0, column));
            }
            run.column1Width = dialog.showfiles->columnWidth(1);
            run.viewWidth = dialog.showfiles->width();
        });
        // Waits at most 60 seconds; seen lists each window the driver met as class|title|text.
        run.exitCode = driver.run(60000);
        run.seen = driver.seen();
        if (harness.finishedCount() != 1)
            run.exitCode = -harness.finishedCount();   // not one end: no check of the caller passes
        return run;
    }

    static QString storedVersion() { return Preferences::instance()->getVersion(); }
    // The dialog's entry in seen has an empty text part after its title.
    static QString dialogSeen() { return QStringLiteral("ShowUpdateDialog|Zuruved智能终端更新程序|"); }
    static QString failureBox() { return QStringLiteral("QMessageBox|消息|发生异常,暂无法更新"); }

private slots:
    void initTestCase()
    {
        // A single nginx serves every test; init clears the served folders, not the server.
        QVERIFY2(m_nginx.start(m_docRoot.path()), qPrintable(m_nginx.errorString()));
    }

    void init()
    {
        // release/ and zorode/ are cleared, so a test that writes no manifest, such as
        // manifestNetworkError, gets a 404. probe.txt is written again with a first line
        // containing test, which the probe accepts.
        QDir(m_docRoot.path() + QStringLiteral("/release")).removeRecursively();
        QDir(m_docRoot.path() + QStringLiteral("/zorode")).removeRecursively();
        QVERIFY(writeFile(release(QStringLiteral("probe.txt")), "this is a test\n"));
        m_sandbox.reset(new InstallFixture);
        QVERIFY(m_sandbox->isValid());
        // A file outside the installation that no run may touch; cleanup checks its content after
        // every test.
        QVERIFY(writeFile(guard(QStringLiteral("precious")), "outside"));
        m_settings.reset(new SettingsScope);
    }

    void cleanup()
    {
        m_settings.reset();
        QCOMPARE(readFile(guard(QStringLiteral("precious"))), QByteArray("outside"));
        QCOMPARE(m_sandbox->leftover(), QString());
        // A window left open would carry over into the next test; its class name becomes the
        // failure message.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
    }

    void fullRun()
    {
        // A size that is not a whole number of MiB, so a large file with an uneven end is fetched
        // and then compared byte for byte.
        const QByteArray big = patternBytes(3 * 1048576 + 17, 11);
        QVERIFY(writeFile(release(QStringLiteral("zorode.dll")), big));
        QVERIFY(writeFile(release(QStringLiteral("plugins/new.dll")), "new plugin"));
        QVERIFY(writeFile(install(QStringLiteral("zorode.dll")), "old dll"));
        QVERIFY(writeFile(install(QStringLiteral("old1.txt")), "x"));
        QVERIFY(writeFile(install(QStringLiteral("plugins/old2.dll")), "x"));
        QVERIFY(QDir().mkpath(install(QStringLiteral("plugins"))));
        // Neither new/ nor new/deeper exists in the installation, so both must be created for this
        // entry.
        QVERIFY(writeFile(release(QStringLiteral("new/deeper/x.dll")), "in a new folder"));
        // missing.txt is not in the installation, yet its row still ends in the done state:
        // deleting a missing file does not count as a failure.
        writeManifest(manifest({"old1.txt", "missing.txt", "plugins/old2.dll"},
                               {"zorode.dll", "plugins/new.dll", "new/deeper/x.dll"}));

        const Shown run = runDialog();
        // Every dialog test expects 773, the successful ones and the failing ones alike, so it
        // does not tell runs apart; the rows and seen do.
        QCOMPARE(run.exitCode, 773);
        QCOMPARE(run.seen, QStringList{dialogSeen()});
        // Six entries, three deletions and three updates; the probe file is not counted among
        // them.
        QCOMPARE(run.maximum, 6);
        // Deletions count one by one; files that end close together may
        // move the bar by more than one step.
        QCOMPARE(run.values.mid(0, 3), (QList<int>{1, 2, 3}));
        // is_sorted fails if the bar ever moves backwards.
        QVERIFY(std::is_sorted(run.values.begin(), run.values.end()));
        QCOMPARE(run.values.last(), 6);
        QCOMPARE(run.rows, (QStringList{"删除|old1.txt|完成", "删除|missing.txt|完成", "删除|plugins/old2.dll|完成",
                                        "更新|zorode.dll|完成", "更新|plugins/new.dll|完成", "更新|new/deeper/x.dll|完成"}));
        // Files arrive side by side: each row turns once, in any order.
        QStringList changes = run.statusChanges;
        changes.sort();
        // Only rows 3 to 5, the downloads, show up as changes, once each; the deletion rows 0 to 2
        // send no change that is recorded.
        QCOMPARE(changes, (QStringList{"3:完成", "4:完成", "5:完成"}));
        QVERIFY(!run.confirmEnabledDuringRun);
        QVERIFY(run.locked);
        // Integer arithmetic: for a view 500 pixels wide, the name column must be 500 * 60 / 100 =
        // 300.
        QCOMPARE(run.column1Width, run.viewWidth * 60 / 100);

        QVERIFY(readFile(install(QStringLiteral("zorode.dll"))) == big);
        QCOMPARE(readFile(install(QStringLiteral("plugins/new.dll"))), QByteArray("new plugin"));
        QCOMPARE(readFile(install(QStringLiteral("new/deeper/x.dll"))), QByteArray("in a new folder"));
        QVERIFY(!QFile::exists(install(QStringLiteral("old1.txt"))));
        QVERIFY(!QFile::exists(install(QStringLiteral("plugins/old2.dll"))));
        // The probe file ends up in the installation too, even though no list names it.
        QVERIFY(QFile::exists(install(QStringLiteral("probe.txt"))));
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
    }

    void emptyListsStoreVersionAndLockTable()
    {
        writeManifest(manifest({}, {}));
        const Shown run = runDialog();
        QCOMPARE(run.exitCode, 773);
        // With no entries the maximum is 0, and the version is still stored.
        QCOMPARE(run.maximum, 0);
        QVERIFY(run.rows.isEmpty());
        QVERIFY(run.locked);
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
    }

    void barKeepsFormValueUntilFirstEntry()
    {
        // Thirty deletions: odd i gives gone1, gone3 and so on, even i gives nofolder0/gone,
        // nofolder2/gone and so on; none of them exists.
        QJsonArray many;
        // Missing files, some in folders that are missing too: nothing to do.
        for (int i = 0; i < 30; ++i)
            many.append(i % 2 ? QStringLiteral("gone%1").arg(i) : QStringLiteral("nofolder%1/gone").arg(i));
        writeManifest(manifest(many, {}));
        const Shown run = runDialog();
        // 24 is the bar's value before any entry; then come 30 values, one per deletion, ending at
        // 30.
        QCOMPARE(run.initialValue, 24);
        QCOMPARE(run.values.size(), 30);
        QCOMPARE(run.values.last(), 30);
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
    }

    void nameInBothLists()
    {
        QVERIFY(writeFile(install(QStringLiteral("both.txt")), "old"));
        QVERIFY(writeFile(release(QStringLiteral("both.txt")), "new"));
        writeManifest(manifest({"both.txt"}, {"both.txt"}));
        const Run run = runUpdate();
        // The deletion runs before the update, so the file ends with the new content instead of
        // being gone.
        QCOMPARE(run.rows, (QStringList{"删除|both.txt|完成", "更新|both.txt|完成"}));
        QCOMPARE(readFile(install(QStringLiteral("both.txt"))), QByteArray("new"));
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
    }

    void probe_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("passes");
        // The probe passes when its first line contains the lowercase word test anywhere, even
        // with a CR LF ending; a capital T, the word on a later line, or an empty file all fail.
        QTest::newRow("test inside the first line") << QByteArray("a test file\nmore") << true;
        QTest::newRow("CR LF") << QByteArray("test\r\n") << true;
        QTest::newRow("capital first letter") << QByteArray("Test\n") << false;
        QTest::newRow("only on the second line") << QByteArray("probe\ntest\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void probe()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, passes);
        QVERIFY(writeFile(release(QStringLiteral("probe.txt")), content));
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new"));
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old"));
        QVERIFY(writeFile(install(QStringLiteral("d.txt")), "keep"));
        // The probe may name a file of the installation: it is replaced only
        // with the rest of a complete update.
        QVERIFY(writeFile(install(QStringLiteral("probe.txt")), "the old probe"));
        writeManifest(manifest({"d.txt"}, {"a.txt"}));
        // A refused probe must leave the whole tree as it is here, d.txt and the old probe.txt
        // included.
        const QHash<QString, QByteArray> before = snapshotTree(install());
        const Run run = runUpdate();
        QCOMPARE(run.finished, 1);
        if (passes) {
            QVERIFY(!run.failureShown);
            QCOMPARE(run.result.outcome, RunResult::Updated);
            QCOMPARE(readFile(install(QStringLiteral("a.txt"))), QByteArray("new"));
            // With a passing probe, probe.txt in the installation holds the probe content served
            // by the server.
            QCOMPARE(readFile(install(QStringLiteral("probe.txt"))), content);
            QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
        } else {
            QVERIFY(run.failureShown);
            QCOMPARE(run.result.failure, RunResult::ReleaseRefused);
            // A refused release shows no rows, because no entry is tried.
            QVERIFY(run.rows.isEmpty());
            QCOMPARE(snapshotTree(install()), before);
            QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
        }
    }

    void manifestRules_data()
    {
        QTest::addColumn<QByteArray>("json");          // %S stands for the server prefix
        QTest::addColumn<bool>("probeFails");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("version");
        // Server and name are joined as plain text: the server value ends in a slash, and a.txt is
        // fetched from it.
        QTest::newRow("plain concatenation of server and name")
                << QByteArray("{\"newversion\":\"3\",\"server\":\"%S\",\"testfile\":\"probe.txt\",\"updatelist\":[\"a.txt\"]}")
                << false << QStringList{"更新|a.txt|完成"} << "3";
        // Without the slash the probe URL becomes /releaseprobe.txt, which manifestRules looks for
        // in the access log; the probe then fails.
        QTest::newRow("server without a slash runs into the name")
                << QByteArray("{\"newversion\":\"3\",\"server\":\"%B/release\",\"testfile\":\"probe.txt\"}")
                << true << QStringList{} << "1.0.0";
        QTest::newRow("missing server") << QByteArray("{\"newversion\":\"3\",\"testfile\":\"probe.txt\"}")
                                        << true << QStringList{} << "1.0.0";
        // Keys are matched with case: NewVersion and Server are not found, so the run fails as it
        // does with no server at all.
        QTest::newRow("keys in other letter case")
                << QByteArray("{\"NewVersion\":\"3\",\"Server\":\"%S\",\"testfile\":\"probe.txt\"}")
                << true << QStringList{} << "1.0.0";
        QTest::newRow("lists given as strings fail the manifest")
                << QByteArray("{\"newversion\":\"3\",\"server\":\"%S\",\"testfile\":\"probe.txt\",\"dellist\":\"d.txt\",\"updatelist\":\"a.txt\"}")
                << true << QStringList{} << "1.0.0";
        QTest::newRow("newversion not a string fails the manifest")
                << QByteArray("{\"newversion\":3,\"server\":\"%S\",\"testfile\":\"probe.txt\"}")
                << true << QStringList{} << "1.0.0";
        // A missing newversion does not fail the run; empty text is stored as the version.
        QTest::newRow("newversion missing stores empty text")
                << QByteArray("{\"server\":\"%S\",\"testfile\":\"probe.txt\"}")
                << false << QStringList{} << "";
        // Each non-string entry gets a failed row with an empty name; the good a.txt is then
        // undone, so 1.0.0 stays stored.
        QTest::newRow("non-string entries fail their rows")
                << QByteArray("{\"newversion\":\"3\",\"server\":\"%S\",\"testfile\":\"probe.txt\",\"dellist\":[7],\"updatelist\":[null,\"a.txt\"]}")
                << false << QStringList{"删除||失败", "更新||失败", "更新|a.txt|已还原"} << "1.0.0";
        QTest::newRow("not JSON") << QByteArray("<html>") << true << QStringList{} << "1.0.0";
    }

    void manifestRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, probeFails);
        QFETCH(QStringList, rows);
        QFETCH(QString, version);
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new"));
        QVERIFY(writeFile(install(QStringLiteral("d.txt")), "keep"));
        // %S becomes the prefix with its slash, and %B becomes the bare base URL, to which the row
        // adds /release itself.
        QByteArray document = QByteArray(json).replace("%S", serverPrefix().toUtf8()).replace("%B", m_nginx.baseUrl().toUtf8());
        // Without the trial: the update is final when the run ends.
        if (document.startsWith('{'))
            document.insert(1, "\"health\":{\"stableSeconds\":0},");
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/files.json"), document));
        writeVersionDocument();
        const Run run = runUpdate();
        QCOMPARE(run.finished, 1);
        // The box is expected whenever the probe fails or any row is in the failed state.
        QCOMPARE(run.failureShown, probeFails || rows.join(QString()).contains(QStringLiteral("失败")));
        QCOMPARE(run.rows, rows);
        QCOMPARE(storedVersion(), version);
        // d.txt is in no list here, so no row may touch it.
        QCOMPARE(readFile(install(QStringLiteral("d.txt"))), QByteArray("keep"));
        // Only the row whose tag starts with "server without" checks the log, for a request to
        // /releaseprobe.txt.
        if (QByteArray(QTest::currentDataTag()).startsWith("server without")) {
            const QList<NginxServer::LogEntry> log = m_nginx.accessLog();
            QVERIFY(std::any_of(log.begin(), log.end(), [](const NginxServer::LogEntry &e) {
                return e.uri == QLatin1String("/releaseprobe.txt");
            }));
        }
    }

    void manifestNetworkError()
    {
        // A newer version, but no files.json on the server: 404.
        writeVersionDocument();
        // The check fails before any update, so the only window seen is the network error box, and
        // the version stays.
        const Shown run = runDialog();
        QCOMPARE(run.exitCode, 773);
        QCOMPARE(run.seen, QStringList{QStringLiteral("QMessageBox|消息|网络异常，检查更新失败，请联系网络管理员！")});
        QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
    }

    // A run that fails at an entry, as the dialog shows it: the rows that
    // went well say they were undone, the box tells it, the table is locked.
    void dialogShowsAFailedRun()
    {
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new"));
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old"));
        QVERIFY(writeFile(install(QStringLiteral("d.txt")), "keep"));
        writeManifest(manifest({"d.txt"}, {"absent.dll", "a.txt"}));
        const Shown run = runDialog();
        QCOMPARE(run.exitCode, 773);
        // Rows stay in list order whatever order the downloads finish in.
        QCOMPARE(run.rows, (QStringList{"删除|d.txt|已还原", "更新|absent.dll|失败", "更新|a.txt|已还原"}));
        // The box may come up before the driver has seen the dialog under it.
        QStringList seen = run.seen;
        seen.sort();
        QCOMPARE(seen, (QStringList{failureBox(), dialogSeen()}));
        QVERIFY(!run.confirmEnabledDuringRun);
        QVERIFY(run.locked);
        QCOMPARE(readFile(install(QStringLiteral("d.txt"))), QByteArray("keep"));
        QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
    }

    // Entries that fail are marked and the rest is still tried, but nothing
    // is installed: the installation stays exactly as it was, the version
    // unstored, and the rows of entries that went well say they were undone.
    void failingEntries_data()
    {
        QTest::addColumn<QJsonArray>("dellist");
        QTest::addColumn<QJsonArray>("updatelist");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("file missing on the server")
                << QJsonArray{"d.txt"} << QJsonArray{"absent.dll", "a.txt"}
                << QStringList{"删除|d.txt|已还原", "更新|absent.dll|失败", "更新|a.txt|已还原"};
        // The failing entry comes last, so all three before it must still be undone, including the
        // new/ folder made for new/b.txt, which foldersOf checks.
        QTest::newRow("the last file missing on the server")
                << QJsonArray{"d.txt"} << QJsonArray{"a.txt", "new/b.txt", "absent.dll"}
                << QStringList{"删除|d.txt|已还原", "更新|a.txt|已还原", "更新|new/b.txt|已还原", "更新|absent.dll|失败"};
        // d.txt is a file in the installation, so d.txt/a.txt cannot be created under it.
        QTest::newRow("a file where a folder is needed")
                << QJsonArray{} << QJsonArray{"d.txt/a.txt", "a.txt"} << QStringList{"更新|d.txt/a.txt|失败", "更新|a.txt|已还原"};
        // adir is a folder made by the test, and deleting a folder fails its row.
        QTest::newRow("deletion of a folder") << QJsonArray{"adir"} << QJsonArray{"a.txt"}
                                              << QStringList{"删除|adir|失败", "更新|a.txt|已还原"};
        // A name leading out of the installation into the guard folder fails in both lists.
        QTest::newRow("climbing out") << QJsonArray{"../guard/precious"} << QJsonArray{"../guard/precious", "a.txt"}
                                      << QStringList{"删除|../guard/precious|失败", "更新|../guard/precious|失败", "更新|a.txt|已还原"};
        // failingEntries replaces GUARD/precious with the guard file's absolute path, both in the
        // list and in the expected row.
        QTest::newRow("absolute, drive, UNC, backslashes")
                << QJsonArray{"GUARD/precious", "C:/x.txt", "\\\\host\\share\\x", "..\\guard\\precious"}
                << QJsonArray{"a.txt"}
                << QStringList{"删除|GUARD/precious|失败", "删除|C:/x.txt|失败", "删除|\\\\host\\share\\x|失败",
                               "删除|..\\guard\\precious|失败", "更新|a.txt|已还原"};
        // temp is refused as a name in both lists.
        QTest::newRow("the temporary file") << QJsonArray{"temp"} << QJsonArray{"temp", "a.txt"}
                                            << QStringList{"删除|temp|失败", "更新|temp|失败", "更新|a.txt|已还原"};
        // Names inside the update's own backup folder, staging folder and journal are refused.
        QTest::newRow("the update's own folders")
                << QJsonArray{".zorode-backup/a.txt"} << QJsonArray{".zorode-staging/files/a.txt", ".zorode-journal", "a.txt"}
                << QStringList{"删除|.zorode-backup/a.txt|失败", "更新|.zorode-staging/files/a.txt|失败",
                               "更新|.zorode-journal|失败", "更新|a.txt|已还原"};
        // out is a directory link to the guard folder, made by failingEntries; a name that goes
        // through it is refused just like one that climbs out.
        QTest::newRow("through a link outside") << QJsonArray{"out/precious"} << QJsonArray{"out/precious", "a.txt"}
                                                << QStringList{"删除|out/precious|失败", "更新|out/precious|失败", "更新|a.txt|已还原"};
    }

    void failingEntries()
    {
        QFETCH(QJsonArray, dellist);
        QFETCH(QJsonArray, updatelist);
        QFETCH(QStringList, rows);
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new"));
        QVERIFY(writeFile(release(QStringLiteral("new/b.txt")), "new b"));
        // The release holds a file for every hostile name, so each refusal comes from the name
        // itself and not from a 404.
        QVERIFY(writeFile(release(QStringLiteral("d.txt/a.txt")), "new"));
        // release/../guard/precious lies in the document root, not in the sandbox's guard folder,
        // so this write never touches the file cleanup checks.
        QVERIFY(writeFile(release(QStringLiteral("../guard/precious")), "evil"));
        QVERIFY(writeFile(release(QStringLiteral("out/precious")), "evil"));
        QVERIFY(writeFile(release(QStringLiteral("temp")), "evil"));
        QVERIFY(writeFile(release(QStringLiteral(".zorode-journal")), "evil"));
        QVERIFY(writeFile(release(QStringLiteral(".zorode-staging/files/a.txt")), "evil"));
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old"));
        QVERIFY(writeFile(install(QStringLiteral("d.txt")), "keep"));
        // adir gives the folder-deletion row something to fail on.
        QVERIFY(QDir().mkpath(install(QStringLiteral("adir"))));
        // If the link cannot be made, Windows skips only the link row, while other systems fail
        // every row.
        if (!makeDirectoryLink(m_sandbox->guard(), install(QStringLiteral("out")))) {
#ifdef Q_OS_WIN
            if (QByteArray(QTest::currentDataTag()) == "through a link outside")
                QSKIP("no junctions here (Wine up to 8 cannot make them)");
#else
            QFAIL("cannot make a symbolic link");
#endif
        }
        // QJsonValueRef lets the loop write the guard's absolute path into the array itself.
        for (QJsonValueRef entry : dellist) {
            if (entry.toString() == QLatin1String("GUARD/precious"))
                entry = guard(QStringLiteral("precious"));
        }
        for (QString &row : rows)
            row.replace(QStringLiteral("GUARD/precious"), guard(QStringLiteral("precious")));
        writeManifest(manifest(dellist, updatelist));
        const QHash<QString, QByteArray> before = snapshotTree(install());
        // Folders are compared as well as files, so a folder created during the run and left
        // behind, even empty, would show up.
        const QStringList foldersBefore = foldersOf(install());

        const Run run = runUpdate();
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.rows, rows);
        QVERIFY(run.failureShown);
        QCOMPARE(run.result.outcome, RunResult::Failed);
        // Entry failures give the Failed outcome with NotApplied.
        QCOMPARE(run.result.failure, RunResult::NotApplied);
        QCOMPARE(snapshotTree(install()), before);
        QCOMPARE(foldersOf(install()), foldersBefore);
        QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
    }

    // A change that the file system refuses half-way through the commit:
    // every name already changed goes back, new folders go away.
    void commitFailureRollsBack()
    {
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral("gone.txt")), "old gone"));
        QVERIFY(writeFile(install(QStringLiteral("locked/x.dll")), "old x"));
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new a"));
        QVERIFY(writeFile(release(QStringLiteral("new/n.txt")), "new n"));
        QVERIFY(writeFile(release(QStringLiteral("locked/x.dll")), "new x"));
        writeManifest(manifest({"gone.txt"}, {"a.txt", "new/n.txt", "locked/x.dll"}));
        const QHash<QString, QByteArray> before = snapshotTree(install());
        const QStringList foldersBefore = foldersOf(install());

#ifdef Q_OS_WIN
        // A file held open without FILE_SHARE_DELETE (as Qt opens files, and
        // as a running program holds its DLLs) cannot be moved or replaced.
        QFile holder(install(QStringLiteral("locked/x.dll")));
        // The file stays open for the whole run and is closed only after it.
        QVERIFY(holder.open(QIODevice::ReadOnly));
        const Run run = runUpdate();
        holder.close();
#else
        // An immutable folder refuses to give up its entries, even to root.
        const QString locked = install(QStringLiteral("locked"));
        // The QVERIFY fails the test if chattr is missing or not allowed; the attribute is taken
        // off right after the run so the sandbox can be removed.
        QVERIFY(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) == 0);
        const Run run = runUpdate();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
#endif

        QCOMPARE(run.finished, 1);
        QVERIFY(run.failureShown);
        QCOMPARE(run.result.failure, RunResult::NotApplied);
        // Every row ends undone, the locked file's included: all downloads succeeded, and the
        // refusal came during the commit.
        QCOMPARE(run.rows, (QStringList{"删除|gone.txt|已还原", "更新|a.txt|已还原", "更新|new/n.txt|已还原",
                                        "更新|locked/x.dll|已还原"}));
        QCOMPARE(snapshotTree(install()), before);
        // The new/ folder created for new/n.txt must be gone again.
        QCOMPARE(foldersOf(install()), foldersBefore);
        QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
    }

    // The process dies at any step of a commit: the next start finds the
    // installation entirely old (version unstored) or entirely new (version
    // stored), with nothing of the update left.
    void crashAtEveryStepRecovers()
    {
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral("gone.txt")), "old gone"));
        QVERIFY(writeFile(install(QStringLiteral("both.txt")), "old both"));
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new a"));
        QVERIFY(writeFile(release(QStringLiteral("both.txt")), "new both"));
        QVERIFY(writeFile(release(QStringLiteral("new/deeper/n.txt")), "new n"));
        // both.txt is in both lists, so the commit has to order and undo a delete and a replace of
        // the same name.
        writeManifest(manifest({"gone.txt", "both.txt"}, {"a.txt", "both.txt", "new/deeper/n.txt"}));
        const QHash<QString, QByteArray> oldFiles = snapshotTree(install());
        const QStringList oldFolders = foldersOf(install());

        // Each step's state of the disk and of the stored version, as a
        // crash right there would leave them.
        QTemporaryDir copies;
        QStringList versions;
        // The hook is called at each commit step; it copies the whole installation into a folder
        // named after the step, counted from 1, and notes the version stored at that moment.
        UpdateTransaction::setCommitStepHook([&](int step) {
            QVERIFY(copyTree(install(), copies.filePath(QString::number(step))));
            versions << storedVersion();
        });
        const Run run = runUpdate();
        // The hook is cleared before any check, so later tests commit without copies even if a
        // check below fails.
        UpdateTransaction::setCommitStepHook(nullptr);
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.result.outcome, RunResult::Updated);
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
        const QHash<QString, QByteArray> newFiles = snapshotTree(install());
        const QStringList newFolders = foldersOf(install());
        // At least five steps, and at least one copy taken after 2.0.0 was stored, so both
        // recovery outcomes are tried.
        QVERIFY(versions.size() >= 5);
        QVERIFY(versions.contains(QStringLiteral("2.0.0")));

        for (int step = 1; step <= versions.size(); ++step) {
            const QString copy = copies.filePath(QString::number(step));
            // Each copy is recovered with the version that was stored at its own step, as a
            // restart after a crash there would find it.
            SettingsScope::setStoredVersion(versions.at(step - 1));
            const UpdateRecoveryResult result = UpdateTransaction::recover(copy, Preferences::instance());
            QVERIFY2(result.ok, qPrintable(result.reason));
            // 2.0.0 stored means recovery must complete the update; any other stored version means
            // it must roll back.
            const bool stored = versions.at(step - 1) == QLatin1String("2.0.0");
            QCOMPARE(result.outcome, stored ? UpdateRecoveryResult::Completed : UpdateRecoveryResult::RolledBack);
            QCOMPARE(snapshotTree(copy), stored ? newFiles : oldFiles);
            QCOMPARE(foldersOf(copy), stored ? newFolders : oldFolders);
            // Once is enough: a second start finds nothing to do.
            QCOMPARE(UpdateTransaction::recover(copy, Preferences::instance()).outcome, UpdateRecoveryResult::Nothing);
        }
    }

    // Staging left without a journal (killed while downloading) is dropped.
    // Without a journal nothing was committed: the staging goes, except the
    // partial files that a sidecar keeps for the next run to resume.
    void stagingWithoutJournalIsRemoved()
    {
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/files/a.txt")), "half"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/parts/dir/kept.bin")), "first part"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/resume/dir/kept.bin")), "{}"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/parts/lone.bin")), "no sidecar"));
        // lone.bin has no sidecar and gone.bin's sidecar has no part, so both go; only the
        // dir/kept.bin pair survives, at its paths under parts and resume.
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/resume/gone.bin")), "no part"));
        const UpdateRecoveryResult result = UpdateTransaction::recover(install(), Preferences::instance());
        QCOMPARE(result.outcome, UpdateRecoveryResult::StagingRemoved);
        QCOMPARE(snapshotTree(install()), (QHash<QString, QByteArray>{
                                              {"a.txt", "old a"},
                                              {".zorode-staging/parts/dir/kept.bin", "first part"},
                                              {".zorode-staging/resume/dir/kept.bin", "{}"}}));
        // The test removes the kept parts itself, because cleanup expects the sandbox to have
        // nothing left.
        QVERIFY(QDir(install(QStringLiteral(".zorode-staging"))).removeRecursively());
    }

    // A journal left behind is trusted only for names inside the
    // installation: an entry that climbs out or names the update's own
    // folders is ignored, and an unreadable journal touches nothing.
    void recoveryTrustsOnlyNamesInside_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("a");           // a.txt afterwards
        // head opens an applying journal from 1.0.0 to 2.0.0 together with its changes array; each
        // row completes it.
        const QByteArray head = R"({"newversion":"2.0.0","oldversion":"1.0.0","state":"applying","changes":[)";
        // A journal cut off after changes cannot be read: recovery is not ok, does nothing, and
        // a.txt keeps its new content.
        QTest::newRow("unreadable") << QByteArray(R"({"changes":[)") << false << int(UpdateRecoveryResult::Nothing)
                                    << QByteArray("new a");
        // The change that climbs out and the folder created outside are ignored, while the a.txt
        // replace is still undone from the backup.
        QTest::newRow("climbing out")
                << head + R"({"name":"../guard/precious","op":"delete"},{"name":"a.txt","op":"replace"}],"createddirs":["../guard"]})"
                << true << int(UpdateRecoveryResult::RolledBack) << QByteArray("old a");
        // The add inside the backup folder is ignored, and a.txt still comes back from the backup.
        QTest::newRow("the backup folder")
                << head + R"({"name":"a.txt","op":"replace"},{"name":".zorode-backup/a.txt","op":"add"}]})"
                << true << int(UpdateRecoveryResult::RolledBack) << QByteArray("old a");
    }

    void recoveryTrustsOnlyNamesInside()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, ok);
        QFETCH(int, outcome);
        QFETCH(QByteArray, a);
        // Half-way through: a.txt replaced, its old file in the backup; a
        // file where a name that climbs out would find its "backup".
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "new a"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-backup/a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral("guard/precious")), "evil"));
        QVERIFY(writeFile(install(QStringLiteral(".zorode-journal")), journal));
        const UpdateRecoveryResult result = UpdateTransaction::recover(install(), Preferences::instance());
        QCOMPARE(result.ok, ok);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(readFile(install(QStringLiteral("a.txt"))), a);
        // This file must still hold evil: an ignored entry neither deletes it nor restores
        // anything over it.
        QCOMPARE(readFile(install(QStringLiteral("guard/precious"))), QByteArray("evil"));
        // No row here moves the stored version forward.
        QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
        // An unreadable journal and the backup are left in place, so the test removes them itself
        // before cleanup.
        if (!ok) {
            QVERIFY(QFileInfo::exists(install(QStringLiteral(".zorode-journal"))));
            QCOMPARE(readFile(install(QStringLiteral(".zorode-backup/a.txt"))), QByteArray("old a"));
            QVERIFY(QFile::remove(install(QStringLiteral(".zorode-journal"))));
            QVERIFY(QDir(install(QStringLiteral(".zorode-backup"))).removeRecursively());
        }
    }

    // A commit that fails before its first change (here no journal can be
    // written) changes nothing, and the run's staging still goes with it.
    void commitFailingBeforeAnyChange()
    {
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new a"));
        // A folder with the journal's name, with an entry inside it, stops the journal from being
        // written.
        QVERIFY(QDir().mkpath(install(QStringLiteral(".zorode-journal/in-the-way"))));
        {
            UpdateTransaction transaction(install(), Preferences::instance());
            // The order used is begin, stageFile, finishStaging, then commit; the entry must
            // finish staging before the commit.
            QVERIFY(transaction.begin());
            QSignalSpy finished(&transaction, &UpdateTransaction::entryFinished);
            transaction.stageFile(0, UpdateEntryResult::Update, QStringLiteral("a.txt"), QUrl(serverPrefix() + QStringLiteral("a.txt")));
            transaction.finishStaging();
            // Waits for the single entryFinished of a.txt; a failed download stops the test here
            // rather than at the commit.
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            const UpdateEntryResult entry = finished.first().first().value<UpdateEntryResult>();
            QVERIFY2(entry.ok, qPrintable(entry.reason));
            const UpdateCommitResult result = transaction.commit(QStringLiteral("2.0.0"));
            // The commit fails with a reason, while a.txt and the stored version stay as they
            // were.
            QVERIFY(!result.ok);
            QVERIFY(!result.reason.isEmpty());
            QCOMPARE(readFile(install(QStringLiteral("a.txt"))), QByteArray("old a"));
            QCOMPARE(storedVersion(), QStringLiteral("1.0.0"));
        }
        // Leaving the scope destroys the transaction; after that the staging and any backup are
        // gone, while the blocking folder stays and is removed here.
        QVERIFY(!QFileInfo::exists(install(QStringLiteral(".zorode-staging"))));
        QVERIFY(!QFileInfo::exists(install(QStringLiteral(".zorode-backup"))));
        QVERIFY(QDir(install(QStringLiteral(".zorode-journal"))).removeRecursively());
    }

    // With every size known, small files are staged first, whatever their
    // place in the list.
    void smallFilesFirstWhenSizesAreKnown()
    {
        QVERIFY(writeFile(release(QStringLiteral("big.bin")), patternBytes(3 * 1048576, 41)));
        QVERIFY(writeFile(release(QStringLiteral("mid.bin")), patternBytes(5000, 42)));
        QVERIFY(writeFile(release(QStringLiteral("small.txt")), "small"));
        ManifestBuilder builder(serverPrefix());
        // addRecords reads each file under release/ to put its size and sha256 into the manifest's
        // files object.
        QVERIFY(builder.addRecords(release(QString()), {"big.bin", "mid.bin", "small.txt"}));
        const QJsonObject files = builder.object().value(QStringLiteral("files")).toObject();
        UpdateTransaction transaction(install(), Preferences::instance());
        QVERIFY(transaction.begin());
        QList<int> started;
        connect(&transaction, &UpdateTransaction::entryStarted, this, [&](int index) { started << index; });
        QSignalSpy finished(&transaction, &UpdateTransaction::stagingFinished);
        const QStringList names{"big.bin", "mid.bin", "small.txt"};
        for (int i = 0; i < names.size(); ++i) {
            const QJsonObject record = files.value(names.at(i)).toObject();
            FileRecord fileRecord;
            // Sizes arrive as JSON doubles and are turned back into qint64.
            fileRecord.size = qint64(record.value(QStringLiteral("size")).toDouble());
            fileRecord.sha256 = record.value(QStringLiteral("sha256")).toString();
            transaction.stageFile(i, UpdateEntryResult::Update, names.at(i), QUrl(serverPrefix() + names.at(i)), fileRecord);
        }
        transaction.finishStaging();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // Entries start in ascending size: small.txt (5 bytes, index 2), then mid.bin (5000), then
        // big.bin (3 MiB), the reverse of their order in the list.
        QCOMPARE(started, (QList<int>{2, 1, 0}));
        transaction.abandon(false);
    }

    // Kept parts are trusted only as far as the record: a resumed file whose
    // hash differs is fetched once more from the start, and then installs.
    void resumedFileFailingItsRecordIsFetchedAgain()
    {
        const QByteArray content = patternBytes(3 * 1048576 + 99, 31);
        QVERIFY(writeFile(release(QStringLiteral("big.bin")), content));
        ManifestBuilder builder(serverPrefix());
        builder.updates({"big.bin"});
        QVERIFY(builder.addRecords(release(QString()), {"big.bin", "probe.txt"}));
        const QJsonObject object = builder.object();
        writeManifest(object);
        // hex is the real sha256 of big.bin, so the sidecar's validator matches the manifest while
        // the kept bytes do not.
        const QString hex = object.value("files").toObject().value("big.bin").toObject().value("sha256").toString();
        // An earlier run "kept" every part, but the bytes are not the file's.
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/parts/big.bin")), patternBytes(content.size(), 32)));
        // The sidecar claims all four parts, under the server's URL with the right size and
        // validator, so the run takes the kept file as complete.
        const QJsonObject state{{"url", serverPrefix() + QStringLiteral("big.bin")}, {"size", double(content.size())},
                                {"validator", QStringLiteral("sha256:") + hex}, {"parts", QJsonArray{0, 1, 2, 3}}};
        QVERIFY(writeFile(install(QStringLiteral(".zorode-staging/resume/big.bin")), QJsonDocument(state).toJson()));
        // The log is cleared so the count below holds only this run's requests.
        m_nginx.clearAccessLog();

        const Run run = runUpdate();
        QCOMPARE(run.finished, 1);
        QCOMPARE(run.rows, QStringList{"更新|big.bin|完成"});
        QVERIFY(readFile(install(QStringLiteral("big.bin"))) == content);
        QCOMPARE(storedVersion(), QStringLiteral("2.0.0"));
        const QList<NginxServer::LogEntry> log = m_nginx.accessLog();
        // The fetch after the hash failure comes to four GETs of big.bin, as many as the parts the
        // sidecar lists.
        QCOMPARE(std::count_if(log.begin(), log.end(), [](const NginxServer::LogEntry &e) {
                     return e.method == QLatin1String("GET") && e.uri.endsWith(QLatin1String("/big.bin"));
                 }), 4);
        // After a successful install the staging is gone, resume data included.
        QVERIFY(!QFileInfo::exists(install(QStringLiteral(".zorode-staging"))));
    }

    // The version document's freshness and rollout keys, as a kiosk judges
    // them: a replay, a frozen (expired) document, a kiosk outside the share,
    // a lagging clock that trusts the latest issue time.
    void versionDocumentRules_data()
    {
        QTest::addColumn<QByteArray>("extra");        // keys beside "version": "2.0.0"
        QTest::addColumn<qint64>("storedSequence");   // -1: none
        QTest::addColumn<double>("position");         // this kiosk's place wanted, in [0, 1)
        QTest::addColumn<int>("outcome");             // RunResult::Outcome
        QTest::addColumn<qint64>("sequenceAfter");
        // ISO times in UTC: two days back for a start or expiry that has already passed, a year
        // ahead for an issue time later than the kiosk's clock.
        const QByteArray past = QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate).toLatin1();
        const QByteArray future = QDateTime::currentDateTimeUtc().addDays(365).toString(Qt::ISODate).toLatin1();
        // Sequence 7 is newer than the stored 5, so the run updates and the stored sequence rises
        // to 7.
        QTest::newRow("fresh, sequence stored") << QByteArray("\"sequence\": 7") << qint64(5) << 0.5
                                                 << int(RunResult::Updated) << qint64(7);
        // Sequence 4 is below the stored 5, so it is treated as a replay: the check fails and 5
        // stays.
        QTest::newRow("replayed older document") << QByteArray("\"sequence\": 4") << qint64(5) << 0.5
                                                  << int(RunResult::CheckFailed) << qint64(5);
        QTest::newRow("expired") << QByteArray("\"sequence\": 9, \"expires\": \"" + past + "\"") << qint64(-1) << 0.5
                                 << int(RunResult::CheckFailed) << qint64(-1);
        // critical given as a string fails a later check, and the stored 5 is not raised to 9,
        // because the sequence is stored only when every check passes.
        QTest::newRow("a later check fails: sequence not raised")
                << QByteArray("\"sequence\": 9, \"critical\": \"yes\"") << qint64(5) << 0.5
                << int(RunResult::CheckFailed) << qint64(5);
        // Paused at a 30 % share two days after its start: a kiosk at 0.2 is inside the share and
        // updates.
        QTest::newRow("inside a paused 30 % share")
                << QByteArray("\"rollout\": {\"start\": \"" + past + "\", \"startPercent\": 30, \"durationHours\": 1, \"paused\": true}")
                << qint64(-1) << 0.2 << int(RunResult::Updated) << qint64(-1);
        // The same paused 30 % share, but a kiosk at 0.4 is outside it and stays up to date.
        QTest::newRow("outside a paused 30 % share")
                << QByteArray("\"rollout\": {\"start\": \"" + past + "\", \"startPercent\": 30, \"durationHours\": 1, \"paused\": true}")
                << qint64(-1) << 0.4 << int(RunResult::UpToDate) << qint64(-1);
        // critical true updates even a kiosk at 0.9, with a paused share of 0 %.
        QTest::newRow("critical skips the rollout")
                << QByteArray("\"critical\": true, \"rollout\": {\"start\": \"" + past + "\", \"startPercent\": 0, \"durationHours\": 1, \"paused\": true}")
                << qint64(-1) << 0.9 << int(RunResult::Updated) << qint64(-1);
        // The issue time is a year ahead and the start equals it, with 0 hours: by the kiosk's own
        // clock the rollout has not begun, but measured from the issue time it is over, so a kiosk
        // at 0.9 updates.
        QTest::newRow("lagging clock takes the issue time")
                << QByteArray("\"issued\": \"" + future + "\", \"rollout\": {\"start\": \"" + future + "\", \"startPercent\": 0, \"durationHours\": 0}")
                << qint64(-1) << 0.9 << int(RunResult::Updated) << qint64(-1);
    }

    void versionDocumentRules()
    {
        QFETCH(QByteArray, extra);
        QFETCH(qint64, storedSequence);
        QFETCH(double, position);
        QFETCH(int, outcome);
        QFETCH(qint64, sequenceAfter);
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new"));
        writeManifest(manifest({}, {"a.txt"}));
        // The document is written as raw text: version 2.0.0 plus the row's extra keys.
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/version.json"), "{\"version\": \"2.0.0\", " + extra + "}"));
        if (storedSequence >= 0)
            Preferences::instance()->setVerifiedSequence(storedSequence);
        // A seed that puts this kiosk where the row wants it, on its side of the share.
        QByteArray seed(16, '\0');
        // Tries seeds 0, 1, 2 and so on, padded with dots to 16 bytes, until the position for
        // 2.0.0 falls within 0.05 of the row's; the test fails after 100000 tries. A margin of
        // 0.05 keeps 0.2 and 0.4 on their own sides of 0.3.
        for (quint32 n = 0;; ++n) {
            seed = QByteArray::number(n).leftJustified(16, '.');
            const double place = VersionDocument::position(seed, QStringLiteral("2.0.0"));
            if (qAbs(place - position) < 0.05)
                break;
            QVERIFY(n < 100000);
        }
        // The seed is stored hex-encoded under rolloutSeed, the key from which the run takes this
        // kiosk's position.
        SettingsScope::setValue(QStringLiteral("rolloutSeed"), QString::fromLatin1(seed.toHex()));

        const Run run = runUpdate();
        QCOMPARE(run.finished, 1);
        // The run's reason is printed when the outcome differs.
        QVERIFY2(run.result.outcome == outcome, qPrintable(run.result.reason));
        // Only the row whose tag starts with "outside" must report outsideRollout.
        QCOMPARE(run.result.outsideRollout, QByteArray(QTest::currentDataTag()).startsWith("outside"));
        QCOMPARE(Preferences::instance()->verifiedSequence(), sequenceAfter);
        // An empty read means a.txt never arrived, since the test wrote no a.txt into the
        // installation.
        QCOMPARE(readFile(install(QStringLiteral("a.txt"))), outcome == RunResult::Updated ? QByteArray("new") : QByteArray());
    }
};

UPDATER_TEST_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
