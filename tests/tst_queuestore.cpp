// The list kept on disk: taken up after the program was killed at any moment
// of a batch, every file converted exactly once; states and partial files
// after an interruption; files the list did not make left alone; a damaged
// file, or one with rows the list never writes, set aside; an older list
// taken up; a normal end forgotten.

#include "batch/batchrun.h"
#include "batch/queuestore.h"
#include "settings/tsqlitequery.h"
#include "tests/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <unistd.h>
#include <cstdio>

namespace {

// The child batch: its folder (queue file, out/), its sources, and whether
// it adds them (the first start) or only takes up what was kept.
constexpr char FolderVariable[] = "HALVORA_QUEUE_TEST_FOLDER";
constexpr char SourcesVariable[] = "HALVORA_QUEUE_TEST_SOURCES";
constexpr char AddVariable[] = "HALVORA_QUEUE_TEST_ADD";

BatchEntry entryFor(const QByteArray &path, EntryState state = EntryState::Pending)
{
    BatchEntry entry;
    entry.path = path;
    entry.state = state;
    return entry;
}

// Processes whose command line names `text`, this test's own children's
// children among them.
int processesNaming(const QByteArray &text)
{
    int found = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text))
            ++found;
    }
    return found;
}

// What a file of the test is, to tell that it was left as it was: a link's
// target, a file's content, or that nothing is there.
QByteArray describe(const QByteArray &path)
{
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target);
    if (length >= 0)
        return "link to " + QByteArray(target, length);
    if (!OutputFile::exists(path))
        return "nothing";
    return "file holding " + TestSupport::readAll(QFile::decodeName(path));
}

QByteArray makeFile(const QByteArray &path, const QByteArray &content)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(content) != content.size())
        qFatal("could not make %s", path.constData());
    return path;
}

// A kept row as a run left it that died while the entry converted: the file
// it names (as its temporary file or, being read back, its output), the
// folder and the identity the list recorded for it.
struct KeptRow {
    QByteArray path;
    QByteArray folder;
    FileIdentity made;
    bool temporaryMade = true;
    bool asOutput = false;
};

QString hexText(const QByteArray &bytes)
{
    return QLatin1Char('\'') + QString::fromLatin1(bytes.toHex()) + QLatin1Char('\'');
}

void keepConverting(const QString &queue, int key, const KeptRow &row)
{
    const QString file = row.asOutput ? QStringLiteral("output = %1").arg(sqlQuoted(QFile::decodeName(row.path)))
                                      : QStringLiteral("temporary = %1, temporary_made = %2")
                                            .arg(hexText(row.path))
                                            .arg(int(row.temporaryMade));
    TestSupport::runSql(queue, {QStringLiteral("update queue_entry set state = 1, %1, folder = %2, made_device = '%3', "
                                               "made_inode = '%4' where key = %5")
                                    .arg(file, hexText(row.folder))
                                    .arg(row.made.device)
                                    .arg(row.made.inode)
                                    .arg(key)});
}

// A list of `count` waiting entries, kept in `queue`.
void keepWaiting(const QString &queue, int count)
{
    BatchRun batch;
    QueueStore store(batch, queue);
    store.open();
    for (int k = 0; k < count; ++k)
        batch.restore(entryFor("/videos/clip " + QByteArray::number(k) + ".mkv"));
    store.flush();
}

struct ChildRun {
    int restored = -1;
    QList<QPair<QByteArray, int>> entries; // path, state at the end
};

ChildRun parse(const QByteArray &output)
{
    ChildRun run;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("OPENED "))
            run.restored = line.split(' ').value(1).toInt();
        else if (line.startsWith("ENTRY ")) {
            const qsizetype space = line.indexOf(' ', 6);
            run.entries.append({QByteArray::fromHex(line.mid(space + 1)), line.mid(6, space - 6).toInt()});
        }
    }
    return run;
}

} // namespace

class QueueStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void batchInChild();
    void killedAtAnyMomentIsTakenUpOnce();
    void interruptedRunKeepsStatesAndRemovesOnlyItsPartial();
    void removesNothingItDidNotMake_data();
    void removesNothingItDidNotMake();
    void rowThatDoesNotFitSetsListAside_data();
    void rowThatDoesNotFitSetsListAside();
    void olderListOpensWithoutTrustingItsFiles();
    void damagedFileIsSetAside();

private:
    QProcess *startChild(const QString &folder, bool add);

    QTemporaryDir m_media;
    QStringList m_sources;
};

void QueueStoreTest::initTestCase()
{
    if (TestSupport::isTestChild())
        return;
    QVERIFY(m_media.isValid());
    // Names a shell would trip over.
    for (const char *name : {"one clip.mkv", "it's $HOME.mkv", "dvě.mkv", "four.avi"}) {
        const QString path = m_media.filePath(QString::fromUtf8(name));
        QVERIFY(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f",
                                             "lavfi", "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "mp2",
                                             "-shortest"}));
        m_sources << path;
    }
}

// Run as a child: a batch of the sources, two at a time, kept in the folder's
// queue file; prints what it took up and each entry's end.
void QueueStoreTest::batchInChild()
{
    if (!TestSupport::isTestChild())
        QSKIP("started by killedAtAnyMomentIsTakenUpOnce");
    const QString folder = qEnvironmentVariable(FolderVariable);
    const QByteArray out = QFile::encodeName(folder + QStringLiteral("/out"));
    BatchRun batch;
    batch.setEncoder("/usr/bin/ffmpeg");
    batch.setSimultaneous(2);
    batch.setOptionsSource([out] { return EntryOptions{out, {"-c:v libx264 -preset ultrafast", "-c:a aac"}}; });
    QueueStore store(batch, folder + QStringLiteral("/queue"));
    const QueueStore::Opened opened = store.open();
    std::printf("OPENED %d %d\n", opened.restored, opened.toConvert);
    if (qEnvironmentVariableIsSet(AddVariable)) {
        for (const QString &source : qEnvironmentVariable(SourcesVariable).split(QLatin1Char('\n')))
            batch.add(entryFor(QFile::encodeName(source)));
        store.flush();
        std::printf("ADDED\n");
    }
    std::fflush(stdout);
    QSignalSpy finished(&batch, &BatchRun::finished);
    batch.start();
    if (batch.isRunning())
        QVERIFY(finished.wait(120000));
    for (int k = 0; k < batch.count(); ++k)
        std::printf("ENTRY %d %s\n", int(batch.entry(k).state), batch.entry(k).path.toHex().constData());
    std::fflush(stdout);
}

QProcess *QueueStoreTest::startChild(const QString &folder, bool add)
{
    auto *child = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVORA_TEST_CHILD"), QStringLiteral("1"));
    environment.insert(QLatin1String(FolderVariable), folder);
    environment.insert(QLatin1String(SourcesVariable), m_sources.join(QLatin1Char('\n')));
    if (add)
        environment.insert(QLatin1String(AddVariable), QStringLiteral("1"));
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("batchInChild")});
    return child;
}

