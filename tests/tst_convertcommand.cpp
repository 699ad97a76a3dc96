// "halvora --convert": the real program converting real clips with the real
// ffmpeg, without any display, as a terminal or a script runs it.

#include "settings/outputfolder.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"
#include "tests/fifowriter.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program's environment with no display of any kind.
QProcessEnvironment headless()
{
    // Starts from the test's own environment so PATH, HOME and the rest still reach the program;
    // only the variables listed below are taken away.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Dropping DISPLAY and WAYLAND_DISPLAY leaves no display server to reach, and dropping
    // QT_QPA_PLATFORM forces no platform. Dropping both HALVORA_ variables keeps a caller folder
    // or settings file set for the test runner out of the run; callers that want a settings file
    // add one back.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HALVORA_CALLER_FOLDER", "HALVORA_SETTINGS_FILE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The same on the settings file in `folder`, as the halvora command starts
// the program on the user's own copy.
QProcessEnvironment onSettingsIn(const QString &folder)
{
    QProcessEnvironment env = headless();
    // The settings file is always LibFFmpeg.Dat inside the folder, the same name that
    // copyShippedSettings and the tests' SQL use, so the program runs on the copy the test
    // prepared.
    env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), folder + QStringLiteral("/LibFFmpeg.Dat"));
    return env;
}

// Outcome of one program run. exitCode stays -1 when the process timed out or did not end
// normally, so a comparison with 0, 1, 2 or 130 fails rather than passing on a crash.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for the process and collects both streams. A process already ended is read at once. One
// still running after timeoutMs is killed and reported with empty output and exit code -1.
Run finish(QProcess &process, int timeoutMs)
{
    Run run;
    // The state check lets an ended process skip the wait, since waitForFinished returns false for
    // a process that is not running.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits with no limit for the killed process, so it does not outlive the QProcess that
        // owns it.
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // After a crash or a death by signal, exitStatus is CrashExit and exitCode() means nothing, so
    // -1 is kept.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

// The built program, started in `folder` on the settings file there.
Run runConvert(const QString &folder, const QStringList &arguments, int timeoutMs = 180000)
{
    // The process is local and is always finished, or killed, before this function returns.
    QProcess process;
    process.setProcessEnvironment(onSettingsIn(folder));
    process.setWorkingDirectory(folder);
    // The program name is joined directly to programDir, so programDir must end in a separator.
    process.start(TestSupport::programDir() + QStringLiteral("halvora"), arguments);
    // The default three minutes leaves room for real encodes by ffmpeg.
    return finish(process, timeoutMs);
}

// Every line of `out` as a JSON object; fails the test on any other line.
// The numbers of video and audio streams ffprobe finds: "v a".
QString streamCounts(const QString &file)
{
    // ffprobe prints one line per stream holding only its codec_type, for example "video" and then
    // "audio", and counting those words gives the numbers.
    QByteArray out;
    TestSupport::runProgram(QStringLiteral("ffprobe"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file},
                            QString(), &out);
    // One video and one audio stream give "1 1", and a silent clip gives "1 0". An unreadable file
    // produces no stream lines and so gives "0 0".
    return QStringLiteral("%1 %2").arg(out.count("video")).arg(out.count("audio"));
}

// A program folder of its own in `folder`: a copy of the built program, the
// outside programs, and a copy of the shipped settings file. Returns the
// program file; empty when it could not be laid out.
QString makeProgramFolder(const QString &folder)
{
    // The copy keeps the name halvora inside the new folder, and the tests start it by this full
    // path.
    const QString program = folder + QStringLiteral("/halvora");
    // Each step runs only if the one before succeeded, and any failure yields an empty string. bin
    // is a symbolic link, not a copy, so the outside programs are the build's own. QFile::copy
    // refuses an existing destination, so the folder must be new.
    if (!QDir().mkpath(folder) || !QFile::copy(TestSupport::programDir() + QStringLiteral("halvora"), program)
        || !QFile::link(TestSupport::programDir() + QStringLiteral("bin"), folder + QStringLiteral("/bin"))
        || !TestSupport::copyShippedSettings(folder))
        return QString();
    return program;
}

} // namespace

// Each private slot is one QtTest test. A slot with a _data sibling runs once for each row that
// the sibling adds.
class ConvertCommandTest : public QObject {
    Q_OBJECT

private slots:
    void convertsMixedFolderAndReportsTheFailure();
    void interruptKeepsThePartialAndStartsNothingNew();
    void installedCommandConvertsFromWhereItIsStarted();
    void stalledSourceFailsAfterTheSavedLimit();
    void savedHardwareEncoderThatDoesNotWorkHereConvertsInSoftware();
    void everyNamedFileIsTriedOrReported();
    void namesThatAreNotUtf8KeepTheirBytes();
    void badUsageEndsWithTwo_data();
    void badUsageEndsWithTwo();
    void programFileUsesTheSettingsBesideIt_data();
    void programFileUsesTheSettingsBesideIt();
    void unusableSettingsFileEndsWithOne_data();
    void unusableSettingsFileEndsWithOne();
    void unusableSavedOutputFolderIsRefused_data();
    void unusableSavedOutputFolderIsRefused();
};

