// The real executable on a real X server (Xvfb): a settings file that
// cannot be read ends the start with one box and no window, a normal start
// from the program folder, and the list taken up after a kill.

#include "app/ffmpegexec.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"
#include "testsupport.h"
#include "widgets/errordisplay.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// Appends a line to the record file the test named.
void record(const QString &line)
{
    // Each call appends, so two boxes would leave two records. The test compares the whole file,
    // so it expects exactly one.
    QFile file(qEnvironmentVariable("TST_STARTUP_RECORD"));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// Record mode: the program entry itself runs; each box is written down and
// taken as dismissed, and a window that shows is written down and closed.
class ShowRecorder : public QObject {
protected:
    // Returns false so the Show event still reaches the widget. The close is queued with a zero
    // timer so it runs after the show has finished, and it is dropped if the widget is gone by
    // then.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Only top-level windows are recorded; Show events of child widgets are ignored.
        if (event->type() == QEvent::Show && widget && widget->isWindow()) {
            record(QStringLiteral("shown ") + widget->objectName());
            QTimer::singleShot(0, widget, &QWidget::close);
        }
        return false;
    }
};

void startRecorder()
{
    // The box is replaced by a record and returns at once, so the program goes on as if the box
    // had been dismissed.
    ErrorDisplay::setBoxFunction([](ErrorDisplay::BoxKind, const QString &caption, const QString &text) {
        record(QStringLiteral("box ") + caption + QLatin1Char('\n') + text);
    });
    // Run as a pre-routine, so the filter is in place once the application object exists, before
    // the program opens any window.
    QCoreApplication::instance()->installEventFilter(new ShowRecorder);
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unusableSettingsEndTheStartWithOneBox_data();
    void unusableSettingsEndTheStartWithOneBox();
    void programFileWithoutSettingsShowsTheBoxAlone();
    void startsFromProgramFolderWithMainWindow();
    void interruptedListIsTakenUpOnTheNextStart();
};

void StartupTest::initTestCase()
{
    // Only the record-mode rows use the offscreen platform. The other tests drive real windows
    // with xdotool.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server (the test command starts Xvfb)");
}

void StartupTest::unusableSettingsEndTheStartWithOneBox_data()
{
    QTest::addColumn<QString>("state");
    // %1 is replaced by the settings path before the compare.
    QTest::addColumn<QString>("said"); // %1: the settings file
    QTest::newRow("missing") << "missing"
                             << "The settings file %1 does not exist, so Halvora cannot start.\n\n"
                                "Start Halvora with the halvora command, which makes a fresh one.";
    QTest::newRow("no tables") << "empty"
                               << "The settings file %1 cannot be read (no such table: savedir_videofile), so Halvora "
                                  "cannot start.\n\nMove the file out of the way and start Halvora with the halvora "
                                  "command, which makes a fresh one.";
    QTest::newRow("a selector's table missing, a backup beside it")
        << "no codec table"
        << "The settings file %1 cannot be read (no such table: cmbex_vdocodec), so Halvora cannot start.\n\n"
           "Copy %1.old, kept from before the last upgrade, to %1, or move the file out of the way and start Halvora "
           "with the halvora command, which makes a fresh one.";
    QTest::newRow("locked by another program")
        << "locked"
        << "The settings file %1 is locked by another program (database is locked), so Halvora cannot start.\n\n"
           "Close the other Halvora, or the program that holds the file, and start Halvora again.";
}

