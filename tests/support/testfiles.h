#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Reproducible content that differs at every offset.
QByteArray patternBytes(qint64 size, quint32 seed = 1);
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

// Every file under root (hidden ones too, links left out) by its relative
// path, with its content.
QHash<QString, QByteArray> snapshotTree(const QString &root);
// Every folder under root, by its relative path.
QStringList foldersOf(const QString &root);
// A helper program of the tests (UPDATER_TEST_HELPER, ...) by the path the
// build gave it; on Windows the one beside the running test, so that the
// deployed folder runs wherever it is.
QString testProgram(const QString &builtPath);

// A link at `link` to the folder `target`: a symbolic link, or on Windows a
// junction (which needs no privilege). False if the system cannot make one.
bool makeDirectoryLink(const QString &target, const QString &link);
// Ends the process at once, like SIGKILL or TerminateProcess.
void killProcess(qint64 pid);

// A copy of the files and folders under from (links left out) made at to.
bool copyTree(const QString &from, const QString &to);

// Makes the support library's resources (support.qrc) reachable: a static
// library's resources are linked in only when asked for by name.
void initSupportResources();

#endif // TESTFILES_H
