// Hardware encoders: offered only when their trial passes here, run on their
// device, replaced by software for a file they fail on. This machine has no
// GPU: the real ffmpeg shows that nothing is offered; a stand-in ffmpeg
// (hwstandin) that claims a working h264_vaapi and encodes with libx264
// shows the rest.

#include "batch/batchrun.h"
#include "batch/hardwaredetection.h"
#include "conversion/hardwareencoders.h"
#include "mainwindow/tffmpegfrm.h"
#include "process/commandline.h"
#include "settings/selectorstatements.h"
#include "tests/windowcontrols.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using HardwareEncoders::Passed;

namespace {

// Limit for a whole batch run in convert(): two minutes. If the batch's finished signal has not
// come by then, convert() returns false.
constexpr int RunTimeoutMs = 120000;

// The ffmpeg under the program folder's bin. It is encoded to file-name bytes because the batch,
// detection and cache APIs here take QByteArray paths.
QByteArray realFFmpeg()
{
    return QFile::encodeName(TestSupport::programDir() + QStringLiteral("bin/ffmpeg"));
}

// The codec name of the first video stream. With "csv=p=0" ffprobe prints only the bare name and a
// newline, which trimmed() removes. The exit status is ignored, so a missing stream or a failed
// probe shows up only as a mismatch with "h264".
QByteArray codecOf(const QString &file)
{
    QByteArray codec;
    TestSupport::runProgram(QStringLiteral("ffprobe"),
                            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                             "csv=p=0", file},
                            QString(), &codec);
    return codec.trimmed();
}

// All captions of the drop-down, in item order. Callers check the item count and that no caption
// names a hardware API.
QStringList codecListTexts(const TJvComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main window on a copy of the shipped settings, with its batch's encoder
// and the render nodes set before detection starts.
struct Window {
    // Checked first in open(): without a usable copy of the settings no window is made.
    TestSupport::ShippedSettings settings;
    // Declared before ui, so members are destroyed in reverse order: ui, which holds frm.get(),
    // goes first and never outlives the window.
    std::unique_ptr<TFFmpegFrm> frm;
    std::unique_ptr<WindowControls> ui;

    // Any SQL is run on the settings database before the window is constructed, so the window
    // reads the changed values when it loads. Detection is not started here: detect() does that,
    // so a test can look at the list before any trial ends.
    bool open(const QByteArray &ffmpeg, const QString &devices, const QStringList &sql = {})
    {
        if (!settings.ok())
            return false;
        if (!sql.isEmpty())
            TestSupport::runSql(settings.path(QStringLiteral("LibFFmpeg.Dat")), sql);
        frm = std::make_unique<TFFmpegFrm>();
        ui = std::make_unique<WindowControls>(frm.get());
        frm->batch().setEncoder(ffmpeg);
        // The render nodes are looked for in devices, and their card details in devices +
        // "/class"; both folders are set before detection runs.
        frm->hardware().setDeviceFolders(devices, devices + QStringLiteral("/class"));
        frm->show();
        // False when the window is not exposed in time. Callers wrap open() in QVERIFY, so either
        // failure stops the test.
        return QTest::qWaitForWindowExposed(frm.get());
    }
    // The cache file's location is derived from this database path, as
    // noiseHardwareEncoderOfferedHere checks with cacheFileFor.
    void detect() { frm->startHardwareDetection(settings.path(QStringLiteral("LibFFmpeg.Dat"))); }
};

} // namespace

class HardwareEncodersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listPositionsSkipHiddenRows_data();
    void listPositionsSkipHiddenRows();
    void cardModelFromPciIds_data();
    void cardModelFromPciIds();
    void deviceOptionsOnlyForVaapi_data();
    void deviceOptionsOnlyForVaapi();
    void ffmpegTakesTheDeviceOptionsWhereTheyAreAdded();
    void deviceStaysOneArgument_data();
    void deviceStaysOneArgument();
    void cachedDeviceIsOnlyARenderNode_data();
    void cachedDeviceIsOnlyARenderNode();
    void noHardwareEncoderOfferedHere();
    void passedEncoderOfferedAndFailedFileConvertedInSoftware();
    void resultsKeptUntilProgramOrDevicesChange();
    void stuckTrialEndsAtItsLimitAndIsNotKept();
    void savedChoiceThatNoLongerPassesFallsBackToSoftware();
    void savedChoiceConvertsInSoftwareWhileItsTrialRuns();

