// A manifest body as the server might send it: read as the update run reads
// it, judged by the rule for signed releases, written back, and every name it
// holds judged; an accepted name must stay inside. The same bytes are read
// as a version document too: its rollout share stays within 0..100.
#include "release/manifestpath.h"
#include "release/updatemanifest.h"
#include "release/versiondocument.h"

#include <QDateTime>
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
    UpdateManifest manifest;
    const ManifestReadResult read = UpdateManifest::read(object, &manifest);
    const ManifestReadResult trusted = manifest.checkSigned(manifest.newVersion);
    // A refusal says why, an acceptance nothing.
    if (read.ok == !read.reason.isEmpty() || trusted.ok == !trusted.reason.isEmpty() || (read.ok && !read.wellTyped)) {
        fprintf(stderr, "result and reason disagree: %s / %s\n", qPrintable(read.reason), qPrintable(trusted.reason));
        abort();
    }
    // What was read is written the way updater-publish writes it, and reads
    // back the same.
    UpdateManifest again;
    if (read.ok && (!UpdateManifest::read(manifest.toJson(), &again).ok || again != manifest)) {
        fprintf(stderr, "manifest does not read back as written\n");
        abort();
    }

    QStringList names{manifest.testFile};
    names << manifest.deletions() << manifest.updates() << manifest.records.keys();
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
    const VersionDocument document = VersionDocument::fromJson(object);
    if (document.wellFormed) {
        for (const QDateTime &now : {document.issued, document.expires, document.rolloutStart, QDateTime::currentDateTimeUtc()}) {
            const double share = now.isValid() ? document.shareAt(now) : 100;
            if (!(share >= 0 && share <= 100)) {
                fprintf(stderr, "share %f out of range\n", share);
                abort();
            }
        }
        const VersionDocument again = VersionDocument::fromJson(document.toJson());
        if (!again.wellFormed || again.sequence != document.sequence || again.critical != document.critical) {
            fprintf(stderr, "version document does not read back as written\n");
            abort();
        }
    }
    return 0;
}
