// The shipped settings database: its invariants, and every fragment of the
// catalogue accepted by the real ffmpeg.

#include "conversion/encoderquality.h"
#include "conversion/hardwareencoders.h"
#include "conversion/outputformat.h"
#include "settings/selectors.h"
#include "settings/selectorstatements.h"
#include "settings/tsqldatmod.h"
#include "testsupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One row of an option table: its position in the list, the name shown for it, and the ffmpeg
// command-line fragment it adds.
struct Entry {
    int index;
    QString name;
    QString fragment;
};

// Reads every row of the named table, ordered by rowid so that rows come back in insertion order,
// and leaves the shared query positioned past the last row; the table name is pasted into the
// statement as it is.
QList<Entry> entries(TSqliteQuery &query, const QString &table)
{
    query.run(QStringLiteral("select cmbex_index,cmbex_name,cmbex_cmd from %1 order by rowid").arg(table));
    QList<Entry> result;
    for (query.first(); !query.eof(); query.next())
        result.append({query.integer(0), query.text(1), query.text(2)});
    return result;
}

} // namespace

// Checks run against one copy of the shipped settings, made in initTestCase; each slot ending in
// _data feeds rows to the test slot of the same name.
class CatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void optionTablesListEntriesWithoutGaps_data();
    void optionTablesListEntriesWithoutGaps();
    void everyTagHasOneSavedPositionInItsList();
    void outputFolderRowIsEmpty();
    void defaultChoicesGiveH264AacMp4();
    void ffmpegAcceptsEveryFragment_data();
    void ffmpegAcceptsEveryFragment();
    void qualityInEachEncodersTerms_data();
    void qualityInEachEncodersTerms();
    void lowerQualityNumberGivesLargerFile_data();
    void lowerQualityNumberGivesLargerFile();
    void hardwareFragmentsKnownToFFmpeg_data();
    void hardwareFragmentsKnownToFFmpeg();

private:
    // Returns an empty string when ffmpeg succeeds and its log otherwise, so a QCOMPARE against
    // QString() prints ffmpeg's complaint on failure.
    QString convert(const QStringList &fragments, const QString &outputName);

    // Owns the settings copy and the folder it lives in; outputs and the source clip are written
    // there too.
    std::unique_ptr<TestSupport::ShippedSettings> m_settings;
    QString m_clip;
};

// Every test depends on this succeeding: the settings copy must open, and a 1-second H.264 source
// clip is made beside it for the conversion tests.
void CatalogueTest::initTestCase()
{
    m_settings = std::make_unique<TestSupport::ShippedSettings>();
    QVERIFY(m_settings->ok());
    m_clip = m_settings->path("source.mp4");
    QVERIFY(TestSupport::makeH264Clip(m_clip, 1));
}

// Releases the settings copy before the application object goes away.
void CatalogueTest::cleanupTestCase()
{
    m_settings.reset();
}

// One row per selector, tagged with the name of its option table.
void CatalogueTest::optionTablesListEntriesWithoutGaps_data()
{
    QTest::addColumn<QString>("table");
    for (const Selectors::Selector &selector : Selectors::All)
        QTest::newRow(selector.optionTable) << QString::fromLatin1(selector.optionTable);
}

// For a table with three rows, the indices must read 0, 1, 2 in insertion order; every name must
// be non-empty, and there must be at least two entries.
void CatalogueTest::optionTablesListEntriesWithoutGaps()
{
    QFETCH(QString, table);
    const QList<Entry> list = entries(m_settings->module().SqliteQuery, table);
    QVERIFY(list.size() >= 2);
    for (int k = 0; k < list.size(); ++k) {
        QCOMPARE(list[k].index, k);
        QVERIFY(!list[k].name.isEmpty());
    }
    // The first entry adds nothing to the command line.
    QCOMPARE(list[0].fragment, QString());
    // The listing statement's order must agree with the insertion order.
    TSqliteQuery &query = m_settings->module().SqliteQuery;
    query.run(QStringLiteral("select cmbex_index,cmbex_name from %1 order by cmbex_index").arg(table));
    // The query advances together with k, so row k of the index-ordered listing is compared with
    // row k of the insertion-ordered one.
    for (int k = 0; k < list.size(); ++k, query.next())
        QCOMPARE(query.text(1), list[k].name);
}