private:
    // A copy of the stand-in as bin/ffmpeg in the test's folder, with a
    // render node "renderD128" in its devices folder.
    QByteArray standIn();
    QString devices() const { return m_dir->filePath(QStringLiteral("dev")); }
    QString log() const { return m_dir->filePath(QStringLiteral("standin.log")); }
    // Number of log lines that contain holding; a line is counted once however often the text
    // appears in it.
    int logLines(const QByteArray &holding) const;
    QString outputFolder() const { return m_dir->filePath(QStringLiteral("out")); }
    // Converts the clips through the window's batch into outputFolder();
    // false when the run did not end in time.
    bool convert(Window &window, const QStringList &clips);

    // Lives for the whole run, so the clips are made once and shared by every test.
    QTemporaryDir m_media;
    QStringList m_clips; // a.mp4, b-fails.mp4, c.mp4
    // Recreated in init() and deleted in cleanup() through reset(), which removes the folder and
    // everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void HardwareEncodersTest::initTestCase()
{
    QVERIFY(m_media.isValid());
    for (const char *name : {"a.mp4", "b-fails.mp4", "c.mp4"}) {
        m_clips << m_media.filePath(QLatin1String(name));
        QVERIFY(TestSupport::makeH264Clip(m_clips.last(), 1));
    }
}

void HardwareEncodersTest::init()
{
    // Made before the folder paths are used, since devices(), log() and outputFolder() all read
    // from it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The devices folder must exist even with no node in it. The output folder is where convert()
    // writes.
    QVERIFY(QDir().mkpath(devices()) && QDir().mkpath(outputFolder()));
    qputenv("HALVORA_STANDIN_LOG", QFile::encodeName(log()));
}

void HardwareEncodersTest::cleanup()
{
    qunsetenv("HALVORA_STANDIN_LOG");
    qunsetenv("HALVORA_STANDIN_FAIL");
    qunsetenv("HALVORA_STANDIN_NOTRIAL");
    qunsetenv("HALVORA_STANDIN_HANG");
    // Deletes the test's folder with its cache, log and outputs.
    m_dir.reset();
}

// Returns empty on any failure, which callers check with QVERIFY before using the path.
QByteArray HardwareEncodersTest::standIn()
{
    const QString program = m_dir->filePath(QStringLiteral("bin/ffmpeg"));
    QDir().mkpath(m_dir->filePath(QStringLiteral("bin")));
    // The copy goes to a fresh folder, so QFile::copy does not meet an existing target.
    if (!QFile::copy(QStringLiteral(HALVORA_HWSTANDIN), program))
        return QByteArray();
    // Owner-execute is added so the batch and the detection can start the copy as a program.
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    // An empty file whose name marks it as a render node. Opening it for writing creates it, and
    // it is closed when node leaves scope.
    QFile node(devices() + QStringLiteral("/renderD128"));
    if (!node.open(QIODevice::WriteOnly))
        return QByteArray();
    return QFile::encodeName(program);
}

bool HardwareEncodersTest::convert(Window &window, const QStringList &clips)
{
    // The output folder is taken from the window's edit, as when a user types it.
    window.ui->JvEditDir->setText(outputFolder());
    BatchRun &batch = window.frm->batch();
    for (const QString &clip : clips) {
        BatchEntry entry;
        entry.path = QFile::encodeName(clip);
        // Every entry gets the same time text.
        entry.time = "00:00:01";
        batch.add(entry);
    }
    // The spy is made before start() so a finished signal sent during the run is not missed.
    QSignalSpy finished(&batch, &BatchRun::finished);
    batch.start();
    // True only if finished arrived within RunTimeoutMs.
    return finished.wait(RunTimeoutMs);
}

int HardwareEncodersTest::logLines(const QByteArray &holding) const
{
    int count = 0;
    for (const QByteArray &line : readAll(log()).split('\n'))
        count += line.contains(holding) ? 1 : 0;
    return count;
}

// Each row gives the hidden table rows and the visible row at each list position. For example,
// with 0 and 2 hidden, position 0 is row 1, position 1 is row 3 and position 2 is row 4.
void HardwareEncodersTest::listPositionsSkipHiddenRows_data()
{
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<QList<int>>("rows"); // the row at positions 0, 1, ...

    QTest::newRow("none hidden") << QList<int>{} << QList<int>{0, 1, 2, 3};
    QTest::newRow("last rows hidden but one") << QList<int>{7, 8, 10, 11} << QList<int>{0, 1, 2, 3, 4, 5, 6, 9};
    QTest::newRow("first and middle hidden") << QList<int>{0, 2} << QList<int>{1, 3, 4};
}