void ConvertCommandTest::convertsMixedFolderAndReportsTheFailure()
{
    // QTemporaryDir removes the folder and all it holds when the test returns.
    QTemporaryDir dir;
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    const QString sources = dir.filePath(QStringLiteral("library"));
    const QString output = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(sources + QStringLiteral("/season 2")));
    QVERIFY(QDir().mkpath(output));
    QVERIFY(TestSupport::makeH264Clip(sources + QStringLiteral("/a.mp4"), 2));
    // Video alone, another container and codec, in a subfolder.
    QVERIFY(TestSupport::makeClip(sources + QStringLiteral("/season 2/b.avi"),
                                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc2=size=176x144:rate=25:duration=2"), QStringLiteral("-c:v"),
                                   QStringLiteral("mpeg4")}));
    QVERIFY(TestSupport::makeH264Clip(sources + QStringLiteral("/c.mkv"), 1));
    // Not a video at all, though named like one.
    QFile broken(sources + QStringLiteral("/broken.mp4"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' under a video name pass the folder's name filter, but no decoder can read
    // them. This is the one failure the test expects.
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    // Not a video name: a folder gives only video files.
    QFile notes(sources + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    // An empty text file beside the clips. A folder argument must skip it entirely, so it shows up
    // in no event and in no count.
    notes.close();

    // From the folder, four files are expected to be taken: a.mp4, season 2/b.avi, c.mkv and
    // broken.mp4.
    const Run run = runConvert(dir.path(), {QStringLiteral("--convert"), QStringLiteral("--json"),
                                            QStringLiteral("--output"), output, sources});
    // Exit code 1 means the run went through but at least one file failed. The program's standard
    // error is shown if the code differs.
    QVERIFY2(run.exitCode == 1, run.err.constData());
    const QList<QJsonObject> objects = TestSupport::jsonLines(run.out);
    QVERIFY(!objects.isEmpty());

    const QList<QJsonObject> done = TestSupport::jsonEvents(objects, QStringLiteral("done"));
    const QList<QJsonObject> failed = TestSupport::jsonEvents(objects, QStringLiteral("failed"));
    // Three converted and one failed cover all four video names, and notes.txt appears in neither
    // list.
    QCOMPARE(done.size(), 3);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().value(QStringLiteral("file")).toString(), sources + QStringLiteral("/broken.mp4"));
    QVERIFY(!failed.first().value(QStringLiteral("reason")).toString().isEmpty());
    QStringList started;
    for (const QJsonObject &object : TestSupport::jsonEvents(objects, QStringLiteral("started")))
        started << object.value(QStringLiteral("file")).toString();
    // Each output named is there, whole, in the folder given, and nothing else is.
    QStringList named;
    for (const QJsonObject &object : done) {
        const QString file = object.value(QStringLiteral("output")).toString();
        // Outputs land flat in the folder given, so the file from the subfolder goes to out, not
        // to out/season 2.
        QCOMPARE(QFileInfo(file).absolutePath(), output);
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        named << QFileInfo(file).fileName();
        // Each done event must name a file that also had a started event.
        QVERIFY(started.contains(object.value(QStringLiteral("file")).toString()));
    }
    named.sort();
    // named is sorted to match the QDir::Name listing. Hidden includes dot files, so a leftover
    // temporary file would also break the match.
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name), named);
    // Each output takes its source's base name with .mp4, whatever the source container: b.avi
    // becomes b.mp4, and c.mkv becomes c.mp4.
    QCOMPARE(named, QStringList({QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")}));
    QCOMPARE(streamCounts(output + QStringLiteral("/a.mp4")), QStringLiteral("1 1"));
    // b.avi was made from testsrc2 alone, so its output has no audio stream: "1 0".
    QCOMPARE(streamCounts(output + QStringLiteral("/b.mp4")), QStringLiteral("1 0"));

    // A window's list kept on disk is no business of a run without a window.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("LibFFmpeg.Dat.queue"))));

    const QList<QJsonObject> summary = TestSupport::jsonEvents(objects, QStringLiteral("summary"));
    QCOMPARE(summary.size(), 1);
    // The summary must be the last line printed, after every other event.
    QCOMPARE(objects.last(), summary.first());
    QCOMPARE(summary.first().value(QStringLiteral("converted")).toInt(), 3);
    QCOMPARE(summary.first().value(QStringLiteral("failed")).toInt(), 1);
    for (const QJsonObject &progress : TestSupport::jsonEvents(objects, QStringLiteral("progress"))) {
        const double percent = progress.value(QStringLiteral("percent")).toDouble(-1);
        QVERIFY(percent >= 0 && percent <= 100);
        // total counts all files taken for conversion, 4 here including the broken one, not only
        // the 3 that succeeded.
        QCOMPARE(progress.value(QStringLiteral("total")).toInt(), 4);
    }
}

void ConvertCommandTest::interruptKeepsThePartialAndStartsNothingNew()
{
    // The folder holds the settings, both sources and the output, and it is the program's working
    // directory.
    QTemporaryDir dir;
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    const QString output = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(output));
    // Long enough that the first is still converting when Ctrl+C comes.
    const QStringList longClip{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=640x360:rate=25:duration=300"), QStringLiteral("-c:v"),
                               QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("20")};
    // A 300-second 640x360 source gives the encoder far more work than the 60-second wait below,
    // so the first file is still converting at the interrupt.
    QVERIFY(TestSupport::makeClip(dir.filePath(QStringLiteral("first.avi")), longClip));
    // The short second clip only shows whether anything new starts after the interrupt.
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("second.mp4")), 1));

    QProcess process;
    process.setProcessEnvironment(onSettingsIn(dir.path()));
    process.setWorkingDirectory(dir.path());
    // Relative paths count from where the command was started.
    process.start(TestSupport::programDir() + QStringLiteral("halvora"),
                  {QStringLiteral("--convert"), QStringLiteral("--json"), QStringLiteral("--jobs"), QStringLiteral("1"),
                   QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("first.avi"), QStringLiteral("second.mp4")});
    QVERIFY(process.waitForStarted());
    // Interrupted once the encoder has written something that plays: a
    // partial shorter than a second is not kept.
    QByteArray out;
    // Matches a "percent" value whose first digit is 1 to 9, so a line at 0 does not count, while
    // 10 or 1.5 does. It is static so it is compiled once.
    static const QRegularExpression converting(QStringLiteral("\"percent\":[1-9]"));
    // The output is appended on every retry of QTRY_VERIFY_WITH_TIMEOUT, so no line is lost
    // between tries. The condition also needs a non-empty file in the output folder before the
    // signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(converting.match(QString::fromUtf8(out += process.readAllStandardOutput())).hasMatch()
                                 && !QDir(output).entryList(QDir::Files | QDir::Hidden).isEmpty()
                                 && QFileInfo(output + QLatin1Char('/') + QDir(output).entryList(QDir::Files | QDir::Hidden).first()).size() > 0,
                             60000);
    ::kill(pid_t(process.processId()), SIGINT);
    // The stopped and summary events come after the signal, so the output is read again once the
    // program has exited.
    QVERIFY(process.waitForFinished(120000));
    out += process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 is the shell's 128 plus SIGINT's number. NormalExit above requires the program to end
    // itself with that code rather than die from the signal.
    QCOMPARE(process.exitCode(), 130);

    const QList<QJsonObject> objects = TestSupport::jsonLines(out);
    const QList<QJsonObject> stopped = TestSupport::jsonEvents(objects, QStringLiteral("stopped"));
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.first().value(QStringLiteral("file")).toString(), dir.filePath(QStringLiteral("first.avi")));
    // The partial is kept under the output name; the second file never started.
    const QString partial = stopped.first().value(QStringLiteral("output")).toString();
    // The partial keeps the final output name first.mp4, not a temporary name.
    QCOMPARE(partial, output + QStringLiteral("/first.mp4"));
    QVERIFY(QFileInfo(partial).size() > 0);
    // The source has video only, so the partial also holds "1 0".
    QCOMPARE(streamCounts(partial), QStringLiteral("1 0"));
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("first.mp4")));
    // A single started event: with one job, second.mp4 was never begun.
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("started")).size(), 1);
    const QJsonObject summary = TestSupport::jsonEvents(objects, QStringLiteral("summary")).value(0);
    QCOMPARE(summary.value(QStringLiteral("interrupted")).toBool(), true);
    // not_started counts second.mp4, the file that never began.
    QCOMPARE(summary.value(QStringLiteral("not_started")).toInt(), 1);
}

