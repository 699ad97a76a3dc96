// Adding many files at once: file drops on the main window (offscreen, real
// media library and ffmpeg), and the program started with files, including a
// second start that hands its files to the running window.

#include "app/ffmpegexec.h"
#include "batch/batchrun.h"
#include "intake/fileintake.h"
#include "intake/intakequeue.h"
#include "mainwindow/tffmpegfrm.h"
#include "process/tjvcreateprocess.h"
#include "settings/tsqliteconnection.h"
#include "settings/tsqlitequery.h"
#include "tests/windowcontrols.h"
#include "testsupport.h"
#include "widgets/errordisplay.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

// Compared against itemImage and the report's picture column to tell that a row's conversion
// finished.
constexpr int ImageFinished = Picture::Finished;
// Two minutes. This bounds the conversions, the report-mode timer and the waits on child
// processes.
constexpr int TimeoutMs = 120000;

// Makes a file with an exact byte path (names that are not UTF-8 included).
bool copyTo(const QString &source, const QByteArray &target)
{
    QFile in(source);
    // QFile takes a QString, so the target is opened with fopen, which passes its bytes unchanged,
    // 0xFF included.
    FILE *out = std::fopen(target.constData(), "wb");
    if (!out || !in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = in.readAll();
    // The copy is good only if every byte is written and fclose succeeds.
    const bool ok = std::fwrite(data.constData(), 1, data.size(), out) == size_t(data.size());
    return std::fclose(out) == 0 && ok;
}

// Writes a small text file, used as the input that is not a video.
bool writeText(const QByteArray &path)
{
    FILE *out = std::fopen(path.constData(), "wb");
    return out && std::fputs("notes\n", out) >= 0 && std::fclose(out) == 0;
}

QByteArray uriList(const QList<QByteArray> &paths)
{
    QByteArray list;
    for (const QByteArray &path : paths)
        list += "file://" + path.toPercentEncoding("/") + "\r\n";
    return list;
}

// The byte path of each top-level row, in list order.
QList<QByteArray> rowPaths(const QTreeWidget *list)
{
    QList<QByteArray> paths;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        paths << TFFmpegFrm::itemPath(list->topLevelItem(row));
    return paths;
}

// What a program started in report mode (see main) saw: one line per row,
// the path in hex and the row's picture.
struct Report {
    QList<QByteArray> paths;
    QList<int> images;
};

// A missing report gives an empty Report, so the comparisons fail instead of the test crashing.
Report readReport(const QString &file)
{
    Report report;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray &line : in.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        // Paths are stored in hex, so fromHex restores the exact bytes. value() gives empty fields
        // for a short line.
        report.paths << QByteArray::fromHex(fields.value(0));
        report.images << fields.value(1).toInt();
    }
    return report;
}

// Report mode: the program entry itself runs; a timer waits for the expected
// number of rows, optionally converts them, writes the report and closes.
void startReporter()
{
    // The number of rows to wait for. If the variable is unset this is 0.
    const int expected = qEnvironmentVariableIntValue("TST_INTAKE_EXPECT");
    const bool convert = qEnvironmentVariableIsSet("TST_INTAKE_CONVERT");
    // The timer is parented to the application, so it lasts as long as the program.
    auto *timer = new QTimer(QCoreApplication::instance());
    auto *clock = new QElapsedTimer;
    clock->start();
    // A [=] lambda cannot change its copied captures, so this flag lives behind a shared pointer
    // that every copy sees.
    auto converting = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [=] {
        // The main window may not exist yet on the first ticks. Those ticks just wait.
        TFFmpegFrm *frm = FFmpegFrm;
        if (!frm)
            return;
        // After TimeoutMs the report is written whatever the state, so the parent test sees the
        // rows rather than hanging.
        const bool timedOut = clock->elapsed() > TimeoutMs;
        if (!timedOut) {
            if (frm->intake().isBusy() || WindowControls(frm).FileListView->topLevelItemCount() < expected)
                return;
            // Conversion is started once, on the first tick after all rows arrive. Later ticks
            // wait for the batch and its encoders to end.
            if (convert && !*converting) {
                *converting = true;
                WindowControls(frm).ConvFileBtn->click();
                return;
            }
            if (frm->batch().isRunning() || frm->batch().runningEncoders() > 0)
                return;
        }
        QFile out(qEnvironmentVariable("TST_INTAKE_REPORT"));
        if (out.open(QIODevice::WriteOnly)) {
            for (int row = 0; row < WindowControls(frm).FileListView->topLevelItemCount(); ++row) {
                const QTreeWidgetItem *item = WindowControls(frm).FileListView->topLevelItem(row);
                // Each line is the hex path, a blank, then the picture number. Hex keeps blanks,
                // newlines and non-UTF-8 bytes in paths from breaking the line format.
                out.write(TFFmpegFrm::itemPath(item).toHex() + ' ' + QByteArray::number(TFFmpegFrm::itemImage(item))
                          + '\n');
            }
        }
        timer->stop();
        // Closing the window ends the program, and the parent checks its exit code.
        frm->close();
    });
    // The timer polls every 100 ms.
    timer->start(100);
}

} // namespace

