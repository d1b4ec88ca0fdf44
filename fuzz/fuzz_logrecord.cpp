// Log records: the message, file and function appear exactly as given, in
// one record of the fixed shape, whatever "%" sequences they hold.
#include "app/logmessagehandler.h"

#include <cstdint>
#include <cstdlib>

// The first byte picks the message type modulo 5; the rest splits at NUL bytes into message, file
// and function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QtMsgType type = QtMsgType(data[0] % 5);
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1)).split('\0');
    const QByteArray file = parts.value(1);
    const QByteArray function = parts.value(2);
    const QString message = QString::fromUtf8(parts.value(0));
    // A missing file or function becomes a null pointer in the context while the expected text
    // uses an empty string; the input size doubles as the line number, so the number is checked as
    // well.
    const QMessageLogContext context(parts.size() > 1 ? file.constData() : nullptr, int(size),
                                     parts.size() > 2 ? function.constData() : nullptr, "default");
    // A fixed time makes the record's prefix known in advance.
    const QString record = formatLogRecord(type, context, message, QDateTime(QDate(2026, 6, 4), QTime(14, 3, 27)));
    const QString expectedEnd = QLatin1Char(' ') + message + QStringLiteral(" (") + QString::fromUtf8(file)
            + QLatin1Char(':') + QString::number(int(size)) + QStringLiteral(", ") + QString::fromUtf8(function)
            + QStringLiteral(")\n");
    if (!record.startsWith(QStringLiteral("06-04 14:03:27 ")) || !record.endsWith(expectedEnd))
        abort();
    return 0;
}
