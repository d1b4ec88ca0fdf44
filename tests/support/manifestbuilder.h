#ifndef MANIFESTBUILDER_H
#define MANIFESTBUILDER_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// The documents a test's server serves, written by hand rather than by the
// code under test: a manifest, with records of files where asked, and the
// version document that offers it.
class ManifestBuilder
{
public:
    explicit ManifestBuilder(const QString &server, const QString &newVersion = QStringLiteral("2.0.0"),
                             const QString &probe = QStringLiteral("probe.txt"));

    ManifestBuilder &deletions(const QJsonArray &names);
    ManifestBuilder &updates(const QJsonArray &names);
    // The "health" object; by default the trial is off (stableSeconds 0),
    // so that a run ends with the update final. attempts < 0 leaves it out.
    ManifestBuilder &health(int stableSeconds, int attempts = -1);
    ManifestBuilder &withoutHealth();
    // A "files" record (size, SHA-256) of each name, read from folder/name;
    // false if a file cannot be read.
    bool addRecords(const QString &folder, const QStringList &names);

    QJsonObject object() const { return m_object; }
    QByteArray json() const;
    static QByteArray versionDocument(const QString &version = QStringLiteral("2.0.0"));

private:
    QJsonObject m_object;
};

#endif // MANIFESTBUILDER_H