// Checks both directions of the mapping: every position maps to its row and back, a hidden row has
// no position (-1), and -1 in either direction gives -1.
void HardwareEncodersTest::listPositionsSkipHiddenRows()
{
    QFETCH(QList<int>, hidden);
    QFETCH(QList<int>, rows);
    for (int position = 0; position < rows.size(); ++position) {
        QCOMPARE(SelectorStatements::rowAt(position, hidden), rows[position]);
        QCOMPARE(SelectorStatements::positionOf(rows[position], hidden), position);
    }
    for (const int row : hidden)
        QCOMPARE(SelectorStatements::positionOf(row, hidden), -1);
    QCOMPARE(SelectorStatements::rowAt(-1, hidden), -1);
    QCOMPARE(SelectorStatements::positionOf(-1, hidden), -1);
}

// Vendor and device IDs come as hex text, with or without a trailing newline. The expected model
// is the vendor's short name followed by the bracketed name when there is one, or else the whole
// device name. The short name is not doubled when the bracketed text already starts with it. An ID
// found only under another vendor, only as an indented subsystem line, or under no vendor gives an
// empty model.
void HardwareEncodersTest::cardModelFromPciIds_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("model");
    QTest::newRow("marketing name in brackets") << QByteArray("0x8086") << QByteArray("0x3e92")
                                                << QStringLiteral("Intel UHD Graphics 630");
    QTest::newRow("name without brackets") << QByteArray("0x10de\n") << QByteArray("0x1f82\n")
                                           << QStringLiteral("NVIDIA TU117 GeForce GTX 1650");
    QTest::newRow("vendor's short name") << QByteArray("0x1002") << QByteArray("0x67df")
                                         << QStringLiteral("AMD Radeon RX 470/480/570/580");
    QTest::newRow("vendor's name already in the model") << QByteArray("0x10de") << QByteArray("0x2204")
                                                        << QStringLiteral("NVIDIA GeForce RTX 3090");
    QTest::newRow("device of another vendor") << QByteArray("0x8086") << QByteArray("0x1f82") << QString();
    QTest::newRow("subsystem line is no device") << QByteArray("0x8086") << QByteArray("0x1028") << QString();
    QTest::newRow("unknown vendor") << QByteArray("0x1234") << QByteArray("0x3e92") << QString();
    QTest::newRow("not a number") << QByteArray("") << QByteArray("0x3e92") << QString();
}

void HardwareEncodersTest::cardModelFromPciIds()
{
    // The second data row's IDs end in a newline, so pciModel must ignore it.
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, device);
    QFETCH(QString, model);
    // An excerpt in the list's own layout.
    const QByteArray ids = "# List of PCI ID's\n"
                           "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                           "\t67df  Ellesmere [Radeon RX 470/480/570/580]\n"
                           "8086  Intel Corporation\n"
                           "\t3e91  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                           "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                           "\t\t1028 0869  Vostro 3470\n"
                           "# a comment between devices\n"
                           "\t9bc5  CometLake-S GT2 [UHD Graphics 630]\n"
                           "10de  NVIDIA Corporation\n"
                           "\t1f82  TU117 GeForce GTX 1650\n"
                           "\t2204  GA102 [NVIDIA GeForce RTX 3090]\n";
    // The same excerpt serves every row; only the IDs change.
    QCOMPARE(HardwareEncoders::pciModel(ids, vendor, device), model);
}