// Tests drop files on a real main window in this process. Some tests instead start this same
// binary in report mode, or the real program binary, as child processes.
class FileIntakeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void uriListGivesExactLocalPaths_data();
    void uriListGivesExactLocalPaths();
    void dropAddsFilesAndFolders_data();
    void dropAddsFilesAndFolders();
    void dropOfOtherDataIsRefused();
    void manyFilesCountOnStatusLineAndEscCancels();
    void dropDuringBatchIsConvertedInThatBatch();
    void startedWithFilesAddsAndConvertsThem();
    void secondStartHandsFilesToRunningWindow();
    void startAfterKilledInstanceRunsNormally();
    void quitSignalDuringStartMessageEndsProgram();

private:
    // The directory is turned into bytes and the name is appended raw, so names that are not UTF-8
    // can be built.
    QByteArray path(const char *name) const { return QFile::encodeName(m_dir.path()) + '/' + name; }
    void drop(const QList<QByteArray> &paths, QWidget *target = nullptr);
    QTreeWidget *list() const { return ui().FileListView; }
    QProcessEnvironment childEnvironment(const QString &folder) const;
    QString makeSettingsFolder(const QString &name);

    // Holds every fixture file. cleanupTestCase removes it with rm.
    QTemporaryDir m_dir;
    // Passed to children as XDG_RUNTIME_DIR, which is where their lock file and socket appear.
    QTemporaryDir m_runtime;
    QString m_clip;
    std::unique_ptr<TestSupport::ShippedSettings> m_settings;
    std::unique_ptr<TFFmpegFrm> m_window;
    WindowControls ui() const { return WindowControls(m_window.get()); }
    // The text of every message box shown. cleanup fails the test if any appeared.
    QStringList m_boxes;
};

void FileIntakeTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_runtime.isValid());
    m_settings = std::make_unique<TestSupport::ShippedSettings>();
    QVERIFY(m_settings->ok());
    // Message boxes are collected instead of shown, so a test does not block on one.
    ErrorDisplay::setBoxFunction([this](ErrorDisplay::BoxKind, const QString &, const QString &text) {
        m_boxes << text;
    });
    m_clip = m_dir.filePath("clip.mp4");
    // A half-second 160x120 H.264 test pattern. It is copied under the other names and extensions
    // below.
    QVERIFY(TestSupport::makeClip(m_clip, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.5", "-c:v",
                                           "libx264", "-pix_fmt", "yuv420p"}));

    // Files: three clips, a text file, and a folder tree with a text file and
    // a name that is not UTF-8.
    for (const char *name : {"one.avi", "two.mkv", "three.mp4"})
        QVERIFY(copyTo(m_clip, path(name)));
    QVERIFY(writeText(path("notes.txt")));
    // The expected rows under tree sort as "a sub", then "b sub", then z.WEBM. readme.txt and
    // clip.mp4.part must not appear among them.
    QVERIFY(QDir().mkpath(m_dir.filePath("tree/b sub/deeper")));
    QVERIFY(QDir().mkpath(m_dir.filePath("tree/a sub")));
    QVERIFY(copyTo(m_clip, path("tree/z.WEBM")));
    QVERIFY(copyTo(m_clip, path("tree/a sub/x.ts")));
    QVERIFY(copyTo(m_clip, path("tree/b sub/deeper/y.M2TS")));
    QVERIFY(copyTo(m_clip, path("tree/b sub/bad\xff.mp4")));
    QVERIFY(writeText(path("tree/b sub/readme.txt")));
    QVERIFY(writeText(path("tree/clip.mp4.part")));
    QVERIFY(QDir().mkpath(m_dir.filePath("mpeg")));
    QVERIFY(copyTo(m_clip, path("mpeg/school play.mpg")));
    QVERIFY(copyTo(m_clip, path("mpeg/talk.MPEG")));
}

