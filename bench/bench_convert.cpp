// "halvora --convert" on 20 short clips against the same ffmpeg command lines
// run directly at the best parallel width (1 to 4 at a time); and, where a
// single-node Slurm can be started (root, slurm-wlm and munge installed), the
// same 20 clips through "--convert --slurm": the time each task adds.
//
// bench_convert [rounds]   best of the rounds (default 2) for the local
// figures; the Slurm run is made once.

#include "benchsupport.h"
#include "conversion/ffmpegcommand.h"
#include "conversion/streammap.h"
#include "settings/savedchoices.h"
#include "settings/tsqldatmod.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Clips = 20;

// A 4 s clip that nothing in it fits the choices (MPEG-4 Part 2 video in AVI,
// MP3 audio): every way encodes everything, as the command lines say.
bool makeClip(const QString &path)
{
    return BenchSupport::run(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=4", "-f",
                              "lavfi", "-i", "sine=duration=4", "-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame",
                              "-shortest", path});
}

// Runs the program in `folder` to its end; seconds taken, -1 when it failed.
double timed(const QString &folder, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(folder + QStringLiteral("/last-run.log"));
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(HALVORA_PROGRAM_DIR "/halvora"), arguments);
    if (!process.waitForFinished(1800000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return clock.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("clips"));
    QDir().mkpath(sources);
    QStringList clips;
    for (int k = 0; k < Clips; ++k) {
        // Names run short-00.avi to short-19.avi; the zero padding to two digits keeps the names'
        // order the same as k's.
        const QString path = QStringLiteral("%1/short-%2.avi").arg(sources).arg(k, 2, 10, QLatin1Char('0'));
        if (!makeClip(path))
            return 1;
        clips << path;
    }
    // The shipped choices, as a new user has them; the program reads the same copy.
    TestSupport::copyShippedSettings(dir.path());
    QDir::setCurrent(dir.path());
    SavedChoices::Choices choices;
    try {
        TSqlDatMod module;
        choices = SavedChoices::read(module.SqliteQuery);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    QList<QByteArray> fragments;
    for (const QString &fragment : choices.fragments)
        fragments << fragment.toLocal8Bit();
    // The command lines the batch builds for these clips.
    const MediaStreams::StreamList streams{{MediaStreams::Kind::Video, "mpeg4", false},
                                           {MediaStreams::Kind::Audio, "mp3", false}};
    // The plan is built once from streams that match the clips, so the direct command lines and
    // the ones the program builds for its own runs rest on the same arguments and fragments.
    const StreamMap::Plan plan = StreamMap::plan(StreamMap::decide(streams), fragments, choices.reencodeFitting);

    int round = 0;
    // Each call makes a new folder, out-1, out-2 and so on, so no run writes over another's
    // outputs; the counter goes on across the rounds and the Slurm part.
    const auto fresh = [&dir, &round] {
        const QString folder = dir.filePath(QStringLiteral("out-%1").arg(++round));
        QDir().mkpath(folder);
        return folder;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program is started without these in its environment, and with HALVORA_SETTINGS_FILE
    // naming the copied settings that the choices above were read from.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "HALVORA_CALLER_FOLDER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), dir.filePath(QStringLiteral("LibFFmpeg.Dat")));

    std::printf("Figures are noisy on a shared machine.\n%d clips of 4 s, 640x360, MPEG-4/MP3 in AVI; choices: %s; cores: %d (best of %d)\n", Clips,
                fragments.join(' ').constData(), QThread::idealThreadCount(), rounds);
    // Indexed by the number at a time, 1 to 4; index 0 is never filled.
    QList<double> directTimes[5];
    QList<double> convertAuto;
    QList<double> convertBest;
    int width = 1;
    // In each round the four direct widths come first, then the two program runs, so every way
    // meets the machine in the same moods.
    for (int r = 0; r < rounds; ++r) {
        for (int n = 1; n <= 4; ++n) {
            const QString folder = fresh();
            QList<QByteArray> lines;
            for (int k = 0; k < Clips; ++k)
                lines << FFmpegCommand::commandLine(
                    "ffmpeg", QFile::encodeName(clips[k]), plan.arguments, plan.fragments,
                    QFile::encodeName(QStringLiteral("%1/direct-%2.mp4").arg(folder).arg(k)));
            directTimes[n] << BenchSupport::runAtOnce(lines, n);
        }
        // The width with the smallest best time over the rounds so far; it starts at 1, and a tie
        // keeps the lower width. Best times of 8.0, 5.1, 4.9 and 5.0 s give 3. Because it is
        // chosen again each round, the "--jobs" number of an early round can differ from the one
        // printed.
        for (int n = 2; n <= 4; ++n) {
            if (BenchSupport::best(directTimes[n]) < BenchSupport::best(directTimes[width]))
                width = n;
        }
        // With rounds left at 2, each run gets a new output folder from fresh(), and the program's
        // working folder is always dir.
        convertAuto << timed(dir.path(), {"--convert", "--jobs", "auto", "-o", fresh(), sources}, env);
        convertBest << timed(dir.path(), {"--convert", "--jobs", QString::number(width), "-o", fresh(), sources}, env);
    }
    for (int n = 1; n <= 4; ++n)
        std::printf("  ffmpeg directly, %d at a time          %7.2f s\n", n, BenchSupport::best(directTimes[n]));
    // The ratios printed below are against the best direct time at the last chosen width.
    const double direct = BenchSupport::best(directTimes[width]);
    std::printf("  halvora --convert --jobs auto         %7.2f s  (%.3fx the best direct, %d at a time)\n",
                BenchSupport::best(convertAuto), BenchSupport::best(convertAuto) / direct, width);
    std::printf("  halvora --convert --jobs %d            %7.2f s  (%.3fx)\n", width, BenchSupport::best(convertBest),
                BenchSupport::best(convertBest) / direct);

    // An empty reason means a single-node Slurm can be started here; otherwise the local figures
    // stand alone and the run still ends with 0.
    const QString unavailable = TestSupport::SlurmCluster::unavailable();
    if (!unavailable.isEmpty()) {
        std::printf("\nSlurm: not measured (%s)\n", qPrintable(unavailable));
        return 0;
    }
    TestSupport::SlurmCluster cluster;
    const QString clusterFolder = dir.filePath(QStringLiteral("slurm"));
    QDir().mkpath(clusterFolder);
    // QTemporaryDir makes its folder for the owner only; this opens it to group and others for
    // reading and entering, as 0755.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QString why;
    if (!cluster.start(clusterFolder, &why)) {
        std::printf("\nSlurm: the single-node Slurm did not start: %s\n", qPrintable(why));
        return 1;
    }
    // The node runs one task per core, each converting one clip.
    QProcess cpus;
    cpus.setProcessEnvironment(cluster.environment());
    cpus.start(QStringLiteral("sinfo"), {"-h", "-o", "%c"});
    cpus.waitForFinished();
    // sinfo prints the node's processor count with no header; output that does not read as a
    // number gives 0, raised to 1.
    const int taskSlots = std::max(1, cpus.readAllStandardOutput().trimmed().toInt());
    QList<QByteArray> lines;
    const QString folder = fresh();
    for (int k = 0; k < Clips; ++k)
        lines << FFmpegCommand::commandLine("ffmpeg", QFile::encodeName(clips[k]), plan.arguments, plan.fragments,
                                            QFile::encodeName(QStringLiteral("%1/direct-%2.mp4").arg(folder).arg(k)));
    // The same command lines, but taskSlots at a time and written to a new folder, so the Slurm
    // figure is set against direct work of the same width.
    const double directSlots = BenchSupport::runAtOnce(lines, taskSlots);
    QProcessEnvironment clusterEnv = cluster.environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "HALVORA_CALLER_FOLDER"})
        clusterEnv.remove(QString::fromLatin1(name));
    clusterEnv.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), dir.filePath(QStringLiteral("LibFFmpeg.Dat")));
    // Made once, with no "--jobs", whatever the number of rounds.
    const double slurm = timed(dir.path(), {"--convert", "--slurm", "-o", fresh(), sources}, clusterEnv);
    std::printf("\nSlurm, one node of %d cores (a task per core):\n", taskSlots);
    std::printf("  ffmpeg directly, %d at a time          %7.2f s\n", taskSlots, directSlots);
    std::printf("  halvora --convert --slurm             %7.2f s\n", slurm);
    // timed() gives -1 when the run failed, and then no per-task figure is printed. The added time
    // is spread over Clips / taskSlots waves of tasks: 30 s through Slurm against 20 s direct,
    // with 20 clips and 4 slots, is 10 s over 5 waves, that is 2 s a task.
    if (slurm > 0)
        std::printf("  added per task: %.2f s  ((slurm - direct) / %d tasks x %d at a time)\n",
                    (slurm - directSlots) / Clips * taskSlots, Clips, taskSlots);
    return 0;
}
