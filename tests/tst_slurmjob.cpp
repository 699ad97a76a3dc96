// A cluster job's folder and its task, without a cluster: the folder is
// made as the driver makes it, and the real program is started through a
// copy of its task script, as slurmd starts the copy sbatch kept.

#include "testsupport.h"

#include "console/slurmjob.h"
#include "settings/savedchoices.h"
#include "settings/tsqldatmod.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Every name under a folder, with each file's content: what a task may have changed.
QMap<QString, QByteArray> tree(const QString &folder)
{
    // Keys are paths relative to the given folder, and each folder gets a key with a trailing
    // slash and an empty value. A tree holding "results/0" therefore gives both "results/" and
    // "results/0", so a new empty folder changes the map just as a new or changed file does.
    QMap<QString, QByteArray> found;
    const QDir root(folder);
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = root.filePath(name);
        // QFileInfo follows links, so a link to a folder is walked as if it were that folder.
        if (QFileInfo(path).isDir()) {
            found.insert(name + QLatin1Char('/'), QByteArray());
            const QMap<QString, QByteArray> inner = tree(path);
            for (auto it = inner.cbegin(); it != inner.cend(); ++it)
                found.insert(name + QLatin1Char('/') + it.key(), it.value());
        } else {
            found.insert(name, TestSupport::readAll(path));
        }
    }
    return found;
}

// The mode is read with lstat, so a link reports its own bits, not its target's.
int modeOf(const QString &path)
{
    struct stat info;
    // Masking with 07777 keeps the set-id and sticky bits as well as the permissions, so a compare
    // with 0700 also fails if any of those is set. A path that cannot be read gives -1, which
    // matches no expected mode.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class SlurmJobTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void folderIsPrivateAndScriptCarriesItsDigest();
    void taskConvertsOnlyWhatWasSubmitted_data();
    void taskConvertsOnlyWhatWasSubmitted();

private:
    // exitCode stays -1 when the task timed out or did not exit normally, so a compare with 0 or 2
    // fails in those cases.
    struct Task {
        int exitCode = -1;
        QByteArray err;
    };
    // Runs task 0 of the job folder from `script`, as Slurm would.
    Task runTask(const QString &jobFolder, const QString &script);

    QTemporaryDir m_settingsDir;
    // Filled once in initTestCase. Each test copies it and sets its own folder and files.
    SlurmJob::Snapshot m_choices; // the shipped catalogue's saved choices
};

void SlurmJobTest::initTestCase()
{
    QVERIFY(TestSupport::copyShippedSettings(m_settingsDir.path()));
    TSqlDatMod settings(m_settingsDir.filePath(QStringLiteral("LibFFmpeg.Dat")));
    const SavedChoices::Choices choices = SavedChoices::read(settings.SqliteQuery);
    // The "not in catalogue" row replaces fragments[1], so the shipped choices must hold at least
    // two fragments.
    for (const QString &fragment : choices.fragments)
        m_choices.fragments << fragment.toLocal8Bit();
}

SlurmJobTest::Task SlurmJobTest::runTask(const QString &jobFolder, const QString &script)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HALVORA_CALLER_FOLDER", "HALVORA_LAUNCHER"})
        env.remove(QString::fromLatin1(name));
    // Set as Slurm sets it for the first task of an array job. The result checked later is
    // readResult(folder, 0).
    env.insert(QStringLiteral("SLURM_ARRAY_TASK_ID"), QStringLiteral("0"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(jobFolder);
    // The kernel reads the script's first line: the program and its task option.
    process.start(script, {});
    Task task;
    // On timeout the task is killed and reaped so it does not outlive the QProcess. The returned
    // Task keeps exitCode -1 and an empty err.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return task;
    }
    task.err = process.readAllStandardError();
    // A crash leaves exitCode at -1 rather than taking whatever QProcess::exitCode would report.
    if (process.exitStatus() == QProcess::NormalExit)
        task.exitCode = process.exitCode();
    return task;
}

