#include "app/convertcommand.h"

#include "app/ffmpegexec.h"
#include "app/quitsignals.h"
#include "batch/batchrun.h"
#include "batch/hardwaredetection.h"
#include "conversion/hardwareencoders.h"
#include "conversion/outputfile.h"
#include "conversion/outputformat.h"
#include "console/consoleconvert.h"
#include "console/consolereport.h"
#include "console/convertarguments.h"
#include "console/slurmdriver.h"
#include "console/slurmjob.h"
#include "intake/fileintake.h"
#include "settings/outputfolder.h"
#include "settings/savedchoices.h"
#include "settings/selectors.h"
#include "settings/settingsfile.h"
#include "settings/tsqldatmod.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

int usageError(const QString &text)
{
    std::fprintf(stderr, "halvora: %s\nTry 'halvora --help'.\n", text.toLocal8Bit().constData());
    return ExitUsage;
}

// A hardware video encoder saved as the choice runs on the device it passed
// its trial on, found as the window finds it (from the window's cache when
// it still holds, else by the trials, which end within their limit), with
// the same codec in software for a file it fails on. One that does not pass
// here is replaced by that software encoder, and the user is told.
void takeHardwareEncoder(EntryOptions &options, const QString &softwareFragment, const QString &softwareName,
                         const QString &hardwareName, const QString &settingsFile)
{
    const QByteArray encoder = OutputFormat::videoEncoderIn(options.fragments.value(0));
    HardwareDetection detection;
    QEventLoop loop;
    QObject::connect(&detection, &HardwareDetection::finished, &loop, &QEventLoop::quit);
    detection.start(BatchRun().encoder(), HardwareDetection::cacheFileFor(settingsFile));
    if (!detection.isFinished())
        loop.exec();
    if (const std::optional<QByteArray> device = HardwareEncoders::deviceFor(detection.passed(), encoder)) {
        options.hardwareDevice = *device;
        options.softwareVideo = softwareFragment.toLocal8Bit();
        return;
    }
    options.fragments[0] = softwareFragment.toLocal8Bit();
    std::fprintf(stderr, "halvora: %s did not pass its trial on this machine: %s is used instead\n",
                 hardwareName.toLocal8Bit().constData(), softwareName.toLocal8Bit().constData());
}