void ConvertCommandTest::stalledSourceFailsAfterTheSavedLimit()
{
    QTemporaryDir dir;
    // The shipped settings are copied first, so the update below has a table to change.
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    // The limit as the settings file keeps it.
    TestSupport::runSql(dir.filePath(QStringLiteral("LibFFmpeg.Dat")),
                        {QStringLiteral("update batch_settings set setting_value = '2' where setting_key = 'stall_seconds'")});
    const QString output = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(output));
    // The whole stream is first made as an ordinary MPEG-TS file, and part of it is then fed
    // through the FIFO.
    const QString whole = dir.filePath(QStringLiteral("whole.ts"));
    QVERIFY(TestSupport::makeClip(whole, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc=size=160x120:rate=25:duration=20"), QStringLiteral("-f"),
                                          QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=20"),
                                          QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-c:a"),
                                          QStringLiteral("mp2")}));
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("second.mp4")), 1));
    // A stream that delivers 30 % and then nothing more, its writer still there.
    const QString fifo = dir.filePath(QStringLiteral("stalling.ts"));
    // mkfifo makes a named pipe. A reader blocks until a writer opens it, and reads then wait for
    // data for as long as the writer keeps it open.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QByteArray stream = TestSupport::readAll(whole);
    // Only the first 30 % of the bytes is sent. The integer arithmetic rounds down: 1005 bytes
    // give 1005 * 3 / 10 = 301.
    TestSupport::FifoWriter writer(fifo, stream.left(stream.size() * 3 / 10), true);
    // The writer runs beside the test thread, which stays free to start and wait for the program.
    writer.start();

    QProcess process;
    process.setProcessEnvironment(onSettingsIn(dir.path()));
    process.setWorkingDirectory(dir.path());
    process.start(TestSupport::programDir() + QStringLiteral("halvora"),
                  {QStringLiteral("--convert"), QStringLiteral("--json"), QStringLiteral("--jobs"), QStringLiteral("1"),
                   QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("stalling.ts"), QStringLiteral("second.mp4")});
    // The wait must cover the 2-second stall plus the whole conversion of second.mp4.
    QVERIFY(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitCode(), 1);
    const QList<QJsonObject> objects = TestSupport::jsonLines(out);
    // Exactly one failed event is expected for the FIFO's path.
    const QList<QJsonObject> failed = TestSupport::jsonEvents(objects, QStringLiteral("failed"), fifo);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().value(QStringLiteral("reason")).toString(),
             QStringLiteral("The source stopped delivering data (no progress for 2 s)"));
    // The next file was converted; nothing of the stalled one is left.
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("done")).size(), 1);
    // Only second.mp4 is in out, so nothing written for the stalled source is left behind.
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("second.mp4")));
}