void FileIntakeTest::init()
{
    m_boxes.clear();
    // Each test gets a fresh window, so rows do not carry over between tests.
    m_window = std::make_unique<TFFmpegFrm>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString out = m_dir.filePath("out");
    QVERIFY(QDir().mkpath(out));
    // The output folder lives in this box. dropAddsFilesAndFolders checks that a drop onto the box
    // leaves the text unchanged.
    ui().JvEditDir->setText(out);
}

void FileIntakeTest::cleanup()
{
    // Encoders still running are stopped before the window is destroyed, allowing up to 20 s.
    if (m_window && m_window->batch().runningEncoders() > 0) {
        m_window->batch().stop();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->batch().runningEncoders() == 0, 20000);
    }
    m_window.reset();
    QCOMPARE(m_boxes, QStringList());
}

void FileIntakeTest::cleanupTestCase()
{
    // QTemporaryDir cannot name the files whose names are not UTF-8.
    TestSupport::runProgram(QStringLiteral("rm"), {QStringLiteral("-rf"), m_dir.path()});
    // Restores the default message box handling.
    ErrorDisplay::setBoxFunction({});
    m_settings.reset();
}

void FileIntakeTest::drop(const QList<QByteArray> &paths, QWidget *target)
{
    // Item views take drag events on their viewport, so that is the default target.
    target = target ? target : list()->viewport();
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uriList(paths));
    const QPoint at = target->rect().center();
    // Copy and Move are both offered, and the window must choose Copy, so dropped files are never
    // moved.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    // A drop is only sent after its enter event was accepted, in the order a real drag uses.
    QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
    QVERIFY(dropEvent.isAccepted());
}

void FileIntakeTest::uriListGivesExactLocalPaths_data()
{
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<QList<QByteArray>>("paths");
    // Each %XX decodes to one byte. CRLF and bare LF both end an entry.
    QTest::newRow("two files, CRLF") << QByteArray("file:///a/b%20c.avi\r\nfile:///d.mp4\r\n")
                                     << QList<QByteArray>{"/a/b c.avi", "/d.mp4"};
    // Comment lines and schemes other than file are skipped.
    QTest::newRow("comment and other schemes") << QByteArray("# from a file manager\nhttp://host/x.mp4\nfile:///x.mkv")
                                               << QList<QByteArray>{"/x.mkv"};
    // Only an empty host or localhost gives a local path. Other hosts are dropped.
    QTest::newRow("localhost and another host") << QByteArray("file://localhost/l.mp4\nfile://elsewhere.example/r.mp4")
                                                << QList<QByteArray>{"/l.mp4"};
    QTest::newRow("bytes that are not UTF-8") << QByteArray("file:///v/bad%FF%C3%A9.mp4")
                                              << QList<QByteArray>{"/v/bad\xff\xc3\xa9.mp4"};
    // %25 decodes to a literal %, and the "50" after it is not decoded again.
    QTest::newRow("quotes and a percent sign") << QByteArray("file:///it's%20%22q%22%2550.mp4")
                                               << QList<QByteArray>{"/it's \"q\"%50.mp4"};
    // A decoded NUL cannot be part of a path, so the entry is dropped, leaving the list empty.
    QTest::newRow("a NUL byte is refused") << QByteArray("file:///a%00b.mp4") << QList<QByteArray>{};
}

void FileIntakeTest::uriListGivesExactLocalPaths()
{
    QFETCH(QByteArray, uriList);
    QFETCH(QList<QByteArray>, paths);
    QCOMPARE(FileIntake::pathsFromUriList(uriList), paths);
}