bool isFolder(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why `folder` cannot take the output; empty when it is a folder.
QString outputFolderProblem(const QByteArray &folder)
{
    struct stat info;
    const QString name = QFile::decodeName(folder);
    if (::stat(folder.constData(), &info) != 0) {
        const int error = errno;
        return error == ENOENT ? QStringLiteral("the output folder %1 does not exist").arg(name)
                               : QStringLiteral("the output folder %1 cannot be reached: %2")
                                     .arg(name, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the output %1 is not a folder").arg(name);
    return QString();
}

// The files to convert: a folder gives the video files in it and its
// subfolders, a file named gives itself whatever its name, so that the media
// library decides and what it cannot read is reported as failed.
QList<QByteArray> namedFiles(const QList<QByteArray> &paths)
{
    QList<QByteArray> files;
    for (const QByteArray &path : paths)
        files << (isFolder(path) ? FileIntake::expand({path}) : QList<QByteArray>{path});
    return files;
}

// The folder relative paths count from: where the user started the command
// (the launcher moves the program into the user's data folder and says where
// it came from), else the current folder.
QByteArray callerFolder()
{
    const QByteArray caller = qgetenv("HALVORA_CALLER_FOLDER");
    return caller.startsWith('/') ? caller : FileIntake::currentFolder();
}

// Starts the conversion from the event loop, and ends the program when the
// conversion has ended, with its exit status.
template <typename Conversion>
int runToEnd(QCoreApplication &application, Conversion &conversion)
{
    int exitCode = 0;
    QObject::connect(&conversion, &Conversion::ended, &application, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    });
    QTimer::singleShot(0, &conversion, [&conversion] { conversion.start(); });
    application.exec();
    return exitCode;
}

// The option catalogue installed with the program: the settings file beside
// it, whose option tables every user's copy is made from.
QString installedCatalogue()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(TSqlDatMod::DatabaseName);
}

// The text of the script the task was started as: Slurm's own copy of what
// was submitted. Empty when it cannot be read (or is far too long for one).
QByteArray taskScript(const QByteArray &path)
{
    QFile script(QFile::decodeName(path));
    if (!script.open(QIODevice::ReadOnly))
        return QByteArray();
    return script.read(64 * 1024);
}

// One task of a cluster job: converts the entry $SLURM_ARRAY_TASK_ID of the
// job folder with the job's choices, and leaves its result there. Its
// report goes to the task's log. A folder whose list or choices differ from
// what was submitted (the digest in the task's script), or whose choices are
// not entries of the option catalogue installed with the program, is refused:
// the task writes nothing and says why.
int runSlurmTask(QCoreApplication &application, const QByteArray &jobFolder, const QByteArray &script)
{
    ConsoleReport report(stdout, stderr, true);
    const auto refuse = [&report](const QString &reason) {
        report.message(QLatin1String(SlurmJob::RefusalMark) + reason);
        return ExitUsage;
    };
    bool ok = false;
    const int index = qEnvironmentVariableIntValue("SLURM_ARRAY_TASK_ID", &ok);
    SlurmJob::Snapshot job;
    try {
        job = SlurmJob::read(jobFolder, SlurmJob::scriptDigest(taskScript(script)));
        SlurmJob::checkFragments(job.fragments, installedCatalogue());
    } catch (const std::exception &error) {
        return refuse(QString::fromLocal8Bit(error.what()));
    }
    if (!ok || index < 0 || index >= job.files.size())
        return refuse(QStringLiteral("SLURM_ARRAY_TASK_ID names no entry of the job's list"));
    EntryOptions options;
    options.folder = job.folder;
    options.fragments = job.fragments;
    options.reencodeFitting = job.reencodeFitting;
    std::unique_ptr<ConsoleConvert> convert;
    try {
        convert = std::make_unique<ConsoleConvert>(QList<QByteArray>{job.files[index]}, options, 1, report);
    } catch (const std::exception &error) {
        report.message(QString::fromLocal8Bit(error.what()));
        return ExitUsage;
    }
    bool resultWritten = false;
    convert->setOutcomeListener([&](const BatchEntry &entry) {
        // Cancelled: the task leaves no result, so that it is tried again.
        if (QuitSignals::received())
            return;
        SlurmJob::Result result;
        result.state = entry.state == EntryState::Done ? QStringLiteral("done") : QStringLiteral("failed");
        result.output = entry.output;
        result.reason = entry.reason;
        try {
            SlurmJob::writeResult(jobFolder, index, result);
            resultWritten = true;
        } catch (const std::exception &error) {
            report.message(QString::fromLocal8Bit(error.what()));
        }
    });
    // Slurm cancels with SIGTERM (and kills after a while): the partial file
    // is this task's own and goes, a failure written a moment before too.
    QuitSignals::install([&] {
        const BatchEntry &entry = convert->batch().entry(0);
        if (entry.temporaryMade)
            OutputFile::remove(entry.temporary);
        if (resultWritten && entry.state != EntryState::Done)
            SlurmJob::removeResult(jobFolder, index);
        report.message(QStringLiteral("Cancelled"));
        ::_exit(ConsoleConvert::ExitInterrupted);
    });
    QTimer percent;
    percent.setInterval(1000);
    QObject::connect(&percent, &QTimer::timeout, [&] {
        try {
            SlurmJob::writePercent(jobFolder, index, convert->batch().entry(0).percent);
        } catch (const std::exception &) {
            // Only the driver's progress line misses it.
        }
    });
    percent.start();
    return runToEnd(application, *convert);
}

// The installed command the cluster's tasks run: the launcher that started
// this program, else the program itself.
QByteArray taskProgram()
{
    const QByteArray launcher = qgetenv("HALVORA_LAUNCHER");
    return launcher.startsWith('/') ? launcher : QFile::encodeName(QCoreApplication::applicationFilePath());
}

} // namespace