void ConvertCommandTest::installedCommandConvertsFromWhereItIsStarted()
{
    // Both the install prefix and the videos folder live in this one temporary folder.
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    QByteArray log;
    // The build is installed under a prefix of its own, and the install log is shown if that
    // fails.
    QVERIFY2(TestSupport::installBuild(prefix, &log), log.constData());
    const QString here = dir.filePath(QStringLiteral("videos"));
    QVERIFY(QDir().mkpath(here + QStringLiteral("/out")));
    QVERIFY(TestSupport::makeH264Clip(here + QStringLiteral("/clip one.mp4"), 1));

    // The launcher moves the program into the user's data folder: options,
    // their values and relative paths still count from where it was started.
    QProcess process;
    // HOME and XDG_DATA_HOME point into the temporary folder, so the launcher's data folder is
    // made there and not in the real user's home.
    QProcessEnvironment env = headless();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/.local/share")));
    process.setProcessEnvironment(env);
    // The working directory is the videos folder, and "out" and "clip one.mp4" must still resolve
    // against it after the launcher moves the program.
    process.setWorkingDirectory(here);
    process.start(prefix + QStringLiteral("/bin/halvora"),
                  {QStringLiteral("--convert"), QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--json"),
                   QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("clip one.mp4")});
    QVERIFY(process.waitForFinished(120000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QList<QJsonObject> done = TestSupport::jsonEvents(TestSupport::jsonLines(process.readAllStandardOutput()), QStringLiteral("done"));
    QCOMPARE(done.size(), 1);
    // The event's output path is absolute and built from the folder the command was started in.
    QCOMPARE(done.first().value(QStringLiteral("output")).toString(), here + QStringLiteral("/out/clip one.mp4"));
    QVERIFY(QFileInfo(here + QStringLiteral("/out/clip one.mp4")).size() > 0);
}

void ConvertCommandTest::savedHardwareEncoderThatDoesNotWorkHereConvertsInSoftware()
{
    // No GPU here: the trial of the saved H.264 (VAAPI) fails, and the file is
    // converted by libx264 all the same.
    QTemporaryDir dir;
    // The run works on this copy, and the two statements below change saved choices in it before
    // the program starts.
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    TestSupport::runSql(dir.filePath(QStringLiteral("LibFFmpeg.Dat")),
                        {QStringLiteral("update cmbex_itemindex set cmbex_index = 7 where cmbex_tag = 1"),
                         QStringLiteral("update batch_settings set setting_value = '1' where setting_key = 'reencode_fitting'")});
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    // Without --json, the notice about the fallback is plain text on standard error.
    const Run run = runConvert(dir.path(), {"--convert", "-o", "out", "clip.mp4"});
    // Exit code 0: a failed trial of the saved encoder is not an error.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("H.264 (VAAPI) did not pass its trial on this machine: H.264 (libx264) is used instead"),
             run.err.constData());
    // The clip made by makeH264Clip is checked to keep both its video and audio streams through
    // the software encode.
    QCOMPARE(streamCounts(dir.filePath(QStringLiteral("out/clip.mp4"))), QStringLiteral("1 1"));
}

void ConvertCommandTest::everyNamedFileIsTriedOrReported()
{
    // Four names are passed: one missing, one tiny clip, one clip under a non-video name and one
    // text file.
    QTemporaryDir dir;
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    QVERIFY(TestSupport::makeClip(dir.filePath(QStringLiteral("tiny.avi")),
                                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("testsrc2=size=176x144:rate=25:duration=1"), QStringLiteral("-c:v"),
                                   QStringLiteral("mpeg4")}));
    // Media under a name no video pattern has: the media library decides.
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("recording.mp4")), 1));
    // The content stays a real clip with audio after the rename, while the .dat name matches no
    // video pattern.
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("recording.mp4")), dir.filePath(QStringLiteral("recording.dat"))));
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("notes.txt")), "not a video\n"));

    // nope.txt does not exist. Files named one by one are all tried whatever their names, unlike
    // the files a folder gives.
    const Run run = runConvert(dir.path(), {"--convert", "--json", "-o", "out", "nope.txt", "tiny.avi", "recording.dat",
                                            "notes.txt"});
    QVERIFY2(run.exitCode == 1, run.err.constData());
    const QList<QJsonObject> objects = TestSupport::jsonLines(run.out);
    // Returns the reason of the single failed event for a file. It returns an empty string when
    // there is none or more than one, so a duplicate report also fails the comparison.
    const auto reasonFor = [&](const char *name) {
        const QList<QJsonObject> failed =
            TestSupport::jsonEvents(objects, QStringLiteral("failed"), dir.filePath(QLatin1String(name)));
        return failed.size() == 1 ? failed.first().value(QStringLiteral("reason")).toString() : QString();
    };
    QCOMPARE(reasonFor("nope.txt"), QStringLiteral("The file is missing"));
    QCOMPARE(reasonFor("notes.txt"), QStringLiteral("Not a video or audio file Halvora can read"));
    // tiny.avi and recording.dat convert, and recording.dat becomes recording.mp4.
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("done")).size(), 2);
    QCOMPARE(streamCounts(dir.filePath(QStringLiteral("out/tiny.mp4"))), QStringLiteral("1 0"));
    QCOMPARE(streamCounts(dir.filePath(QStringLiteral("out/recording.mp4"))), QStringLiteral("1 1"));
    const QJsonObject summary = TestSupport::jsonEvents(objects, QStringLiteral("summary")).value(0);
    QCOMPARE(summary.value(QStringLiteral("converted")).toInt(), 2);
    QCOMPARE(summary.value(QStringLiteral("failed")).toInt(), 2);

    // A terminal's reader is told by name too.
    const Run plain = runConvert(dir.path(), {"--convert", "-o", "out", "nope.txt", "tiny.avi"});
    QCOMPARE(plain.exitCode, 1);
    // Plain output names the full path after "failed" and two spaces, and then gives the reason
    // after a colon.
    QVERIFY2(plain.out.contains("failed  " + QFile::encodeName(dir.filePath(QStringLiteral("nope.txt")))
                                + ": The file is missing"),
             plain.out.constData());
    // out/tiny.mp4 is taken, so the new output is named "tiny (2).mp4" and the earlier one is
    // kept.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("out/tiny (2).mp4"))).size() > 0);
}

