/*
 * Orders dotted version texts part by part, comparing two parts as numbers only when both are all
 * digits, so "1.10" ranks above "1.9" while "0-rc" against "0" falls back to text order.
 */
#include "release/versioncompare.h"

#include <QStringList>

namespace {

bool isNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Numbers of any length: without leading zeros, the longer is larger.
int compareNumbers(QString a, QString b)
{
    // Leading zeros go but one digit stays, so "007" becomes "7" and "000" becomes "0"; at equal
    // length, digit-by-digit text order is numeric order.
    while (a.size() > 1 && a.startsWith(QLatin1Char('0')))
        a.remove(0, 1);
    while (b.size() > 1 && b.startsWith(QLatin1Char('0')))
        b.remove(0, 1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList right = b.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const int count = qMax(left.size(), right.size());
    for (int i = 0; i < count; ++i) {
        // A missing part reads as "0", so "1.0" and "1" compare equal.
        const QString x = i < left.size() ? left.at(i) : QStringLiteral("0");
        const QString y = i < right.size() ? right.at(i) : QStringLiteral("0");
        const int order = isNumber(x) && isNumber(y) ? compareNumbers(x, y) : x.compare(y);
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}
