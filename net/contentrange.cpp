/*
 * Parses a Content-Range value of the form "bytes FIRST-LAST/TOTAL" into a ContentRange, returning
 * false and leaving the output untouched for anything malformed or inconsistent.
 */
#include "net/contentrange.h"

namespace {

// Plain decimal digits only: no sign, no blanks, no overflow.
bool parseNumber(const QByteArray &text, qint64 *value)
{
    // Eighteen digits stay below 10^18, so the accumulation cannot overflow qint64.
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

} // namespace

bool parseContentRange(const QByteArray &value, ContentRange *range)
{
    const QByteArray text = value.trimmed();
    if (text.size() < 6 || qstrnicmp(text.constData(), "bytes ", 6) != 0)
        return false;
    const QByteArray rangeText = text.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    const int slash = rangeText.indexOf('/');
    // Requires a non-empty FIRST and at least one character between the dash and the slash.
    if (dash <= 0 || slash <= dash + 1)
        return false;
    ContentRange parsed;
    if (!parseNumber(rangeText.left(dash), &parsed.first)
        || !parseNumber(rangeText.mid(dash + 1, slash - dash - 1), &parsed.last))
        return false;
    const QByteArray total = rangeText.mid(slash + 1);
    if (total == "*")
        parsed.total = -1;
    else if (!parseNumber(total, &parsed.total))
        return false;
    // Example: "bytes 0-99/100" passes, but "bytes 0-100/100" fails, since LAST must lie below
    // TOTAL.
    if (parsed.last < parsed.first || (parsed.total >= 0 && parsed.last >= parsed.total))
        return false;
    *range = parsed;
    return true;
}