void ConvertCommandTest::namesThatAreNotUtf8KeepTheirBytes()
{
    // Both the sources and the output folder are made inside this folder.
    QTemporaryDir dir;
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    // The folder path is kept as bytes, because the names built from it below cannot pass through
    // QString without loss.
    const QByteArray sources = QFile::encodeName(dir.filePath(QStringLiteral("sources")));
    // Names that are not UTF-8 are beyond QTemporaryDir.
    const auto removeAll = qScopeGuard([&] { TestSupport::removeTree(QFile::encodeName(dir.path())); });
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("sources"))) && QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    // Latin-1 "été", as an old disk or archive names it, beside a UTF-8 name.
    const QByteArray latin1 = sources + "/\xe9t\xe9 100%.mp4";
    const QByteArray utf8 = sources + "/\xc3\xa9t\xc3\xa9.mp4";
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    // Both names are hard links to one clip, so two sources exist from a single encode.
    for (const QByteArray &name : {latin1, utf8})
        QVERIFY(::link(QFile::encodeName(dir.filePath(QStringLiteral("clip.mp4"))).constData(), name.constData()) == 0);

    // Only the folder is named, so both files are found by listing it.
    const Run run = runConvert(dir.path(), {"--convert", "--json", "-o", "out", "sources"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QList<QJsonObject> objects = TestSupport::jsonLines(run.out);
    const QList<QJsonObject> done = TestSupport::jsonEvents(objects, QStringLiteral("done"));
    QCOMPARE(done.size(), 2);
    // A _bytes field carries the raw name percent-encoded as ASCII, so toLatin1 followed by
    // fromPercentEncoding gives back the exact bytes.
    const auto bytes = [](const QJsonObject &object, const char *key) {
        return QByteArray::fromPercentEncoding(object.value(QLatin1String(key)).toString().toLatin1());
    };
    bool latin1Seen = false;
    for (const QJsonObject &object : done) {
        // Only the name that is not valid UTF-8 is expected to carry file_bytes.
        if (object.contains(QStringLiteral("file_bytes"))) {
            // The exact bytes, and the very file they name.
            QCOMPARE(bytes(object, "file_bytes"), latin1);
            const QByteArray output = bytes(object, "output_bytes");
            QCOMPARE(output, QFile::encodeName(dir.filePath(QStringLiteral("out/"))) + "\xe9t\xe9 100%.mp4");
            struct stat info;
            // stat is called on the raw bytes, so no conversion through QString can alter the
            // name.
            QVERIFY(::stat(output.constData(), &info) == 0 && info.st_size > 0);
            // The readable text stays beside them.
            QVERIFY(object.value(QStringLiteral("file")).toString().endsWith(QStringLiteral("t\ufffd 100%.mp4")));
            latin1Seen = true;
        } else {
            // A name that is text needs no bytes.
            QCOMPARE(object.value(QStringLiteral("file")).toString(), QFile::decodeName(utf8));
            QVERIFY(!object.contains(QStringLiteral("output_bytes")));
        }
    }
    QVERIFY(latin1Seen);
    const QList<QJsonObject> started = TestSupport::jsonEvents(objects, QStringLiteral("started"));
    QCOMPARE(started.size(), 2);
    // The started events must carry the raw bytes too, not only the done events.
    QVERIFY(std::any_of(started.begin(), started.end(),
                        [&](const QJsonObject &object) { return bytes(object, "file_bytes") == latin1; }));
}

void ConvertCommandTest::badUsageEndsWithTwo_data()
{
    // Each row gives the arguments, the expected exit code, a piece of the expected message and an
    // optional SQL statement run on the settings first.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QString>("saved"); // a change to the saved choices first
    // "clip.mp4" and the folder "empty" are made by the test.
    QTest::newRow("WebM chosen with H.264 and AAC")
        << QStringList{"--convert", "clip.mp4"} << 2 << QByteArray("WebM cannot hold H.264 video or AAC audio")
        << QStringLiteral("update cmbex_itemindex set cmbex_index = 2 where cmbex_tag = 10");
    // --help is the only row ending with 0, and its text is checked on standard output; every
    // other row's message is checked on standard error.
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--convert") << QString();
    QTest::newRow("no files") << QStringList{"--convert"} << 2 << QByteArray("no file") << QString();
    QTest::newRow("unknown option") << QStringList{"--convert", "--fast", "clip.mp4"} << 2 << QByteArray("--fast") << QString();
    QTest::newRow("jobs zero") << QStringList{"--convert", "--jobs", "0", "clip.mp4"} << 2 << QByteArray("--jobs") << QString();
    QTest::newRow("jobs word") << QStringList{"--convert", "--jobs=many", "clip.mp4"} << 2 << QByteArray("--jobs") << QString();
    // --output comes last and has no value to take.
    QTest::newRow("option without value") << QStringList{"--convert", "clip.mp4", "--output"} << 2 << QByteArray("--output") << QString();
    QTest::newRow("missing output folder") << QStringList{"--convert", "-o", "nowhere", "clip.mp4"} << 2
                                           << QByteArray("nowhere") << QString();
    // clip.mp4 exists as a file, so it cannot serve as the output folder.
    QTest::newRow("output at a file") << QStringList{"--convert", "-o", "clip.mp4", "clip.mp4"} << 2
                                      << QByteArray("clip.mp4 is not a folder") << QString();
    // A slurm option given without --slurm itself is refused.
    QTest::newRow("slurm option alone") << QStringList{"--convert", "--slurm-limit", "2", "clip.mp4"} << 2
                                        << QByteArray("--slurm") << QString();
    QTest::newRow("slurm wait word") << QStringList{"--convert", "--slurm", "--slurm-wait=soon", "clip.mp4"} << 2
                                     << QByteArray("--slurm-wait") << QString();
    // Refused before anything is submitted: the tasks take catalogue entries only.
    QTest::newRow("slurm choice not in the catalogue")
        << QStringList{"--convert", "--slurm", "clip.mp4"} << 2 << QByteArray("is no entry of the option catalogue")
        << QStringLiteral("update cmbex_vdobitrate set cmbex_cmd = '-map 0 -f mp4 victim.mp4' where cmbex_index = 0");
    // The folder "empty" holds no files, so nothing is found to convert.
    QTest::newRow("nothing to convert") << QStringList{"--convert", "empty"} << 2 << QByteArray("nothing to convert") << QString();
}

void ConvertCommandTest::badUsageEndsWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    // A row with an empty statement leaves the shipped settings unchanged.
    if (!saved.isEmpty())
        TestSupport::runSql(dir.filePath(QStringLiteral("LibFFmpeg.Dat")), {saved});
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    // The listing is taken after every fixture exists, so any file the run adds, settings side
    // files included, shows as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // 30 seconds is enough, since a refusal should come before any conversion starts.
    const Run run = runConvert(dir.path(), arguments, 30000);
    QCOMPARE(run.exitCode, exitCode);
    // For the help row the message is sought on standard output, and for every other row on
    // standard error.
    QVERIFY2((exitCode == 0 ? run.out : run.err).contains(said), run.err.constData());
    // Nothing was converted or written.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // Nothing may be written inside the folder "empty" either, which the top-level listing would
    // not show.
    QVERIFY(QDir(dir.filePath(QStringLiteral("empty"))).isEmpty());
}