// Each command comes as nine fragments, the codec in the first and a size in the third. For a
// VAAPI codec, withDevice puts the device and an upload filter before the codec, and moves the
// size into the filter chain as scale=W:H ahead of format=nv12,hwupload. The size's own slot then
// becomes empty. Other codecs, and copied video, come back unchanged even with a size.
void HardwareEncodersTest::deviceOptionsOnlyForVaapi_data()
{
    QTest::addColumn<QList<QByteArray>>("fragments");
    QTest::addColumn<QList<QByteArray>>("run");
    const QByteArray device = "/dev/dri/renderD129";
    QTest::newRow("VAAPI")
        << QList<QByteArray>{"-c:v h264_vaapi", "-b:v 1000k", "", "-r 25", "", "-c:a aac", "", "", ""}
        << QList<QByteArray>{"-vaapi_device " + device + " -vf format=nv12,hwupload -c:v h264_vaapi", "-b:v 1000k", "",
                             "-r 25", "", "-c:a aac", "", "", ""};
    QTest::newRow("VAAPI scales before the upload")
        << QList<QByteArray>{"-c:v hevc_vaapi -tag:v hvc1", "", "-s 640x360", "", "-aspect 16:9", "", "", "", ""}
        << QList<QByteArray>{"-vaapi_device " + device + " -vf scale=640:360,format=nv12,hwupload -c:v hevc_vaapi -tag:v hvc1",
                             "", "", "", "-aspect 16:9", "", "", "", ""};
    const QList<QByteArray> nvenc{"-c:v h264_nvenc -preset p4", "", "-s 640x360", "", "", "", "", "", ""};
    QTest::newRow("NVENC needs no device") << nvenc << nvenc;
    const QList<QByteArray> copied{"-c:v copy", "", "", "", "", "-c:a aac", "", "", ""};
    QTest::newRow("copied video") << copied << copied;
}

void HardwareEncodersTest::deviceOptionsOnlyForVaapi()
{
    QFETCH(QList<QByteArray>, fragments);
    QFETCH(QList<QByteArray>, run);
    // The device here is only text: withDevice builds fragments and opens nothing.
    QCOMPARE(HardwareEncoders::withDevice(fragments, "/dev/dri/renderD129"), run);
}

void HardwareEncodersTest::ffmpegTakesTheDeviceOptionsWhereTheyAreAdded()
{
    // The batch puts the device options among the output's options, after
    // the input: ffmpeg must take them there.
    const QList<QByteArray> fragments = HardwareEncoders::withDevice(
        {"-c:v h264_vaapi", "-rc_mode CQP -qp 23", "-s 320x240", "", "", "-c:a aac", "", "", ""},
        QFile::encodeName(m_dir->filePath(QStringLiteral("dev/renderD128"))));
    // The input comes first and the fragments after it, as the batch orders them.
    QStringList args{"-nostdin", "-v", "error", "-y", "-i", m_clips[0]};
    for (const QByteArray &fragment : fragments)
        args << QString::fromUtf8(fragment).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    args << m_dir->filePath(QStringLiteral("out/device.mp4"));
    QByteArray output;
    // A non-zero exit is expected, since there is no VA device on this node. The check is on what
    // ffmpeg reports.
    QVERIFY(TestSupport::runProgram(QString::fromLocal8Bit(realFFmpeg()), args, QString(), &output) != 0);
    // The device option is a global one: ffmpeg opens the device as it
    // reads it, wherever it stands, and finds no VA display on this node.
    QVERIFY2(!output.contains("Unrecognized option") && !output.contains("Option not found"), output.constData());
    QVERIFY2(output.contains("No VA display found for device " + QFile::encodeName(m_dir->path()) + "/dev/renderD128"),
             output.constData());
}

// Device paths holding blanks, quotes or backslashes that would split or end a word if they were
// pasted in as plain text.
void HardwareEncodersTest::deviceStaysOneArgument_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("render node") << QByteArray("/dev/dri/renderD128");
    QTest::newRow("blanks") << QByteArray("/dev/dri/renderD128 -f null -y /tmp/x");
    QTest::newRow("quotes and backslashes") << QByteArray("/a b/\"c\\\" -y\\");
}

void HardwareEncodersTest::deviceStaysOneArgument()
{
    // The encoder's command line is split by the process runner's rules.
    QFETCH(QByteArray, device);
    // Only the first fragment matters: that is where the device option is added.
    const QList<QByteArray> fragments = HardwareEncoders::withDevice({"-c:v h264_vaapi", "", "", "", "", "", "", "", ""}, device);
    // splitCommandLine is the process runner's own splitter, so the check matches how the batch
    // starts ffmpeg.
    const QList<QByteArray> words = splitCommandLine("ffmpeg " + fragments[0]);
    // The device comes back as exactly one word, whatever it contains.
    QCOMPARE(words, (QList<QByteArray>{"ffmpeg", "-vaapi_device", device, "-vf", "format=nv12,hwupload", "-c:v", "h264_vaapi"}));
}

