#ifndef VERSIONDOCUMENT_H
#define VERSIONDOCUMENT_H

#include <QJsonObject>
#include <QString>

// The version document (ReleaseFormat::versionDocumentPath()): which version
// the update server offers. updater-publish writes it, the version check
// reads it.
struct VersionDocument
{
    QString version;                       // empty when missing or not a JSON string

    static VersionDocument fromJson(const QJsonObject &object);
    QJsonObject toJson() const;            // {"version": ...}

    // A document without a usable version (no non-empty "."-component) is a
    // failed check, never an offer.
    bool hasUsableVersion() const;
    // Offered when usable and newer than the installed version
    // (compareVersions > 0).
    bool isNewerThan(const QString &installed) const;
};

#endif // VERSIONDOCUMENT_H
