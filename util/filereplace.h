#ifndef FILEREPLACE_H
#define FILEREPLACE_H

#include <QByteArray>
#include <QString>

// On Windows another program (a virus scanner, an indexer) may hold a file
// open without sharing its deletion for a moment, often right after it was
// written: a move or removal then fails with a sharing or lock violation, or,
// moving onto the held file, with "access denied". Such a failure is tried
// again with growing pauses (50 ms, doubling, at most 500 ms) for up to this
// long per operation, 15 s, each wait logged as "fileHeld::" with the name.
// Other failures count at once. Tests shorten the bound for the process.
int heldFileWaitLimit();                   // milliseconds
void setHeldFileWaitLimit(int msecs);

// Moves a complete file onto its target in one step: the target is either
// the old file or the new one, never missing, even if the process dies.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);

// Removes a file or a link itself (never its target).
bool removeFile(const QString &path, QString *error = nullptr);

// Removes a file or link, or a folder with everything in it (links as
// links, read-only files too, like QDir::removeRecursively), with the waits
// of removeFile for each file and folder; true when nothing is left at the
// path.
bool removeTree(const QString &path);

// Flushes from's data, moves it onto to, then flushes to's folder: after a
// power loss the name holds the old file or all of the new one.
bool replaceFileDurably(const QString &from, const QString &to, QString *error = nullptr);

class QFile;

// Opens file (its name set) as a new, empty file for unbuffered writing.
// Whatever stands at the name is removed first, a link itself and never its
// target; the creation is exclusive and never through a link, so anything
// that appears at the name meanwhile makes it fail instead.
bool createFileExclusively(QFile *file, QString *error = nullptr);

// Opens an existing regular file (its name set) for unbuffered writing,
// never through a link and without truncating it.
bool openExistingFile(QFile *file, QString *error = nullptr);

// Writes all of data at offset, with one call where the system allows it.
bool writeAt(QFile *file, qint64 offset, const QByteArray &data);

// Starts writing a written range to the disk without waiting for it (Linux;
// elsewhere the system's own write-behind does it), so that a later flush
// has little left to do.
void startWriteback(QFile *file, qint64 offset, qint64 length);

// Forces a file's data, or a directory's entries, to the disk.
bool syncToDisk(const QString &path);

#endif // FILEREPLACE_H
