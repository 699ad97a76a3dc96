// "halvora --convert --slurm" on a single-node Slurm of the test's own:
// munged, slurmctld and slurmd with their key, configuration and state in a
// temporary folder, stopped by process id at the end. Needs root and the
// slurm-wlm and munge packages; skipped with a message otherwise.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The streams ffprobe finds, one "type codec" a line.
QByteArray streams(const QString &file)
{
    QByteArray out;
    TestSupport::runProgram(QStringLiteral("ffprobe"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=codec_type,codec_name,width,height,channels"), QStringLiteral("-of"),
                             QStringLiteral("csv=p=0"), file},
                            QString(), &out);
    return out;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class SlurmConvertTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void convertsAFolderAsAnArrayJob();
    void cancelledTaskIsReportedAndConvertedOnRetry();
    void changedJobFolderIsRefusedByItsTask();
    void waitForADownNodeIsToldThenGivenUp();

private:
    QString slurm(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
    {
        return m_cluster->run(program, arguments, exitCode);
    }
    QProcessEnvironment environment() const;
    // Starts halvora --convert in the work folder: the program in the
    // build's program folder, or the command installed for users.
    enum class Program { Built, Installed };
    void startConvert(QProcess &process, const QStringList &arguments, Program program = Program::Built);

    QTemporaryDir m_dir;
    std::unique_ptr<TestSupport::SlurmCluster> m_cluster;
    QString m_workFolder;
    QString m_prefix;
};

QProcessEnvironment SlurmConvertTest::environment() const
{
    QProcessEnvironment env = m_cluster->environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HALVORA_CALLER_FOLDER", "HALVORA_LAUNCHER",
                             "HALVORA_SETTINGS_FILE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

void SlurmConvertTest::initTestCase()
{
    const QString unavailable = TestSupport::SlurmCluster::unavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No Slurm test here: ") + unavailable));
    QVERIFY(m_dir.isValid());
    // munged runs as its own user: it must reach its folder in here.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/slurm")));
    m_cluster = std::make_unique<TestSupport::SlurmCluster>();
    QString why;
    QVERIFY2(m_cluster->start(m_dir.path() + QStringLiteral("/slurm"), &why), qPrintable(why));
    m_workFolder = m_dir.path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(m_workFolder));
    QVERIFY(TestSupport::copyShippedSettings(m_workFolder));
    m_prefix = m_dir.path() + QStringLiteral("/prefix");
    QByteArray log;
    QVERIFY2(TestSupport::installBuild(m_prefix, &log), log.constData());
}

void SlurmConvertTest::cleanupTestCase()
{
    // Cancels what is left and stops the daemons by their ids.
    m_cluster.reset();
}

void SlurmConvertTest::startConvert(QProcess &process, const QStringList &arguments, Program program)
{
    QProcessEnvironment env = environment();
    // The installed command keeps the user's settings in the user's data folder.
    env.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/home/.local/share"));
    // The program started by itself reads the copy in the work folder, as
    // the installed command hands it the user's own.
    if (program != Program::Installed)
        env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), m_workFolder + QStringLiteral("/LibFFmpeg.Dat"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_workFolder);
    process.start(program == Program::Installed ? m_prefix + QStringLiteral("/bin/halvora")
                                                : TestSupport::programDir() + QStringLiteral("halvora"),
                  arguments);
}

// Through the command installed for users: its tasks run that same command.
void SlurmConvertTest::convertsAFolderAsAnArrayJob()
{
    const QString sources = m_dir.path() + QStringLiteral("/six");
    const QString output = m_dir.path() + QStringLiteral("/six-out");
    const QString local = m_dir.path() + QStringLiteral("/six-local");
    for (const QString &folder : {sources, output, local})
        QVERIFY(QDir().mkpath(folder));
    QStringList names;
    for (int k = 0; k < 6; ++k) {
        const QString name = QStringLiteral("clip%1").arg(k);
        names << name + QStringLiteral(".mp4");
        if (k % 2 == 0)
            QVERIFY(TestSupport::makeH264Clip(sources + QLatin1Char('/') + name + QStringLiteral(".mp4"), 1));
        else
            QVERIFY(TestSupport::makeClip(sources + QLatin1Char('/') + name + QStringLiteral(".avi"),
                                          {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                           QStringLiteral("testsrc2=size=176x144:rate=25:duration=1"),
                                           QStringLiteral("-c:v"), QStringLiteral("mpeg4")}));
    }

    QProcess process;
    startConvert(process, {QStringLiteral("--convert"), QStringLiteral("--slurm"), QStringLiteral("--json"),
                           QStringLiteral("--slurm-limit"), QStringLiteral("4"), QStringLiteral("--slurm-arg=--time=10"),
                           QStringLiteral("-o"), output, sources},
                 Program::Installed);
    QVERIFY(process.waitForFinished(240000));
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());
    const QList<QJsonObject> objects = TestSupport::jsonLines(out);
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("done")).size(), 6);
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("failed")).size(), 0);
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("summary")).value(0).value(QStringLiteral("converted")).toInt(), 6);
    // Every output once, nothing else: the job folder goes when all converted.
    QCOMPARE(filesIn(output), names);

    // The same streams as a local run gives.
    QProcess localRun;
    startConvert(localRun, {QStringLiteral("--convert"), QStringLiteral("-o"), local, sources}, Program::Installed);
    QVERIFY(localRun.waitForFinished(120000));
    QCOMPARE(localRun.exitCode(), 0);
    QCOMPARE(filesIn(local), names);
    for (const QString &name : names) {
        const QByteArray clusterStreams = streams(output + QLatin1Char('/') + name);
        QVERIFY(!clusterStreams.isEmpty());
        QCOMPARE(clusterStreams, streams(local + QLatin1Char('/') + name));
    }
}

