// Content-Range headers: an accepted one is a sane, ordered byte range.
#include "net/contentrange.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ContentRange range;
    if (parseContentRange(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)), &range)) {
        if (range.first < 0 || range.last < range.first || (range.total >= 0 && range.last >= range.total))
            abort();
    }
    return 0;
}