void SlurmJobTest::folderIsPrivateAndScriptCarriesItsDigest()
{
    QTemporaryDir dir;
    SlurmJob::Snapshot snapshot = m_choices;
    snapshot.folder = QFile::encodeName(dir.path());
    snapshot.files = {QFile::encodeName(dir.filePath(QStringLiteral("a clip.avi")))};
    // A umask that would leave the folder open to the group.
    const mode_t previous = ::umask(002);
    QByteArray folder;
    // The umask is process-wide. It is restored on the failing path as well, before QFAIL returns,
    // so later tests are not run under 002.
    try {
        folder = SlurmJob::create(snapshot, QFile::encodeName(TestSupport::programDir() + QStringLiteral("halvora")));
    } catch (const std::exception &error) {
        ::umask(previous);
        QFAIL(error.what());
    }
    // Written while the umask is still 002, so results/0 is also checked for 0600 under that
    // umask.
    SlurmJob::writeResult(folder, 0, SlurmJob::Result{QStringLiteral("failed"), QString(), QStringLiteral("why")});
    ::umask(previous);
    const QString job = QFile::decodeName(folder);
    // The empty name checks the job folder itself.
    for (const char *sub : {"", "/results", "/logs"})
        QCOMPARE(modeOf(job + QLatin1String(sub)), 0700);
    for (const char *file : {"/list", "/choices.json", "/task", "/results/0"})
        QCOMPARE(modeOf(job + QLatin1String(file)), 0600);

    const QByteArray script = TestSupport::readAll(job + QStringLiteral("/task"));
    const QByteArray digest = SlurmJob::scriptDigest(script);
    // The digest is carried as 64 characters.
    QCOMPARE(digest.size(), 64);
    // The digest in the script equals the digest over the list and choices.json, so the script
    // binds both files' exact bytes.
    QCOMPARE(digest, SlurmJob::digest(TestSupport::readAll(job + QStringLiteral("/list")),
                                      TestSupport::readAll(job + QStringLiteral("/choices.json"))));
    QVERIFY(script.startsWith("#!"));
    // Read back whole while the folder is as it was made; refused once a byte changed.
    QCOMPARE(SlurmJob::read(folder, digest).files, snapshot.files);
    // One appended newline is enough to change the list's bytes, and read must then throw.
    QVERIFY(TestSupport::writeFile(job + QStringLiteral("/list"), TestSupport::readAll(job + QStringLiteral("/list")) + '\n'));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, SlurmJob::read(folder, digest));
}

void SlurmJobTest::taskConvertsOnlyWhatWasSubmitted_data()
{
    QTest::addColumn<QString>("change");
    // A non-empty value is a piece of the refusal the task must give, with exit code 2.
    QTest::addColumn<QByteArray>("said"); // empty: the task converts
    QTest::newRow("as submitted") << QString() << QByteArray();
    QTest::newRow("choices: a second output over another file")
        << QStringLiteral("extra output") << QByteArray("were changed after the job was submitted");
    QTest::newRow("choices: another output folder")
        << QStringLiteral("folder") << QByteArray("were changed after the job was submitted");
    QTest::newRow("list: another file") << QStringLiteral("list") << QByteArray("were changed after the job was submitted");
    QTest::newRow("script without its digest") << QStringLiteral("no digest") << QByteArray("carries no digest");
    // Submitted so, digest and all: the catalogue still decides.
    QTest::newRow("choice not in the catalogue")
        << QStringLiteral("not in catalogue") << QByteArray("is no entry of the option catalogue");
}