// Only an absolute path directly in /dev/dri, named renderD followed by digits, is taken from the
// cache. There can be more than three digits. An h264_nvenc entry is taken only with no device at
// all.
void HardwareEncodersTest::cachedDeviceIsOnlyARenderNode_data()
{
    QTest::addColumn<QByteArray>("encoder");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("offered");
    QTest::newRow("render node") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD128") << true;
    QTest::newRow("another render node") << QByteArray("hevc_vaapi") << QByteArray("/dev/dri/renderD1290") << true;
    QTest::newRow("options after it") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD128 -f null -y /tmp/x") << false;
    QTest::newRow("a line after it") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD128\n-y") << false;
    QTest::newRow("quoted") << QByteArray("h264_vaapi") << QByteArray("\"/dev/dri/renderD128\"") << false;
    QTest::newRow("no number") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD") << false;
    QTest::newRow("a card node") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/card0") << false;
    QTest::newRow("through ..") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/../dri/renderD128") << false;
    QTest::newRow("another folder") << QByteArray("h264_vaapi") << QByteArray("/tmp/renderD128") << false;
    QTest::newRow("relative") << QByteArray("h264_vaapi") << QByteArray("renderD128") << false;
    QTest::newRow("trailing slash") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD128/") << false;
    QTest::newRow("other digits") << QByteArray("h264_vaapi") << QByteArray("/dev/dri/renderD\xd9\xa1\xd9\xa2") << false;
    QTest::newRow("none") << QByteArray("h264_vaapi") << QByteArray() << false;
    QTest::newRow("NVENC without one") << QByteArray("h264_nvenc") << QByteArray() << true;
    QTest::newRow("NVENC with one") << QByteArray("h264_nvenc") << QByteArray("/dev/dri/renderD128") << false;
}

void HardwareEncodersTest::cachedDeviceIsOnlyARenderNode()
{
    // A cache file under this machine's very key, with the device text
    // changed: what is not a render node is not offered.
    QFETCH(QByteArray, encoder);
    QFETCH(QByteArray, device);
    QFETCH(bool, offered);
    const QString cache = m_dir->filePath(QStringLiteral("settings.encoders"));
    // Because the cache is written under the key detection itself computes for the real ffmpeg,
    // start() reads it and runs nothing.
    HardwareDetection detection;
    const QList<Passed> kept{{encoder, device, QStringLiteral("GPU")}};
    QVERIFY(TestSupport::writeFile(cache, HardwareEncoders::cacheText(detection.machineKey(realFFmpeg()), kept)));
    detection.start(realFFmpeg(), cache);
    // A cache hit finishes inside start(), so no waiting is needed.
    QVERIFY(detection.isFinished() && detection.fromCache());
    // An entry is kept whole or dropped; no device text is changed to fit.
    QCOMPARE(detection.passed(), offered ? kept : QList<Passed>());
    QCOMPARE(HardwareEncoders::deviceFor(detection.passed(), encoder).has_value(), offered);
}

void HardwareEncodersTest::noHardwareEncoderOfferedHere()
{
    // The real ffmpeg lists the hardware encoders, so each is tried; each
    // trial fails, within the limit.
    QByteArray listing;
    // Exit 0: the listing itself works, so any failure later in this test comes from the trials.
    QCOMPARE(TestSupport::runProgram(QString::fromLocal8Bit(realFFmpeg()), {"-hide_banner", "-encoders"}, QString(),
                                     &listing),
             0);
    // listedEncoders takes names from the -encoders output. The header's legend must not yield a
    // name such as "=".
    const QSet<QByteArray> listed = HardwareEncoders::listedEncoders(listing);
    for (const HardwareEncoders::Encoder &encoder : HardwareEncoders::All)
        QVERIFY2(listed.contains(encoder.name), encoder.name);
    QVERIFY(!listed.contains("="));
    Window window;
    // The real /dev/dri is used. This machine has no render node there, so every trial fails.
    QVERIFY(window.open(realFFmpeg(), QStringLiteral("/dev/dri")));
    QElapsedTimer clock;
    clock.start();
    window.detect();
    // Detection runs in the background: it is running right after detect() returns.
    QVERIFY(window.frm->hardware().isRunning());
    // The wait allows two seconds beyond the limit, but the next check requires that all trials
    // together kept within it.
    QTRY_VERIFY_WITH_TIMEOUT(window.frm->hardware().isFinished(), HardwareDetection::LimitMs + 2000);
    const qint64 took = clock.elapsed();
    QVERIFY2(took <= HardwareDetection::LimitMs, qPrintable(QString::number(took)));
    QVERIFY(!window.frm->hardware().fromCache());
    QCOMPARE(window.frm->hardware().passed(), QList<Passed>());
    // The software codecs only, as the shipped list has them.
    const QStringList texts = codecListTexts(window.ui->JvCmbVdo1);
    // Seven is the shipped list's count of software codecs; no hardware entry was added.
    QCOMPARE(texts.size(), 7);
    for (const QString &text : texts)
        QVERIFY2(!text.contains(QLatin1String("VAAPI")) && !text.contains(QLatin1String("NVENC"))
                     && !text.contains(QLatin1String("Quick Sync")),
                 qPrintable(text));
    // Kept: the next start runs nothing.
    QVERIFY(QFile::exists(HardwareDetection::cacheFileFor(window.settings.path(QStringLiteral("LibFFmpeg.Dat")))));
}

