/*
 * Tests the file-system helpers for deletion, removal of empty folders, line files, copies and
 * suffix wildcards on small trees built under a fresh QTemporaryDir for each test. It also tests
 * waits on files that another process holds open, both on their own and inside an
 * UpdateTransaction commit. build() turns entry strings into files, folders and links, and tree()
 * lists the result as sorted relative names, which most rows compare. holdFile and releaseFile run
 * a helper process that holds a file, while MessageLog captures Qt messages so the waits' log
 * lines can be counted. init and cleanup restore the working directory and the wait limit between
 * tests.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/installfixture.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"

#include "settings/preferences.h"
#include "update/updatetransaction.h"
#include "util/filereplace.h"
#include "util/fileutil.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>

namespace {

// Every message while it lives, passed on to the test's own handler too.
class MessageLog
{
public:
    // The storage is static, so the constructor clears lines left by any earlier instance.
    // Installing record keeps the previous handler so it can be restored and forwarded to.
    MessageLog() { s_previous = qInstallMessageHandler(record); s_lines.clear(); }
    // Restores the handler that was active before, so messages after this point are no longer
    // recorded.
    ~MessageLog() { qInstallMessageHandler(s_previous); }

    // The lines that contain every one of parts.
    QStringList matching(const QStringList &parts) const
    {
        QStringList found;
        for (const QString &line : qAsConst(s_lines)) {
            if (std::all_of(parts.begin(), parts.end(), [&](const QString &part) { return line.contains(part); }))
                found.append(line);
        }
        return found;
    }

private:
    // Records the message text and then forwards it, so the message still reaches the test's own
    // output.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        s_previous(type, context, message);
    }

    // These are static because a QtMessageHandler is a plain function pointer that cannot reach an
    // object.
    static QtMessageHandler s_previous;
    static QStringList s_lines;
};

QtMessageHandler MessageLog::s_previous = nullptr;
QStringList MessageLog::s_lines;

// Starts the helper holding path open as a virus scanner might (no write or
// delete sharing) for msecs, or with -1 until its standard input closes;
// true once it holds the file.
bool holdFile(QProcess &holder, const QString &path, int msecs)
{
    // Passes hold-file, the path and msecs to the helper. The helper must print a line reading
    // held once it has the file open, and that line is awaited for up to 20 s after the process
    // starts.
    holder.start(testProgram(QStringLiteral(UPDATER_TEST_HELPER)),
                 {QStringLiteral("hold-file"), path, QString::number(msecs)});
    if (!holder.waitForStarted(10000) || !holder.waitForReadyRead(20000))
        return false;
    return holder.readLine().trimmed() == "held";
}

// Lets the helper go (if still holding) and waits for it to end.
bool releaseFile(QProcess &holder)
{
    // A helper that has already let go of a timed hold has finished on its own. One holding with
    // -1 is released by closing its standard input.
    if (holder.state() == QProcess::NotRunning)
        return true;
    holder.closeWriteChannel();
    return holder.waitForFinished(20000);
}

// Used as the skip message for rows that need a file to be held.
const char kNoLocks[] = "Linux has no sharing modes: a file another program holds open never blocks a rename or "
                        "an unlink there";

} // namespace

// File-system utilities on small trees built per test. A tree is described
// as a list of entries: "dir/" for a directory, "name" for a file holding
// its own name, "link->target" for a symbolic link.
//
// Files held by other programs (Windows): under Wine the wineserver enforces
// share modes as Windows does for these calls: renaming or deleting a file
// another process opened without FILE_SHARE_DELETE fails with
// ERROR_SHARING_VIOLATION, and MoveFileEx onto such a file fails with
// ERROR_ACCESS_DENIED (even when the holder shares deletion), so the waits
// below run against real refusals. What Wine cannot show: a real virus
// scanner or indexer (its timing, its filter driver, files it opens by
// itself), Windows' own variants (a read-only target is replaced under Wine,
// while Windows refuses it with "access denied", which nobody holding the
// file makes a failure without a wait), and the progress dialog during a
// wait: the commit waits on its thread, as it does all its work.
class TestFileUtil : public QObject
{
    Q_OBJECT

private:
    // Created anew in init for each test function and row, so every tree starts empty.
    QScopedPointer<QTemporaryDir> m_tmp;
    // Saved in init and restored in cleanup, because the relative deleteDirectory row changes the
    // working directory.
    QString m_oldCwd;

    QString path(const QString &relative) const { return m_tmp->path() + QLatin1Char('/') + relative; }

    // Entries are created in order. A link's parent folder is made first, and its target is also
    // resolved under the root, so "l->outside" makes an absolute link to root/outside. A file
    // holds its own entry string as content, so "folder/held.txt" contains exactly those bytes,
    // which later checks read back.
    void build(const QStringList &entries)
    {
        for (const QString &entry : entries) {
            if (entry.contains(QStringLiteral("->"))) {
                const QStringList parts = entry.split(QStringLiteral("->"));
                QDir().mkpath(QFileInfo(path(parts[0])).absolutePath());
                QVERIFY(QFile::link(path(parts[1]), path(parts[0])));
            } else if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir().mkpath(path(entry)));
            } else {
                QVERIFY(writeFile(path(entry), entry.toUtf8()));
            }
        }
    }

    // Everything under the temporary root, hidden entries and links included.
    QStringList tree() const
    {
        QStringList result;
        // Without FollowSymlinks the iterator does not descend into linked folders. Their contents
        // therefore appear only under their real path.
        QDirIterator it(m_tmp->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            QString rel = QDir(m_tmp->path()).relativeFilePath(it.filePath());
            // A link to a folder is listed without the slash, so a name like "r/l" shows that the
            // link survived as a link.
            if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
                rel += QLatin1Char('/');
            result.append(rel);
        }
        // Sorting makes comparisons independent of the order in which entries are iterated; the
        // expected lists are written in this sorted order.
        result.sort();
        return result;
    }

private slots:
    void init()
    {
        m_tmp.reset(new QTemporaryDir);
        m_oldCwd = QDir::currentPath();
    }

    void cleanup()
    {
        QDir::setCurrent(m_oldCwd);
        // Restores the wait limit that the held-file tests lower. 15000 is also the limit those
        // rows take as the normal one.
        setHeldFileWaitLimit(15000);
    }

    void deleteFileOrDir_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("plain file") << QStringList{"a", "b"} << "a" << QStringList{"b"};
        QTest::newRow("whole tree") << QStringList{"t/x", "t/s/y", "t/s/u/", "keep"} << "t" << QStringList{"keep"};
        QTest::newRow("nothing there") << QStringList{"a"} << "missing" << QStringList{"a"};
        QTest::newRow("empty directory") << QStringList{"e/"} << "e" << QStringList{};
        // The hidden file is not deleted, so its folders t and t/s stay, while the visible files x
        // and y go.
        QTest::newRow("hidden file keeps its directories")
                << QStringList{"t/x", "t/s/.hidden", "t/s/y"} << "t" << QStringList{"t/", "t/s/", "t/s/.hidden"};
        // Only the link inside the tree is removed; the folder it points to and its file are kept.
        QTest::newRow("link inside the tree goes, its target stays")
                << QStringList{"outside/precious", "t/x", "t/l->outside"} << "t"
                << QStringList{"outside/", "outside/precious"};
        QTest::newRow("link itself given") << QStringList{"outside/precious", "l->outside"} << "l"
                                           << QStringList{"outside/", "outside/precious"};
    }

    // The leading :: reaches the free function of the same name as this slot.
    void deleteFileOrDir()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, target);
        QFETCH(QStringList, after);
        build(before);
        ::deleteFileOrDir(QFileInfo(path(target)));
        QCOMPARE(tree(), after);
    }

    void deleteDirectory_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("absolute") << QStringList{"a/b/c", "a/d/"} << "a" << false << true << QStringList{};
        // With the working directory at the root, the relative path p/q/r removes only r, so p and
        // q remain.
        QTest::newRow("relative, several levels") << QStringList{"p/q/r/f", "p/q/r/s/"} << "p/q/r" << true << true
                                                  << QStringList{"p/", "p/q/"};
        // A missing target gives false and changes nothing.
        QTest::newRow("missing") << QStringList{"x"} << "nope" << false << false << QStringList{"x"};
        QTest::newRow("link never followed") << QStringList{"outside/precious", "a/f", "a/l->outside"} << "a"
                                             << false << true << QStringList{"outside/", "outside/precious"};
    }

    void deleteDirectory()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, target);
        QFETCH(bool, relative);
        QFETCH(bool, result);
        QFETCH(QStringList, after);
        build(before);
        QString given = path(target);
        // In relative rows the working directory moves to the root and the bare relative target is
        // passed; cleanup moves it back.
        if (relative) {
            QDir::setCurrent(m_tmp->path());
            given = target;
        }
        QCOMPARE(::deleteDirectory(given), result);
        QCOMPARE(tree(), after);
    }

    void removeEmptyDirectories_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QStringList>("after");
        // When the root holds only empty folders, it is removed as well.
        QTest::newRow("root with only an empty subdirectory") << QStringList{"r/e/"} << "r" << QStringList{};
        QTest::newRow("nested empties, files kept") << QStringList{"r/a/b/c/", "r/f", "r/d/g"} << "r"
                                                    << QStringList{"r/", "r/d/", "r/d/g", "r/f"};
        // Removal stops at the root: r goes, but its parent up stays.
        QTest::newRow("never above the root") << QStringList{"up/r/e/"} << "up/r" << QStringList{"up/"};
        QTest::newRow("hidden file counts as content") << QStringList{"r/h/.hidden"} << "r"
                                                       << QStringList{"r/", "r/h/", "r/h/.hidden"};
        // The link is neither followed nor removed, and the empty folder outside that it points to
        // stays.
        QTest::newRow("link to an empty directory outside") << QStringList{"outside/e/", "r/l->outside/e"} << "r"
                                                            << QStringList{"outside/", "outside/e/", "r/", "r/l"};
    }

    void removeEmptyDirectories()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, root);
        QFETCH(QStringList, after);
        build(before);
        ::removeEmptyDirectories(QDir(path(root)));
        QCOMPARE(tree(), after);
    }

    // A move or removal of a file another program holds open waits for it
    // to let go, up to a bound, and logs the wait with the file's name.
    void heldFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("holdMsecs");    // 0: not held; -1: held past the bound
        QTest::addColumn<bool>("ok");
        const QStringList operations{"replace onto it", "move it away", "remove it", "remove its folder"};
        for (const QString &operation : operations) {
            QTest::addRow("%s, not held", qPrintable(operation)) << operation << 0 << true;
            QTest::addRow("%s, let go after 2 s", qPrintable(operation)) << operation << 2000 << true;
            QTest::addRow("%s, held past the bound", qPrintable(operation)) << operation << -1 << false;
        }
    }

    void heldFile()
    {
        QFETCH(QString, operation);
        QFETCH(int, holdMsecs);
        QFETCH(bool, ok);
#ifndef Q_OS_WIN
        // Rows with no hold still run on every platform and check that an unheld operation neither
        // waits nor logs a wait.
        if (holdMsecs != 0)
            QSKIP(kNoLocks);
#endif
        build({"folder/held.txt", "new.txt"});
        const QString held = path("folder/held.txt");
        // Held past the bound: a short one, so that the row takes a second.
        const int bound = holdMsecs < 0 ? 1000 : heldFileWaitLimit();
        setHeldFileWaitLimit(bound);
        QProcess holder;
        if (holdMsecs != 0)
            QVERIFY(holdFile(holder, held, holdMsecs));

        // The log and the clock start only after the helper has reported held, so they cover the
        // operation alone.
        MessageLog log;
        QElapsedTimer clock;
        clock.start();
        QString error;
        bool result = false;
        // "replace onto it" puts new.txt in the place of the held file, "move it away" moves the
        // held file to moved.txt, and the last operation removes the whole folder.
        if (operation == QLatin1String("replace onto it"))
            result = replaceFile(path("new.txt"), held, &error);
        else if (operation == QLatin1String("move it away"))
            result = replaceFile(held, path("moved.txt"), &error);
        else if (operation == QLatin1String("remove it"))
            result = removeFile(held, &error);
        else
            result = removeTree(path("folder"));
        const qint64 elapsed = clock.elapsed();
        // The helper is released before any check, so a failing check does not leave it holding
        // the file.
        QVERIFY(releaseFile(holder));

        QVERIFY2(result == ok, qPrintable(error));
        const QStringList waits = log.matching({"fileHeld::", "held.txt"});
        if (holdMsecs == 0) {
            QVERIFY2(waits.isEmpty(), qPrintable(waits.join('\n')));
            QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        } else {
            // Each wait must log exactly one line saying the file is held and exactly one line
            // with the outcome, both carrying the fileHeld:: prefix and the file name.
            QCOMPARE(log.matching({"fileHeld::", "held.txt", "is held open by another program"}).size(), 1);
            QCOMPARE(log.matching({"fileHeld::", "held.txt", ok ? "let go after" : "still held after"}).size(), 1);
            // Waited for the holder, and not past the bound (plus the time
            // a busy machine takes to start a process under Wine).
            QVERIFY2(elapsed >= (ok ? 1000 : bound), qPrintable(QString::number(elapsed)));
            QVERIFY2(elapsed < (ok ? bound : bound + 5000), qPrintable(QString::number(elapsed)));
        }
        // removeTree takes no error argument, so for that operation error stays empty. In every
        // failed row the tree and the held file's content are untouched.
        if (!ok) {
            QVERIFY(error.isEmpty() || error.contains(QLatin1String("held by another program")));
            QCOMPARE(tree(), (QStringList{"folder/", "folder/held.txt", "new.txt"}));
            QCOMPARE(readFile(held), QByteArray("folder/held.txt"));
        } else if (operation == QLatin1String("replace onto it")) {
            QCOMPARE(tree(), (QStringList{"folder/", "folder/held.txt"}));
            QCOMPARE(readFile(held), QByteArray("new.txt"));
        } else if (operation == QLatin1String("move it away")) {
            QCOMPARE(tree(), (QStringList{"folder/", "moved.txt", "new.txt"}));
            QCOMPARE(readFile(path("moved.txt")), QByteArray("folder/held.txt"));
        } else if (operation == QLatin1String("remove it")) {
            QCOMPARE(tree(), (QStringList{"folder/", "new.txt"}));
        } else {
            QCOMPARE(tree(), (QStringList{"new.txt"}));
        }
    }

    // Failures that no holder causes count at once, however long the bound.
    void failureWithoutHolder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("move a missing file") << "move a missing file";
        // "Access denied" on Windows, as onto a held file, but nobody holds it.
        QTest::newRow("remove a folder as a file") << "remove a folder as a file";
    }

    // The bound stays at its default of 15000, so finishing under 5000 ms shows that neither
    // failure waited. No fileHeld:: line may be logged either.
    void failureWithoutHolder()
    {
        QFETCH(QString, operation);
        build({"folder/", "f"});
        MessageLog log;
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (operation == QLatin1String("move a missing file"))
            QVERIFY(!replaceFile(path("missing"), path("f"), &error));
        else
            QVERIFY(!removeFile(path("folder"), &error));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!error.isEmpty());
        QVERIFY(log.matching({"fileHeld::"}).isEmpty());
        // A failed move or removal leaves both entries in place.
        QCOMPARE(tree(), (QStringList{"f", "folder/"}));
    }

    // A whole commit through UpdateTransaction with a file of the
    // installation held open: the second of two replacements, so that by
    // then the first has happened and a failure has something to undo.
    void commitWithHeldFile_data()
    {
        QTest::addColumn<int>("holdOldMsecs");  // the old b.txt; 0: not held, -1: throughout
        QTest::addColumn<int>("holdNewMsecs");  // the new a.txt, from the moment it is in place
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("ok");
        QTest::newRow("not held") << 0 << 0 << 15000 << true;
        QTest::newRow("let go after 2 s: the commit waits and completes") << 2000 << 0 << 15000 << true;
        QTest::newRow("held past the bound: rolled back") << -1 << 0 << 1000 << false;
        // The rollback meets the new a.txt held and waits for it too.
        QTest::newRow("held past the bound, the rollback waits") << -1 << 4500 << 3000 << false;
    }

    void commitWithHeldFile()
    {
        QFETCH(int, holdOldMsecs);
        QFETCH(int, holdNewMsecs);
        QFETCH(int, bound);
        QFETCH(bool, ok);
#ifndef Q_OS_WIN
        if (holdOldMsecs != 0 || holdNewMsecs != 0)
            QSKIP(kNoLocks);
#endif
        SettingsScope settings;
        InstallFixture sandbox;
        QVERIFY(sandbox.isValid());
        QVERIFY(writeFile(sandbox.install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(sandbox.install(QStringLiteral("b.txt")), "old b"));
        QVERIFY(writeFile(sandbox.install(QStringLiteral("keep.txt")), "keep"));
        const QHash<QString, QByteArray> before = snapshotTree(sandbox.install());
        FaultServer server;
        QVERIFY(server.listen());
        server.setFile("/a.txt", "new a");
        server.setFile("/b.txt", "new b");
        setHeldFileWaitLimit(bound);

        QProcess oldHolder;
        QProcess newHolder;
        // Starts true when no hold on the new a.txt is wanted, so the later check only fails for
        // rows that asked for a hold and did not get it.
        bool newHeld = holdNewMsecs == 0;
        // The hook is static on UpdateTransaction and is called during the commit. At step 1 it
        // starts the helper on a.txt, so the hold begins while the commit is running.
        UpdateTransaction::setCommitStepHook([&](int step) {
            if (step == 1 && holdNewMsecs != 0)
                newHeld = holdFile(newHolder, sandbox.install(QStringLiteral("a.txt")), holdNewMsecs);
        });
        // Clears the static hook whenever this function returns, early returns included, so later
        // tests run without it.
        const auto unhook = qScopeGuard([] { UpdateTransaction::setCommitStepHook(nullptr); });
        UpdateCommitResult result;
        qint64 elapsed = 0;
        // Created before the transaction, so every wait message from staging and commit is
        // captured.
        MessageLog log;
        {
            UpdateTransaction transaction(sandbox.install(), Preferences::instance());
            QVERIFY(transaction.begin());
            QSignalSpy entries(&transaction, &UpdateTransaction::entryFinished);
            QSignalSpy staged(&transaction, &UpdateTransaction::stagingFinished);
            transaction.stageFile(0, UpdateEntryResult::Update, QStringLiteral("a.txt"), QUrl(server.baseUrl() + QStringLiteral("/a.txt")));
            transaction.stageFile(1, UpdateEntryResult::Update, QStringLiteral("b.txt"), QUrl(server.baseUrl() + QStringLiteral("/b.txt")));
            transaction.finishStaging();
            // Both downloads must finish staging within 30000 ms, and each entry must report ok
            // before any hold starts, so only the commit meets the held file.
            QTRY_COMPARE_WITH_TIMEOUT(staged.size(), 1, 30000);
            QCOMPARE(entries.size(), 2);
            for (const QList<QVariant> &entry : qAsConst(entries))
                QVERIFY2(entry.first().value<UpdateEntryResult>().ok, qPrintable(entry.first().value<UpdateEntryResult>().reason));
            if (holdOldMsecs != 0)
                QVERIFY(holdFile(oldHolder, sandbox.install(QStringLiteral("b.txt")), holdOldMsecs));
            QElapsedTimer clock;
            clock.start();
            // commit runs synchronously here, and elapsed measures the whole commit, including any
            // rollback.
            result = transaction.commit(QStringLiteral("2.0.0"));
            elapsed = clock.elapsed();
        }
        // Both helpers are released only after the transaction has been destroyed.
        QVERIFY(releaseFile(oldHolder));
        QVERIFY(releaseFile(newHolder));
        QVERIFY(newHeld);

        QCOMPARE(result.ok, ok);
        // leftover() must return an empty string whether the commit succeeded or rolled back.
        QCOMPARE(sandbox.leftover(), QString());
        if (ok) {
            QCOMPARE(readFile(sandbox.install(QStringLiteral("a.txt"))), QByteArray("new a"));
            QCOMPARE(readFile(sandbox.install(QStringLiteral("b.txt"))), QByteArray("new b"));
            QCOMPARE(readFile(sandbox.install(QStringLiteral("keep.txt"))), QByteArray("keep"));
            QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("2.0.0"));
        } else {
            // Rolled back: byte for byte as before, the version unstored.
            QCOMPARE(snapshotTree(sandbox.install()), before);
            // The old version must remain both in the Preferences instance and in the stored
            // settings.
            QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("1.0.0"));
            QVERIFY(SettingsScope::storedVersion() != QStringLiteral("2.0.0"));
            // The failure reason must name b.txt, the file that could not be replaced.
            QVERIFY(result.reason.contains(QLatin1String("b.txt")));
        }
        if (holdOldMsecs != 0) {
            QCOMPARE(log.matching({"fileHeld::", "b.txt", "is held open by another program"}).size(), 1);
            // Within the bound of each wait, plus the rollback's own.
            QVERIFY2(elapsed >= (ok ? 1000 : bound), qPrintable(QString::number(elapsed)));
            // Worked bounds: row three (bound 1000) needs at least 1000 and less than 6000 ms, and
            // row four (bound 3000) needs at least 3000 and less than 2 * 3000 + 5000 = 11000 ms.
            QVERIFY2(elapsed < (holdNewMsecs ? 2 * bound : bound) + 5000, qPrintable(QString::number(elapsed)));
        }
        // The rollback's wait on the new a.txt must end with exactly one let-go line.
        if (holdNewMsecs != 0)
            QCOMPARE(log.matching({"fileHeld::", "a.txt", "let go after"}).size(), 1);
    }

    void readLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
        // Both CR and LF are stripped from each line; an empty line in the middle is kept, and an
        // empty file gives no lines.
        QTest::newRow("CR LF") << QByteArray("test\r\nsecond\r\n") << QStringList{"test", "second"};
        QTest::newRow("empty line kept") << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }

    void readLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, lines);
        QVERIFY(writeFile(path("f.txt"), content));
        QCOMPARE(::readLines(path("f.txt")), lines);
        // A missing file gives an empty list rather than a failure.
        QCOMPARE(::readLines(path("missing.txt")), QStringList());
    }

    void collectLinesAndPaths()
    {
        build({"d/a.txt", "d/B.txt", "d/z/c.txt", "d/.hidden"});
        // collectLines returns names relative to d's parent and leaves out the hidden file.
        // collectFilePaths returns absolute paths, and the expected order, subfolder first and
        // then B.txt before a.txt, is part of the check.
        QCOMPARE(::collectLines(path("d")), (QStringList{"d/a.txt", "d/B.txt", "d/z/c.txt"}));
        QStringList files;
        ::collectFilePaths(QDir(path("d")), files);
        QCOMPARE(files, (QStringList{path("d/z/c.txt"), path("d/B.txt"), path("d/a.txt")}));
        QCOMPARE(::collectLines(path("missing")), QStringList());
    }

    void writeLinesAppends()
    {
        QVERIFY(writeFile(path("w.txt"), "old"));
        // writeLines appends after the existing bytes with no separator before its first line and
        // ends every line it writes.
        QVERIFY(::writeLines(path("w.txt"), {"one", "two"}));
        // A text file: the platform's line ends.
#ifdef Q_OS_WIN
        QCOMPARE(readFile(path("w.txt")), QByteArray("oldone\r\ntwo\r\n"));
#else
        QCOMPARE(readFile(path("w.txt")), QByteArray("oldone\ntwo\n"));
#endif
        // Fails when the parent folders are missing, since writeLines does not create them.
        QVERIFY(!::writeLines(path("no/such/dir/w.txt"), {"x"}));
    }

    void suffixWildcard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        // Only the last suffix is used, a name starting with a dot counts as all suffix, a
        // trailing dot gives "*.", and a name with no dot gives "*" followed by the whole name.
        QTest::newRow("last suffix") << "archive.tar.gz" << "*.gz";
        QTest::newRow("hidden") << ".hidden" << "*.hidden";
        QTest::newRow("trailing dot") << "name." << "*.";
        QTest::newRow("no dot") << "readme" << "*readme";
    }

    void suffixWildcard()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QCOMPARE(::suffixWildcard(name), pattern);
    }

    void copyFileToDirectory()
    {
        build({"src/f"});
        // Missing target folders are created. Without overwrite, an existing file is refused and
        // left as it was; with overwrite, it is replaced.
        QVERIFY(::copyFileToDirectory(path("src/f"), path("deep/er/dir"), false));
        QCOMPARE(readFile(path("deep/er/dir/f")), QByteArray("src/f"));
        QVERIFY(writeFile(path("deep/er/dir/f"), "existing"));
        QVERIFY(!::copyFileToDirectory(path("src/f"), path("deep/er/dir"), false));
        QCOMPARE(readFile(path("deep/er/dir/f")), QByteArray("existing"));
        QVERIFY(::copyFileToDirectory(path("src/f"), path("deep/er/dir"), true));
        QCOMPARE(readFile(path("deep/er/dir/f")), QByteArray("src/f"));
    }

    void copyDirectory_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("copied");
        // Hidden entries are left out, while empty folders are copied.
        QTest::newRow("tree with empty subdirectory, hidden left out")
                << QStringList{"s/a", "s/e/", "s/sub/b", "s/.h"} << "t" << false << true
                << QStringList{"t/", "t/a", "t/e/", "t/sub/", "t/sub/b"};
        // The copy stops at the existing t/b: a has already been copied, c never is, and t/b keeps
        // its own content.
        QTest::newRow("stops at an existing file")
                << QStringList{"s/a", "s/b", "s/c", "t/b"} << "t" << false << false << QStringList{"t/", "t/a", "t/b"};
        QTest::newRow("overwrite replaces") << QStringList{"s/a", "s/b", "t/b"} << "t" << true << true
                                            << QStringList{"t/", "t/a", "t/b"};
        // When the target's parent is missing, nothing at all is created.
        QTest::newRow("missing parent creates nothing") << QStringList{"s/a"} << "no/t" << false << false
                                                        << QStringList{};
    }

    void copyDirectory()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, to);
        QFETCH(bool, overwrite);
        QFETCH(bool, result);
        QFETCH(QStringList, copied);
        build(before);
        QCOMPARE(::copyDirectory(QDir(path("s")), QDir(path(to)), overwrite), result);
        QStringList target;
        for (const QString &entry : tree()) {
            // Only entries under the target's first path segment are compared; for "no/t" that
            // segment is "no/", and no such entries exist.
            if (entry.startsWith(to.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/')))
                target.append(entry);
        }
        QCOMPARE(target, copied);
        if (overwrite)
            QCOMPARE(readFile(path("t/b")), QByteArray("s/b"));
    }

    void copyDirectoryStructure()
    {
        // Only folders are copied, and the hidden folder .hd is left out, just like the files.
        build({"s/a", "s/d/b", "s/d/e/", "s/.hd/"});
        QVERIFY(::copyDirectoryStructure(QDir(path("s")), QDir(path("t"))));
        QStringList target;
        for (const QString &entry : tree()) {
            if (entry.startsWith(QLatin1String("t/")))
                target.append(entry);
        }
        QCOMPARE(target, (QStringList{"t/", "t/d/", "t/d/e/"}));
    }
};

UPDATER_TEST_MAIN(TestFileUtil)
#include "tst_fileutil.moc"