void StartupTest::unusableSettingsEndTheStartWithOneBox()
{
    QFETCH(QString, state);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QTemporaryDir runtime;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    const QString settings = data + QStringLiteral("/LibFFmpeg.Dat");
    // "missing" writes nothing; "empty" writes a zero-byte file that SQLite opens but that holds
    // no tables.
    if (state == QLatin1String("empty"))
        QVERIFY(TestSupport::writeFile(settings, QByteArray()));
    if (state == QLatin1String("no codec table") || state == QLatin1String("locked"))
        QVERIFY(TestSupport::copyShippedSettings(data));
    if (state == QLatin1String("no codec table")) {
        TestSupport::runSql(settings, {QStringLiteral("drop table cmbex_vdocodec")});
        // The .old copy beside the file is what the expected text points the user to.
        QVERIFY(QFile::copy(TestSupport::programDir() + QStringLiteral("LibFFmpeg.Dat"), settings + QStringLiteral(".old")));
    }
    // Read first: closing any descriptor of the file would end this process's lock on it.
    const QStringList before = TestSupport::folderTree(data);
    // Another connection, in this process, holds the file as another program would.
    std::unique_ptr<TSqliteConnection> holder;
    if (state == QLatin1String("locked")) {
        holder = std::make_unique<TSqliteConnection>(settings);
        // The exclusive transaction holds the lock until holder is reset, which happens only after
        // the program has finished.
        TSqliteQuery(*holder).run(QStringLiteral("begin exclusive"));
    }

    const QString recordFile = dir.filePath(QStringLiteral("record"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TST_STARTUP_RECORD"), recordFile);
    env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), settings);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The offscreen platform needs no display; boxes and windows reach the recorder, not the
    // screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(data);
    // Only standard error is forwarded to the test's output; what is compared comes from the
    // record file.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A file named to add: nothing of it may reach a list on disk.
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("clip.mp4")});
    QVERIFY(program.waitForFinished(60000));
    holder.reset();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(TestSupport::readAll(recordFile)),
             QStringLiteral("box Halvora\n") + QString(said).replace(QLatin1String("%1"), settings) + QLatin1Char('\n'));
    // An unchanged folder means no settings file was made and no list was written for clip.mp4.
    QCOMPARE(TestSupport::folderTree(data), before);
}

void StartupTest::programFileWithoutSettingsShowsTheBoxAlone()
{
    // A program folder of its own whose settings file is missing; the
    // current folder has one, which is not the program's.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    // Only the program is copied. bin is a link to the build's, so the settings file is the only
    // thing missing beside it.
    QVERIFY(QFile::copy(TestSupport::programDir() + QStringLiteral("halvora"), folder + QStringLiteral("/halvora")));
    QVERIFY(QFile::link(TestSupport::programDir() + QStringLiteral("bin"), folder + QStringLiteral("/bin")));
    const QString here = dir.filePath(QStringLiteral("here"));
    QVERIFY(QDir().mkpath(here));
    QVERIFY(TestSupport::copyShippedSettings(here));
    const QStringList before = TestSupport::folderTree(dir.path());

    QProcess halvora;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("HALVORA_SETTINGS_FILE"));
    halvora.setProcessEnvironment(env);
    halvora.setWorkingDirectory(here);
    halvora.start(folder + QStringLiteral("/halvora"), {});
    QVERIFY(halvora.waitForStarted());
    // Kills the program if a check fails before it exits by itself.
    const auto stop = qScopeGuard([&halvora] { halvora.kill(); halvora.waitForFinished(); });
    const QByteArray box = TestSupport::waitForWindow(halvora.processId(), QStringLiteral("Halvora"));
    QVERIFY2(!box.isEmpty(), "no box appeared");
    // The box is the only window: no main window behind it.
    QByteArray shown;
    // Searches by the program's process id, and the name "." matches any named window. The output
    // is one id per line, so equality with the box id after trimming means exactly one visible
    // window.
    QCOMPARE(TestSupport::runProgram("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                                 QString::number(halvora.processId()), "--name", "."},
                                     QString(), &shown),
             0);
    QCOMPARE(shown.trimmed(), box);
    QByteArray geometry;
    QCOMPARE(TestSupport::runProgram("xdotool", {"getwindowgeometry", box}, QString(), &geometry), 0);
    // 852x525 is the main window's size, as the next test checks, so the box must not have that
    // size.
    QVERIFY2(!geometry.contains("852x525"), geometry.constData());
    // No window manager runs here: focus the box directly and press its default button.
    QCOMPARE(TestSupport::runProgram("xdotool", {"windowfocus", "--sync", box}), 0);
    QCOMPARE(TestSupport::runProgram("xdotool", {"key", "Return"}), 0);
    QVERIFY(halvora.waitForFinished(10000));
    QCOMPARE(halvora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(halvora.exitCode(), 1);
    // Nothing was written, neither beside the copied program nor in the current folder with its
    // settings file.
    QCOMPARE(TestSupport::folderTree(dir.path()), before);
}