// Each selector's tag must have exactly one saved index, and that index must point inside its own
// option table.
void CatalogueTest::everyTagHasOneSavedPositionInItsList()
{
    TSqliteQuery &query = m_settings->module().SqliteQuery;
    for (const Selectors::Selector &selector : Selectors::All) {
        query.run(SelectorStatements::savedIndexSql(selector.tag));
        QCOMPARE(query.recordCount(), 1);
        const int saved = query.integer(0);
        // The saved index is read before entries() reruns the same query object, because that call
        // replaces the query's rows.
        QVERIFY2(saved >= 0 && saved < entries(query, QLatin1String(selector.optionTable)).size(), selector.optionTable);
    }
    query.run(QStringLiteral("select count(*) from cmbex_itemindex"));
    // One row per selector means cmbex_itemindex holds no stray saved positions.
    QCOMPARE(query.integer(0), Selectors::Count);
    // No two selectors share a Tag or an option table.
    QSet<int> tags;
    QSet<QString> tables;
    for (const Selectors::Selector &selector : Selectors::All) {
        tags.insert(selector.tag);
        tables.insert(QLatin1String(selector.optionTable));
    }
    // The sets collapse duplicates, so a size equal to Count shows that all tags and all tables
    // are distinct.
    QCOMPARE(tags.size(), Selectors::Count);
    QCOMPARE(tables.size(), Selectors::Count);
}

void CatalogueTest::outputFolderRowIsEmpty()
{
    TSqliteQuery &query = m_settings->module().SqliteQuery;
    // The output folder row keyed '001' must exist exactly once and hold an empty name.
    query.run(QStringLiteral("select dir_name from savedir_videofile where dir_numb = '001'"));
    QCOMPARE(query.recordCount(), 1);
    QCOMPARE(query.text(0), QString());
}

QString CatalogueTest::convert(const QStringList &fragments, const QString &outputName)
{
    // No stdin, only errors in the log, and overwrite, so a run never stops to ask; fragments
    // follow the input, and the output path comes last.
    QStringList args{"-nostdin", "-loglevel", "error", "-y", "-i", m_clip};
    for (const QString &fragment : fragments)
        args << fragment.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString output = m_settings->path(outputName);
    args << output;
    QByteArray log;
    // Uses the ffmpeg in the program folder's bin, not the one on the PATH; success also needs a
    // non-empty output file.
    const int code = TestSupport::runProgram(TestSupport::programDir() + "bin/ffmpeg", args, QString(), &log);
    return code == 0 && QFileInfo(output).size() > 0 ? QString() : QString::fromLocal8Bit(log);
}

void CatalogueTest::defaultChoicesGiveH264AacMp4()
{
    TSqliteQuery &query = m_settings->module().SqliteQuery;
    QStringList fragments;
    for (const Selectors::Selector &selector : Selectors::All) {
        query.run(SelectorStatements::savedIndexSql(selector.tag));
        const int saved = query.integer(0);
        fragments << entries(query, QLatin1String(selector.optionTable)).at(saved).fragment;
    }
    QCOMPARE(convert(fragments, "defaults.mp4"), QString());

    QByteArray codecs;
    QCOMPARE(TestSupport::runProgram("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                                 "csv=p=0", m_settings->path("defaults.mp4")},
                                     QString(), &codecs),
             0);
    // ffprobe prints one codec name per line; only the first two lines, the video and audio
    // streams, are compared.
    QCOMPARE(codecs.split('\n').mid(0, 2), (QList<QByteArray>{"h264", "aac"}));
}

void CatalogueTest::ffmpegAcceptsEveryFragment_data()
{
    QTest::addColumn<QString>("fragment");
    for (const Selectors::Selector &selector : Selectors::All) {
        const QString table = QLatin1String(selector.optionTable);
        // Rows are named "table: entry name" so that a failure shows which catalogue entry ffmpeg
        // refused.
        for (const Entry &entry : entries(m_settings->module().SqliteQuery, table)) {
            // A hardware encoder cannot run without its device: see hardwareFragmentsKnownToFFmpeg.
            if (!HardwareEncoders::byName(OutputFormat::videoEncoderIn(entry.fragment.toUtf8())))
                QTest::newRow(qPrintable(table + ": " + entry.name)) << entry.fragment;
        }
    }
}

void CatalogueTest::ffmpegAcceptsEveryFragment()
{
    QFETCH(QString, fragment);
    // Each fragment is tried on its own, with ffmpeg's defaults for everything else.
    QCOMPARE(convert({fragment}, "entry.mp4"), QString());
    // What it wrote plays: every packet decodes without a complaint.
    QByteArray complaints;
    // Decodes the output to the null muxer; any error-level line counts as a complaint.
    QCOMPARE(TestSupport::runProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", m_settings->path("entry.mp4"), "-f",
                                                "null", "-"},
                                     QString(), &complaints),
             0);
    QCOMPARE(complaints, QByteArray());
}