void ConvertCommandTest::programFileUsesTheSettingsBesideIt_data()
{
    // The rows differ only in whether the current folder holds a settings file of its own.
    QTest::addColumn<bool>("otherSettingsHere");
    QTest::newRow("no settings file in the current folder") << false;
    QTest::newRow("another settings file in the current folder") << true;
}

void ConvertCommandTest::programFileUsesTheSettingsBesideIt()
{
    QFETCH(bool, otherSettingsHere);
    QTemporaryDir dir;
    // The program runs from its own folder, with the shipped settings copied beside it.
    const QString program = makeProgramFolder(dir.filePath(QStringLiteral("program")));
    QVERIFY(!program.isEmpty());
    // The choices beside the program: MKV into a folder of their own.
    const QString chosen = dir.filePath(QStringLiteral("chosen out"));
    QVERIFY(QDir().mkpath(chosen));
    // OutputFolder::storeStatement gives the SQL that saves the chosen folder, and the second
    // statement changes a saved choice that the expected clip.mkv shows to be MKV.
    TestSupport::runSql(dir.filePath(QStringLiteral("program/LibFFmpeg.Dat")),
                        {OutputFolder::storeStatement(chosen),
                         QStringLiteral("update cmbex_itemindex set cmbex_index = 1 where cmbex_tag = 10")});
    const QString here = dir.filePath(QStringLiteral("here"));
    QVERIFY(QDir().mkpath(here));
    QVERIFY(TestSupport::makeH264Clip(here + QStringLiteral("/clip.mp4"), 1));
    // In the second row, a settings file naming another output folder sits in the current folder,
    // and the program must ignore it.
    if (otherSettingsHere) {
        QVERIFY(TestSupport::copyShippedSettings(here));
        QVERIFY(QDir().mkpath(here + QStringLiteral("/other out")));
        TestSupport::runSql(here + QStringLiteral("/LibFFmpeg.Dat"), {OutputFolder::storeStatement(here + QStringLiteral("/other out"))});
    }
    // The folder tree is recorded to prove later that no output or settings change lands here.
    const QStringList before = TestSupport::folderTree(here);

    // Started by its path from another folder; the file named counts from there.
    QProcess process;
    // No HALVORA_SETTINGS_FILE is set, so the program must find the settings beside itself.
    process.setProcessEnvironment(headless());
    process.setWorkingDirectory(here);
    process.start(program, {QStringLiteral("--convert"), QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("clip.mp4")});
    const Run run = finish(process, 120000);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The output lands only in the saved folder, as .mkv.
    QCOMPARE(QDir(chosen).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("clip.mkv")));
    QCOMPARE(streamCounts(chosen + QStringLiteral("/clip.mkv")), QStringLiteral("1 1"));
    // The current folder, including any settings file in it, is left exactly as it was.
    QCOMPARE(TestSupport::folderTree(here), before);
}

