#include "net/serverquirks.h"

ServerQuirks &ServerQuirks::shared()
{
    static ServerQuirks quirks;
    return quirks;
}

QString ServerQuirks::keyOf(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

bool ServerQuirks::commonRangeForm(const QUrl &url) const
{
    return m_commonRangeForm.contains(keyOf(url));
}

void ServerQuirks::useCommonRangeForm(const QUrl &url)
{
    m_commonRangeForm.insert(keyOf(url));
}

bool ServerQuirks::wholeFilesOnly(const QUrl &url) const
{
    return m_wholeFiles.contains(keyOf(url));
}

void ServerQuirks::useWholeFiles(const QUrl &url)
{
    m_wholeFiles.insert(keyOf(url));
}

void ServerQuirks::clear()
{
    m_commonRangeForm.clear();
    m_wholeFiles.clear();
}
