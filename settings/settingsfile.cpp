/*
 * Chooses the settings file a run uses and controls how startup reads it. path() prefers an
 * absolute file named by the environment variable, and otherwise uses the file beside the
 * executable. readAtStart repeats a whole read while the error looks temporary. startFailure turns
 * the last error into a message for the user. Both mayPass and startFailure look at the error
 * through ESQLiteError and its result code, so only errors of that type count as locks or open
 * failures.
 */
#include "settings/settingsfile.h"

#include "settings/esqliteerror.h"
#include "settings/sqliteapi.h"
#include "settings/tsqldatmod.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace SettingsFile {

namespace {

// Pause between tries. readAtStart gives up rather than start a pause that would end past RetryMs.
constexpr int PauseMs = 200;

// Busy and Locked both mean another connection holds the file, and startFailure reports either one
// as a lock rather than as a bad file.
bool isLock(int code)
{
    return code == SqliteCode::Busy || code == SqliteCode::Locked;
}

// Worth another try: the file may be being replaced (an upgrade renames it
// into place) or held for a moment by another program.
bool mayPass(const std::exception &error)
{
    const auto *store = dynamic_cast<const ESQLiteError *>(&error);
    return store && (isLock(store->errorCode()) || store->errorCode() == SqliteCode::CantOpen);
}

} // namespace

QString besideProgram()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(TSqlDatMod::DatabaseName);
}

QString path()
{
    const QString named = qEnvironmentVariable(Variable);
    // A relative or empty value is ignored. A value such as "settings.dat" falls back to the file
    // beside the executable, not to one in the current folder.
    return named.startsWith(QLatin1Char('/')) ? named : besideProgram();
}

void readAtStart(const std::function<void()> &attempt)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        try {
            attempt();
            return;
        } catch (const std::exception &error) {
            // Example: a try fails with CantOpen at 2850 ms; 2850 + 200 > 3000, so the error is
            // rethrown instead of sleeping. Any exception that is not an ESQLiteError, or has
            // another code, is rethrown the first time it occurs.
            if (!mayPass(error) || clock.elapsed() + PauseMs > RetryMs)
                throw;
        }
        QThread::msleep(PauseMs);
    }
}

QString startFailure(const QString &file, const std::exception &error)
{
    const auto *store = dynamic_cast<const ESQLiteError *>(&error);
    const QString detail = QString::fromUtf8(error.what());
    // Locks are checked first: a locked file exists and may be sound, so the missing or unreadable
    // wording below would mislead.
    if (store && isLock(store->errorCode()))
        return QStringLiteral("The settings file %1 is locked by another program (%2), so Halvora cannot start.\n\n"
                              "Close the other Halvora, or the program that holds the file, and start Halvora again.")
            .arg(file, detail);

    const bool missing = !QFileInfo::exists(file);
    QString text = missing ? QStringLiteral("The settings file %1 does not exist, so Halvora cannot start.").arg(file)
                           : QStringLiteral("The settings file %1 cannot be read (%2), so Halvora cannot start.")
                                 .arg(file, detail);
    QString advice;
    // A ".old" copy is offered first when one exists. Each later branch appends the end of the
    // sentence, so the advice reads "copy X to Y, or start ..." or just "start ...".
    const QString old = file + QStringLiteral(".old");
    if (QFileInfo::exists(old))
        advice = QStringLiteral("copy %1, kept from before the last upgrade, to %2, or ").arg(old, file);
    if (file == besideProgram())
        advice += QStringLiteral("start Halvora with the halvora command, which keeps the settings in a copy of your "
                                 "own and makes one when there is none, or install Halvora again.");
    else if (missing)
        advice += QStringLiteral("start Halvora with the halvora command, which makes a fresh one.");
    else
        advice += QStringLiteral("move the file out of the way and start Halvora with the halvora command, which "
                                 "makes a fresh one.");
    // One of the three branches always appends, so advice is never empty here and its first letter
    // can be raised whichever branch began it.
    advice[0] = advice[0].toUpper();
    text += QStringLiteral("\n\n") + advice;
    return text;
}

} // namespace SettingsFile