void ConvertCommandTest::unusableSettingsFileEndsWithOne_data()
{
    // Each row gives how the settings file is spoiled, the expected exit code and a piece of the
    // expected message.
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // %1: the settings file
    QTest::newRow("missing") << "missing" << 1
                             << "halvora: The settings file %1 does not exist, so Halvora cannot start.\n\n"
                                "Start Halvora with the halvora command, which makes a fresh one.\n";
    QTest::newRow("no tables") << "empty" << 1
                               << "The settings file %1 cannot be read (no such table: savedir_videofile)";
    QTest::newRow("not a database, a backup beside it")
        << "garbage" << 1
        << "The settings file %1 cannot be read (file is not a database), so Halvora cannot start.\n\n"
           "Copy %1.old, kept from before the last upgrade, to %1, or move the file out of the way";
    // The lock is taken in this test process by the holder connection below.
    QTest::newRow("locked by another program")
        << "locked" << 1
        << "The settings file %1 is locked by another program (database is locked), so Halvora cannot start.\n\n"
           "Close the other Halvora";
    // The start waits for a lock that goes.
    QTest::newRow("locked for a moment") << "locked briefly" << 0 << QString();
}

void ConvertCommandTest::unusableSettingsFileEndsWithOne()
{
    QFETCH(QString, state);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("LibFFmpeg.Dat"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    // A zero-byte file opens in SQLite as a database with no tables, hence the "no such table"
    // message.
    if (state == QLatin1String("empty"))
        QVERIFY(TestSupport::writeFile(settings, QByteArray()));
    if (state == QLatin1String("garbage")) {
        // 4096 'x' bytes do not begin with the SQLite header, so SQLite reports "file is not a
        // database".
        QVERIFY(TestSupport::writeFile(settings, QByteArray(4096, 'x')));
        // The .old file is an intact copy of the shipped settings, and the message must point to
        // it.
        QVERIFY(QFile::copy(TestSupport::programDir() + QStringLiteral("LibFFmpeg.Dat"), settings + QStringLiteral(".old")));
    }
    // Both locked rows begin from a working copy of the shipped settings.
    if (state.startsWith(QLatin1String("locked")))
        QVERIFY(TestSupport::copyShippedSettings(dir.path()));
    // Read first: closing any descriptor of the file would end this process's lock on it.
    const QStringList before = TestSupport::folderTree(dir.path());
    // Another connection, in this process, holds the file as another program would.
    std::unique_ptr<TSqliteConnection> holder;
    if (state.startsWith(QLatin1String("locked"))) {
        // The holder stays open until the reset below, after the program has finished.
        holder = std::make_unique<TSqliteConnection>(settings);
        // begin exclusive takes SQLite's exclusive lock, so the program can neither read nor write
        // the file until it is released.
        TSqliteQuery(*holder).run(QStringLiteral("begin exclusive"));
    }

    QProcess process;
    process.setProcessEnvironment(onSettingsIn(dir.path()));
    process.setWorkingDirectory(dir.path());
    process.start(TestSupport::programDir() + QStringLiteral("halvora"),
                  {QStringLiteral("--convert"), QStringLiteral("-o"), QStringLiteral("out"), QStringLiteral("clip.mp4")});
    QVERIFY(process.waitForStarted());
    // After one second the transaction is rolled back, which releases the lock while the program
    // is still waiting for it.
    if (state == QLatin1String("locked briefly")) {
        QTest::qWait(1000);
        TSqliteQuery(*holder).run(QStringLiteral("rollback"));
    }
    const Run run = finish(process, 120000);
    // Released only after the run, so the locked rows keep the lock throughout, and the file is
    // closed before the tree is compared.
    holder.reset();
    // The failure message shows the exit code and then standard error.
    QVERIFY2(run.exitCode == exitCode, QByteArray::number(run.exitCode) + ' ' + run.err);
    if (exitCode == 0) {
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("out/clip.mp4"))).size() > 0);
        return;
    }
    // Each %1 is replaced with the full settings path, and said is changed in place, as this copy
    // is not needed again.
    QVERIFY2(run.err.contains(said.replace(QLatin1String("%1"), settings).toUtf8()), run.err.constData());
    // Nothing made, changed or converted; a missing file stays missing.
    QCOMPARE(TestSupport::folderTree(dir.path()), before);
}

