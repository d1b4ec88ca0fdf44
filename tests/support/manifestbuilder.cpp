/*
 * Builds by hand the JSON documents a test's server serves: one manifest object kept in m_object,
 * and a separate small version document. The constructor fills the keys the manifest needs, with
 * empty deletion and update lists and a health object with stableSeconds 0. Each setter replaces
 * one whole key and returns the builder for chaining, while addRecords merges size and SHA-256
 * records of real files into "files". json() writes out whatever the object holds at the moment it
 * is called.
 */
#include "support/manifestbuilder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

ManifestBuilder::ManifestBuilder(const QString &server, const QString &newVersion, const QString &probe)
    : m_object{{"newversion", newVersion}, {"server", server}, {"testfile", probe},
               {"dellist", QJsonArray()}, {"updatelist", QJsonArray()}}
{
    health(0);
}

ManifestBuilder &ManifestBuilder::health(int stableSeconds, int attempts)
{
    QJsonObject health{{"stableSeconds", stableSeconds}};
    // A negative attempts leaves the key out, so health(30) gives {"stableSeconds": 30} and
    // health(30, 2) adds "attempts": 2.
    if (attempts >= 0)
        health.insert(QStringLiteral("attempts"), attempts);
    m_object.insert(QStringLiteral("health"), health);
    return *this;
}

ManifestBuilder &ManifestBuilder::withoutHealth()
{
    m_object.remove(QStringLiteral("health"));
    return *this;
}

ManifestBuilder &ManifestBuilder::deletions(const QJsonArray &names)
{
    m_object.insert(QStringLiteral("dellist"), names);
    return *this;
}

ManifestBuilder &ManifestBuilder::updates(const QJsonArray &names)
{
    m_object.insert(QStringLiteral("updatelist"), names);
    return *this;
}

bool ManifestBuilder::addRecords(const QString &folder, const QStringList &names)
{
    // The earlier "files" object is read back, so repeated calls add up, and a name given again
    // replaces its old record.
    QJsonObject files = m_object.value(QStringLiteral("files")).toObject();
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // On failure the function returns before the insert below, so no record from this call
        // reaches m_object, not even those of names already read.
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return false;
        // addData has read the file to its end, but size() still reports the whole length; the
        // digest is lower-case hex.
        files.insert(name, QJsonObject{{"size", double(file.size())},
                                       {"sha256", QString::fromLatin1(hash.result().toHex())}});
    }
    m_object.insert(QStringLiteral("files"), files);
    return true;
}

QByteArray ManifestBuilder::json() const
{
    return QJsonDocument(m_object).toJson();
}

QByteArray ManifestBuilder::versionDocument(const QString &version)
{
    return QJsonDocument(QJsonObject{{"version", version}}).toJson();
}
