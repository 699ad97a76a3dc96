/*
 * Builds the statements that read and write the output folder in row 001 of savedir_videofile,
 * derives the fallback folder from the program's folder, and checks a folder's bytes before a
 * conversion uses it. Each value goes into the statement through sqlQuoted rather than bare.
 */
#include "settings/outputfolder.h"

#include "settings/tsqlitequery.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

namespace OutputFolder {

namespace {
const QString RowKey = QStringLiteral("001");
}

QString loadStatement()
{
    return QStringLiteral("select dir_name from savedir_videofile where dir_numb = ") + sqlQuoted(RowKey);
}

QString storeStatement(const QString &folder)
{
    return QStringLiteral("update savedir_videofile set dir_name = ") + sqlQuoted(folder)
         + QStringLiteral(" where dir_numb = ") + sqlQuoted(RowKey);
}

QString defaultFolder()
{
    // applicationDirPath has no trailing slash and the overload appends FFOutput directly, so the
    // slash is added here: /opt/app gives /opt/app/FFOutput.
    return defaultFolder(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

QString defaultFolder(const QString &programDir)
{
    return programDir + QStringLiteral("FFOutput");
}

QString problem(const QByteArray &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("No output folder is chosen");
    const QString name = QFile::decodeName(folder);
    // A relative name would count from whatever folder the program runs in.
    if (!folder.startsWith('/'))
        return QStringLiteral("The output folder %1 is not a full path").arg(name);
    struct stat info;
    // stat follows symbolic links, so a link that leads to a folder passes the folder check.
    if (::stat(folder.constData(), &info) != 0)
        return QStringLiteral("The output folder %1 does not exist").arg(name);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("The output folder %1 is not a folder").arg(name);
    return QString();
}

} // namespace OutputFolder