namespace {

// The selectors' fragments: video codec and bitrate, AAC audio, the output format.
QList<QByteArray> fragments(const QByteArray &codec, const QByteArray &bitrate, const QByteArray &format = "")
{
    // Ten slots: the codec goes at 0, the bitrate or quality at 1, "-c:a aac" at 5 and the format
    // at 9; the rest stay empty.
    return {codec, bitrate, "", "", "", "-c:a aac", "", "", "", format};
}

} // namespace

// Each row gives the catalogue's quality fragment and what EncoderQuality::apply must turn it into
// for that encoder; for example, VP9's "-crf 28" becomes "-crf 42 -b:v 0" and MPEG-4's "-crf 18"
// becomes "-q:v 2".
void CatalogueTest::qualityInEachEncodersTerms_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("bitrate");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("format");

    QTest::newRow("H.264") << QByteArray("-c:v libx264 -preset medium") << QByteArray("-crf 23") << QByteArray("-crf 23") << QByteArray();
    QTest::newRow("source kept") << QByteArray() << QByteArray("-crf 18") << QByteArray("-crf 18") << QByteArray();
    // With no video codec chosen, the WebM format gives the same rewrite as the VP9 row.
    QTest::newRow("source kept in WebM") << QByteArray() << QByteArray("-crf 28") << QByteArray("-crf 42 -b:v 0")
                                         << QByteArray("-f webm");
    QTest::newRow("AV1") << QByteArray("-c:v libsvtav1 -preset 8") << QByteArray("-crf 23") << QByteArray("-crf 35") << QByteArray();
    QTest::newRow("VP9") << QByteArray("-c:v libvpx-vp9") << QByteArray("-crf 28") << QByteArray("-crf 42 -b:v 0") << QByteArray();
    QTest::newRow("MPEG-4 Part 2") << QByteArray("-c:v mpeg4 -q:v 4") << QByteArray("-crf 18") << QByteArray("-q:v 2") << QByteArray();
    QTest::newRow("H.264 (VAAPI)") << QByteArray("-c:v h264_vaapi") << QByteArray("-crf 23")
                                   << QByteArray("-rc_mode CQP -qp 23") << QByteArray();
    QTest::newRow("H.265 (NVENC)") << QByteArray("-c:v hevc_nvenc -preset p4") << QByteArray("-crf 20")
                                   << QByteArray("-rc constqp -qp 20") << QByteArray();
    QTest::newRow("H.264 (Quick Sync)") << QByteArray("-c:v h264_qsv") << QByteArray("-crf 28")
                                        << QByteArray("-global_quality 28") << QByteArray();
    QTest::newRow("copied video") << QByteArray("-c:v copy") << QByteArray("-crf 18") << QByteArray("-crf 18") << QByteArray();
    QTest::newRow("a bitrate, not a quality") << QByteArray("-c:v libsvtav1") << QByteArray("-b:v 500k")
                                              << QByteArray("-b:v 500k") << QByteArray();
}

void CatalogueTest::qualityInEachEncodersTerms()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, bitrate);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, format);
    // The whole list is compared, so apply may change slot 1 only; every other slot must pass
    // through unchanged.
    QCOMPARE(EncoderQuality::apply(fragments(codec, bitrate, format)), fragments(codec, given, format));
}

// Keeps each video codec entry with a non-empty fragment that neither copies nor uses a hardware
// encoder.
void CatalogueTest::lowerQualityNumberGivesLargerFile_data()
{
    QTest::addColumn<QString>("codec");
    // Every video codec of the catalogue that encodes.
    TSqliteQuery &query = m_settings->module().SqliteQuery;
    query.run(QStringLiteral("select cmbex_name, cmbex_cmd from cmbex_vdocodec"));
    for (; !query.eof(); query.next()) {
        if (!query.text(1).isEmpty() && !query.text(1).contains(QLatin1String("copy"))
            && !HardwareEncoders::byName(OutputFormat::videoEncoderIn(query.text(1).toUtf8())))
            QTest::newRow(qPrintable(query.text(0))) << query.text(1);
    }
}

