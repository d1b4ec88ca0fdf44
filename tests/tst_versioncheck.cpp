/*
 * Drives the version check end to end against a local FaultServer. Each case serves documents,
 * runs the main window hidden through RunHarness, and lets a GuiDriver script press a button in
 * every window that appears. It then compares the windows seen, the requests the server received
 * and the state of a terminal process started from a test program. One server lives for the whole
 * test case, while init gives each test function a fresh SettingsScope and an empty request log.
 * cleanup kills any terminal still running and fails if a top-level window is still visible.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/guidriver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"

#include "settings/preferences.h"
#include "gui/mainwindow.h"
#include "gui/updatedialog.h"
#include "release/versioncompare.h"
#include "util/terminalprocess.h"

#include <QMessageBox>
#include <QProcess>

#include <csignal>

// The version check as the user meets it: the hidden window asks the test's
// server, and the test presses the buttons of whatever window comes up.
class TestVersionCheck : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase and parented to the test object. Its recorded requests are
    // cleared before every test function, so the request counts asserted below count one
    // function's traffic only.
    FaultServer *m_server = nullptr;
    // Install folder shared by every test function: RunHarness is given its path, and the terminal
    // executable copied into it stays there from one function to the next.
    QTemporaryDir m_install;
    // Terminal process started by startTerminal; cleanup kills it if a test left it running, and
    // the upgrade test expects the update to stop it.
    QProcess m_terminal;
    // Reset to a new SettingsScope in init and dropped first in cleanup, so a stored preference
    // such as the version applies to a single test function.
    QScopedPointer<SettingsScope> m_settings;

    // Expected entries of GuiDriver::seen(). Each begins with the window's class name, so these
    // three tell the up-to-date message box, the failure message box and the update prompt apart.
    static QString latest() { return QStringLiteral("QMessageBox|消息|Zuruved智能终端已是最新版！"); }
    static QString failed() { return QStringLiteral("QMessageBox|消息|网络异常，检查更新失败，请联系网络管理员！"); }
    static QString prompt() { return QStringLiteral("UpdateDialog|Zuruved智能终端更新程序|"); }

    // Builds a harness against the test server and the install folder, opens the main window
    // hidden on the harness's run, then lets the driver apply script to the windows that appear.
    // Harness and window live until the driver returns. The driver's list of seen windows goes to
    // *seen and its run result is returned.
    int check(const GuiDriver::Script &script, QStringList *seen)
    {
        RunHarness harness(m_server->host(), m_install.path());
        harness.endLoopWhenFinished();
        MainWindow window(nullptr, harness.run());
        window.hide();
        GuiDriver driver(script);
        const int result = driver.run(20000);
        *seen = driver.seen();
        return result;
    }

    // Default script: answers a QMessageBox with one fixed button text and an UpdateDialog with
    // the button that promptLeftAlone shows to leave the update undone. Any other window gets an
    // empty string.
    static QString answer(QWidget *window)
    {
        if (qobject_cast<QMessageBox *>(window))
            return QStringLiteral("知道了");
        if (qobject_cast<UpdateDialog *>(window))
            return QStringLiteral("下次再说");
        return QString();
    }

    // Copies the terminal test program into the install folder only when no copy is there yet,
    // since the folder outlives each test function. It then starts the program and polls until
    // exactly one process runs that executable, so a later check that the update stopped it starts
    // from one known process.
    void startTerminal()
    {
        const QString exe = m_install.path() + QStringLiteral("/zorode.exe");
        if (!QFile::exists(exe)) {
            QFile::copy(testProgram(QStringLiteral(UPDATER_TEST_FAKETERMINAL)), exe);
        }
        m_terminal.start(exe, QStringList());
        QVERIFY(m_terminal.waitForStarted());
        QTRY_COMPARE(processesRunningExecutable(exe).size(), 1);
    }

private slots:
    void initTestCase()
    {
        m_server = new FaultServer(this);
        QVERIFY(m_server->listen());
    }

    void init()
    {
        m_settings.reset(new SettingsScope);
        m_server->clearRequests();
    }

    void cleanup()
    {
        m_settings.reset();
        // Killed and reaped before the next function, so that function's startTerminal does not
        // count an earlier copy still running.
        if (m_terminal.state() != QProcess::NotRunning) {
            m_terminal.kill();
            m_terminal.waitForFinished();
        }
        // No window may outlive its run.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
    }

    // Each row is also checked with a and b swapped, so order 1 also requires -1 the other way,
    // and 0 requires equality both ways. The rows fix these rules: numbers compare by value per
    // component (10 after 9), a missing component counts as 0, and a trailing dot and leading
    // zeros are ignored. They also cover components longer than 64 bits, letters in a component,
    // and an empty string ordered before a version.
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.0.0" << "1.0.0" << 0;
        QTest::newRow("numbers, not text") << "1.0.10" << "1.0.9" << 1;
        QTest::newRow("missing component is 0") << "1.0" << "1.0.0" << 0;
        QTest::newRow("longer and newer") << "1.0.0.1" << "1.0.0" << 1;
        QTest::newRow("trailing dot") << "1.0.0." << "1.0.0" << 0;
        QTest::newRow("leading zeros") << "1.010" << "1.10" << 0;
        QTest::newRow("beyond 64 bits") << "1.99999999999999999999999" << "1.99999999999999999999998" << 1;
        QTest::newRow("text component") << "1.0.0b" << "1.0.0a" << 1;
        QTest::newRow("empty against version") << "" << "1.0.0" << -1;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(::compareVersions(a, b), order);
        QCOMPARE(::compareVersions(b, a), -order);
    }

    void decision_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        const QString none = QStringLiteral("<none>");
        auto doc = [](const char *version) { return QByteArray("{\"version\": \"") + version + "\"}"; };
        QTest::newRow("equal") << doc("1.0.0") << 200 << "1.0.0" << latest();
        QTest::newRow("server older") << doc("0.9.9") << 200 << "1.0.0" << latest();
        QTest::newRow("server newer") << doc("1.0.1") << 200 << "1.0.0" << prompt();
        QTest::newRow("1.0.10 against 1.0.9") << doc("1.0.10") << 200 << "1.0.9" << prompt();
        QTest::newRow("1.0.9 against 1.0.10") << doc("1.0.9") << 200 << "1.0.10" << latest();
        QTest::newRow("more components") << doc("1.1") << 200 << "1.0.0" << prompt();
        QTest::newRow("fewer components, equal") << doc("1.0") << 200 << "1.0.0" << latest();
        QTest::newRow("trailing dot") << doc("1.0.0.") << 200 << "1.0.0" << latest();
        QTest::newRow("nothing stored, same as default") << doc("1.0.0") << 200 << none << latest();
        QTest::newRow("nothing stored, newer") << doc("1.2") << 200 << none << prompt();
        QTest::newRow("404") << doc("9.9") << 404 << "1.0.0" << failed();
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << "1.0.0" << failed();
        QTest::newRow("array") << QByteArray("[\"9.9\"]") << 200 << "1.0.0" << failed();
        QTest::newRow("no version") << QByteArray("{\"v\": \"9.9\"}") << 200 << "1.0.0" << failed();
        QTest::newRow("version is a number") << QByteArray("{\"version\": 9.9}") << 200 << "1.0.0" << failed();
        QTest::newRow("version is empty") << doc("") << 200 << "1.0.0" << failed();
        QTest::newRow("version only dots") << doc("..") << 200 << "1.0.0" << failed();
    }

    void decision()
    {
        QFETCH(QByteArray, document);
        QFETCH(int, status);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        if (stored != QLatin1String("<none>"))
            Preferences::instance()->setVersion(stored);
        m_server->setDocument("/zorode/version.json", document, status);
        QStringList seen;
        // answer dismisses whatever appears. Exactly one window and one request, to the version
        // document, show that the check stopped after its decision and did not fetch files.json.
        QCOMPARE(check(answer, &seen), 773);
        QCOMPARE(seen.value(0), expected);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().path, QByteArray("/zorode/version.json"));
    }

    void promptLeftAlone_data()
    {
        QTest::addColumn<QString>("press");
        QTest::newRow("下次再说") << "下次再说";
        QTest::newRow("Escape") << GuiDriver::escapeKey();
    }

    // Neither the button nor Escape stops the terminal or touches the net.
    void promptLeftAlone()
    {
        // Escape arrives through GuiDriver::escapeKey() in the same column as a button text.
        QFETCH(QString, press);
        startTerminal();
        m_server->setDocument("/zorode/version.json", "{\"version\": \"2.0\"}");
        QStringList seen;
        const int result = check([&](QWidget *window) {
            // Only a prompt with no close or help button, with the upgrade button carrying the
            // expected text and placed left of the other button, and with a window icon gets
            // press; for anything else the script returns an empty string.
            if (auto *prompt = qobject_cast<UpdateDialog *>(window)) {
                // Two buttons, upgrade first, no close or help button.
                const Qt::WindowFlags flags = prompt->windowFlags();
                if (flags & (Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint))
                    return QString();
                if (prompt->updateBtn->text() != QStringLiteral("升级")
                    || prompt->updateBtn->x() >= prompt->nexttimeBtn->x() || prompt->windowIcon().isNull())
                    return QString();
                return press;
            }
            return QString();
        }, &seen);
        QCOMPARE(result, 773);
        QCOMPARE(seen, QStringList{prompt()});
        // Still one request: leaving the prompt must not fetch files.json, and the terminal
        // started before the check must still run.
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_terminal.state(), QProcess::Running);
    }

    void upgradeStopsTerminalAndOpensProgress()
    {
        startTerminal();
        // Serves a newer version, a files.json naming the test server's /release/ folder and
        // probe.txt as test file, and a probe whose first line contains test. Pressing upgrade
        // must lead to the progress dialog, whose button is then pressed.
        m_server->setDocument("/zorode/version.json", "{\"version\": \"2.0\"}");
        m_server->setDocument("/zorode/files.json",
                              "{\"newversion\": \"2.0\", \"server\": \"" + m_server->baseUrl().toUtf8()
                                      + "/release/\", \"testfile\": \"probe.txt\"}");
        m_server->setFile("/release/probe.txt", "test\n");
        QStringList seen;
        const int result = check([](QWidget *window) {
            if (qobject_cast<UpdateDialog *>(window))
                return QStringLiteral("升级");
            if (window->inherits("ShowUpdateDialog"))
                return QStringLiteral("启动智能终端");
            return QString();
        }, &seen);
        QCOMPARE(result, 773);
        // The prompt and then ShowUpdateDialog, in that order and nothing else.
        QCOMPARE(seen, (QStringList{prompt(), QStringLiteral("ShowUpdateDialog|Zuruved智能终端更新程序|")}));
        // Polled until the terminal has ended. Elsewhere than Windows it must have ended by a
        // signal, which QProcess reports as CrashExit.
        QTRY_COMPARE(m_terminal.state(), QProcess::NotRunning);
#ifdef Q_OS_WIN
        // Stopped by taskkill /f, whose exit code Qt counts as normal (1 on
        // Windows, 0 under Wine): that it ended is all there is to see.
#else
        QCOMPARE(m_terminal.exitStatus(), QProcess::CrashExit);
#endif
        // The upgrade stores the served version 2.0 in the preferences.
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("2.0"));
    }
};

UPDATER_TEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
