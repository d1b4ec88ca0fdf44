/*
 * Reads the optional fields of an update manifest: an absent key leaves its output as it was, and
 * a value of the wrong type makes the read fail.
 */
#include "updatemanifest.h"

namespace {

bool readText(const QJsonObject &object, const char *key, QString *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    *out = value.toString();
    return true;
}

bool readArray(const QJsonObject &object, const char *key, QJsonArray *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    *out = value.toArray();
    return true;
}

} // namespace

bool readUpdateManifest(const QJsonObject &object, QString *newVersion, QString *server,
                        QString *testFile, QJsonArray *delList, QJsonArray *updateList)
{
    // Every field is read even after a failure: {"newversion":3,"server":"h"} still sets server to
    // "h" and returns false.
    bool ok = readText(object, "newversion", newVersion);
    ok = readText(object, "server", server) && ok;
    ok = readText(object, "testfile", testFile) && ok;
    ok = readArray(object, "dellist", delList) && ok;
    ok = readArray(object, "updatelist", updateList) && ok;
    return ok;
}
