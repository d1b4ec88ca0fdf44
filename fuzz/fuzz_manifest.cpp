// A manifest body as the server might send it: read as the update run reads
// it, and every name it holds judged; an accepted name must stay inside.
#include "release/manifestpath.h"
#include "release/updatemanifest.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    const QJsonObject object = QJsonDocument::fromJson(
            QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size))).object();
    QString newVersion;
    QString server;
    QString testFile;
    QJsonArray delList;
    QJsonArray updateList;
    readUpdateManifest(object, &newVersion, &server, &testFile, &delList, &updateList);

    QStringList names{testFile};
    for (const QJsonValue &v : delList)
        names << v.toString();
    for (const QJsonValue &v : updateList)
        names << v.toString();
    for (const QString &name : names) {
        QString path;
        if (!resolveManifestPath(root.path(), name, &path))
            continue;
        const QString clean = QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (!clean.startsWith(root.path() + QLatin1Char('/')) || clean == root.path() + QStringLiteral("/temp")) {
            fprintf(stderr, "accepted: %s -> %s\n", qPrintable(name), qPrintable(clean));
            abort();
        }
    }
    return 0;
}
