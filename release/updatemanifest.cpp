/*
 * Reads the update manifest into an UpdateManifest, writes it back as JSON, and checks it against
 * the offered version. read checks the JSON type of each known key, the "files" records and the
 * optional "health" block, and gives one combined result. checkSigned then requires that
 * newversion equals the offered version. It also requires that the test file and every updated
 * name have a record. A refused "files" object leaves no records at all. A refused "health" block
 * leaves the values of a freshly reset manifest.
 */
#include "release/updatemanifest.h"

#include <cmath>
#include <type_traits>

namespace {

template <typename T>
bool readKey(const QJsonObject &object, const char *key, T *out)
{
    // A missing key leaves *out as it was and counts as success. Only a present value of the wrong
    // JSON type fails.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    // The branch is chosen at compile time: a QString output takes strings, and any other output
    // type takes arrays.
    if constexpr (std::is_same_v<T, QString>) {
        if (!value.isString())
            return false;
        *out = value.toString();
    } else {
        if (!value.isArray())
            return false;
        *out = value.toArray();
    }
    return true;
}

QStringList namesOf(const QJsonArray &list)
{
    QStringList names;
    names.reserve(list.size());
    for (const QJsonValue &entry : list)
        names << entry.toString();
    return names;
}

// The signed rule judges no types.
ManifestReadResult judgedSigned(const QString &refusal = QString())
{
    ManifestReadResult result;
    // wellTyped is set because checkSigned judges content, not types. ok is true exactly when no
    // refusal text is given.
    result.wellTyped = true;
    result.ok = refusal.isEmpty();
    result.reason = refusal;
    return result;
}

// The texts and lists; a missing key leaves its output unchanged. False when
// a key is present with another JSON type.
bool readUpdateManifest(const QJsonObject &object, QString *newVersion, QString *server,
                        QString *testFile, QJsonArray *delList, QJsonArray *updateList)
{
    // ok sits on the right of each &&, so every read still runs after an earlier failure. Every
    // present key of the right type is therefore still stored.
    bool ok = readKey(object, "newversion", newVersion);
    ok = readKey(object, "server", server) && ok;
    ok = readKey(object, "testfile", testFile) && ok;
    ok = readKey(object, "dellist", delList) && ok;
    ok = readKey(object, "updatelist", updateList) && ok;
    return ok;
}

} // namespace

ManifestReadResult UpdateManifest::read(const QJsonObject &object, UpdateManifest *manifest)
{
    *manifest = UpdateManifest();
    // *manifest was reset just above, so keys missing from object keep their default values.
    ManifestReadResult result;
    result.wellTyped = readUpdateManifest(object, &manifest->newVersion, &manifest->server, &manifest->testFile,
                                          &manifest->delList, &manifest->updateList);
    // Records of a refused "files" object would vouch for files it never
    // described as a whole.
    const bool filesRead = FileRecord::readAll(object, &manifest->records, &result.reason);
    // readAll may have inserted records before it reached the bad entry, so all of them are
    // dropped here.
    if (!filesRead)
        manifest->records.clear();
    const QJsonValue health = object.value(QStringLiteral("health"));
    if (!health.isUndefined()) {
        // A non-object health converts to an empty object, so both values read as undefined. The
        // isObject test below still refuses it.
        const QJsonValue stable = health.toObject().value(QStringLiteral("stableSeconds"));
        const QJsonValue attempts = health.toObject().value(QStringLiteral("attempts"));
        // count accepts an absent value, or a whole number between low and 86400. For example,
        // attempts of 0 or stableSeconds of 3.5 are refused.
        const auto count = [](const QJsonValue &value, int low) {
            return value.isUndefined() || (value.isDouble() && value.toDouble() == std::floor(value.toDouble())
                                           && value.toDouble() >= low && value.toDouble() <= 86400);
        };
        // A refused block leaves healthGiven false and the reset values in place, and it marks the
        // whole manifest as badly typed.
        if (!health.isObject() || !count(stable, 0) || !count(attempts, 1)) {
            result.wellTyped = false;
        } else {
            manifest->healthGiven = true;
            manifest->stableSeconds = stable.isUndefined() ? kDefaultStableSeconds : stable.toInt();
            manifest->attempts = attempts.isUndefined() ? kDefaultAttempts : attempts.toInt();
        }
    }
    // Ignoring a list given in the wrong form would store the new version for
    // an update that never installed anything.
    if (!result.wellTyped)
        result.reason = QStringLiteral("a key has the wrong type");
    // When the types are wrong, the type message has already replaced any reason readAll gave. ok
    // needs both the types and the records to pass.
    result.ok = result.wellTyped && filesRead;
    return result;
}

QJsonObject UpdateManifest::toJson() const
{
    QJsonObject object{{QStringLiteral("newversion"), newVersion},
                       {QStringLiteral("server"), server},
                       {QStringLiteral("testfile"), testFile},
                       {QStringLiteral("dellist"), delList},
                       {QStringLiteral("updatelist"), updateList}};
    // No "files" key is written without records, so a manifest read without "files" writes back
    // without it.
    if (!records.isEmpty()) {
        QJsonObject files;
        for (auto it = records.constBegin(); it != records.constEnd(); ++it)
            files.insert(it.key(), it.value().toJson());
        object.insert(QStringLiteral("files"), files);
    }
    // health is written only when it was read, so its absence survives a round trip. The values
    // written are the stored ones, defaults included.
    if (healthGiven) {
        object.insert(QStringLiteral("health"), QJsonObject{{QStringLiteral("stableSeconds"), stableSeconds},
                                                            {QStringLiteral("attempts"), attempts}});
    }
    return object;
}

QStringList UpdateManifest::deletions() const
{
    return namesOf(delList);
}

QStringList UpdateManifest::updates() const
{
    return namesOf(updateList);
}

QUrl UpdateManifest::fileUrl(const QString &name) const
{
    return QUrl(server + name, QUrl::TolerantMode);
}

ManifestReadResult UpdateManifest::checkSigned(const QString &offeredVersion) const
{
    // The checks stop at the first failure, in this order: version, the types in the update list,
    // then the records.
    if (newVersion != offeredVersion)
        return judgedSigned(QStringLiteral("newversion \"%1\" is not the offered version \"%2\"").arg(newVersion, offeredVersion));
    // The test file needs a record along with every updated name. Deleted names need none.
    QStringList names{testFile};
    for (const QJsonValue &entry : updateList) {
        if (!entry.isString())
            return judgedSigned(QStringLiteral("an entry of the update list is not a name"));
        names << entry.toString();
    }
    for (const QString &name : qAsConst(names)) {
        if (!records.contains(name))
            return judgedSigned(QStringLiteral("no record of %1 in \"files\"").arg(name));
    }
    return judgedSigned();
}

bool UpdateManifest::operator==(const UpdateManifest &other) const
{
    // The health values are compared even when healthGiven is false.
    return newVersion == other.newVersion && server == other.server && testFile == other.testFile
           && delList == other.delList && updateList == other.updateList && records == other.records
           && stableSeconds == other.stableSeconds && attempts == other.attempts && healthGiven == other.healthGiven;
}