void SlurmConvertTest::cancelledTaskIsReportedAndConvertedOnRetry()
{
    const QString sources = m_dir.path() + QStringLiteral("/cancel");
    const QString output = m_dir.path() + QStringLiteral("/cancel-out");
    QVERIFY(QDir().mkpath(sources));
    QVERIFY(QDir().mkpath(output));
    // Long enough to be cancelled while it converts.
    const QString longClip = sources + QStringLiteral("/a-long.avi");
    QVERIFY(TestSupport::makeClip(longClip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("testsrc2=size=640x360:rate=25:duration=40"),
                                             QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                                             QStringLiteral("20")}));
    QVERIFY(TestSupport::makeH264Clip(sources + QStringLiteral("/b.mp4"), 1));

    QProcess process;
    startConvert(process, {QStringLiteral("--convert"), QStringLiteral("--slurm"), QStringLiteral("--json"),
                           QStringLiteral("-o"), output, sources});
    QByteArray out;
    // Its task runs: cancelled as a user or an administrator would.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("\"started\""), 60000);
    QString task;
    QTRY_VERIFY_WITH_TIMEOUT(!(task = slurm(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-r"),
                                                                       QStringLiteral("-t"), QStringLiteral("RUNNING"),
                                                                       QStringLiteral("-o"), QStringLiteral("%i")})
                                          .split(QLatin1Char('\n'))
                                          .filter(QStringLiteral("_0"))
                                          .value(0))
                                  .isEmpty(),
                             30000);
    // Something of it was written by then.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(output).entryList({QStringLiteral("a-long*")}, QDir::Files | QDir::Hidden).isEmpty(),
                             30000);
    int code = -1;
    slurm(QStringLiteral("scancel"), {task}, &code);
    QCOMPARE(code, 0);
    QVERIFY(process.waitForFinished(240000));
    out += process.readAllStandardOutput();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());

    const QList<QJsonObject> objects = TestSupport::jsonLines(out);
    const QList<QJsonObject> failed = TestSupport::jsonEvents(objects, QStringLiteral("failed"), longClip);
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().value(QStringLiteral("retrying")).toBool());
    QVERIFY2(failed.first().value(QStringLiteral("reason")).toString().contains(QLatin1String("CANCELLED")),
             qPrintable(failed.first().value(QStringLiteral("reason")).toString()));
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("done"), longClip).size(), 1);
    QCOMPARE(TestSupport::jsonEvents(objects, QStringLiteral("summary")).value(0).value(QStringLiteral("converted")).toInt(), 2);
    // Converted once: the cancelled task's partial file went with it.
    QCOMPARE(filesIn(output), QStringList({QStringLiteral("a-long.mp4"), QStringLiteral("b.mp4")}));
    QVERIFY(!streams(output + QStringLiteral("/a-long.mp4")).isEmpty());
}

