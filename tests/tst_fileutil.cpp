#include "support/testmain.h"
#include "support/testfiles.h"

#include "util/fileutil.h"

// File-system utilities on small trees built per test. A tree is described
// as a list of entries: "dir/" for a directory, "name" for a file holding
// its own name, "link->target" for a symbolic link.
class TestFileUtil : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_tmp;
    QString m_oldCwd;

    QString path(const QString &relative) const { return m_tmp->path() + QLatin1Char('/') + relative; }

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
        QDirIterator it(m_tmp->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            QString rel = QDir(m_tmp->path()).relativeFilePath(it.filePath());
            if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
                rel += QLatin1Char('/');
            result.append(rel);
        }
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
        QTest::newRow("hidden file keeps its directories")
                << QStringList{"t/x", "t/s/.hidden", "t/s/y"} << "t" << QStringList{"t/", "t/s/", "t/s/.hidden"};
        QTest::newRow("link inside the tree goes, its target stays")
                << QStringList{"outside/precious", "t/x", "t/l->outside"} << "t"
                << QStringList{"outside/", "outside/precious"};
        QTest::newRow("link itself given") << QStringList{"outside/precious", "l->outside"} << "l"
                                           << QStringList{"outside/", "outside/precious"};
    }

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
        QTest::newRow("relative, several levels") << QStringList{"p/q/r/f", "p/q/r/s/"} << "p/q/r" << true << true
                                                  << QStringList{"p/", "p/q/"};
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
        QTest::newRow("root with only an empty subdirectory") << QStringList{"r/e/"} << "r" << QStringList{};
        QTest::newRow("nested empties, files kept") << QStringList{"r/a/b/c/", "r/f", "r/d/g"} << "r"
                                                    << QStringList{"r/", "r/d/", "r/d/g", "r/f"};
        QTest::newRow("never above the root") << QStringList{"up/r/e/"} << "up/r" << QStringList{"up/"};
        QTest::newRow("hidden file counts as content") << QStringList{"r/h/.hidden"} << "r"
                                                       << QStringList{"r/", "r/h/", "r/h/.hidden"};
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

    void readLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");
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
        QCOMPARE(::readLines(path("missing.txt")), QStringList());
    }

    void collectLinesAndPaths()
    {
        build({"d/a.txt", "d/B.txt", "d/z/c.txt", "d/.hidden"});
        QCOMPARE(::collectLines(path("d")), (QStringList{"d/a.txt", "d/B.txt", "d/z/c.txt"}));
        QStringList files;
        ::collectFilePaths(QDir(path("d")), files);
        QCOMPARE(files, (QStringList{path("d/z/c.txt"), path("d/B.txt"), path("d/a.txt")}));
        QCOMPARE(::collectLines(path("missing")), QStringList());
    }

    void writeLinesAppends()
    {
        QVERIFY(writeFile(path("w.txt"), "old"));
        QVERIFY(::writeLines(path("w.txt"), {"one", "two"}));
        // A text file: the platform's line ends.
#ifdef Q_OS_WIN
        QCOMPARE(readFile(path("w.txt")), QByteArray("oldone\r\ntwo\r\n"));
#else
        QCOMPARE(readFile(path("w.txt")), QByteArray("oldone\ntwo\n"));
#endif
        QVERIFY(!::writeLines(path("no/such/dir/w.txt"), {"x"}));
    }

    void suffixWildcard_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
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
        QTest::newRow("tree with empty subdirectory, hidden left out")
                << QStringList{"s/a", "s/e/", "s/sub/b", "s/.h"} << "t" << false << true
                << QStringList{"t/", "t/a", "t/e/", "t/sub/", "t/sub/b"};
        QTest::newRow("stops at an existing file")
                << QStringList{"s/a", "s/b", "s/c", "t/b"} << "t" << false << false << QStringList{"t/", "t/a", "t/b"};
        QTest::newRow("overwrite replaces") << QStringList{"s/a", "s/b", "t/b"} << "t" << true << true
                                            << QStringList{"t/", "t/a", "t/b"};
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
            if (entry.startsWith(to.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/')))
                target.append(entry);
        }
        QCOMPARE(target, copied);
        if (overwrite)
            QCOMPARE(readFile(path("t/b")), QByteArray("s/b"));
    }

    void copyDirectoryStructure()
    {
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