void HardwareEncodersTest::passedEncoderOfferedAndFailedFileConvertedInSoftware()
{
    const QByteArray ffmpeg = standIn();
    QVERIFY(!ffmpeg.isEmpty());
    Window window;
    QVERIFY(window.open(ffmpeg, devices()));
    window.detect();
    QTRY_VERIFY_WITH_TIMEOUT(window.frm->hardware().isFinished(), HardwareDetection::LimitMs + 2000);
    // One trial: the only listed hardware encoder on the only render node.
    QCOMPARE(logLines("-c:v h264_vaapi -f null"), 1);

    TJvComboBox *codec = window.ui->JvCmbVdo1;
    // The passed encoder is appended after the seven software codecs, at position 7.
    QCOMPARE(codec->count(), 8);
    // The caption names the codec, the API and the device node's name.
    QCOMPARE(codec->itemText(7), QStringLiteral("H.264 (VAAPI, renderD128)"));
    // The drop-down grew for the longer caption.
    QVERIFY(codec->width() > codec->fontMetrics().horizontalAdvance(codec->itemText(7)));
    // Picked as a user picks it: the table's row is stored, not the position.
    codec->setCurrentIndex(7);
    // setCurrentIndex does not emit activated, so the signal is sent by hand as a user's pick
    // would send it.
    emit codec->activated(7);
    // Tag 1 is the video codec list. Its stored value is a table row, which here equals the
    // position because no row is hidden.
    QCOMPARE(TestSupport::storedIndex(window.settings.path(QStringLiteral("LibFFmpeg.Dat")), 1), QStringLiteral("7"));

    // Set after detection, so the trial itself still passes.
    qputenv("HALVORA_STANDIN_FAIL", "b-fails");
    const QString out = outputFolder();
    BatchRun &batch = window.frm->batch();
    // A second spy made before convert(); both spies receive the one finished signal.
    QSignalSpy finished(&batch, &BatchRun::finished);
    QVERIFY(convert(window, m_clips));
    // The test expects 3 as the first value finished carries.
    QCOMPARE(finished.at(0).at(0).toInt(), 3);

    for (int k = 0; k < 3; ++k) {
        QCOMPARE(batch.entry(k).state, EntryState::Done);
        QCOMPARE(codecOf(batch.entry(k).output), QByteArray("h264"));
    }
    // The hardware encoder ran every file on its device; the failed one went again in software.
    QCOMPARE(logLines("-vaapi_device " + QFile::encodeName(devices()) + "/renderD128 -vf format=nv12,hwupload -c:v h264_vaapi"), 3);
    // The failing clip appears twice: once for the hardware attempt and once for the software
    // retry. Trial lines name no clip.
    QCOMPARE(logLines("b-fails.mp4"), 2);
    // Software ran only for the clip that failed in hardware.
    QCOMPARE(logLines("-c:v libx264"), 1);
    const QString why = QStringLiteral("Hardware encoder failed: Error submitting video frame to the encoder; "
                                       "converted with libx264");
    // The entry's reason is the output path, then the hardware error and the fallback on the next
    // line.
    QCOMPARE(batch.entry(1).reason, QStringLiteral("Written to %1\n%2").arg(out + QStringLiteral("/b-fails.mp4"), why));
    QVERIFY2(window.ui->FileListView->topLevelItem(1)->toolTip(0).contains(why),
             qPrintable(window.ui->FileListView->topLevelItem(1)->toolTip(0)));
    QVERIFY(!batch.entry(0).reason.contains(QLatin1String("Hardware")));
    QVERIFY(!batch.entry(2).reason.contains(QLatin1String("Hardware")));
    // The failed attempt's partial file went: three outputs, whole.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), (QStringList{"a.mp4", "b-fails.mp4", "c.mp4"}));
    QVERIFY(readAll(out + QStringLiteral("/b-fails.mp4")) != "partial");
}

