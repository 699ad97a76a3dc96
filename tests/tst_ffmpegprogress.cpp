// The rules that turn ffmpeg's progress lines into a percentage.

#include "conversion/ffmpegprogress.h"
#include "text/econverterror.h"

#include <QTest>

// Data-driven test of FFmpegProgress's static parsers. Each `_data` slot builds a table, and QTest
// runs the slot of the same name once per row, fetching the columns by name.
class FFmpegProgressTest : public QObject {
    Q_OBJECT

private slots:
    void progressLines_data();
    void progressLines();
    void percentage_data();
    void percentage();
    void runningPercentage_data();
    void runningPercentage();
    void inputSeconds_data();
    void inputSeconds();
    void speed_data();
    void speed();
    void progressTime_data();
    void progressTime();
    void positionMovesOnlyWithTheWork_data();
    void positionMovesOnlyWithTheWork();
};

void FFmpegProgressTest::progressLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isProgress");
    QTest::addColumn<int>("seconds"); // -1: no usable time
    // An empty error means progressSeconds must return normally; otherwise it is the exact message
    // of the EConvertError it must throw.
    QTest::addColumn<QString>("error");

    const QByteArray typical = "frame=  250 fps=0.0 q=28.0 size=     256kB time=00:00:10.00 bitrate= 209.7kbits/s speed=20x";
    QTest::newRow("typical") << typical << true << 10 << "";
    // Hours, minutes and whole seconds add up: 1*3600 + 2*60 + 3 = 3723. The hundredths are
    // dropped, not rounded, so 09.99 gives 9.
    QTest::newRow("hours and minutes") << QByteArray("frame=1 time=01:02:03.40 bitrate=1") << true << 3723 << "";
    QTest::newRow("hundredths ignored") << QByteArray("frame=1 time=00:00:09.99") << true << 9 << "";
    // Only the first time= field is read, so this gives 5, not 7.
    QTest::newRow("first time= counts") << QByteArray("frame=1 time=00:00:05.00 x time=00:00:07.00") << true << 5 << "";
    // isProgressLine needs the line to start exactly with "frame=". A leading blank, a capital F,
    // or frame= later in the line all make it false, and then the seconds column is never checked.
    QTest::newRow("leading blank") << " " + typical << false << 10 << "";
    QTest::newRow("capital F") << "F" + typical.mid(1) << false << 10 << "";
    QTest::newRow("frame= later in the line") << "x " + typical << false << 10 << "";
    // "N/A" and a leading minus give no value (nullopt) rather than an error.
    QTest::newRow("not available") << QByteArray("frame=    0 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A") << true << -1 << "";
    QTest::newRow("negative") << QByteArray("frame=    0 fps=0.0 q=0.0 size=0kB time=-00:00:00.02 bitrate=N/A") << true << -1 << "";
    // A line read before all of it was written: nothing to measure yet.
    QTest::newRow("no time= yet") << QByteArray("frame=  12 fps=0.0 q=0.0 size=") << true << -1 << "";
    // A time field that stops early also gives nullopt, not an exception.
    QTest::newRow("time cut short") << QByteArray("frame=1 time=00:0") << true << -1 << "";
    // A time with no fraction is still read: 1*60 + 2 = 62.
    QTest::newRow("seconds without hundredths") << QByteArray("frame=1 time=00:01:02") << true << 62 << "";
    // A field that is all there but holds a non-digit pair throws, quoting the bad pair. The
    // seconds column is unused on these rows.
    QTest::newRow("malformed pair") << QByteArray("frame=1 time=0x:00:01.00") << true << 0 << "'0x' is not a valid integer value";
    QTest::newRow("malformed seconds") << QByteArray("frame=1 time=00:00:1x.00") << true << 0 << "'1x' is not a valid integer value";
}

