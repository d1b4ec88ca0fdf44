#ifndef MANIFESTPATH_H
#define MANIFESTPATH_H

#include <QString>

// Turns a file name from the update manifest into its local path: the
// installation directory, the native separator and the name unchanged.
// Refuses (false, with the reason) a name that is empty, absolute, carries a
// drive letter, a UNC prefix or a stream, climbs out with "..", names the
// directory itself or "temp", or leads through a link to a place outside.
bool resolveManifestPath(const QString &installDir, const QString &name,
                         QString *localPath, QString *reason = nullptr);

#endif // MANIFESTPATH_H