// Results are cached under a key built from the program and the render nodes; changing either one
// causes the trials to be run again.
void HardwareEncodersTest::resultsKeptUntilProgramOrDevicesChange()
{
    const QByteArray ffmpeg = standIn();
    QVERIFY(!ffmpeg.isEmpty());
    const QString cache = m_dir->filePath(QStringLiteral("settings.encoders"));
    const auto detect = [&](HardwareDetection &detection) {
        detection.setDeviceFolders(devices(), devices() + QStringLiteral("/class"));
        detection.start(ffmpeg, cache);
        QTRY_VERIFY_WITH_TIMEOUT(detection.isFinished(), HardwareDetection::LimitMs + 2000);
    };
    // A passed entry holds the encoder, the node's full path and a label, here the node's name,
    // since the class folder is empty.
    const QList<Passed> one{{"h264_vaapi", QFile::encodeName(devices()) + "/renderD128", QStringLiteral("renderD128")}};
    {
        HardwareDetection first;
        detect(first);
        QVERIFY(!first.fromCache());
        QCOMPARE(first.passed(), one);
    }
    // One -encoders run per detection that did not come from the cache.
    QCOMPARE(logLines("-encoders"), 1);

    // A second start: answered at once from the cache, nothing run.
    HardwareDetection second;
    // Made before start(), because a cache hit sends finished within start().
    QSignalSpy found(&second, &HardwareDetection::finished);
    second.setDeviceFolders(devices(), devices() + QStringLiteral("/class"));
    second.start(ffmpeg, cache);
    QVERIFY(second.isFinished() && second.fromCache());
    // finished comes exactly once, during start().
    QCOMPARE(found.count(), 1);
    QCOMPARE(second.passed(), one);
    QCOMPARE(logLines("-encoders"), 1);

    // Another render node: tried again, on both.
    QFile node(devices() + QStringLiteral("/renderD129"));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    HardwareDetection third;
    detect(third);
    QVERIFY(!third.fromCache());
    // One pass per node for the one listed encoder.
    QCOMPARE(third.passed().size(), 2);
    QCOMPARE(logLines("-encoders"), 2);

    // The program changed (an update): tried again, and what fails now is not offered.
    QFile program(QFile::decodeName(ffmpeg));
    QVERIFY(program.open(QIODevice::ReadWrite));
    // Setting the modification time an hour back changes the program's part of the key without
    // changing its content.
    QVERIFY(program.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    program.close();
    qputenv("HALVORA_STANDIN_NOTRIAL", "1");
    HardwareDetection fourth;
    detect(fourth);
    QVERIFY(!fourth.fromCache());
    QCOMPARE(fourth.passed(), QList<Passed>());
    QCOMPARE(logLines("-encoders"), 3);
}

void HardwareEncodersTest::stuckTrialEndsAtItsLimitAndIsNotKept()
{
    const QByteArray ffmpeg = standIn();
    QVERIFY(!ffmpeg.isEmpty());
    // Every trial now hangs until it is killed.
    qputenv("HALVORA_STANDIN_HANG", "1");
    const QString cache = m_dir->filePath(QStringLiteral("settings.encoders"));
    HardwareDetection detection;
    detection.setDeviceFolders(devices(), devices() + QStringLiteral("/class"));
    QElapsedTimer clock;
    clock.start();
    detection.start(ffmpeg, cache);
    QTRY_VERIFY_WITH_TIMEOUT(detection.isFinished(), HardwareDetection::LimitMs + 2000);
    const qint64 took = clock.elapsed();
    // The whole run lasts at least about one trial's limit, with 100 ms slack, and no longer than
    // the overall limit.
    QVERIFY2(took >= HardwareDetection::TrialLimitMs - 100 && took <= HardwareDetection::LimitMs,
             qPrintable(QString::number(took)));
    QCOMPARE(detection.passed(), QList<Passed>());
    // Killed, with its guard: no trial is left running.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::runProgram(QStringLiteral("pgrep"), {"-f", QString::fromLocal8Bit(ffmpeg)}) == 1,
                             3000);
    // A busy machine may have been all that was wrong: the next start tries again.
    QVERIFY(!QFile::exists(cache));
}

