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

// Forces a file's data, or a directory's entries, to the disk.
bool syncToDisk(const QString &path);

#endif // FILEREPLACE_H
