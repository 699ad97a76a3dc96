// The command users start: prepares the user's own settings copy and output
// folder, then starts the installed program on that copy, with the user's
// data folder as its current directory.

#include "console/convertarguments.h"
#include "launcher/usersettings.h"
#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool isSlurmTask(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (ConvertArguments::isSlurmTask(argv[i]))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QString program;
    QString dataFolder;
    // A cluster's task reads no settings: it starts where Slurm starts it
    // (its job folder), and many tasks at once leave the user's data folder alone.
    const bool slurmTask = isSlurmTask(argc, argv);
    {
        QCoreApplication application(argc, argv);
        const QString programDir =
            QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/" HALVORA_LAUNCHER_TO_PROGRAM)).absolutePath();
        program = programDir + QStringLiteral("/halvora");
        // A cluster's tasks run this same command.
        ::setenv("HALVORA_LAUNCHER", QFile::encodeName(QCoreApplication::applicationFilePath()).constData(), 1);
        dataFolder = UserSettings::dataFolder();
        try {
            if (!slurmTask) {
                if (!QDir().mkpath(dataFolder))
                    throw std::runtime_error("Cannot create the folder " + dataFolder.toStdString());
                const QString userCopy = dataFolder + QStringLiteral("/LibFFmpeg.Dat");
                UserSettings::prepare(programDir + QStringLiteral("/LibFFmpeg.Dat"), userCopy,
                                      UserSettings::defaultOutputFolder());
                // The program reads this copy, not the one beside it.
                ::setenv(SettingsFile::Variable, QFile::encodeName(userCopy).constData(), 1);
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "halvora: %s\n", error.what());
            return 1;
        }
    }
    const QByteArray folder = QFile::encodeName(dataFolder);
    const QByteArray path = QFile::encodeName(program);
    // Files and folders named relative to where the user started count from there.
    QList<QByteArray> absolute;
    char here[4096];
    if (ConvertArguments::wanted(argc, argv)) {
        // Options and their values stay as they are: the conversion reads
        // its relative paths against the folder it is told.
        if (::getcwd(here, sizeof here))
            ::setenv("HALVORA_CALLER_FOLDER", here, 1);
    } else if (::getcwd(here, sizeof here)) {
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] != '/' && argv[i][0] != '\0') {
                absolute << QByteArray(here) + '/' + argv[i];
                argv[i] = absolute.last().data();
            }
        }
    }
    if (!slurmTask && ::chdir(folder.constData()) != 0) {
        std::fprintf(stderr, "halvora: %s: %s\n", folder.constData(), std::strerror(errno));
        return 1;
    }
    argv[0] = const_cast<char *>(path.constData());
    ::execv(path.constData(), argv);
    std::fprintf(stderr, "halvora: %s: %s\n", path.constData(), std::strerror(errno));
    return 1;
}
