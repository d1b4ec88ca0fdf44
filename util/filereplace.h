#ifndef FILEREPLACE_H
#define FILEREPLACE_H

#include <QString>

// Moves a complete file onto its target in one step: the target is either
// the old file or the new one, never missing, even if the process dies.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);

// Forces a written file's data to the disk before it is moved into place.
bool syncFileToDisk(int fd);

#endif // FILEREPLACE_H
