#ifndef VERSIONCOMPARE_H
#define VERSIONCOMPARE_H

#include <QString>

// Compares two versions component by component (split at ".", empty parts
// skipped, a missing component counting as 0). Components of digits only
// compare as numbers, others as text. Negative, zero or positive as a is
// older than, equal to or newer than b.
int compareVersions(const QString &a, const QString &b);

#endif // VERSIONCOMPARE_H
