#ifndef FILEREPLACE_H
#define FILEREPLACE_H

#include <QByteArray>
#include <QString>

// Moves a complete file onto its target in one step: the target is either
// the old file or the new one, never missing, even if the process dies.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);

class QFile;

// Writes all of data at offset, with one call where the system allows it.
bool writeAt(QFile *file, qint64 offset, const QByteArray &data);

// Forces a written file's data to the disk before it is moved into place.
bool syncFileToDisk(int fd);

// Asks the system to start writing a finished range to the disk now, so that
// the final sync has little left to wait for. Only a hint; a no-op where the
// system offers no such call.
void startWriteback(int fd, qint64 offset, qint64 length);

#endif // FILEREPLACE_H