void FileIntakeTest::dropAddsFilesAndFolders_data()
{
    QTest::addColumn<QList<QByteArray>>("dropped");
    QTest::addColumn<QList<QByteArray>>("rows");
    // The four videos under tree in path order. The text and .part files are left out.
    const QList<QByteArray> tree{path("tree/a sub/x.ts"), path("tree/b sub/bad\xff.mp4"),
                                 path("tree/b sub/deeper/y.M2TS"), path("tree/z.WEBM")};
    // Dropped files keep the order they were dropped in. Only folder contents are sorted.
    QTest::newRow("three files in the order dropped")
        << QList<QByteArray>{path("two.mkv"), path("one.avi"), path("three.mp4")}
        << QList<QByteArray>{path("two.mkv"), path("one.avi"), path("three.mp4")};
    QTest::newRow("folder: its videos and its subfolders', sorted by path")
        << QList<QByteArray>{path("tree")} << tree;
    // A folder's rows go where the folder stood in the drop list. A text file in a mixed drop is
    // skipped.
    QTest::newRow("mixed list skips the text file")
        << QList<QByteArray>{path("one.avi"), path("notes.txt"), path("tree"), path("two.mkv")}
        << (QList<QByteArray>{path("one.avi")} + tree + QList<QByteArray>{path("two.mkv")});
    QTest::newRow("MPEG program streams by either name")
        << QList<QByteArray>{path("mpeg")} << QList<QByteArray>{path("mpeg/school play.mpg"), path("mpeg/talk.MPEG")};
    // A single non-video file dropped by itself still becomes a row.
    QTest::newRow("a non-video file on its own is added")
        << QList<QByteArray>{path("notes.txt")} << QList<QByteArray>{path("notes.txt")};
}

void FileIntakeTest::dropAddsFilesAndFolders()
{
    QFETCH(QList<QByteArray>, dropped);
    QFETCH(QList<QByteArray>, rows);
    drop(dropped);
    // Intake runs in steps, so QTRY_VERIFY waits until it is idle.
    QTRY_VERIFY(!m_window->intake().isBusy());
    QCOMPARE(rowPaths(list()), rows);
    // Each row as Add makes it: the type read from the file, and the panel on the last file.
    QCOMPARE(list()->topLevelItem(0)->text(4), QStringLiteral("0%"));
    QCOMPARE(list()->topLevelItem(0)->text(0), QFile::decodeName(rows.first()));
    // Only a first row ending in .avi is checked for a filled type column.
    if (rows.first().endsWith(".avi"))
        QVERIFY(!list()->topLevelItem(0)->text(1).isEmpty());
    const QString lastName = QFile::decodeName(rows.last()).section(QLatin1Char('/'), -1);
    QCOMPARE(ui().MsgListView->topLevelItem(1)->text(1), lastName);

    // Dropped on another part of the window (a text box), the files go to the list too.
    drop({path("one.avi")}, ui().JvEditDir);
    QTRY_VERIFY(!m_window->intake().isBusy());
    QCOMPARE(rowPaths(list()).last(), path("one.avi"));
    // The drop onto the line edit must not insert text there.
    QCOMPARE(ui().JvEditDir->text(), m_dir.filePath("out"));
}

