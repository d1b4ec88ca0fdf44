#include "app/logmessagehandler.h"

#include "app/cappedfile.h"
#include "util/terminalguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

QString recordFormat(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("%1 Debug: %2 (%3:%4, %5)\n");
    case QtWarningMsg:
        return QStringLiteral("%1 Warning: %2 (%3:%4, %5)\n");
    case QtCriticalMsg:
        return QStringLiteral("%1 Critical: %2 (%3:%4, %5)\n");
    case QtFatalMsg:
        return QStringLiteral("%1 Fatal: %2 (%3:%4, %5)\n");
    case QtInfoMsg:
        return QStringLiteral("%1 Info: %2 (%3:%4, %5)\n");
    }
    return QStringLiteral("%1 Debug: %2 (%3:%4, %5)\n");
}

// Kept once known, so that a message after the application object is gone
// still reaches the file; deliberately never freed (late messages come
// during static destruction).
QString *cachedLogPath()
{
    static QString *path = new QString;
    return path;
}

QMutex *logMutex()
{
    static QMutex *mutex = new QMutex;
    return mutex;
}

thread_local bool t_inHandler = false;

} // namespace

QString formatLogRecord(QtMsgType type, const QMessageLogContext &context,
                        const QString &message, const QDateTime &when)
{
    // All five fields in one pass, so a "%1" inside the message stays as it is.
    return recordFormat(type).arg(when.toString(QStringLiteral("MM-dd hh:mm:ss")),
                                  message,
                                  QString::fromUtf8(context.file),
                                  QString::number(context.line),
                                  QString::fromUtf8(context.function));
}

QString logFilePath()
{
    QMutexLocker locker(logMutex());
    if (QCoreApplication::instance()) {
        *cachedLogPath() = QCoreApplication::applicationDirPath() + QDir::separator()
                + QStringLiteral("updatelog.log");
    }
    return *cachedLogPath();
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString record = formatLogRecord(type, context, message, QDateTime::currentDateTime());

    // A message raised while we write (Qt complaining about the file) must not
    // bring us back here without end.
    if (t_inHandler) {
        fputs(record.toLocal8Bit().constData(), stderr);
    } else {
        t_inHandler = true;
        const QString path = logFilePath();
        if (path.isEmpty()) {
            fputs(record.toLocal8Bit().constData(), stderr);
        } else {
            QMutexLocker locker(logMutex());
            QFile file(path);
            if (openCappedFile(&file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
                QTextStream stream(&file);
                stream.setCodec("UTF-8");
                stream << record << Qt::endl;
                stream.flush();
                file.close();
            }
        }
        t_inHandler = false;
    }

    if (type == QtFatalMsg) {
        // abort() would start it too on Linux, but not through every
        // platform's crash path.
        TerminalGuard::fire();
        abort();
    }
}