int ConvertCommand(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    setLocaleFromEnvironment();
    QCoreApplication::setApplicationName(QStringLiteral("Halvora"));

    QList<QByteArray> raw;
    for (int i = 1; i < argc; ++i)
        raw << QByteArray(argv[i]);
    ConvertArguments arguments = ConvertArguments::parse(raw);
    if (arguments.help) {
        std::fputs(ConvertArguments::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!arguments.error.isEmpty())
        return usageError(arguments.error);

    const QByteArray base = callerFolder();
    if (!arguments.slurmTask.isEmpty())
        return runSlurmTask(application, FileIntake::absolutePath(arguments.slurmTask, base),
                            FileIntake::absolutePath(arguments.slurmScript, base));
    QList<QByteArray> absolute;
    for (const QByteArray &path : arguments.paths)
        absolute << FileIntake::absolutePath(path, base);
    if (!arguments.output.isEmpty()) {
        arguments.output = FileIntake::absolutePath(arguments.output, base);
        const QString problem = outputFolderProblem(arguments.output);
        if (!problem.isEmpty())
            return usageError(problem);
    }

    SavedChoices::Choices choices;
    // The saved video codec's name, and the same codec's in software where it is a hardware encoder.
    QString codecName, softwareFragment, softwareName;
    const QString settingsFile = SettingsFile::path();
    try {
        SettingsFile::readAtStart([&] {
            TSqlDatMod settings(settingsFile);
            choices = SavedChoices::read(settings.SqliteQuery);
            const int codecTag = Selectors::All[0].tag;
            const HardwareEncoders::Encoder *hardware =
                HardwareEncoders::byName(OutputFormat::videoEncoderIn(choices.fragments.value(0).toLocal8Bit()));
            if (hardware) {
                codecName = SavedChoices::entryName(settings.SqliteQuery, codecTag,
                                                    SavedChoices::selectorIndex(settings.SqliteQuery, codecTag));
                softwareFragment = SavedChoices::fragment(settings.SqliteQuery, codecTag, hardware->softwareRow);
                softwareName = SavedChoices::entryName(settings.SqliteQuery, codecTag, hardware->softwareRow);
            }
        });
    } catch (const std::exception &error) {
        std::fprintf(stderr, "halvora: %s\n",
                     SettingsFile::startFailure(settingsFile, error).toLocal8Bit().constData());
        return ExitFailed;
    }
    EntryOptions options;
    options.folder = arguments.output.isEmpty() ? choices.folder.toLocal8Bit() : arguments.output;
    for (const QString &fragment : choices.fragments)
        options.fragments << fragment.toLocal8Bit();
    options.reencodeFitting = choices.reencodeFitting;
    // Nothing is written to a saved folder that is empty, relative or gone.
    if (const QString problem = OutputFolder::problem(options.folder); !problem.isEmpty())
        return usageError(QStringLiteral("%1%2: name one with --output").arg(problem.at(0).toLower(), problem.mid(1)));
    // Codecs the output format cannot hold: nothing starts, as in the window.
    const QString refusal = OutputFormat::refusal(options.fragments);
    if (!refusal.isEmpty())
        return usageError(refusal);
    if (!softwareFragment.isEmpty() && arguments.slurm) {
        // The nodes' devices are not known here: every task encodes in software.
        options.fragments[0] = softwareFragment.toLocal8Bit();
        std::fprintf(stderr, "halvora: %s is not used on a cluster: %s is used instead\n",
                     codecName.toLocal8Bit().constData(), softwareName.toLocal8Bit().constData());
    } else if (!softwareFragment.isEmpty()) {
        takeHardwareEncoder(options, softwareFragment, softwareName, codecName, settingsFile);
    }
    const int simultaneous = arguments.jobs >= 0 ? arguments.jobs : choices.simultaneous;

    const QList<QByteArray> files = namedFiles(absolute);
    if (files.isEmpty())
        return usageError(QStringLiteral("nothing to convert: no video file in the folders given"));

    ConsoleReport report(stdout, stderr, arguments.json);
    if (arguments.slurm) {
        // The tasks take nothing but the installed catalogue's entries: told here, before any is submitted.
        try {
            SlurmJob::checkFragments(options.fragments, installedCatalogue());
        } catch (const std::exception &error) {
            return usageError(QStringLiteral("cannot convert on a cluster: %1").arg(QString::fromLocal8Bit(error.what())));
        }
        SlurmJob::Snapshot job;
        job.files = files;
        job.folder = options.folder;
        job.fragments = options.fragments;
        job.reencodeFitting = options.reencodeFitting;
        SlurmDriver::Settings settings;
        settings.limit = arguments.slurmLimit;
        settings.sbatchArguments = arguments.slurmArgs;
        settings.retry = arguments.slurmRetry;
        settings.waitSeconds = arguments.slurmWaitSeconds;
        settings.program = taskProgram();
        std::unique_ptr<SlurmDriver> driver;
        try {
            driver = std::make_unique<SlurmDriver>(job, settings, report);
        } catch (const std::exception &error) {
            report.message(QString::fromLocal8Bit(error.what()));
            return ExitUsage;
        }
        QuitSignals::install([&driver] { driver->interrupt(); });
        return runToEnd(application, *driver);
    }
    std::unique_ptr<ConsoleConvert> convert;
    try {
        convert = std::make_unique<ConsoleConvert>(files, options, simultaneous, report);
        if (choices.stallSeconds > 0)
            convert->setStallLimit(choices.stallSeconds);
    } catch (const std::exception &error) {
        report.message(QString::fromLocal8Bit(error.what()));
        return ExitUsage;
    }
    // Ctrl+C, a closed terminal or a SIGTERM: as Stop in the window.
    QuitSignals::install([&convert] { convert->interrupt(); });
    return runToEnd(application, *convert);
}