void HardwareEncodersTest::savedChoiceThatNoLongerPassesFallsBackToSoftware()
{
    // Saved where H.264 (VAAPI) worked; here its trial fails.
    const QByteArray ffmpeg = standIn();
    QVERIFY(!ffmpeg.isEmpty());
    qputenv("HALVORA_STANDIN_NOTRIAL", "1");
    Window window;
    // Stores row 7, the hardware entry's row, as the saved video codec before the window loads it.
    QVERIFY(window.open(ffmpeg, devices(), {"update cmbex_itemindex set cmbex_index = 7 where cmbex_tag = 1"}));
    const QString settings = window.settings.path(QStringLiteral("LibFFmpeg.Dat"));
    // Until the trial has ended the list shows the codec in software.
    TJvComboBox *codec = window.ui->JvCmbVdo1;
    // The hardware entry is not in the list yet, so the saved choice is shown as its software
    // codec.
    QCOMPARE(codec->currentText(), QStringLiteral("H.264 (libx264)"));
    window.detect();
    QTRY_VERIFY_WITH_TIMEOUT(window.frm->hardware().isFinished(), HardwareDetection::LimitMs + 2000);
    // The trial failed, so no hardware entry was added.
    QCOMPARE(codec->count(), 7);
    QCOMPARE(codec->currentText(), QStringLiteral("H.264 (libx264)"));
    const QString note =
        QStringLiteral("H.264 (VAAPI) did not pass its trial on this machine: H.264 (libx264) is used instead");
    // The message bar tells the user which codec replaces the saved one.
    QCOMPARE(window.ui->JvEditCmdMsg->text(), note);
    // The saved choice stays, for a machine where it works again.
    QCOMPARE(TestSupport::storedIndex(settings, 1), QStringLiteral("7"));

    QVERIFY(convert(window, {m_clips[0]}));
    BatchRun &batch = window.frm->batch();
    QCOMPARE(batch.entry(0).state, EntryState::Done);
    QCOMPARE(codecOf(batch.entry(0).output), QByteArray("h264"));
    // The entry's stream note carries the same message as the message bar.
    QVERIFY2(batch.entry(0).streamNote.contains(note), qPrintable(batch.entry(0).streamNote));
    QVERIFY(window.ui->FileListView->topLevelItem(0)->toolTip(0).contains(note));
    // The hardware encoder ran its trial only.
    QCOMPARE(logLines("-c:v h264_vaapi"), 1);
    QCOMPARE(logLines("-c:v libx264"), 1);
}

void HardwareEncodersTest::savedChoiceConvertsInSoftwareWhileItsTrialRuns()
{
    // No cache yet, and a trial that takes its whole time: Convert does not wait for it.
    const QByteArray ffmpeg = standIn();
    QVERIFY(!ffmpeg.isEmpty());
    // The trial hangs, so detection is still running when Convert starts.
    qputenv("HALVORA_STANDIN_HANG", "1");
    Window window;
    QVERIFY(window.open(ffmpeg, devices(), {"update cmbex_itemindex set cmbex_index = 7 where cmbex_tag = 1"}));
    window.detect();
    // Waits until the trial has really started, so the conversion overlaps it.
    QTRY_VERIFY(logLines("-c:v h264_vaapi -f null") == 1);
    QVERIFY(convert(window, {m_clips[0]}));
    BatchRun &batch = window.frm->batch();
    // Still running after the batch finished: the batch did not wait for the trial.
    QVERIFY(window.frm->hardware().isRunning());
    QCOMPARE(batch.entry(0).state, EntryState::Done);
    QVERIFY2(batch.entry(0).streamNote.contains(
                 QStringLiteral("H.264 (VAAPI) has not finished its trial on this machine yet: H.264 (libx264) is used instead")),
             qPrintable(batch.entry(0).streamNote));
    // The clip was encoded once, in software.
    QCOMPARE(logLines("-c:v libx264"), 1);
    // The trial ends at its limit; the list stays as it is.
    QTRY_VERIFY_WITH_TIMEOUT(window.frm->hardware().isFinished(), HardwareDetection::LimitMs + 2000);
    // After the trial ends at its limit with no pass, the list still shows the software codec.
    QCOMPARE(window.ui->JvCmbVdo1->currentText(), QStringLiteral("H.264 (libx264)"));
}

// Builds the test program's main. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(HardwareEncodersTest)
#include "tst_hardwareencoders.moc"