void SlurmJobTest::taskConvertsOnlyWhatWasSubmitted()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const QString precious = elsewhere + QStringLiteral("/precious.txt");
    QVERIFY(QDir().mkpath(output));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(TestSupport::writeFile(precious, "the user's own words\n"));
    QVERIFY(TestSupport::makeH264Clip(dir.filePath(QStringLiteral("clip.mp4")), 1));
    QVERIFY(TestSupport::makeH264Clip(elsewhere + QStringLiteral("/other.mp4"), 1));

    SlurmJob::Snapshot snapshot = m_choices;
    snapshot.folder = QFile::encodeName(output);
    snapshot.files = {QFile::encodeName(dir.filePath(QStringLiteral("clip.mp4")))};
    if (change == QLatin1String("not in catalogue"))
        snapshot.fragments[1] = "-b:v 500k -f mp4 " + QFile::encodeName(precious);
    QByteArray folder;
    try {
        folder = SlurmJob::create(snapshot, QFile::encodeName(TestSupport::programDir() + QStringLiteral("halvora")));
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    const QString job = QFile::decodeName(folder);
    // Slurm runs its own copy of the script, made at submission.
    const QString script = dir.filePath(QStringLiteral("spool/slurm_script"));
    QByteArray scriptText = TestSupport::readAll(job + QStringLiteral("/task"));
    if (change == QLatin1String("no digest"))
        scriptText = scriptText.left(scriptText.indexOf('\n') + 1);
    QVERIFY(TestSupport::writeScript(script, scriptText));

    // Changed after submission, by whoever could write the folder.
    const QString choicesPath = job + QStringLiteral("/choices.json");
    QJsonObject choices = QJsonDocument::fromJson(TestSupport::readAll(choicesPath)).object();
    if (change == QLatin1String("extra output")) {
        QJsonArray fragments = choices.value(QStringLiteral("fragments")).toArray();
        // Adds a second output written over precious.txt. The tree comparison at the end shows
        // whether it was touched.
        fragments[1] = QStringLiteral("-b:v 500k -map 0 -f mp4 ") + precious;
        choices.insert(QStringLiteral("fragments"), fragments);
    } else if (change == QLatin1String("folder")) {
        // The choices file holds the folder as percent-encoded local bytes, so the replacement is
        // written the same way.
        choices.insert(QStringLiteral("folder"), QString::fromLatin1(QFile::encodeName(elsewhere).toPercentEncoding()));
    } else if (change == QLatin1String("list")) {
        // One percent-encoded name per line, each ended by a newline, as the list is read.
        QVERIFY(TestSupport::writeFile(job + QStringLiteral("/list"),
                                       QFile::encodeName(elsewhere + QStringLiteral("/other.mp4")).toPercentEncoding() + '\n'));
    }
    // choices.json is rewritten only for the rows that change it. The other rows keep the exact
    // bytes create wrote.
    if (change == QLatin1String("extra output") || change == QLatin1String("folder"))
        QVERIFY(TestSupport::writeFile(choicesPath, QJsonDocument(choices).toJson()));

    const QMap<QString, QByteArray> elsewhereBefore = tree(elsewhere);
    // Taken after every change and just before the run, so any write by the task shows up as a
    // difference.
    const QMap<QString, QByteArray> jobBefore = tree(job);
    const Task task = runTask(job, script);

    if (said.isEmpty()) {
        QVERIFY2(task.exitCode == 0, task.err.constData());
        QCOMPARE(QDir(output).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
        const std::optional<SlurmJob::Result> result = SlurmJob::readResult(folder, 0);
        QVERIFY(result);
        QCOMPARE(result->state, QStringLiteral("done"));
        return;
    }
    // A refusal ends with 2, which tells it apart from a conversion that ran.
    QCOMPARE(task.exitCode, 2);
    // The reason, where the driver looks for it.
    const QString reason = SlurmJob::refusal(task.err);
    QVERIFY2(reason.toLocal8Bit().contains(said), task.err.constData());
    // Nothing written anywhere: no output, no result, the other folder as it was.
    QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    // An unchanged job tree also means no results/0 and no log was written.
    QCOMPARE(tree(job), jobBefore);
    QCOMPARE(tree(elsewhere), elsewhereBefore);
}

QTEST_GUILESS_MAIN(SlurmJobTest)
#include "tst_slurmjob.moc"