void QueueStoreTest::killedAtAnyMomentIsTakenUpOnce()
{
    // The time of a whole batch sets the kill points, spread over it.
    QTemporaryDir whole;
    QVERIFY(QDir().mkpath(whole.filePath(QStringLiteral("out"))));
    QElapsedTimer clock;
    clock.start();
    QProcess *first = startChild(whole.path(), true);
    QVERIFY(first->waitForFinished(120000));
    const qint64 batchMs = clock.elapsed();
    QCOMPARE(parse(first->readAllStandardOutput()).entries.size(), m_sources.size());

    constexpr int Points = 20;
    int takenUp = 0;
    for (int point = 0; point < Points; ++point) {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        QProcess *child = startChild(dir.path(), true);
        QVERIFY(child->waitForStarted());
        QByteArray seen;
        while (!seen.contains("ADDED\n") && child->waitForReadyRead(30000))
            seen += child->readAllStandardOutput();
        QVERIFY(seen.contains("ADDED\n"));
        // From right after the list was kept to past the batch's end.
        QThread::msleep(ulong(batchMs * point / (Points - 4)));
        ::kill(pid_t(child->processId()), SIGKILL);
        QVERIFY(child->waitForFinished(10000));
        // Its encoders end with it (their guards see to that): wait for them
        // before the next start looks at the folder.
        QTRY_COMPARE_WITH_TIMEOUT(processesNaming(QFile::encodeName(out)), 0, 20000);

        QProcess *again = startChild(dir.path(), false);
        QVERIFY(again->waitForFinished(120000));
        const QByteArray output = again->readAllStandardOutput();
        const ChildRun run = parse(output);
        const QString where = QStringLiteral("killed %1 ms in: %2").arg(batchMs * point / (Points - 4)).arg(QString::fromUtf8(output));
        // Taken up whole, or, when the batch had ended, nothing to take up.
        QVERIFY2(run.restored == 0 || run.restored == m_sources.size(), qPrintable(where));
        QCOMPARE(run.entries.size(), run.restored);
        QStringList taken;
        for (const auto &[path, state] : run.entries) {
            QVERIFY2(state == int(EntryState::Done), qPrintable(where));
            taken << QFile::decodeName(path);
        }
        if (run.restored > 0) {
            QCOMPARE(taken, m_sources);
            ++takenUp;
        }
        // One output per source, none twice, and no partial file left.
        QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
        written.sort();
        QStringList expected;
        for (const QString &source : m_sources)
            expected << QFileInfo(source).completeBaseName() + QStringLiteral(".mp4");
        expected.sort();
        QVERIFY2(written == expected, qPrintable(where + written.join(QLatin1Char('|'))));
    }
    qInfo("a batch takes %lld ms; %d of %d kills left files to convert", batchMs, takenUp, Points);
    // Kills before the end must have been among them.
    QVERIFY(takenUp >= Points / 2);
}

void QueueStoreTest::interruptedRunKeepsStatesAndRemovesOnlyItsPartial()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("queue"));
    // A name that is not valid text: it is removed by its bytes.
    const QByteArray partial = QFile::encodeName(dir.path()) + "/clip\xff.part.mp4";
    const QByteArray usersFile = QFile::encodeName(dir.filePath(QStringLiteral("holiday.part.mp4")));
    for (const QByteArray &path : {partial, usersFile}) {
        FILE *made = std::fopen(path.constData(), "w");
        QVERIFY(made && std::fputs("x", made) >= 0);
        std::fclose(made);
    }
    {
        BatchRun batch;
        QueueStore store(batch, file);
        QCOMPARE(store.open().restored, 0);
        BatchEntry done = entryFor("/videos/done.mkv", EntryState::Done);
        done.output = QStringLiteral("/out/done.mp4");
        done.time = "00:01:00";
        BatchEntry failed = entryFor("/videos/failed.mkv", EntryState::Failed);
        failed.reason = QStringLiteral("Not a video file (100%1 sure)");
        for (const BatchEntry &entry :
             {done, failed, entryFor("/videos/clip.mkv"), entryFor("/videos/holiday.mkv"), entryFor("/videos/b\xff.avi"),
              entryFor("/videos/last.mkv")})
            batch.restore(entry);
        store.flush();
    }
    // Killed while two encoders ran: one wrote the partial file; the other
    // died as it tried a name that another's file held, which is never removed.
    const QByteArray folder = QFile::encodeName(dir.path());
    keepConverting(file, 3, {partial, folder, OutputFile::identity(partial)});
    keepConverting(file, 4, {usersFile, folder, {}, false});
    {
        BatchRun batch;
        QueueStore store(batch, file);
        const QueueStore::Opened opened = store.open();
        QCOMPARE(opened.restored, 6);
        QCOMPARE(opened.toConvert, 4);
        QCOMPARE(opened.message, QStringLiteral("The last run was interrupted: 4 of 6 files are still to convert. "
                                                "Press Convert to go on. %1 was not removed: it is not a file this "
                                                "list made.")
                                     .arg(QFile::decodeName(usersFile)));
        QCOMPARE(batch.entry(0).state, EntryState::Done);
        QCOMPARE(batch.entry(0).output, QStringLiteral("/out/done.mp4"));
        QCOMPARE(batch.entry(0).time, QByteArray("00:01:00"));
        QCOMPARE(batch.entry(1).state, EntryState::Failed);
        QCOMPARE(batch.entry(1).reason, QStringLiteral("Not a video file (100%1 sure)"));
        QCOMPARE(batch.entry(4).path, QByteArray("/videos/b\xff.avi"));
        for (int k : {2, 3, 4})
            QCOMPARE(batch.entry(k).state, EntryState::Pending);
        QVERIFY(::access(partial.constData(), F_OK) != 0);
        QVERIFY(::access(usersFile.constData(), F_OK) == 0);
        // The user ends normally.
        store.forget();
    }
    BatchRun batch;
    QueueStore store(batch, file);
    QCOMPARE(store.open().restored, 0);
    QCOMPARE(batch.count(), 0);
}