// The choices changed between submission and the task's start (the job is
// held meanwhile): the task, run from Slurm's copy of its script, refuses
// the folder and writes nothing; the run reports why, without a retry.
void SlurmConvertTest::changedJobFolderIsRefusedByItsTask()
{
    const QString sources = m_dir.path() + QStringLiteral("/changed");
    const QString output = m_dir.path() + QStringLiteral("/changed-out");
    const QString elsewhere = m_dir.path() + QStringLiteral("/changed-elsewhere");
    for (const QString &folder : {sources, output, elsewhere})
        QVERIFY(QDir().mkpath(folder));
    const QString clip = sources + QStringLiteral("/clip.mp4");
    QVERIFY(TestSupport::makeH264Clip(clip, 1));

    QProcess process;
    startConvert(process, {QStringLiteral("--convert"), QStringLiteral("--slurm"), QStringLiteral("--json"),
                           QStringLiteral("--slurm-arg=--hold"), QStringLiteral("-o"), output, sources});
    QByteArray err;
    const QByteArray folderIs = "; its folder is ";
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains('\n')
                                 && err.contains(folderIs),
                             30000);
    const qsizetype at = err.indexOf(folderIs) + folderIs.size();
    const QString jobFolder = QString::fromLocal8Bit(err.mid(at, err.indexOf('\n', at) - at));
    const QByteArray job = err.mid(err.indexOf("Submitted job ") + 14).split(' ').value(0);
    // Another output folder, as someone able to write the job folder might set.
    const QString choicesPath = jobFolder + QStringLiteral("/choices.json");
    QJsonObject choices = QJsonDocument::fromJson(TestSupport::readAll(choicesPath)).object();
    QVERIFY(!choices.isEmpty());
    choices.insert(QStringLiteral("folder"), QString::fromLatin1(QFile::encodeName(elsewhere).toPercentEncoding()));
    QVERIFY(TestSupport::writeFile(choicesPath, QJsonDocument(choices).toJson()));
    int code = -1;
    slurm(QStringLiteral("scontrol"), {QStringLiteral("release"), QString::fromLatin1(job)}, &code);
    QCOMPARE(code, 0);

    QVERIFY(process.waitForFinished(120000));
    err += process.readAllStandardError();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1, err.constData());
    const QList<QJsonObject> objects = TestSupport::jsonLines(process.readAllStandardOutput());
    const QList<QJsonObject> failed = TestSupport::jsonEvents(objects, QStringLiteral("failed"), clip);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!failed.first().value(QStringLiteral("retrying")).toBool());
    const QString reason = failed.first().value(QStringLiteral("reason")).toString();
    QVERIFY2(reason.contains(QLatin1String("refused its job folder"))
                 && reason.contains(QLatin1String("changed after the job was submitted")),
             qPrintable(reason));
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(jobFolder + QStringLiteral("/results")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// slurmd stopped: the job cannot start. Slurm's reason is told while it
// waits, and after --slurm-wait the job is cancelled and the run fails.
void SlurmConvertTest::waitForADownNodeIsToldThenGivenUp()
{
    const QString sources = m_dir.path() + QStringLiteral("/down");
    const QString output = m_dir.path() + QStringLiteral("/down-out");
    QVERIFY(QDir().mkpath(sources));
    QVERIFY(QDir().mkpath(output));
    const QString clip = sources + QStringLiteral("/clip.mp4");
    QVERIFY(TestSupport::makeH264Clip(clip, 1));
    QString why;
    QVERIFY2(m_cluster->stopNode(&why), qPrintable(why));
    // The cluster as the other tests found it.
    auto restart = qScopeGuard([this] {
        QString restartWhy;
        QVERIFY2(m_cluster->restartNode(&restartWhy), qPrintable(restartWhy));
    });

    QProcess process;
    startConvert(process, {QStringLiteral("--convert"), QStringLiteral("--slurm"), QStringLiteral("--json"),
                           QStringLiteral("--slurm-wait"), QStringLiteral("20s"), QStringLiteral("-o"), output, sources});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    const QList<QJsonObject> objects = TestSupport::jsonLines(process.readAllStandardOutput());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 1, err.constData());

    // Told while waiting, before giving up, in Slurm's own words: once
    // each time they change (at submission, then from the scheduler).
    const QByteArray waits = "halvora: The job waits in Slurm's queue: ";
    QByteArrayList reasons;
    for (const QByteArray &line : err.split('\n')) {
        if (line.startsWith(waits))
            reasons << line.mid(waits.size(), line.indexOf(" (giving up") - waits.size());
    }
    QVERIFY2(!reasons.isEmpty(), err.constData());
    for (qsizetype k = 0; k < reasons.size(); ++k) {
        QVERIFY2(reasons[k].contains("DOWN") || reasons[k].contains("ReqNodeNotAvail"), err.constData());
        QVERIFY2(k == 0 || reasons[k] != reasons[k - 1], err.constData());
    }
    QVERIFY2(err.indexOf("No task ran within 20 s") > err.indexOf(waits), err.constData());
    const QByteArray reason = reasons.last();
    const QList<QJsonObject> failed = TestSupport::jsonEvents(objects, QStringLiteral("failed"), clip);
    QCOMPARE(failed.size(), 1);
    const QString failure = failed.first().value(QStringLiteral("reason")).toString();
    QVERIFY2(failure.startsWith(QLatin1String("No task ran within 20 s in Slurm's queue: ") + QString::fromLocal8Bit(reason)),
             qPrintable(failure));
    // Cancelled: nothing of it is left in the queue, and nothing was converted.
    QCOMPARE(slurm(QStringLiteral("squeue"), {QStringLiteral("-h"), QStringLiteral("-n"), QStringLiteral("halvora")}),
             QString());
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(SlurmConvertTest)
#include "tst_slurmconvert.moc"
