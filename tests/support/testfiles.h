#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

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

// Makes the files of support.qrc (the servers' configuration templates, the
// test certificates) readable under ":/testsupport/": a static library's
// resources are linked in only when asked for by name. At most once however
// often it is called.
void useSupportResources();

// A port on 127.0.0.1 that nothing listened on a moment ago; 0 if none.
quint16 freeLoopbackPort();
// Waits at most timeoutMs for something to accept connections on
// 127.0.0.1:port while alive() holds.
bool waitForListener(quint16 port, const std::function<bool()> &alive, int timeoutMs = 5000);
// A system program (a server of Debian's) by name: in PATH, or in the
// sbin folders that root's PATH has and a user's may lack.
QString findSystemProgram(const QString &name);
// Asks the process to end (SIGTERM; on Windows it is ended at once) and
// waits a bounded time for it, then kills it.
void stopProcess(QProcess *process);

// A copy of the files and folders under from (links left out) made at to.
bool copyTree(const QString &from, const QString &to);

#endif // TESTFILES_H
