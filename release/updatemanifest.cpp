#include "release/updatemanifest.h"

#include <type_traits>

namespace {

template <typename T>
bool readKey(const QJsonObject &object, const char *key, T *out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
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

} // namespace

bool readUpdateManifest(const QJsonObject &object, QString *newVersion, QString *server,
                        QString *testFile, QJsonArray *delList, QJsonArray *updateList)
{
    bool ok = readKey(object, "newversion", newVersion);
    ok = readKey(object, "server", server) && ok;
    ok = readKey(object, "testfile", testFile) && ok;
    ok = readKey(object, "dellist", delList) && ok;
    ok = readKey(object, "updatelist", updateList) && ok;
    return ok;
}