// A kept list that names files it did not make, beside an entry's genuine
// partial file: only the partial goes; every other file stays as it was,
// and the message names it.
void QueueStoreTest::removesNothingItDidNotMake_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    const QString notRemoved = QStringLiteral("was not removed: it is not a file this list made.");
    // In another folder, recorded as that folder: the list never saw it made.
    QTest::newRow("elsewhere, not known as made") << "elsewhere unknown" << notRemoved;
    // The identity of a file the list did make, another than this one.
    QTest::newRow("elsewhere, another file's identity") << "elsewhere forged" << notRemoved;
    QTest::newRow("same name, replaced after it was made") << "replaced" << notRemoved;
    QTest::newRow("a link to the file it made") << "link" << notRemoved;
    QTest::newRow("numbered lookalike, a name being tried") << "numbered" << notRemoved;
    // Empty, as a file just made is: empty is no sign it is the list's.
    QTest::newRow("hidden empty lookalike") << "hidden empty" << notRemoved;
    QTest::newRow("output being read back, replaced")
        << "output replaced" << QStringLiteral("was not taken as converted: it is not a file this list made.");
}

void QueueStoreTest::removesNothingItDidNotMake()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    const QByteArray other = QFile::encodeName(elsewhere.path());
    QVERIFY(QDir().mkpath(QFile::decodeName(out)));
    const QString queue = dir.filePath(QStringLiteral("queue"));
    keepWaiting(queue, 2);

    // The partial file the first entry's encoder was writing when the run died.
    const QByteArray partial = OutputFile::createTemporary(out, "clip 0");
    QVERIFY(TestSupport::writeFile(QFile::decodeName(partial), "partial"));
    keepConverting(queue, 1, {partial, out, OutputFile::identity(partial)});

    KeptRow row;
    if (kind == QLatin1String("elsewhere unknown")) {
        row = {makeFile(other + "/precious.part.mp4", "precious"), other, {}};
    } else if (kind == QLatin1String("elsewhere forged")) {
        row = {makeFile(other + "/precious.part.mp4", "precious"), other, OutputFile::identity(partial)};
    } else if (kind == QLatin1String("replaced") || kind == QLatin1String("link")) {
        // The file the entry made was renamed away, and another took its
        // name: the user's own file, or a link to the one made.
        const QByteArray made = makeFile(out + "/clip 1.part.mp4", "made");
        row = {made, out, OutputFile::identity(made)};
        QVERIFY(::rename(made.constData(), out + "/kept by the user.mp4") == 0);
        if (kind == QLatin1String("replaced"))
            makeFile(made, "the user's");
        else
            QVERIFY(::symlink("kept by the user.mp4", made.constData()) == 0);
    } else if (kind == QLatin1String("numbered")) {
        row = {makeFile(out + "/keep (2).part (3).webm", "keep"), out, {}, false};
    } else if (kind == QLatin1String("hidden empty")) {
        row = {makeFile(out + "/.empty.halvora-part-1.mkv", ""), out, {}, false};
    } else {
        const QByteArray before = makeFile(out + "/clip 1.mp4", "converted");
        row = {before, out, OutputFile::identity(before), true, true};
        QVERIFY(::rename(before.constData(), out + "/clip 1 (2).mp4") == 0);
        makeFile(before, "the user's");
    }
    keepConverting(queue, 2, row);
    QHash<QByteArray, QByteArray> files;
    for (const QByteArray &folder : {out, other}) {
        for (const QString &name : QDir(QFile::decodeName(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System))
            files.insert(folder + '/' + QFile::encodeName(name), describe(folder + '/' + QFile::encodeName(name)));
    }
    files.remove(partial);
    QVERIFY(files.contains(row.path));

    BatchRun batch;
    QueueStore store(batch, queue);
    const QueueStore::Opened opened = store.open();
    QCOMPARE(opened.restored, 2);
    QCOMPARE(opened.toConvert, 2);
    QCOMPARE(opened.message, QStringLiteral("The last run was interrupted: 2 of 2 files are still to convert. Press "
                                            "Convert to go on. %1 %2")
                                 .arg(QFile::decodeName(row.path), says));
    QCOMPARE(describe(partial), QByteArray("nothing"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QCOMPARE(describe(it.key()), it.value());
    for (int k : {0, 1}) {
        QCOMPARE(batch.entry(k).state, EntryState::Pending);
        QVERIFY(batch.entry(k).output.isEmpty());
    }
}

// Rows that the list itself never writes: the whole list is set aside as
// damaged, and nothing it names is touched, the genuine partial file neither.
void QueueStoreTest::rowThatDoesNotFitSetsListAside_data()
{
    QTest::addColumn<QString>("assignments");
    // Of a file elsewhere: {path} its bytes, {output} its name as text,
    // {device} and {inode} its identity; {folder} the entry's output folder.
    const QString temporaryElsewhere = QStringLiteral(
        "state = 1, temporary = {path}, temporary_made = 1, made_device = '{device}', made_inode = '{inode}'");
    QTest::newRow("done, written to a file elsewhere")
        << "state = 2, output = {output}, reason = 'Written to somewhere', folder = {folder}";
    QTest::newRow("stopped, kept as a file elsewhere") << "state = 4, output = {output}, folder = {folder}";
    QTest::newRow("converting, its temporary file elsewhere") << temporaryElsewhere + ", folder = {folder}";
    QTest::newRow("converting, a made file without its folder") << temporaryElsewhere + ", folder = ''";
}

void QueueStoreTest::rowThatDoesNotFitSetsListAside()
{
    QFETCH(QString, assignments);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    QVERIFY(QDir().mkpath(QFile::decodeName(out)));
    const QString queue = dir.filePath(QStringLiteral("queue"));
    keepWaiting(queue, 2);
    const QByteArray partial = OutputFile::createTemporary(out, "clip 0");
    keepConverting(queue, 1, {partial, out, OutputFile::identity(partial)});
    const QByteArray precious = makeFile(QFile::encodeName(elsewhere.path()) + "/precious.part.mp4", "precious");
    const FileIdentity identity = OutputFile::identity(precious);
    assignments.replace(QLatin1String("{path}"), hexText(precious))
        .replace(QLatin1String("{output}"), sqlQuoted(QFile::decodeName(precious)))
        .replace(QLatin1String("{device}"), QString::number(identity.device))
        .replace(QLatin1String("{inode}"), QString::number(identity.inode))
        .replace(QLatin1String("{folder}"), hexText(out));
    TestSupport::runSql(queue, {QStringLiteral("update queue_entry set %1 where key = 2").arg(assignments)});

    {
        BatchRun batch;
        QueueStore store(batch, queue);
        const QueueStore::Opened opened = store.open();
        QCOMPARE(opened.restored, 0);
        QCOMPARE(batch.count(), 0);
        QVERIFY2(opened.message.startsWith(QStringLiteral("The list kept from the last run could not be read")),
                 qPrintable(opened.message));
        QCOMPARE(describe(precious), QByteArray("file holding precious"));
        QCOMPARE(describe(partial), QByteArray("file holding "));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("queue.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestSupport::sqlValue(dir.filePath(aside[0]), QStringLiteral("select count(*) from queue_entry")),
                 QStringLiteral("2"));
    }
    // A new list was begun.
    BatchRun batch;
    QueueStore store(batch, queue);
    QCOMPARE(store.open().message, QString());
}

// A list an older Halvora kept records no identities: it opens and its
// entries are taken up, but no file it names is removed or taken as
// converted, and the user hears of those left.
void QueueStoreTest::olderListOpensWithoutTrustingItsFiles()
{
    QTemporaryDir dir;
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    QVERIFY(QDir().mkpath(QFile::decodeName(out)));
    const QString queue = dir.filePath(QStringLiteral("queue"));
    const QByteArray partial = makeFile(out + "/clip 0.part.mp4", "partial");
    const QByteArray written = makeFile(out + "/clip 1.mp4", "converted");
    TestSupport::runSql(
        queue,
        {QStringLiteral("create table queue_entry (key integer primary key, path text not null, state integer not null, "
                        "type text, size text, time text, output text, reason text, stream_note text, unreadable text, "
                        "frame_pixels integer, audio_only integer, temporary text, temporary_made integer)"),
         QStringLiteral("pragma user_version = 1"),
         QStringLiteral("insert into queue_entry values (1, %1, 1, '', '', '', '', '', '', '', 0, 0, %2, 1)")
             .arg(hexText("/videos/clip 0.mkv"), hexText(partial)),
         QStringLiteral("insert into queue_entry values (2, %1, 1, '', '', '', %2, '', '', '', 0, 0, '', 0)")
             .arg(hexText("/videos/clip 1.mkv"), sqlQuoted(QFile::decodeName(written))),
         QStringLiteral("insert into queue_entry values (3, %1, 2, '', '', '', '/elsewhere/clip 2.mp4', "
                        "'Written to /elsewhere/clip 2.mp4', '', '', 0, 0, '', 0)")
             .arg(hexText("/videos/clip 2.mkv"))});
    {
        BatchRun batch;
        QueueStore store(batch, queue);
        const QueueStore::Opened opened = store.open();
        QCOMPARE(opened.restored, 3);
        QCOMPARE(opened.message,
                 QStringLiteral("The last run was interrupted: 2 of 3 files are still to convert. Press Convert to go "
                                "on. %1 was not removed: it is not a file this list made. %2 was not taken as "
                                "converted: it is not a file this list made.")
                     .arg(QFile::decodeName(partial), QFile::decodeName(written)));
        QCOMPARE(describe(partial), QByteArray("file holding partial"));
        QCOMPARE(describe(written), QByteArray("file holding converted"));
        QCOMPARE(batch.entry(2).state, EntryState::Done);
    }
    // Kept in today's form from then on.
    QCOMPARE(TestSupport::sqlValue(queue, QStringLiteral("pragma user_version")), QStringLiteral("2"));
    BatchRun batch;
    QueueStore store(batch, queue);
    const QueueStore::Opened opened = store.open();
    QCOMPARE(opened.restored, 3);
    QCOMPARE(batch.entry(2).reason, QStringLiteral("Written to /elsewhere/clip 2.mp4"));
}

void QueueStoreTest::damagedFileIsSetAside()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("queue"));
    const QByteArray damage = QByteArray("SQLite format 3") + QByteArray(4096, '\x5a');
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(damage) == damage.size());
    damaged.close();
    {
        BatchRun batch;
        QueueStore store(batch, file);
        const QueueStore::Opened opened = store.open();
        QCOMPARE(opened.restored, 0);
        QVERIFY2(opened.message.startsWith(QStringLiteral("The list kept from the last run could not be read")),
                 qPrintable(opened.message));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("queue.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(opened.message.endsWith(dir.filePath(aside[0]) + QLatin1Char('.')));
        QCOMPARE(TestSupport::readAll(dir.filePath(aside[0])), damage);
        // A new list is kept from here on.
        batch.add(entryFor("/videos/new.mkv"));
        store.flush();
    }
    BatchRun batch;
    QueueStore store(batch, file);
    QCOMPARE(store.open().restored, 1);
    QCOMPARE(batch.entry(0).path, QByteArray("/videos/new.mkv"));
}

QTEST_GUILESS_MAIN(QueueStoreTest)
#include "tst_queuestore.moc"
