#ifndef MANIFESTPATH_H
#define MANIFESTPATH_H

#include <QString>
#include <QStringList>

// Turns a file name from the update manifest into its local path: the
// installation directory and the name's components joined by "/", with "."
// components and repeated separators dropped. Refuses (false, with the
// reason) a name that is empty, absolute, carries a drive letter, a UNC
// prefix or a stream, climbs out with "..", has a component ending in a dot
// or a space (Win32 drops them) or naming a device (CON, NUL, COM1, ... with
// any extension), names the directory itself, "temp" or one of the update's
// own files, or leads through a link (symbolic link or junction) to a place
// outside.
bool resolveManifestPath(const QString &installDir, const QString &name,
                         QString *localPath, QString *reason = nullptr);

// The staging folder, the backup folder and the journal of an update: they
// live in the installation directory, so no manifest may name them.
QStringList reservedUpdateNames();
bool isReservedUpdateName(const QString &component);

#endif // MANIFESTPATH_H
