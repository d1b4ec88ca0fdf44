// Two versions separated by a newline: the order must be a consistent one.
#include "release/versioncompare.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int cut = text.indexOf(QLatin1Char('\n'));
    const QString a = cut < 0 ? text : text.left(cut);
    const QString b = cut < 0 ? QString() : text.mid(cut + 1);
    const int ab = compareVersions(a, b);
    if (ab != -compareVersions(b, a) || compareVersions(a, a) != 0 || ab < -1 || ab > 1)
        abort();
    return 0;
}