void FileIntakeTest::dropOfOtherDataIsRefused()
{
    QMimeData data;
    data.setText(QStringLiteral("just text"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &enter);
    // Plain text is refused at drag enter.
    QVERIFY(!enter.isAccepted());
    data.setData(QStringLiteral("text/uri-list"), "https://example.org/clip.mp4\r\n");
    QDragEnterEvent web(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list()->viewport(), &web);
    // A uri-list holding only a web address is refused too.
    QVERIFY(!web.isAccepted());
    QCOMPARE(list()->topLevelItemCount(), 0);
}

void FileIntakeTest::manyFilesCountOnStatusLineAndEscCancels()
{
    const QString many = m_dir.filePath("many");
    QVERIFY(QDir().mkpath(many));
    // Symlinks avoid 200 copies. Padding to three digits makes path order match number order:
    // clip000.mp4 to clip199.mp4.
    const int total = 200;
    for (int i = 0; i < total; ++i)
        QVERIFY(QFile::link(m_clip, many + QStringLiteral("/clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'))));
    // The window must be active so the Escape key click reaches it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    drop({QFile::encodeName(many)});
    // The list fills while the window keeps answering, and the status line counts.
    QTRY_VERIFY(list()->topLevelItemCount() > 0);
    QVERIFY(m_window->intake().isBusy());
    QVERIFY(list()->topLevelItemCount() < total);
    static const QRegularExpression counting(QStringLiteral("^Adding (\\d+) of 200 files…$"));
    const QRegularExpressionMatch match = counting.match(ui().JvEditCmdMsg->text());
    QVERIFY2(match.hasMatch(), qPrintable(ui().JvEditCmdMsg->text()));
    // The status count must equal the rows added so far.
    QCOMPARE(match.captured(1).toInt(), list()->topLevelItemCount());

    // Escape stops intake at once, without waiting.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QVERIFY(!m_window->intake().isBusy());
    const int added = list()->topLevelItemCount();
    QVERIFY(added < total);
    QCOMPARE(ui().JvEditCmdMsg->text(),
             QStringLiteral("Adding cancelled: %1 of 200 files added.").arg(added));
    // The 100 ms wait shows that no row arrives after the cancel.
    QTest::qWait(100);
    QCOMPARE(list()->topLevelItemCount(), added);
    // In path order, from the first.
    QCOMPARE(TFFmpegFrm::itemPath(list()->topLevelItem(added - 1)),
             QFile::encodeName(many + QStringLiteral("/clip%1.mp4").arg(added - 1, 3, 10, QLatin1Char('0'))));
}

void FileIntakeTest::dropDuringBatchIsConvertedInThatBatch()
{
    const QString out = m_dir.filePath("batch out");
    QVERIFY(QDir().mkpath(out));
    ui().JvEditDir->setText(out);
    drop({path("one.avi")});
    QTRY_VERIFY(!m_window->intake().isBusy());
    QTest::mouseClick(ui().ConvFileBtn, Qt::LeftButton);
    // The disabled Add button shows the batch is running. The drop below must still be taken into
    // that batch.
    QVERIFY(!ui().AddFileBtn->isEnabled());
    drop({path("two.mkv"), path("tree/b sub/bad\xff.mp4")});
    // Add is enabled again only when the batch ends, so this waits for all three rows to convert.
    QTRY_VERIFY_WITH_TIMEOUT(ui().AddFileBtn->isEnabled(), TimeoutMs);
    QCOMPARE(list()->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row)
        QVERIFY2(TFFmpegFrm::itemImage(list()->topLevelItem(row)) == ImageFinished,
                 qPrintable(list()->topLevelItem(row)->toolTip(0)));
    const QByteArray folder = QFile::encodeName(out) + '/';
    // Outputs take the input's base name with .mp4, and the 0xFF byte is kept.
    for (const QByteArray &name : {QByteArray("one.mp4"), QByteArray("two.mp4"), QByteArray("bad\xff.mp4")}) {
        const QByteArray output = folder + name;
        QVERIFY2(::access(output.constData(), R_OK) == 0, output.constData());
    }
}

// The program's environment, on the settings file in `folder` as the
// halvora command starts it on the user's copy.
QProcessEnvironment FileIntakeTest::childEnvironment(const QString &folder) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display. A private runtime folder keeps the children's lock
    // file and socket inside m_runtime.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("HALVORA_SETTINGS_FILE"), folder + QStringLiteral("/LibFFmpeg.Dat"));
    return env;
}

QString FileIntakeTest::makeSettingsFolder(const QString &name)
{
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder + QStringLiteral("/out"));
    QFile::copy(TestSupport::programDir() + QStringLiteral("LibFFmpeg.Dat"), folder + QStringLiteral("/LibFFmpeg.Dat"));
    // The copied file is made owner-writable so the update below can write to it.
    QFile::setPermissions(folder + QStringLiteral("/LibFFmpeg.Dat"), QFile::ReadOwner | QFile::WriteOwner);
    TSqliteConnection connection(folder + QStringLiteral("/LibFFmpeg.Dat"));
    TSqliteQuery query(connection);
    // Points output folder row '001' at folder/out, where the tests look for converted files.
    query.run(QStringLiteral("update savedir_videofile set dir_name = ") + sqlQuoted(folder + QStringLiteral("/out"))
              + QStringLiteral(" where dir_numb = '001'"));
    return folder;
}

// Starts `program` in `folder` with exact byte arguments (QProcess takes only
// text): xargs reads them NUL-separated from a file.
void startWithArguments(QProcess &process, const QString &program, const QList<QByteArray> &arguments,
                        const QString &folder)
{
    // Arguments are written NUL-separated. xargs -0 -a passes each one to the program as exact
    // bytes.
    QFile list(folder + QStringLiteral("/arguments"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const QByteArray &argument : arguments)
        list.write(argument + '\0');
    list.close();
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // "--" ends xargs's options, so the program path is not read as an option. The working
    // directory makes relative arguments resolve from folder.
    process.start(QStringLiteral("xargs"), {QStringLiteral("-0"), QStringLiteral("-a"), list.fileName(),
                                            QStringLiteral("--"), program});
    QVERIFY(process.waitForStarted());
}

void FileIntakeTest::startedWithFilesAddsAndConvertsThem()
{
    const QString folder = makeSettingsFolder(QStringLiteral("started"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/in")));
    const QByteArray in = QFile::encodeName(folder) + "/in/";
    // The name mixes a quote, double quotes, parentheses and UTF-8 accented letters. The next name
    // holds the byte 0xFF.
    const QByteArray odd = in + "it's a \"q\" (x) \xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.avi";
    const QByteArray bad = in + "bad\xff name.mkv";
    QVERIFY(copyTo(m_clip, odd));
    QVERIFY(copyTo(m_clip, bad));
    QProcess child;
    QProcessEnvironment env = childEnvironment(folder);
    // Setting TST_INTAKE_REPORT puts the child in report mode. It waits for 6 rows, converts them,
    // then writes the report.
    env.insert(QStringLiteral("TST_INTAKE_REPORT"), folder + QStringLiteral("/report"));
    env.insert(QStringLiteral("TST_INTAKE_EXPECT"), QStringLiteral("6"));
    env.insert(QStringLiteral("TST_INTAKE_CONVERT"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Relative paths count from the folder the program starts in.
    startWithArguments(child, QCoreApplication::applicationFilePath(),
                       {odd, "../tree", "in/bad\xff name.mkv"}, folder);
    QVERIFY(child.waitForFinished(TimeoutMs));
    QCOMPARE(child.exitCode(), 0);

    const Report report = readReport(folder + QStringLiteral("/report"));
    // The folder's videos fill in at its place, between the two files.
    QCOMPARE(report.paths, (QList<QByteArray>{odd, path("tree/a sub/x.ts"), path("tree/b sub/bad\xff.mp4"),
                                              path("tree/b sub/deeper/y.M2TS"), path("tree/z.WEBM"), bad}));
    QCOMPARE(report.images, QList<int>(6, ImageFinished));
    const QByteArray out = QFile::encodeName(folder) + "/out/";
    // Outputs land in folder/out, set by makeSettingsFolder, each named after its input with .mp4.
    for (const QByteArray &name : {QByteArray("it's a \"q\" (x) \xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.mp4"),
                                  QByteArray("x.mp4"), QByteArray("bad\xff.mp4"), QByteArray("y.mp4"),
                                  QByteArray("z.mp4"), QByteArray("bad\xff name.mp4")}) {
        const QByteArray output = out + name;
        QVERIFY2(::access(output.constData(), R_OK) == 0, output.constData());
    }
}

// The lock file of the running program in the private runtime folder.
static bool runningInstanceIsUp(const QString &runtime)
{
    // QDir::System lists the socket. Exactly two matches means both the lock file and the socket
    // exist.
    const QStringList entries = QDir(runtime).entryList({QStringLiteral("halvora-*")}, QDir::System | QDir::Files);
    return entries.size() == 2; // the lock file and the socket
}

void FileIntakeTest::secondStartHandsFilesToRunningWindow()
{
    const QString folder = makeSettingsFolder(QStringLiteral("second"));
    // The first instance runs in report mode with no files and waits for the 3 rows the second
    // start hands over.
    QProcess first;
    QProcessEnvironment env = childEnvironment(folder);
    env.insert(QStringLiteral("TST_INTAKE_REPORT"), folder + QStringLiteral("/report"));
    env.insert(QStringLiteral("TST_INTAKE_EXPECT"), QStringLiteral("3"));
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(folder);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(first.waitForStarted());
    // If any check fails, the guard kills the first instance so it does not outlive the test.
    const auto stop = qScopeGuard([&first] { first.kill(); first.waitForFinished(); });
    // Waiting for the lock file and socket makes sure the later starts find a running instance.
    QTRY_VERIFY_WITH_TIMEOUT(runningInstanceIsUp(m_runtime.path()), 20000);

    // The real program, started on the same settings file: without files it
    // only raises the window; with files it hands them over. Both end with 0.
    const QString program = TestSupport::programDir() + QStringLiteral("halvora");
    QProcess raiseOnly;
    raiseOnly.setProcessEnvironment(childEnvironment(folder));
    startWithArguments(raiseOnly, program, {}, folder);
    QVERIFY(raiseOnly.waitForFinished(20000));
    QCOMPARE(raiseOnly.exitCode(), 0);
    QProcess second;
    second.setProcessEnvironment(childEnvironment(folder));
    // "tree/b sub" gives its two videos. notes.txt is skipped as in a mixed drop, so 3 rows are
    // expected.
    startWithArguments(second, program, {path("two.mkv"), path("tree/b sub"), path("notes.txt")}, folder);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);

    // The first instance exits once its timer sees 3 rows and closes the window.
    QVERIFY(first.waitForFinished(TimeoutMs));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(readReport(folder + QStringLiteral("/report")).paths,
             (QList<QByteArray>{path("two.mkv"), path("tree/b sub/bad\xff.mp4"), path("tree/b sub/deeper/y.M2TS")}));
}

void FileIntakeTest::startAfterKilledInstanceRunsNormally()
{
    const QString folder = makeSettingsFolder(QStringLiteral("killed"));
    {
        QProcess killed;
        killed.setProcessEnvironment(childEnvironment(folder));
        killed.setWorkingDirectory(folder);
        killed.start(TestSupport::programDir() + QStringLiteral("halvora"), {});
        QVERIFY(killed.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(runningInstanceIsUp(m_runtime.path()), 20000);
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished());
    }
    // Its lock file and socket are left behind.
    QVERIFY(runningInstanceIsUp(m_runtime.path()));

    // Despite the stale lock file and socket, this start must run as a first instance, add its
    // file and exit 0.
    QProcess next;
    QProcessEnvironment env = childEnvironment(folder);
    env.insert(QStringLiteral("TST_INTAKE_REPORT"), folder + QStringLiteral("/report"));
    env.insert(QStringLiteral("TST_INTAKE_EXPECT"), QStringLiteral("1"));
    next.setProcessEnvironment(env);
    startWithArguments(next, QCoreApplication::applicationFilePath(), {path("three.mp4")}, folder);
    QVERIFY(next.waitForFinished(TimeoutMs));
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(readReport(folder + QStringLiteral("/report")).paths, QList<QByteArray>{path("three.mp4")});
}

void FileIntakeTest::quitSignalDuringStartMessageEndsProgram()
{
    // An empty settings file: the start says so in a message box, and ends
    // with 1 once it is dismissed.
    const QString folder = m_dir.filePath(QStringLiteral("empty settings"));
    QVERIFY(QDir().mkpath(folder));
    QFile settings(folder + QStringLiteral("/LibFFmpeg.Dat"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.close();
    QProcess program;
    program.setProcessEnvironment(childEnvironment(folder));
    program.setWorkingDirectory(folder);
    program.start(TestSupport::programDir() + QStringLiteral("halvora"), {});
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&program] { program.kill(); program.waitForFinished(); });
    // After the lock appears, the second's wait gives the start time to reach its message box. A
    // process still running is taken to be waiting on that box.
    QTRY_VERIFY_WITH_TIMEOUT(runningInstanceIsUp(m_runtime.path()), 20000);
    QTest::qWait(1000);
    QVERIFY(program.state() == QProcess::Running);

    // Ends as a logout would have it, with the box still up.
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    // SIGTERM must end the program through its normal exit, with code 1, not by the signal's
    // default.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
}

int main(int argc, char **argv)
{
    // With TST_INTAKE_REPORT set, this binary acts as the program. qAddPreRoutine runs
    // startReporter once FFmpegExec creates the application object.
    if (qEnvironmentVariableIsSet("TST_INTAKE_REPORT")) {
        // The program itself, watched by a timer that starts with the application.
        qAddPreRoutine(startReporter);
        return FFmpegExec(argc, argv);
    }
    // Otherwise it runs the tests, with a QApplication because they need real widgets.
    QApplication application(argc, argv);
    FileIntakeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fileintake.moc"