void FFmpegProgressTest::progressLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isProgress);
    QFETCH(int, seconds);
    QFETCH(QString, error);

    QCOMPARE(FFmpegProgress::isProgressLine(line), isProgress);
    // A line that is not a report is never parsed, so the rows that expect false test only the
    // recogniser.
    if (!isProgress)
        return;
    // If the call throws when no error is expected, the message is compared with the empty string
    // and fails. If it returns when an error is expected, QVERIFY2 fails.
    try {
        const std::optional<int> result = FFmpegProgress::progressSeconds(line);
        QVERIFY2(error.isEmpty(), "no error raised");
        // value_or(-1) maps nullopt onto the table's -1.
        QCOMPARE(result.value_or(-1), seconds);
    } catch (const EConvertError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void FFmpegProgressTest::percentage_data()
{
    QTest::addColumn<int>("encoded");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("percent");
    // The result is encoded*100/total in integer arithmetic: 2*100/3 = 66. Nothing caps it, so 185
    // of 180 gives 102.
    QTest::newRow("half") << 90 << 180 << 50;
    QTest::newRow("two thirds truncated") << 2 << 3 << 66;
    QTest::newRow("beyond the end") << 185 << 180 << 102;
    QTest::newRow("a quarter") << 10 << 40 << 25;
    // 5100*100/10200 = 50.
    QTest::newRow("unreadable file's default length") << 5100 << 10200 << 50;
    QTest::newRow("exact hundred") << 7 << 7 << 100;
    // 1*100/300 is a third of a percent, which truncates to 0.
    QTest::newRow("one third of a percent") << 1 << 300 << 0;
}

void FFmpegProgressTest::percentage()
{
    QFETCH(int, encoded);
    QFETCH(int, total);
    QFETCH(int, percent);
    QCOMPARE(FFmpegProgress::percentage(encoded, total), percent);
}

void FFmpegProgressTest::runningPercentage_data()
{
    QTest::addColumn<int>("encoded");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("expected");
    // runningPercentage keeps below 100 while work goes on. 10 of 10 gives 99, where percentage
    // would give 100.
    QTest::newRow("half") << 5 << 10 << 50;
    QTest::newRow("at the end") << 10 << 10 << 99;
    // Joined segments: a 33 s output from a source read as 3 s.
    QTest::newRow("far past a misjudged end") << 33 << 3 << 99;
}

void FFmpegProgressTest::runningPercentage()
{
    QFETCH(int, encoded);
    QFETCH(int, total);
    QFETCH(int, expected);
    QCOMPARE(FFmpegProgress::runningPercentage(encoded, total), expected);
}

void FFmpegProgressTest::inputSeconds_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("seconds"); // -1: none

    // inputSeconds reads the "Duration:" field of ffmpeg's input header and drops the fraction:
    // 00:00:33.05 gives 33.
    QTest::newRow("input duration") << QByteArray("  Duration: 00:00:33.05, start: 1.400000, bitrate: 1543 kb/s") << 33;
    QTest::newRow("hours") << QByteArray("  Duration: 01:02:03.99, start: 0.000000, bitrate: N/A") << 3723;
    QTest::newRow("not available") << QByteArray("  Duration: N/A, start: 0.000000, bitrate: N/A") << -1;
    // The upper-case DURATION metadata line is not taken for the input length.
    QTest::newRow("metadata named Duration") << QByteArray("      DURATION        : 00:00:10.000000000") << -1;
    QTest::newRow("progress line") << QByteArray("frame=1 time=00:00:05.00") << -1;
    // A Duration cut short gives nullopt.
    QTest::newRow("cut short") << QByteArray("  Duration: 00:0") << -1;
}

void FFmpegProgressTest::inputSeconds()
{
    QFETCH(QByteArray, line);
    QFETCH(int, seconds);
    QCOMPARE(FFmpegProgress::inputSeconds(line).value_or(-1), seconds);
}

void FFmpegProgressTest::speed_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("speed"); // -1: none

    // The figure before the trailing x is returned as a double. Blanks after speed= are skipped.
    QTest::newRow("faster than real time")
        << QByteArray("frame=  250 fps=120 q=28.0 size=     512kB time=00:00:10.00 bitrate= 419.4kbits/s speed=4.81x") << 4.81;
    QTest::newRow("blank before the figure") << QByteArray("frame=1 time=00:00:00.04 speed=   0.5x") << 0.5;
    QTest::newRow("not yet known") << QByteArray("frame=0 time=N/A bitrate=N/A speed=N/A") << -1.0;
    // Without the closing x the figure may still be growing, so nothing is returned.
    QTest::newRow("still being written") << QByteArray("frame=1 time=00:00:00.04 speed=1.2") << -1.0;
    QTest::newRow("no field") << QByteArray("frame=1 time=00:00:00.04") << -1.0;
}