void ConvertCommandTest::unusableSavedOutputFolderIsRefused_data()
{
    // Each row gives the folder to save, where %1 stands for the test folder, and a piece of the
    // expected message.
    QTest::addColumn<QString>("saved"); // %1: the test's folder
    QTest::addColumn<QString>("said");
    // With an empty string saved, the program falls back to FFOutput beside itself, which
    // makeProgramFolder does not create.
    QTest::newRow("nothing saved, no folder beside the program")
        << "" << "the output folder %1/program/FFOutput does not exist: name one with --output";
    QTest::newRow("gone") << "%1/gone" << "the output folder %1/gone does not exist";
    // A relative saved folder is refused rather than resolved, even though an out folder exists in
    // the working directory.
    QTest::newRow("relative") << "out" << "the output folder out is not a full path";
    // clip.mp4 is made by the test itself as an ordinary file.
    QTest::newRow("a file") << "%1/clip.mp4" << "the output folder %1/clip.mp4 is not a folder";
}

void ConvertCommandTest::unusableSavedOutputFolderIsRefused()
{
    QFETCH(QString, saved);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // The program has a folder of its own, so the settings beside it are the ones it reads.
    const QString program = makeProgramFolder(dir.filePath(QStringLiteral("program")));
    QVERIFY(!program.isEmpty());
    TestSupport::runSql(dir.filePath(QStringLiteral("program/LibFFmpeg.Dat")),
                        {OutputFolder::storeStatement(QString(saved).replace(QLatin1String("%1"), dir.path()))});
    // This out folder sits in the working directory, so the relative row shows that the saved
    // "out" is not taken to mean it.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    const QStringList before = TestSupport::folderTree(dir.path());
    QProcess process;
    process.setProcessEnvironment(headless());
    process.setWorkingDirectory(dir.path());
    // No --output is given, so the saved folder is the one that decides.
    process.start(program, {QStringLiteral("--convert"), QStringLiteral("clip.mp4")});
    const Run run = finish(process, 60000);
    // Exit code 2, the same as for bad usage.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(said.replace(QLatin1String("%1"), dir.path()).toUtf8()), run.err.constData());
    // Nothing in the test folder is made or changed by the refused run.
    QCOMPARE(TestSupport::folderTree(dir.path()), before);
}

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication and no GUI application, so the test itself
// also needs no display.
QTEST_GUILESS_MAIN(ConvertCommandTest)
#include "tst_convertcommand.moc"
