/*
 * Gives each user a copy of the shipped settings database and keeps it current. On first start the
 * copy is made with the output folder set. Later it is kept when its catalogue version (SQLite's
 * user_version) is at least the shipped file's. Otherwise the shipped file is copied again and the
 * user's choices are carried into it before it takes the old copy's place. Every fresh copy is
 * filled under a ".new" name beside the target, so the user copy's path only ever holds a complete
 * file.
 */
#include "launcher/usersettings.h"

#include "settings/batchsettings.h"
#include "settings/outputfolder.h"
#include "settings/selectors.h"
#include "settings/selectorstatements.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"
#include "settings/windowstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace UserSettings {
namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

int catalogueVersion(TSqliteQuery &query)
{
    query.run(QStringLiteral("PRAGMA user_version"));
    return query.integer(0);
}

// Each row becomes index, text and value joined by the unit separator 0x1F. A table that cannot be
// read yields the single entry "<missing>", so it never equals a real listing.
QStringList tableRows(TSqliteQuery &query, int tag)
{
    QStringList rows;
    try {
        query.run(SelectorStatements::optionRowsSql(tag));
    } catch (const std::exception &) {
        return {QStringLiteral("<missing>")};
    }
    for (query.first(); !query.eof(); query.next())
        rows << QString::number(query.integer(0)) + QLatin1Char('\x1f') + query.text(1) + QLatin1Char('\x1f')
                    + query.text(2);
    return rows;
}

void setOutputFolder(TSqliteQuery &query, const QString &folder)
{
    query.run(OutputFolder::storeStatement(folder));
}

// A copy of the shipped file beside the target, for filling before it is moved into place.
QString freshCopy(const QString &shipped, const QString &userCopy)
{
    const QString partial = userCopy + QStringLiteral(".new");
    QFile::remove(partial);
    if (!QFile::copy(shipped, partial))
        fail(QStringLiteral("Cannot copy %1 to %2").arg(shipped, partial));
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return partial;
}

// Copies each key's value where both files have the key; nothing when the
// older file has no such table.
void carryRows(TSqliteQuery &from, TSqliteQuery &to, const QString &allStatement,
               QString (*storeStatement)(const char *, const QString &))
{
    // A failing read on the older file means it lacks the table, so nothing is carried. A failing
    // write to the new file still throws.
    try {
        from.run(allStatement);
    } catch (const std::exception &) {
        return;
    }
    for (from.first(); !from.eof(); from.next()) {
        const QByteArray key = from.text(0).toUtf8();
        to.run(storeStatement(key.constData(), from.text(1)));
    }
}

// Files before catalogue version 5 kept "Simultaneous conversions" as a
// number in batch_settings; it is carried to the entry of its selector that
// names that number.
void carryOldSimultaneous(TSqliteQuery &from, TSqliteQuery &to)
{
    try {
        from.run(BatchSettings::loadStatement(BatchSettings::OldSimultaneousKey));
    } catch (const std::exception &) {
        return;
    }
    // Without a stored row there is nothing to carry, and the new file keeps its own choice.
    from.first();
    if (from.eof())
        return;
    const int encoders = from.integer(0);
    int position = -1;
    to.run(SelectorStatements::listingSql(Selectors::ParallelTag));
    // The first entry whose text gives the stored count wins. With no match, the new file's choice
    // stands.
    for (to.first(); !to.eof() && position < 0; to.next()) {
        if (BatchSettings::simultaneousOf(to.text(1)) == encoders)
            position = to.integer(0);
    }
    if (position >= 0)
        to.run(SelectorStatements::storeIndexSql(Selectors::ParallelTag, position));
}

void upgrade(TSqliteQuery &from, const QString &partial)
{
    TSqliteConnection connection(partial, TSqliteConnection::Mode::OpenExisting);
    TSqliteQuery to(connection);
    // An empty stored folder leaves the one the shipped file holds.
    from.run(OutputFolder::loadStatement());
    const QString folder = from.text(0);
    if (!folder.isEmpty())
        setOutputFolder(to, folder);
    // A choice is carried over where its selector lists the same entries as before.
    for (const Selectors::Selector &selector : Selectors::All) {
        // A selector whose entries were added, removed or reordered could map the old index to
        // another entry, so its choice is dropped. Both sides "<missing>" still counts as equal.
        if (tableRows(from, selector.tag) != tableRows(to, selector.tag))
            continue;
        from.run(SelectorStatements::savedIndexSql(selector.tag));
        // No saved index means the user never chose, so the shipped default stays.
        if (from.recordCount() == 0)
            continue;
        to.run(SelectorStatements::storeIndexSql(selector.tag, from.integer(0)));
    }
    // The window's size and last Add folder, and the batch's choices, where
    // the older file kept them.
    carryRows(from, to, WindowState::allStatement(), WindowState::storeStatement);
    carryRows(from, to, BatchSettings::allStatement(), BatchSettings::storeStatement);
    carryOldSimultaneous(from, to);
}

} // namespace

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/halvora");
}

QString defaultOutputFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString home = QDir::homePath();
    // The videos folder is used only when it differs from home and can be created and written.
    // Otherwise output goes to home.
    if (!videos.isEmpty() && videos != home && QDir().mkpath(videos) && QFileInfo(videos).isWritable())
        return videos;
    return home;
}

Outcome prepare(const QString &shipped, const QString &userCopy, const QString &outputFolder)
{
    if (!QFileInfo::exists(shipped))
        fail(QStringLiteral("The settings file %1 is missing").arg(shipped));

    if (!QFileInfo::exists(userCopy)) {
        const QString partial = freshCopy(shipped, userCopy);
        {
            TSqliteConnection connection(partial, TSqliteConnection::Mode::OpenExisting);
            TSqliteQuery query(connection);
            setOutputFolder(query, outputFolder);
        }
        // rename() would replace a copy another start made meanwhile; a hard link does not.
        if (::link(QFile::encodeName(partial).constData(), QFile::encodeName(userCopy).constData()) != 0
            && errno != EEXIST)
            fail(QStringLiteral("Cannot create %1: %2").arg(userCopy, QString::fromLocal8Bit(std::strerror(errno))));
        QFile::remove(partial);
        return Outcome::Created;
    }

    int shippedVersion;
    {
        TSqliteConnection connection(shipped, TSqliteConnection::Mode::OpenExisting);
        TSqliteQuery query(connection);
        shippedVersion = catalogueVersion(query);
    }
    TSqliteConnection userConnection(userCopy, TSqliteConnection::Mode::OpenExisting);
    TSqliteQuery userQuery(userConnection);
    // A user copy newer than the shipped file is also kept untouched.
    if (catalogueVersion(userQuery) >= shippedVersion)
        return Outcome::Kept;

    const QString partial = freshCopy(shipped, userCopy);
    // The user copy stays open for reading while the fresh copy is filled.
    upgrade(userQuery, partial);
    // The copy being replaced is kept as ".old", and any earlier ".old" is dropped first so the
    // rename can succeed.
    const QString old = userCopy + QStringLiteral(".old");
    QFile::remove(old);
    if (!QFile::rename(userCopy, old) || !QFile::rename(partial, userCopy))
        fail(QStringLiteral("Cannot replace %1").arg(userCopy));
    return Outcome::Upgraded;
}

} // namespace UserSettings
