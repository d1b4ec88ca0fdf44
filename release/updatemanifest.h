#ifndef UPDATEMANIFEST_H
#define UPDATEMANIFEST_H

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Reads "newversion", "server", "testfile" (texts) and "dellist",
// "updatelist" (arrays) from the manifest; a missing key leaves its output
// unchanged. False when a key is present with another JSON type: such a
// manifest cannot be trusted to describe a complete update.
bool readUpdateManifest(const QJsonObject &object, QString *newVersion, QString *server,
                        QString *testFile, QJsonArray *delList, QJsonArray *updateList);

#endif // UPDATEMANIFEST_H