void FFmpegProgressTest::speed()
{
    QFETCH(QByteArray, line);
    QFETCH(double, speed);
    // QCOMPARE on doubles compares fuzzily. -1.0 stands for nullopt.
    QCOMPARE(FFmpegProgress::speed(line).value_or(-1.0), speed);
}

void FFmpegProgressTest::progressTime_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("seconds"); // -1: none

    // Unlike progressSeconds, progressTime keeps the fraction: 07.57 gives 7.57.
    QTest::newRow("hundredths") << QByteArray("frame=  191 fps=0.0 q=-1.0 Lsize=N/A time=00:00:07.57 bitrate=N/A") << 7.57;
    // Lines with no frame= field, as audio alone writes them, are still read: 00:01:02.50 gives
    // 62.5.
    QTest::newRow("audio alone") << QByteArray("size=     256kB time=00:01:02.50 bitrate= 128.0kbits/s speed=40x") << 62.5;
    // A fraction with no digits yet counts as .0, giving 3.0.
    QTest::newRow("fraction still arriving") << QByteArray("frame=1 time=00:00:03.") << 3.0;
    // As with progressSeconds, N/A and negative times give nothing.
    QTest::newRow("not available") << QByteArray("frame=0 time=N/A bitrate=N/A") << -1.0;
    QTest::newRow("negative") << QByteArray("frame=1 time=-00:00:00.07 bitrate=N/A") << -1.0;
}

void FFmpegProgressTest::progressTime()
{
    QFETCH(QByteArray, line);
    QFETCH(double, seconds);
    QCOMPARE(FFmpegProgress::progressTime(line).value_or(-1.0), seconds);
}

void FFmpegProgressTest::positionMovesOnlyWithTheWork_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("moved");

    const QByteArray stalled("frame=  120 fps= 24 q=28.0 size=     256kB time=00:00:04.80 bitrate= 436.9kbits/s speed=0.96x");
    // fps and speed change with the wall clock even when no output is made, so position must leave
    // them out.
    QTest::newRow("stalled: only the wall-clock fields change")
        << stalled
        << QByteArray("frame=  120 fps= 20 q=28.0 size=     256kB time=00:00:04.80 bitrate= 436.9kbits/s speed=0.8x")
        << false;
    QTest::newRow("time moved")
        << stalled << QByteArray("frame=  120 fps= 24 q=28.0 size=     256kB time=00:00:04.84 bitrate= 436.9kbits/s")
        << true;
    // Size alone growing counts as movement.
    QTest::newRow("file grew")
        << stalled << QByteArray("frame=  120 fps= 24 q=28.0 size=     288kB time=00:00:04.80 bitrate= 436.9kbits/s")
        << true;
    // When time is N/A, the frame counter still moves the position.
    QTest::newRow("frames encoded, no time yet")
        << QByteArray("frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A")
        << QByteArray("frame=   12 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A") << true;
    // A line with no frame= field still has a position. Only speed differs here, so it is
    // unchanged.
    QTest::newRow("audio alone, stalled")
        << QByteArray("size=     256kB time=00:01:02.50 bitrate= 128.0kbits/s speed=40x")
        << QByteArray("size=     256kB time=00:01:02.50 bitrate= 128.0kbits/s speed=38x") << false;
}

void FFmpegProgressTest::positionMovesOnlyWithTheWork()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, moved);
    // Each "before" line must have a non-empty position, so the check below compares real
    // positions, not two empty ones.
    QVERIFY(!FFmpegProgress::position(before).isEmpty());
    QCOMPARE(FFmpegProgress::position(before) != FFmpegProgress::position(after), moved);
    // A line that is no report has no position: any such line is a sign of life.
    QVERIFY(FFmpegProgress::position("Input #0, mpegts, from 'joined.ts':").isEmpty());
}

// QTEST_APPLESS_MAIN makes a main that creates no QApplication, since only static parsers are
// tested.
QTEST_APPLESS_MAIN(FFmpegProgressTest)
#include "tst_ffmpegprogress.moc"
