#ifndef INSTALLFILES_H
#define INSTALLFILES_H

#include <QString>

// What stands at a name of the installation, for staging, commit and
// recovery alike.

// Something stands at the path, a dangling link too.
bool present(const QString &path);

QString parentOf(const QString &path);

// Removes a file or link, or a folder with all it holds; true when nothing
// is left at the path.
bool removeName(const QString &path);

#endif // INSTALLFILES_H