void StartupTest::startsFromProgramFolderWithMainWindow()
{
    QProcess halvora;
    halvora.setWorkingDirectory(TestSupport::programDir());
    halvora.start(TestSupport::programDir() + "halvora", {});
    QVERIFY(halvora.waitForStarted());
    const auto stop = qScopeGuard([&halvora] { halvora.kill(); halvora.waitForFinished(); });
    const QByteArray window = TestSupport::waitForWindow(halvora.processId(), QStringLiteral("Halvora"));
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
    QByteArray geometry;
    QCOMPARE(TestSupport::runProgram("xdotool", {"getwindowgeometry", window}, QString(), &geometry), 0);
    // The size of the main window that a normal start from the program folder shows.
    QVERIFY2(geometry.contains("852x525"), geometry.constData());
    // A dialog's title is the one it was given, with nothing appended.
    QCOMPARE(TestSupport::runProgram("xdotool", {"windowfocus", "--sync", window}), 0);
    int x = 0, y = 0;
    QByteArray shell;
    QCOMPARE(TestSupport::runProgram("xdotool", {"getwindowgeometry", "--shell", window}, QString(), &shell), 0);
    // The --shell output has lines such as "X=100" and "Y=50"; the numbers after the equals sign
    // are the window's corner.
    for (const QByteArray &line : shell.split('\n')) {
        if (line.startsWith("X="))
            x = line.mid(2).toInt();
        if (line.startsWith("Y="))
            y = line.mid(2).toInt();
    }
    // The Add button is the first on the tool bar.
    QCOMPARE(TestSupport::runProgram("xdotool", {"mousemove", "--sync", QString::number(x + 30),
                                                 QString::number(y + 20), "click", "1"}),
             0);
    // Found by the exact title, so a title with anything appended would not be found.
    QVERIFY(!TestSupport::waitForWindow(halvora.processId(), QStringLiteral("Add video files")).isEmpty());
    // terminate asks the program to end. The guard's kill then acts on a process that has already
    // finished.
    halvora.terminate();
    QVERIFY(halvora.waitForFinished(10000));
}

void StartupTest::interruptedListIsTakenUpOnTheNextStart()
{
    QTemporaryDir data;
    const QString settings = data.filePath(QStringLiteral("LibFFmpeg.Dat"));
    QVERIFY(QFile::copy(TestSupport::programDir() + "LibFFmpeg.Dat", settings));
    // The copy can keep the program file's mode, so the owner is given write access for the
    // program to change its settings.
    QVERIFY(QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner));
    const QString clip = data.filePath(QStringLiteral("clip one.mkv"));
    QVERIFY(TestSupport::makeH264Clip(clip, 1));
    const QString queue = settings + QStringLiteral(".queue");
    const QString message = QStringLiteral("The last run was interrupted: 1 of 1 files are still to convert. "
                                           "Press Convert to go on.");
    const auto start = [&](const QStringList &arguments) {
        // Parented to the test object, which deletes the QProcess objects with it.
        auto *halvora = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), settings);
        halvora->setProcessEnvironment(env);
        halvora->setWorkingDirectory(data.path());
        halvora->start(TestSupport::programDir() + "halvora", arguments);
        return halvora;
    };

    // A file added and waiting, and then the program is killed.
    QProcess *first = start({clip});
    QVERIFY(first->waitForStarted());
    QVERIFY(!TestSupport::waitForWindow(first->processId(), QStringLiteral("Halvora")).isEmpty());
    // Until the queue file exists the value is empty, so the poll waits for both the file and its
    // single row.
    QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(queue) ? TestSupport::sqlValue(queue, "select count(*) from queue_entry")
                                                   : QString(),
                              QStringLiteral("1"), 20000);
    // A kill gives the program no chance to tidy up, leaving the list as an interrupted run leaves
    // it.
    first->kill();
    QVERIFY(first->waitForFinished());

    // Taken up, and kept again when that start is ended as a logout ends it.
    for (int round = 0; round < 2; ++round) {
        QProcess *next = start({});
        QVERIFY(next->waitForStarted());
        QVERIFY(!TestSupport::waitForWindow(next->processId(), QStringLiteral("Halvora")).isEmpty());
        QByteArray said;
        // Standard error is accumulated, because each read drains what has arrived so far.
        QTRY_VERIFY_WITH_TIMEOUT((said += next->readAllStandardError()).contains(message.toUtf8()), 10000);
        next->terminate();
        QVERIFY(next->waitForFinished(20000));
        // After terminate the list still holds the one file.
        QCOMPARE(TestSupport::sqlValue(queue, "select count(*) from queue_entry"), QStringLiteral("1"));
    }
}

int main(int argc, char **argv)
{
    // In record mode this process is the program under test. FFmpegExec gets the same arguments,
    // and its result is this process's exit code.
    if (qEnvironmentVariableIsSet("TST_STARTUP_RECORD")) {
        qAddPreRoutine(startRecorder);
        return FFmpegExec(argc, argv);
    }
    // Otherwise the tests run, under a QApplication because the record mode and the checks use
    // widgets.
    QApplication application(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