void CatalogueTest::lowerQualityNumberGivesLargerFile()
{
    QFETCH(QString, codec);
    qint64 sizes[2] = {};
    // Both qualities go through apply, so each encoder receives them in its own terms; writing to
    // quality-0.mp4 and quality-1.mp4 keeps the two sizes apart.
    const QByteArray qualities[2] = {"-crf 18", "-crf 28"};
    for (int k = 0; k < 2; ++k) {
        QStringList given;
        for (const QByteArray &fragment : EncoderQuality::apply(fragments(codec.toUtf8(), qualities[k])))
            given << QString::fromUtf8(fragment);
        const QString name = QStringLiteral("quality-%1.mp4").arg(k);
        QCOMPARE(convert(given, name), QString());
        sizes[k] = QFileInfo(m_settings->path(name)).size();
    }
    // The lower number, crf 18, must give the larger file; on failure the message shows both
    // sizes.
    QVERIFY2(sizes[0] > sizes[1], qPrintable(QStringLiteral("%1 <= %2").arg(sizes[0]).arg(sizes[1])));
}

// Each row holds a hardware entry's fragment and the quality options apply gives that encoder for
// "-crf 23".
void CatalogueTest::hardwareFragmentsKnownToFFmpeg_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QString>("quality");
    QStringList encoders;
    for (const Entry &entry : entries(m_settings->module().SqliteQuery, QStringLiteral("cmbex_vdocodec"))) {
        const QByteArray encoder = OutputFormat::videoEncoderIn(entry.fragment.toUtf8());
        if (!HardwareEncoders::byName(encoder))
            continue;
        encoders << QString::fromLatin1(encoder);
        // The catalogue's row, and the row with each quality's options as that encoder gets them.
        const QList<QByteArray> given =
            EncoderQuality::apply(fragments(entry.fragment.toUtf8(), QByteArrayLiteral("-crf 23")));
        // given[1] is the quality slot after apply.
        QTest::newRow(qPrintable(entry.name)) << entry.fragment << QString::fromUtf8(given[1]);
    }
    // Every hardware encoder Halvora tries has its row.
    for (const HardwareEncoders::Encoder &encoder : HardwareEncoders::All)
        QVERIFY2(encoders.contains(QLatin1String(encoder.name)), encoder.name);
}

void CatalogueTest::hardwareFragmentsKnownToFFmpeg()
{
    // No device here to encode with: ffmpeg's help on the encoder must know
    // it, each of its private options and each named value given to one.
    QFETCH(QString, fragment);
    QFETCH(QString, quality);
    const QString encoder = QString::fromLatin1(OutputFormat::videoEncoderIn(fragment.toUtf8()));
    QByteArray help;
    QCOMPARE(TestSupport::runProgram(TestSupport::programDir() + "bin/ffmpeg",
                                     {"-hide_banner", "-h", "encoder=" + encoder}, QString(), &help),
             0);
    // ffmpeg's encoder help must begin "Encoder <name> [", which shows that this ffmpeg build
    // knows the encoder.
    QVERIFY2(help.startsWith("Encoder " + encoder.toLatin1() + " ["), help.constData());
    // The options every encoder takes (such as -global_quality) are listed
    // once, as the codec context's.
    QByteArray full;
    QCOMPARE(TestSupport::runProgram(TestSupport::programDir() + "bin/ffmpeg", {"-hide_banner", "-h", "full"}, QString(),
                                     &full),
             0);
    const qsizetype context = full.indexOf("AVCodecContext AVOptions:");
    QVERIFY(context >= 0);
    // 25 is the length of "AVCodecContext AVOptions:", so the search for the next section header
    // starts after this one.
    help += full.mid(context, full.indexOf("AVOptions:", context + 25) - context);
    // Options every encoder takes, from ffmpeg's own table.
    const QStringList general{"-c:v", "-tag:v", "-pix_fmt"};
    // Words are taken in option–value pairs. For "-c:v h264_vaapi -rc_mode CQP -qp 23", "-c:v" and
    // its value are skipped, "-rc_mode" must be listed, "CQP" must be listed as a named value, and
    // 23, being a number, is not looked up.
    const QStringList words = (fragment + QLatin1Char(' ') + quality).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < words.size(); i += 2) {
        if (general.contains(words[i]))
            continue;
        // The help indents option lines by two spaces and named values by five.
        const QRegularExpression option(QStringLiteral("\\n  %1 ").arg(QRegularExpression::escape(words[i])));
        QVERIFY2(option.match(QString::fromUtf8(help)).hasMatch(), qPrintable(words[i]));
        bool number = false;
        words[i + 1].toInt(&number);
        if (!number) {
            const QRegularExpression value(QStringLiteral("\\n     %1 ").arg(QRegularExpression::escape(words[i + 1])));
            QVERIFY2(value.match(QString::fromUtf8(help)).hasMatch(), qPrintable(words[i] + ' ' + words[i + 1]));
        }
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
