// What the .mp4 output keeps of a source's streams and what it copies as
// they are: the decision from a stream list, the plan from the decision and
// the selectors' fragments, the stream list from the media library and the
// probe, the encoder's command line, and real conversions of generated sources.

#include "batch/preparedstreams.h"
#include "batch/streamprobe.h"
#include "conversion/ffmpegcommand.h"
#include "conversion/streammap.h"
#include "media/mediastreams.h"
#include "process/commandline.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using MediaStreams::Counts;
using MediaStreams::Kind;
using MediaStreams::Stream;
using MediaStreams::StreamList;
using Arguments = QList<QByteArray>;
using OptionalStreams = std::optional<StreamList>;

// Registers the three types with Qt's metatype system, because QTest::addColumn and QFETCH need a
// metatype for every column type, and Counts, OptionalStreams and Container are all used as data
// columns below.
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(OptionalStreams)
Q_DECLARE_METATYPE(OutputFormat::Container)

namespace {

// Builds a stream as decide sees it: kind, codec, and a flag that only cover() sets. The
// probeOutput row maps a stream whose disposition has attached_pic 1 to cover(), so the flag marks
// an attached picture. Passing {} gives an empty codec, which is how countsSettleOnlyPlainFiles
// expects streams made from the library's counts to look.
Stream video(const QByteArray &codec = "h264") { return {Kind::Video, codec, false}; }
// Decide drops a cover and reports it, even when it is listed before the main video.
Stream cover() { return {Kind::Video, "mjpeg", true}; }
Stream audio(const QByteArray &codec = "aac") { return {Kind::Audio, codec, false}; }
Stream subtitle(const QByteArray &codec) { return {Kind::Subtitle, codec, false}; }
// The codec is only a label for decide's rows. An attachment read from probe output with no
// codec_name has an empty codec, so probeOutput compares against {Kind::Attachment, {}, false}
// instead.
Stream attachment() { return {Kind::Attachment, "ttf", false}; }
Stream data() { return {Kind::Data, "bin_data", false}; }

// Streams as the probe reads them from a container with presentation times.
Stream probedVideo(const QByteArray &codec, const QByteArray &pixelFormat, bool presentationTimes = true)
{
    // Only the fields set here differ from a default Stream, so a comparison with a probed list
    // passes only if the probe fills exactly these. presentationTimes defaults to true because the
    // rows show that H.264 from a container without them, such as AVI, is re-encoded rather than
    // copied.
    Stream stream{Kind::Video, codec, false};
    stream.pixelFormat = pixelFormat;
    stream.presentationTimes = presentationTimes;
    return stream;
}
Stream probedAudio(const QByteArray &codec, int sampleRate, int channels, bool presentationTimes = true)
{
    // The sample rate and channel count are what the plan compares with the -ar and -ac fragments.
    // For example, 44100 Hz stereo fits "-ac 2" with "-ar 44100" but not "-ar 48000". bitRate
    // stays unset unless a test sets it, and the plan treats that as a bitrate it cannot confirm.
    Stream stream{Kind::Audio, codec, false};
    stream.sampleRate = sampleRate;
    stream.channels = channels;
    stream.presentationTimes = presentationTimes;
    return stream;
}

// The nine selector fragments: the two codecs' and, by position, any others.
Arguments choices(const QByteArray &videoCodec, const QByteArray &audioCodec, const QMap<int, QByteArray> &others = {})
{
    // Slots follow commandLine_data's nine: 0 video codec, 1 video bitrate, 2 size, 3 frame rate,
    // 4 aspect, 5 audio codec, 6 audio bitrate, 7 channels, 8 sampling frequency. For example,
    // choices(x264, "-c:a aac", {{7, "-ac 2"}}) puts "-ac 2" in slot 7 and leaves six blanks. Keys
    // must lie in 0..8. Rows that need an output format append it as a tenth fragment with <<.
    Arguments fragments{videoCodec, "", "", "", "", audioCodec, "", "", ""};
    for (auto other = others.begin(); other != others.end(); ++other)
        fragments[other.key()] = other.value();
    return fragments;
}

// The decision for the source, waited for while the probe runs.
StreamMap::Decision decided(PreparedStreams &streams, const QByteArray &source)
{
    // The outer optional records whether the callback has run at all. The callback may fire only
    // after the probe process answers, which is why the result is waited for instead of read right
    // after decide returns.
    std::optional<StreamMap::Decision> result;
    streams.decide(source, [&result](const StreamMap::Decision &decision) { result = decision; });
    // qWaitFor tests the condition before it processes any events, so a decision delivered during
    // decide itself ends the wait at once. Otherwise events are processed for up to 30 seconds.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 30000))
        qWarning("no stream decision came");
    // On timeout the decision's arguments are {"no decision"}, which matches no expected list. A
    // missing answer therefore shows up as a failed comparison rather than as an access to an
    // empty optional.
    return result.value_or(StreamMap::Decision{{"no decision"}, QStringLiteral("no decision"), QString()});
}

// What the probe program answers for the file, waited for; "no answer" when none comes.
OptionalStreams probed(const QByteArray &probeProgram, const QByteArray &path)
{
    // The answer is an optional of an optional. The outer level records whether the callback came;
    // the inner one is the probe's own verdict, which is empty when the file cannot be read.
    // probeReadsAPathThatIsNotText expects that empty verdict for a missing path.
    StreamProbe probe;
    std::optional<OptionalStreams> answer;
    // A probe that cannot start returns the same empty verdict as an unreadable file, so a caller
    // here cannot tell the two apart.
    if (!probe.start(probeProgram, path, [&answer](const OptionalStreams &streams) { answer = streams; }))
        return std::nullopt;
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 30000))
        qWarning("the probe did not answer");
    // After a timeout the list {data()} comes back, a value no test expects. A probe that never
    // answers therefore fails the comparison instead of passing as "could not read".
    return answer.value_or(StreamList{data()});
}

// The output's video, audio and subtitle streams as "type codec language"
// (video: "video codec WIDTHxHEIGHT"), then "chapters N".
QStringList outputStreams(const QString &path)
{
    // With compact=nk=1, ffprobe prints each section as its name followed by bare values separated
    // by '|'. The empty piece after the final newline has an empty first field, so the checks
    // below skip it.
    QByteArray output;
    if (TestSupport::runProgram(QStringLiteral("ffprobe"),
                                {"-v", "error", "-show_entries",
                                 "stream=codec_type,codec_name,width,height:stream_tags=language", "-show_chapters",
                                 "-of", "compact=nk=1", path},
                                QString(), &output) != 0)
        return {QStringLiteral("ffprobe failed: ") + QString::fromUtf8(output)};
    QStringList streams;
    int chapters = 0;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> f = line.split('|');
        // Chapter sections are only counted. They never reach the stream branch because their
        // first field is not "stream".
        if (f.value(0) == "chapter")
            ++chapters;
        if (f.value(0) != "stream")
            continue;
        // stream|codec_name|codec_type[|width|height]|language: the output always names a language.
        const QByteArray type = f.value(2);
        // For video, fields 3 and 4 are width and height, so the values h264, video, 160 and 120
        // give "video h264 160x120"; the language is left out of video lines. Audio and subtitle
        // lines take the language from the last field, so they do not depend on how many empty
        // fields come before it. Any other stream type adds nothing.
        if (type == "video")
            streams << QStringLiteral("video %1 %2x%3").arg(f.value(1), f.value(3), f.value(4));
        else if (type == "audio" || type == "subtitle")
            streams << QStringLiteral("%1 %2 %3").arg(type, f.value(1), f.last());
    }
    // This entry is appended even when the count is zero. That is why every expected list in
    // conversionKeepsStreams_data ends with a chapters entry, "chapters 0" for sources without
    // chapters.
    streams << QStringLiteral("chapters %1").arg(chapters);
    return streams;
}

// The file's streams as "codec,tag[,channels]", one a stream.
QStringList codecsAndTags(const QString &path)
{
    // With csv=p=0 each stream is one line of bare values in ffprobe's field order. Stereo AAC
    // gives "aac,mp4a,2", and video gives "h264,avc1" because it has no channel count. The number
    // of lines in the source's listing also tells copiedStreamsKeepTheirPackets how many audio
    // tracks to check.
    QByteArray output;
    if (TestSupport::runProgram(QStringLiteral("ffprobe"),
                                {"-v", "error", "-show_entries", "stream=codec_name,codec_tag_string,channels", "-of",
                                 "csv=p=0", path},
                                QString(), &output) != 0)
        return {QStringLiteral("ffprobe failed: ") + QString::fromUtf8(output)};
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A digest of one stream's packets ("v:0", "a:1"), as they are stored.
QByteArray packetDigest(const QString &path, const QString &stream)
{
    QByteArray output;
    // Copies one stream without re-encoding into ffmpeg's md5 muxer, which writes "MD5=" and a
    // digest of the packets to standard output. Equal digests before and after a conversion mean
    // the packets were carried over unchanged. A failed run returns text starting "ffmpeg failed",
    // which the caller's startsWith("MD5=") check rejects.
    if (TestSupport::runProgram(QStringLiteral("ffmpeg"),
                                {"-nostdin", "-v", "error", "-i", path, "-map", "0:" + stream, "-c", "copy", "-f", "md5",
                                 "-"},
                                QString(), &output) != 0)
        return "ffmpeg failed: " + output;
    return output.trimmed();
}

// Runs the encoder's command line to its end; false, with its output told, when it failed.
bool runEncoder(const QByteArray &commandLine)
{
    // The line is split the way the encoder would receive it. Element 0 is the program and the
    // rest become its arguments, with "-nostdin" put first to turn off ffmpeg's interaction on
    // standard input. For example, "/usr/bin/ffmpeg -y -i a.mkv out.mp4" runs /usr/bin/ffmpeg with
    // the arguments -nostdin -y -i a.mkv out.mp4.
    const Arguments line = splitCommandLine(commandLine);
    QStringList arguments{"-nostdin"};
    for (qsizetype i = 1; i < line.size(); ++i)
        arguments << QFile::decodeName(line[i]);
    QByteArray log;
    // The log is printed only on failure, so passing runs stay quiet while a failing conversion
    // shows ffmpeg's own error text.
    if (TestSupport::runProgram(QFile::decodeName(line[0]), arguments, QString(), &log) != 0) {
        qWarning("conversion failed: %s", log.constData());
        return false;
    }
    return true;
}

// Track titles of one kind ("Audio", "Text") as the media library's command
// reads them from the file.
QStringList titles(const QString &path, const QString &kind)
{
    // The --Inform template prints one title per track of the given kind, each ended by the
    // template's "\n", and the split below relies on those line ends. The exit status is ignored:
    // a failed run yields an empty or unexpected list, which the caller's comparison reports.
    // "Text" is mediainfo's kind for subtitle tracks.
    QByteArray output;
    TestSupport::runProgram(QStringLiteral("mediainfo"), {QStringLiteral("--Inform=%1;%Title%\\n").arg(kind), path},
                            QString(), &output);
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QTest runs the private slots in declaration order and feeds each _data slot's rows to the slot
// of the same name. From probeProgramFollowsTheEncoderLink onward, the tests need ffmpeg and
// ffprobe in /usr/bin, and tracksKeepTheirTitles also runs mediainfo. They all write into the
// shared m_dir.
class StreamMapTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test and writes the side files that source() puts in place of {srt},
    // {chapters}, {cover} and {font}.
    void initTestCase();

    void decide_data();
    void decide();
    void unknownStreamsAskForEverythingOptional();
    void decisionFollowsTheContainer_data();
    void decisionFollowsTheContainer();
    void codecsTheFormatCannotHoldAreRefused_data();
    void codecsTheFormatCannotHoldAreRefused();
    void planCopiesWhatFits_data();
    void planCopiesWhatFits();
    void codecsAreReadOnlyWhereACopyCanHappen_data();
    void codecsAreReadOnlyWhereACopyCanHappen();
    void libraryFormatsRuleOutCopies_data();
    void libraryFormatsRuleOutCopies();
    void countsSettleOnlyPlainFiles_data();
    void countsSettleOnlyPlainFiles();
    void probeOutput_data();
    void probeOutput();
    void commandLine_data();
    void commandLine();
    void probeProgramFollowsTheEncoderLink();
    void probeReadsAPathThatIsNotText();
    void preparedDecisionServesOnlyTheUnchangedFile();
    void probeRunsOnlyWhereTheLibraryLeavesACopyOpen();

    void conversionKeepsStreams_data();
    void conversionKeepsStreams();
    void tracksKeepTheirTitles();
    void probeReadsWhatCopyingNeeds_data();
    void probeReadsWhatCopyingNeeds();
    void copiedStreamsKeepTheirPackets_data();
    void copiedStreamsKeepTheirPackets();

private:
    // Makes `name` in the temporary folder with ffmpeg from `arguments`
    // (placeholders {srt}, {chapters}, {cover}, {font} name the side files).
    QString source(const QString &name, QStringList arguments);
    // Converts the source as Halvora does; the output path, empty on failure.
    QString convert(const QString &sourcePath, QString *note = nullptr);
    // Converts the source with the plan for the fragments, as the batch does;
    // the output path, empty on failure. The plan's note goes to *note.
    QString convertPlanned(const QString &sourcePath, const Arguments &fragments, bool reencodeFitting, QString *note);

    // One temporary folder serves the whole run and is removed with the object. Side files,
    // sources and their ".out.mp4" and ".planned.mp4" outputs all live here, so a row can find a
    // file an earlier row made, as copiedStreamsKeepTheirPackets does for fits.mkv.
    QTemporaryDir m_dir;
};

void StreamMapTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Two cues of one second each, so a conversion has real subtitle text to carry over as
    // mov_text.
    QVERIFY(TestSupport::writeFile(m_dir.filePath("sub.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                                                              "2\n00:00:01,000 --> 00:00:02,000\nWorld\n"));
    // Sources built from this file are expected to come out with "chapters 2".
    QVERIFY(TestSupport::writeFile(m_dir.filePath("chapters.txt"), TestSupport::TwoChapters));
    // The content is only attached, never read as a font, so any bytes serve to create an
    // attachment stream.
    QVERIFY(TestSupport::writeFile(m_dir.filePath("font.ttf"), "not really a font"));
    // A single 640x480 frame, later attached as the cover picture of cover.mp4.
    QVERIFY(TestSupport::makeClip(m_dir.filePath("cover.png"),
                                  {"-f", "lavfi", "-i", "color=red:size=640x480", "-frames:v", "1"}));
}

void StreamMapTest::decide_data()
{
    QTest::addColumn<StreamList>("streams");
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<QString>("note");

    // ffmpeg reads "0:V:0?" as the first video stream of input 0 that is not an attached picture.
    // The trailing "?" turns a map that matches nothing into a no-op instead of an error, and
    // "0:a?" keeps every audio stream.
    QTest::newRow("video and audio") << StreamList{video(), audio()} << Arguments{"-map", "0:V:0?", "-map", "0:a?"}
                                     << QString();
    QTest::newRow("video only") << StreamList{video()} << Arguments{"-map", "0:V:0?"} << QString();
    QTest::newRow("audio only") << StreamList{audio("mp3")} << Arguments{"-map", "0:a?"} << QString();
    // Text subtitles are mapped one by one by their index among all subtitle streams, here 0 to 4.
    // The single "-c:s mov_text" then converts every one of them.
    QTest::newRow("two audio and text subtitles of every kind")
        << StreamList{video(), audio(), audio("ac3"), subtitle("subrip"), subtitle("ass"), subtitle("webvtt"),
                      subtitle("mov_text"), subtitle("ssa")}
        << Arguments{"-map", "0:V:0?", "-map", "0:a?", "-map", "0:s:0", "-map", "0:s:1", "-map", "0:s:2",
                     "-map", "0:s:3", "-map", "0:s:4", "-c:s", "mov_text"}
        << QString();
    // The subtitle index also counts picture subtitles: PGS is s:0, SubRip s:1 and DVD s:2. Only
    // s:1 is mapped, and the note counts the two skipped picture tracks in the plural.
    QTest::newRow("picture subtitles keep the numbering of text ones")
        << StreamList{video(), audio(), subtitle("hdmv_pgs_subtitle"), subtitle("subrip"), subtitle("dvd_subtitle")}
        << Arguments{"-map", "0:V:0?", "-map", "0:a?", "-map", "0:s:1", "-c:s", "mov_text"}
        << QStringLiteral("2 picture subtitle tracks not kept: MP4 cannot hold them");
    // With no text subtitle left, neither a subtitle map nor "-c:s" is emitted, and the note turns
    // singular ("it").
    QTest::newRow("only subtitle is a picture one")
        << StreamList{video(), audio(), subtitle("dvd_subtitle")} << Arguments{"-map", "0:V:0?", "-map", "0:a?"}
        << QStringLiteral("1 picture subtitle track not kept: MP4 cannot hold it");
    // Being listed first does not make the cover the main video, because "0:V:0" skips attached
    // pictures in ffmpeg's own selection. The cover is only reported.
    QTest::newRow("cover before the main video")
        << StreamList{cover(), video(), audio()} << Arguments{"-map", "0:V:0?", "-map", "0:a?"}
        << QStringLiteral("1 cover picture not kept");
    // The note's lines follow a fixed order, not the streams' order. Teletext comes before the DVB
    // picture subtitle in the list, yet the picture-subtitle line is first, and the extra video
    // listed second is reported after the data track. Each kind gets one line with its count.
    QTest::newRow("everything left out is named, one line each")
        << StreamList{video(), video("mpeg4"), audio(), subtitle("dvb_teletext"), subtitle("dvb_subtitle"),
                      attachment(), attachment(), data(), cover()}
        << Arguments{"-map", "0:V:0?", "-map", "0:a?"}
        << QStringLiteral("1 picture subtitle track not kept: MP4 cannot hold it\n"
                          "1 subtitle track of another kind not kept: MP4 cannot hold it\n"
                          "2 attachments (such as fonts) not kept: MP4 cannot hold them\n"
                          "1 data track not kept\n"
                          "1 further video track not kept: only the main video is converted\n"
                          "1 cover picture not kept");
    // A source with nothing to keep yields no map arguments at all, while the note still names the
    // data track.
    QTest::newRow("nothing known to keep") << StreamList{data()} << Arguments{}
                                           << QStringLiteral("1 data track not kept");
}

void StreamMapTest::decide()
{
    QFETCH(StreamList, streams);
    QFETCH(Arguments, arguments);
    QFETCH(QString, note);
    const StreamMap::Decision decision = StreamMap::decide(streams);
    QCOMPARE(decision.arguments, arguments);
    QCOMPARE(decision.note, note);
}

void StreamMapTest::unknownStreamsAskForEverythingOptional()
{
    // Without a stream list, picture and text subtitles cannot be told apart. The decision maps
    // all subtitles optionally, asks for mov_text, and writes no note because nothing is known to
    // be dropped.
    const StreamMap::Decision decision = StreamMap::decide(std::nullopt);
    QCOMPARE(decision.arguments, (Arguments{"-map", "0:V:0?", "-map", "0:a?", "-map", "0:s?", "-c:s", "mov_text"}));
    QCOMPARE(decision.note, QString());
}

void StreamMapTest::decisionFollowsTheContainer_data()
{
    using OutputFormat::Container;
    QTest::addColumn<Container>("container");
    QTest::addColumn<OptionalStreams>("streams");
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<QString>("note");

    // In this list the subtitle indices are 0 dvd_subtitle, 1 mov_text, 2 ass and 3 dvb_teletext.
    // The Matroska and WebM rows refer to them by these numbers.
    const StreamList everything{cover(),           video(),       video("mpeg4"),         audio(),
                                audio("ac3"),      subtitle("dvd_subtitle"), subtitle("mov_text"), subtitle("ass"),
                                subtitle("dvb_teletext"), attachment(), data()};
    // Matroska keeps every non-cover video ("0:V?") and the attachments ("0:t?"), maps subtitles 0
    // to 2, and drops teletext. All subtitles are copied except output subtitle 1, the source's
    // mov_text track, which the later and more specific "-c:s:1 srt" converts.
    QTest::newRow("Matroska keeps all but covers, data and unknown subtitles")
        << Container::Matroska << OptionalStreams(everything)
        << Arguments{"-map", "0:V?",   "-map", "0:a?",   "-map", "0:s:0", "-map", "0:s:1", "-map",
                     "0:s:2", "-map",  "0:t?", "-c:s",   "copy",  "-c:s:1", "srt"}
        << QStringLiteral("1 subtitle track of another kind not kept: Matroska cannot hold it\n"
                          "1 data track not kept\n"
                          "1 cover picture not kept");
    // WebM keeps only the main video, drops the DVD picture subtitle, and maps subtitles 1 and 2
    // converted to WebVTT. Unlike Matroska, it reports the attachment as not kept.
    QTest::newRow("WebM keeps the main video, audio and text subtitles as WebVTT")
        << Container::WebM << OptionalStreams(everything)
        << Arguments{"-map", "0:V:0?", "-map", "0:a?", "-map", "0:s:1", "-map", "0:s:2", "-c:s", "webvtt"}
        << QStringLiteral("1 picture subtitle track not kept: WebM cannot hold it\n"
                          "1 subtitle track of another kind not kept: WebM cannot hold it\n"
                          "1 attachment (such as a font) not kept: WebM cannot hold it\n"
                          "1 data track not kept\n"
                          "1 further video track not kept: only the main video is converted\n"
                          "1 cover picture not kept");
    // With streams unknown, each container gets its broadest optional maps, its own subtitle codec
    // (copy for Matroska, webvtt for WebM) and no note.
    QTest::newRow("Matroska, streams unknown")
        << Container::Matroska << OptionalStreams()
        << Arguments{"-map", "0:V?", "-map", "0:a?", "-map", "0:s?", "-map", "0:t?", "-c:s", "copy"} << QString();
    QTest::newRow("WebM, streams unknown")
        << Container::WebM << OptionalStreams()
        << Arguments{"-map", "0:V:0?", "-map", "0:a?", "-map", "0:s?", "-c:s", "webvtt"} << QString();
}

void StreamMapTest::decisionFollowsTheContainer()
{
    QFETCH(OutputFormat::Container, container);
    QFETCH(OptionalStreams, streams);
    QFETCH(Arguments, arguments);
    QFETCH(QString, note);
    const StreamMap::Decision decision = StreamMap::decide(streams, container);
    QCOMPARE(decision.arguments, arguments);
    QCOMPARE(decision.note, note);
}

void StreamMapTest::codecsTheFormatCannotHoldAreRefused_data()
{
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<QString>("refused");

    // The format is a tenth fragment after the nine. The MP4 row gives an empty tenth.
    const QByteArray webm = "-f webm";
    QTest::newRow("MP4 holds every codec of the lists")
        << (choices("-c:v libsvtav1", "-c:a libopus") << "") << QString();
    QTest::newRow("Matroska holds every codec of the lists")
        << (choices("-c:v mpeg4", "-c:a libmp3lame") << "-f matroska") << QString();
    QTest::newRow("WebM with VP9 and Opus") << (choices("-c:v libvpx-vp9", "-c:a libopus") << webm) << QString();
    // An empty video fragment keeps the source's codec and "-c:a copy" keeps its audio. Nothing
    // chosen can be judged, so no refusal is expected.
    QTest::newRow("WebM with codecs kept or copied") << (choices("", "-c:a copy") << webm) << QString();
    // The refusal names codec families taken from encoder names such as libx264, aac or
    // hevc_vaapi. When both video and audio fail, one phrase joins them with "or".
    QTest::newRow("WebM with H.264 and AAC") << (choices("-c:v libx264 -preset medium", "-c:a aac") << webm)
                                             << QStringLiteral("H.264 video or AAC audio");
    QTest::newRow("WebM with a hardware H.265 encoder") << (choices("-c:v hevc_vaapi", "") << webm)
                                                        << QStringLiteral("H.265 video");
    QTest::newRow("WebM with MP3") << (choices("-c:v libsvtav1", "-c:a libmp3lame") << webm)
                                   << QStringLiteral("MP3 audio");
}

void StreamMapTest::codecsTheFormatCannotHoldAreRefused()
{
    QFETCH(Arguments, fragments);
    QFETCH(QString, refused);
    // An empty string means the fragments are accepted. Otherwise the text must open with the
    // format and the refused codecs, then name what the format holds.
    const QString refusal = OutputFormat::refusal(fragments);
    if (refused.isEmpty()) {
        QCOMPARE(refusal, QString());
        return;
    }
    // It names the format, what was chosen, and what the format holds.
    QVERIFY2(refusal.startsWith(QStringLiteral("The output format WebM cannot hold %1.").arg(refused)),
             qPrintable(refusal));
    QVERIFY2(refusal.contains(QStringLiteral("VP9 or AV1 video with Opus or Vorbis audio")), qPrintable(refusal));
}

void StreamMapTest::planCopiesWhatFits_data()
{
    QTest::addColumn<OptionalStreams>("streams");
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<bool>("reencodeFitting");
    QTest::addColumn<Arguments>("planned");
    QTest::addColumn<QString>("note");

    // In the rows below, a copy replaces the whole codec fragment with "-c:v copy", so encoder
    // settings such as -preset and -pix_fmt disappear. In the first row the video is copied, but
    // the audio keeps "-c:a aac" with its bitrate and channels, because that probed AAC carries no
    // bitrate to compare with 128k.
    const QByteArray x264 = "-c:v libx264 -preset medium -pix_fmt yuv420p";
    const QByteArray x265 = "-c:v libx265 -preset medium -pix_fmt yuv420p -tag:v hvc1";
    const StreamList h264{probedVideo("h264", "yuv420p"), probedAudio("aac", 48000, 2)};
    const StreamList videoOnly{probedVideo("h264", "yuv420p")};
    const QString videoCopied = QStringLiteral("Video copied: already H.264");
    const QString audioCopied = QStringLiteral("Audio copied: already AAC");

    // Video.
    QTest::newRow("H.264 4:2:0 with H.264 chosen is copied")
        << OptionalStreams(h264) << choices(x264, "-c:a aac", {{6, "-b:a 128k"}, {7, "-ac 2"}}) << false
        << choices("-c:v copy", "-c:a aac", {{6, "-b:a 128k"}, {7, "-ac 2"}}) << videoCopied;
    // The full-range pixel format yuvj420p counts as 4:2:0 and is copied like yuv420p.
    QTest::newRow("full-range H.264 4:2:0 is copied")
        << OptionalStreams(StreamList{probedVideo("h264", "yuvj420p")}) << choices(x264, "") << false
        << choices("-c:v copy", "") << videoCopied;
    // Only 8-bit 4:2:0 H.264 is copied. 4:2:2 and 10-bit 4:2:0 keep the x264 fragment unchanged
    // and leave the note empty.
    QTest::newRow("H.264 4:2:2 is re-encoded")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv422p")}) << choices(x264, "") << false
        << choices(x264, "") << QString();
    QTest::newRow("10-bit H.264 is re-encoded")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv420p10le")}) << choices(x264, "") << false
        << choices(x264, "") << QString();
    // A fragment in any of slots 1 to 4 (bitrate, size, frame rate or aspect) is enough on its own
    // to rule out copying the video.
    QTest::newRow("a size choice re-encodes the video")
        << OptionalStreams(videoOnly) << choices(x264, "", {{2, "-s 640x360"}}) << false
        << choices(x264, "", {{2, "-s 640x360"}}) << QString();
    QTest::newRow("a bitrate choice re-encodes the video")
        << OptionalStreams(videoOnly) << choices(x264, "", {{1, "-b:v 1000k"}}) << false
        << choices(x264, "", {{1, "-b:v 1000k"}}) << QString();
    QTest::newRow("a frame rate choice re-encodes the video")
        << OptionalStreams(videoOnly) << choices(x264, "", {{3, "-r 25"}}) << false
        << choices(x264, "", {{3, "-r 25"}}) << QString();
    QTest::newRow("an aspect choice re-encodes the video")
        << OptionalStreams(videoOnly) << choices(x264, "", {{4, "-aspect 16:9"}}) << false
        << choices(x264, "", {{4, "-aspect 16:9"}}) << QString();
    // A -pix_fmt other than yuv420p, or a codec-fragment option the planner does not recognise,
    // keeps the encoder.
    QTest::newRow("another pixel format chosen re-encodes the video")
        << OptionalStreams(videoOnly) << choices("-c:v libx264 -pix_fmt yuv444p", "") << false
        << choices("-c:v libx264 -pix_fmt yuv444p", "") << QString();
    QTest::newRow("an encoder option not known here re-encodes the video")
        << OptionalStreams(videoOnly) << choices("-c:v libx264 -profile:v baseline", "") << false
        << choices("-c:v libx264 -profile:v baseline", "") << QString();
    // presentationTimes false, as the probe reports for AVI, rules out the copy even though codec
    // and pixel format fit.
    QTest::newRow("H.264 from a container without presentation times is re-encoded")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv420p", false)}) << choices(x264, "") << false
        << choices(x264, "") << QString();
    // With the video slot empty, the source's codec is kept. If MP4 takes it, the slot becomes
    // "-c:v copy"; otherwise it stays empty, as for MPEG-2 below, and ffmpeg picks the encoder.
    QTest::newRow("keeping the source copies H.264")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv420p")}) << choices("", "") << false
        << choices("-c:v copy", "") << videoCopied;
    QTest::newRow("keeping the source copies AV1")
        << OptionalStreams(StreamList{probedVideo("av1", "yuv420p")}) << choices("", "") << false
        << choices("-c:v copy", "") << QStringLiteral("Video copied: already AV1");
    QTest::newRow("keeping the source re-encodes what MP4 players do not take")
        << OptionalStreams(StreamList{probedVideo("mpeg2video", "yuv420p")}) << choices("", "") << false
        << choices("", "") << QString();
    // An HEVC copy keeps "-tag:v hvc1" from the x265 fragment, or adds it when the slot was empty,
    // so the MP4 output is tagged hvc1 either way. The last Matroska row shows the tag left out
    // there.
    QTest::newRow("HEVC with H.265 chosen is copied with the hvc1 tag")
        << OptionalStreams(StreamList{probedVideo("hevc", "yuv420p")}) << choices(x265, "") << false
        << choices("-c:v copy -tag:v hvc1", "") << QStringLiteral("Video copied: already H.265");
    QTest::newRow("keeping the source copies HEVC with the hvc1 tag")
        << OptionalStreams(StreamList{probedVideo("hevc", "yuv420p")}) << choices("", "") << false
        << choices("-c:v copy -tag:v hvc1", "") << QStringLiteral("Video copied: already H.265");
    QTest::newRow("H.264 with H.265 chosen is re-encoded")
        << OptionalStreams(videoOnly) << choices(x265, "") << false << choices(x265, "") << QString();
    // "-q:v 4" belongs to the encoder and goes with it when MPEG-4 Part 2 is copied. The note
    // calls the codec "MPEG-4 Part 2".
    QTest::newRow("MPEG-4 Part 2 chosen and found is copied without its quality")
        << OptionalStreams(StreamList{probedVideo("mpeg4", "yuv420p")}) << choices("-c:v mpeg4 -q:v 4", "") << false
        << choices("-c:v copy", "") << QStringLiteral("Video copied: already MPEG-4 Part 2");
    QTest::newRow("VP9 with VP9 chosen is copied without the encoder's speed")
        << OptionalStreams(StreamList{probedVideo("vp9", "yuv420p")})
        << choices("-c:v libvpx-vp9 -deadline good -cpu-used 4 -row-mt 1 -pix_fmt yuv420p", "") << false
        << choices("-c:v copy", "") << QStringLiteral("Video copied: already VP9");
    QTest::newRow("AV1 with SVT-AV1 chosen is copied")
        << OptionalStreams(StreamList{probedVideo("av1", "yuv420p")})
        << choices("-c:v libsvtav1 -preset 8 -pix_fmt yuv420p", "") << false << choices("-c:v copy", "")
        << QStringLiteral("Video copied: already AV1");
    QTest::newRow("the main video is copied past a cover")
        << OptionalStreams(StreamList{cover(), probedVideo("h264", "yuv420p")}) << choices(x264, "") << false
        << choices("-c:v copy", "") << videoCopied;

    // Audio.
    QTest::newRow("AAC at the chosen settings is copied")
        << OptionalStreams(StreamList{probedAudio("aac", 44100, 2)})
        << choices(x264, "-c:a aac", {{7, "-ac 2"}, {8, "-ar 44100"}}) << false << choices(x264, "-c:a copy")
        << audioCopied;
    // In the row above, the copied AAC also has its channel and sampling-frequency fragments (7
    // and 8) cleared with the codec. Here 44100 Hz does not fit "-ar 48000", so the audio is
    // encoded with all its fragments kept.
    QTest::newRow("AAC at another sampling frequency is re-encoded")
        << OptionalStreams(StreamList{probedAudio("aac", 44100, 2)}) << choices(x264, "-c:a aac", {{8, "-ar 48000"}})
        << false << choices(x264, "-c:a aac", {{8, "-ar 48000"}}) << QString();
    QTest::newRow("stereo AAC with mono chosen is re-encoded")
        << OptionalStreams(StreamList{probedAudio("aac", 44100, 2)}) << choices(x264, "-c:a aac", {{7, "-ac 1"}})
        << false << choices(x264, "-c:a aac", {{7, "-ac 1"}}) << QString();
    // A bitrate choice needs the source's bitrate to match. With bitRate unset, as Matroska leaves
    // it, the match cannot be confirmed and the audio is encoded.
    QTest::newRow("a bitrate chosen that the container does not tell re-encodes")
        << OptionalStreams(StreamList{probedAudio("aac", 44100, 2)}) << choices(x264, "-c:a aac", {{6, "-b:a 128k"}})
        << false << choices(x264, "-c:a aac", {{6, "-b:a 128k"}}) << QString();
    // 128036 bits per second counts as the chosen 128k, while 96000 does not. These two rows fix
    // only those two points of the matching.
    Stream at128 = probedAudio("aac", 44100, 2);
    at128.bitRate = 128036;
    Stream at96 = at128;
    at96.bitRate = 96000;
    QTest::newRow("AAC at the chosen bitrate is copied")
        << OptionalStreams(StreamList{at128}) << choices(x264, "-c:a aac", {{6, "-b:a 128k"}, {7, "-ac 2"}}) << false
        << choices(x264, "-c:a copy") << audioCopied;
    QTest::newRow("AAC at another bitrate is re-encoded")
        << OptionalStreams(StreamList{at96}) << choices(x264, "-c:a aac", {{6, "-b:a 128k"}}) << false
        << choices(x264, "-c:a aac", {{6, "-b:a 128k"}}) << QString();
    QTest::newRow("Opus with Opus chosen is copied")
        << OptionalStreams(StreamList{probedAudio("opus", 48000, 2)}) << choices(x264, "-c:a libopus") << false
        << choices(x264, "-c:a copy") << QStringLiteral("Audio copied: already Opus");
    QTest::newRow("MP3 with AAC chosen is re-encoded")
        << OptionalStreams(StreamList{probedAudio("mp3", 44100, 2)}) << choices(x264, "-c:a aac") << false
        << choices(x264, "-c:a aac") << QString();
    QTest::newRow("MP3 with MP3 chosen is copied")
        << OptionalStreams(StreamList{probedAudio("mp3", 44100, 2)}) << choices(x264, "-c:a libmp3lame") << false
        << choices(x264, "-c:a copy") << QStringLiteral("Audio copied: already MP3");
    // With the audio slot empty, every track MP4 holds is copied under one "-c:a copy". The note
    // lists each codec once in first-seen order, so AAC, AC-3 and a second AAC give "AAC, AC-3".
    QTest::newRow("keeping the source copies every track MP4 holds, each codec named once")
        << OptionalStreams(StreamList{probedAudio("aac", 48000, 2), probedAudio("ac3", 48000, 6),
                                      probedAudio("aac", 48000, 1)})
        << choices(x264, "") << false << choices(x264, "-c:a copy")
        << QStringLiteral("Audio copied: already AAC, AC-3");
    // PCM is not copied into MP4 even when the source's codec is kept, so the audio slot stays
    // empty.
    QTest::newRow("keeping the source re-encodes PCM")
        << OptionalStreams(StreamList{probedAudio("pcm_s16le", 48000, 2)}) << choices(x264, "") << false
        << choices(x264, "") << QString();
    // When tracks differ, each gets its own "-c:a:N" by source index. Mono AAC fails "-ac 2" and
    // MP3 is not AAC, so tracks 0 and 2 are encoded and track 1 is copied. Notes count tracks from
    // 1, hence "track 2".
    QTest::newRow("only the tracks that fit are copied, each by its number")
        << OptionalStreams(StreamList{probedAudio("aac", 48000, 1), probedAudio("aac", 48000, 2),
                                      probedAudio("mp3", 48000, 2)})
        << choices(x264, "-c:a aac", {{7, "-ac 2"}}) << false
        << choices(x264, "-c:a:0 aac -c:a:1 copy -c:a:2 aac", {{7, "-ac 2"}})
        << QStringLiteral("Audio track 2 copied: already AAC");
    // The first track, at 44100 Hz, does not fit "-ar 48000". With no audio codec chosen it gets
    // no per-track entry at all, while the second track gets "-c:a:1 copy". "-ar 48000" stays for
    // the encoded track.
    QTest::newRow("with the source's codec kept only the copied tracks are named")
        << OptionalStreams(StreamList{probedAudio("aac", 44100, 2), probedAudio("aac", 48000, 2)})
        << choices(x264, "", {{8, "-ar 48000"}}) << false << choices(x264, "-c:a:1 copy", {{8, "-ar 48000"}})
        << QStringLiteral("Audio track 2 copied: already AAC");

    // Both, or neither.
    QTest::newRow("video and audio copied") << OptionalStreams(h264) << choices(x264, "-c:a aac") << false
                                            << choices("-c:v copy", "-c:a copy") << videoCopied + QLatin1Char('\n') + audioCopied;
    // In the row above both streams are copied, and the note gives the video line first and the
    // audio line after a newline. Here reencodeFitting turns the planner off entirely: fragments
    // stay as given and no note is written.
    QTest::newRow("re-encoding fitting streams copies nothing")
        << OptionalStreams(h264) << choices(x264, "-c:a aac") << true << choices(x264, "-c:a aac") << QString();
    // Copies the user chose are not the planner's, so they stay and produce no note.
    QTest::newRow("copying chosen stays as chosen")
        << OptionalStreams(StreamList{probedVideo("hevc", "yuv420p"), probedAudio("aac", 44100, 2)})
        << choices("-c:v copy", "-c:a copy") << false << choices("-c:v copy", "-c:a copy") << QString();
    // fromCounts turns one video and one audio into streams with empty codecs. They name no codec
    // to match, so nothing is copied.
    QTest::newRow("the library's counts tell too little to copy")
        << MediaStreams::fromCounts(Counts{1, 1, 0, 0, 0, false, false}) << choices(x264, "-c:a aac") << false
        << choices(x264, "-c:a aac") << QString();
    QTest::newRow("unknown streams are encoded as chosen")
        << OptionalStreams() << choices(x264, "-c:a aac") << false << choices(x264, "-c:a aac") << QString();

    // The output's container decides what it holds as it is; the format's
    // fragment stays as it is.
    const StreamList vp9Vorbis{probedVideo("vp9", "yuv420p"), probedAudio("vorbis", 48000, 2)};
    // VP9 and Vorbis come from the source. Whether each is copied depends on the tenth fragment,
    // which the plan passes through untouched.
    QTest::newRow("WebM copies VP9 and Vorbis kept from the source")
        << OptionalStreams(vp9Vorbis) << (choices("", "") << "-f webm") << false
        << (choices("-c:v copy", "-c:a copy") << "-f webm")
        << QStringLiteral("Video copied: already VP9\nAudio copied: already Vorbis");
    // With an empty format fragment (MP4), VP9 is copied but Vorbis is not. The audio slot
    // therefore stays empty and the encoder chooses the audio codec.
    QTest::newRow("MP4 does not hold Vorbis: the audio is encoded")
        << OptionalStreams(vp9Vorbis) << (choices("", "") << "") << false << (choices("-c:v copy", "") << "")
        << QStringLiteral("Video copied: already VP9");
    // WebM does not take H.264 or AAC as they are. With both slots empty, nothing is copied and
    // the note stays empty.
    QTest::newRow("WebM does not hold H.264 kept from the source")
        << OptionalStreams(h264) << (choices("", "") << "-f webm") << false << (choices("", "") << "-f webm")
        << QString();
    QTest::newRow("H.265 in Matroska is copied without the MP4 tag")
        << OptionalStreams(StreamList{probedVideo("hevc", "yuv420p")}) << (choices(x265, "") << "-f matroska") << false
        << (choices("-c:v copy", "") << "-f matroska") << QStringLiteral("Video copied: already H.265");
}

void StreamMapTest::planCopiesWhatFits()
{
    QFETCH(OptionalStreams, streams);
    QFETCH(Arguments, fragments);
    QFETCH(bool, reencodeFitting);
    QFETCH(Arguments, planned);
    QFETCH(QString, note);
    // The plan starts from the decision for the same streams. The first comparison holds the rule
    // that planning changes only the codec fragments, never which streams are mapped.
    const StreamMap::Decision decision = StreamMap::decide(streams);
    const StreamMap::Plan plan = StreamMap::plan(decision, fragments, reencodeFitting);
    QCOMPARE(plan.arguments, decision.arguments);
    QCOMPARE(plan.fragments, planned);
    QCOMPARE(plan.note, note);
    // Where a copy happens, the codecs must have been asked for.
    if (!note.isEmpty())
        QVERIFY(StreamMap::mayCopy(fragments, reencodeFitting));
}

void StreamMapTest::codecsAreReadOnlyWhereACopyCanHappen_data()
{
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<bool>("reencodeFitting");
    QTest::addColumn<bool>("mayCopy");

    const QByteArray x264 = "-c:v libx264 -preset medium -pix_fmt yuv420p";
    QTest::newRow("H.264 and AAC") << choices(x264, "-c:a aac") << false << true;
    QTest::newRow("re-encoding asked for") << choices(x264, "-c:a aac") << true << false;
    // An audio bitrate alone does not rule out a copy, since the source may already have that
    // bitrate. A video bitrate rules out only the video; the audio may still fit.
    QTest::newRow("bitrates for both: the audio may have its already")
        << choices(x264, "-c:a aac", {{1, "-b:v 1000k"}, {6, "-b:a 128k"}}) << false << true;
    QTest::newRow("a video bitrate, the audio may fit")
        << choices(x264, "-c:a aac", {{1, "-b:v 1000k"}}) << false << true;
    // yuv444p rules out the video, and the user's own "-c:a copy" leaves the planner no audio
    // choice. No copy can come from planning, so the codecs need not be read.
    QTest::newRow("4:4:4 video, the user's own audio copy")
        << choices("-c:v libx264 -pix_fmt yuv444p", "-c:a copy") << false << false;
    QTest::newRow("the user's own copy") << choices("-c:v copy", "-c:a copy") << false << false;
    // Two fragments instead of nine are not the selectors' layout, so mayCopy answers false.
    QTest::newRow("not the nine fragments") << Arguments{x264, "-c:a aac"} << false << false;
}

void StreamMapTest::codecsAreReadOnlyWhereACopyCanHappen()
{
    QFETCH(Arguments, fragments);
    QFETCH(bool, reencodeFitting);
    QFETCH(bool, mayCopy);
    QCOMPARE(StreamMap::mayCopy(fragments, reencodeFitting), mayCopy);
}

void StreamMapTest::libraryFormatsRuleOutCopies_data()
{
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<bool>("mayCopy");

    const QByteArray x264 = "-c:v libx264 -preset medium -pix_fmt yuv420p";
    const Arguments h264Aac = choices(x264, "-c:a aac");
    // The lambda fills Counts with one count per listed format, plus the formats as the media
    // library names them. The remaining fields are subtitles, data, pictures, cover and
    // attachments, as the countsSettleOnlyPlainFiles rows label them, and they stay zero or false.
    const auto counts = [](const Arguments &videos, const Arguments &audios) {
        return Counts{int(videos.size()), int(audios.size()), 0, 0, 0, false, false, videos, audios};
    };
    // Neither MPEG-4 Visual nor MPEG Audio can be H.264 or AAC. The library's formats alone rule
    // out any copy, so the probe need not run.
    QTest::newRow("MPEG-4 and MP3 under H.264 and AAC")
        << h264Aac << counts({"MPEG-4 Visual"}, {"MPEG Audio"}) << false;
    // One stream that could match is enough: AVC for H.264, an AAC profile name such as "AAC LC",
    // or AAC in any audio track, not only the first.
    QTest::newRow("an H.264 video") << h264Aac << counts({"AVC"}, {"MPEG Audio"}) << true;
    QTest::newRow("AAC named with its profile") << h264Aac << counts({"MPEG-4 Visual"}, {"AAC LC"}) << true;
    QTest::newRow("AAC as the second track")
        << h264Aac << counts({"MPEG-4 Visual"}, {"MPEG Audio", "AAC LC"}) << true;
    // One video counted with an empty video format list means the library named no format. That
    // cannot rule out a copy.
    QTest::newRow("a format the library does not name")
        << h264Aac << Counts{1, 1, 0, 0, 0, false, false, {}, {"MPEG Audio"}} << true;
    // Keeping the source's video, or choosing MP3 for an MP3 source, leaves a copy possible
    // whatever the other stream's format is.
    QTest::newRow("the source's video kept") << choices("", "-c:a aac") << counts({"MPEG-4 Visual"}, {"MPEG Audio"})
                                             << true;
    QTest::newRow("MP3 chosen for MP3") << choices(x264, "-c:a libmp3lame") << counts({"MPEG-4 Visual"}, {"MPEG Audio"})
                                        << true;
    // E-AC-3 is not matched by "-c:a ac3", and the MPEG-4 Visual video does not fit H.264, so no
    // copy is left.
    QTest::newRow("E-AC-3 is not AC-3") << choices(x264, "-c:a ac3") << counts({"MPEG-4 Visual"}, {"E-AC-3"}) << false;
    // With no video stream the x264 choice has nothing to copy, and Opus is not AAC.
    QTest::newRow("audio alone") << h264Aac << counts({}, {"Opus"}) << false;
}

void StreamMapTest::libraryFormatsRuleOutCopies()
{
    QFETCH(Arguments, fragments);
    QFETCH(Counts, counts);
    QFETCH(bool, mayCopy);
    // Passing counts may only narrow the answer given without them. reencodeFitting true rules out
    // every copy whatever the counts.
    QCOMPARE(StreamMap::mayCopy(fragments, false, counts), mayCopy);
    // Never more than without the source's formats.
    if (mayCopy)
        QVERIFY(StreamMap::mayCopy(fragments, false));
    QVERIFY(!StreamMap::mayCopy(fragments, true, counts));
}

void StreamMapTest::countsSettleOnlyPlainFiles_data()
{
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<OptionalStreams>("streams");

    // A list is made only when at most one video, any number of audio streams and nothing else are
    // counted; its streams have empty codecs. Every other count gives no list, so those files
    // still go to the probe.
    QTest::newRow("video and two audio") << Counts{1, 2, 0, 0, 0, false, false}
                                         << OptionalStreams(StreamList{video({}), audio({}), audio({})});
    QTest::newRow("audio only") << Counts{0, 1, 0, 0, 0, false, false} << OptionalStreams(StreamList{audio({})});
    QTest::newRow("video only") << Counts{1, 0, 0, 0, 0, false, false} << OptionalStreams(StreamList{video({})});
    // A default Counts, with nothing found, also gives no list rather than an empty one.
    QTest::newRow("nothing found") << Counts{} << OptionalStreams();
    QTest::newRow("subtitles") << Counts{1, 1, 1, 0, 0, false, false} << OptionalStreams();
    QTest::newRow("data") << Counts{1, 1, 0, 1, 0, false, false} << OptionalStreams();
    QTest::newRow("picture") << Counts{1, 1, 0, 0, 1, false, false} << OptionalStreams();
    QTest::newRow("cover") << Counts{1, 1, 0, 0, 0, true, false} << OptionalStreams();
    QTest::newRow("attachments") << Counts{1, 1, 0, 0, 0, false, true} << OptionalStreams();
    QTest::newRow("two videos") << Counts{2, 1, 0, 0, 0, false, false} << OptionalStreams();
}

void StreamMapTest::countsSettleOnlyPlainFiles()
{
    QFETCH(Counts, counts);
    QFETCH(OptionalStreams, streams);
    QCOMPARE(MediaStreams::fromCounts(counts), streams);
}

void StreamMapTest::probeOutput_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<OptionalStreams>("streams");

    // Stream indexes and "programs" are ignored. An attachment without codec_name keeps an empty
    // codec, and a stream of type "unknown" becomes a data stream with an empty codec. The data
    // stream tagged "text" (index 7) does not appear in the list at all.
    QTest::newRow("kinds, codecs and a cover")
        << QByteArray(R"({"programs": [], "streams": [
               {"index": 0, "codec_name": "h264", "codec_type": "video", "disposition": {"attached_pic": 0}},
               {"index": 1, "codec_name": "aac", "codec_type": "audio", "disposition": {"attached_pic": 0}},
               {"index": 2, "codec_name": "subrip", "codec_type": "subtitle", "disposition": {"attached_pic": 0}},
               {"index": 3, "codec_name": "mjpeg", "codec_type": "video", "disposition": {"attached_pic": 1}},
               {"index": 4, "codec_type": "attachment", "disposition": {"attached_pic": 0}},
               {"index": 5, "codec_name": "bin_data", "codec_type": "data"},
               {"index": 6, "codec_type": "unknown"},
               {"index": 7, "codec_name": "bin_data", "codec_type": "data", "codec_tag_string": "text"}]})")
        << OptionalStreams(StreamList{video(), audio(), subtitle("subrip"), cover(), {Kind::Attachment, {}, false},
                                      data(), {Kind::Data, {}, false}});
    // A format_name of "matroska,webm" gives every stream presentation times, and "avi" gives
    // none. The probe also reads pix_fmt, sample_rate (a string in the JSON) and channels.
    QTest::newRow("what copying needs, from a container with presentation times")
        << QByteArray(R"({"streams": [
               {"codec_name": "h264", "codec_type": "video", "pix_fmt": "yuv420p"},
               {"codec_name": "aac", "codec_type": "audio", "sample_rate": "48000", "channels": 2}],
               "format": {"format_name": "matroska,webm"}})")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv420p"), probedAudio("aac", 48000, 2)});
    QTest::newRow("AVI stores no presentation times")
        << QByteArray(R"({"streams": [{"codec_name": "h264", "codec_type": "video", "pix_fmt": "yuv420p"}],
               "format": {"format_name": "avi"}})")
        << OptionalStreams(StreamList{probedVideo("h264", "yuv420p", false)});
    // An empty "streams" array is a known empty list. Output that is not JSON, has no stream list,
    // or has a stream without codec_type yields no list at all.
    QTest::newRow("no streams") << QByteArray(R"({"streams": []})") << OptionalStreams(StreamList{});
    QTest::newRow("not json") << QByteArray("Invalid data found when processing input") << OptionalStreams();
    QTest::newRow("no stream list") << QByteArray(R"({"format": {}})") << OptionalStreams();
    QTest::newRow("stream without a type") << QByteArray(R"({"streams": [{"codec_name": "h264"}]})")
                                           << OptionalStreams();
}

void StreamMapTest::probeOutput()
{
    QFETCH(QByteArray, json);
    QFETCH(OptionalStreams, streams);
    QCOMPARE(MediaStreams::parseProbeOutput(json), streams);
}

void StreamMapTest::commandLine_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<Arguments>("streamArguments");
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("line");

    // The nine fragments in slot order. The command line places them after the map arguments, each
    // preceded by one space.
    const Arguments nine{"-c:v libx264 -preset medium", "-b:v 1000k", "-s 640x360", "-r 25", "-aspect 16:9",
                         "-c:a aac",                    "-b:a 128k",  "-ac 2",      "-ar 44100"};
    QTest::newRow("plain paths")
        << QByteArray("/v/in.avi") << Arguments{"-map", "0:V:0?", "-map", "0:a?"} << nine << QByteArray("/o/in.mp4")
        << QByteArray("/p/bin/ffmpeg -y -i /v/in.avi -map 0:V:0? -map 0:a? -c:v libx264 -preset medium -b:v 1000k "
                      "-s 640x360 -r 25 -aspect 16:9 -c:a aac -b:a 128k -ac 2 -ar 44100 /o/in.mp4");
    // Every fragment slot adds one space even when empty, while empty map arguments add nothing.
    // One space before the empty slot 0 and one after it give two blanks before "-b:v 500k"; seven
    // empty slots plus the space before the output give eight after it.
    QTest::newRow("empty fragments leave two blanks")
        << QByteArray("/v/in.avi") << Arguments{} << Arguments{"", "-b:v 500k", "", "", "", "", "", "", ""}
        << QByteArray("/o/in.mp4")
        << QByteArray("/p/bin/ffmpeg -y -i /v/in.avi  -b:v 500k        /o/in.mp4");
    // Paths holding spaces, quotes or backslashes are wrapped in double quotes, with '"' and '\'
    // escaped by a backslash. Fragments go in verbatim, since each may hold several arguments. One
    // fragment instead of nine is also accepted.
    QTest::newRow("odd paths are quoted, fragments are not")
        << QByteArray("/v/my \"best\" clip.mkv") << Arguments{"-map", "0:s:1"} << Arguments{"-c:a aac"}
        << QByteArray("/o u t/a\\b.mp4")
        << QByteArray("/p/bin/ffmpeg -y -i \"/v/my \\\"best\\\" clip.mkv\" -map 0:s:1 -c:a aac \"/o u t/a\\\\b.mp4\"");
}

void StreamMapTest::commandLine()
{
    QFETCH(QByteArray, source);
    QFETCH(Arguments, streamArguments);
    QFETCH(Arguments, fragments);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, line);
    const QByteArray built = FFmpegCommand::commandLine("/p/bin/ffmpeg", source, streamArguments, fragments, output);
    QCOMPARE(built, line);
    // What the encoder receives: the paths whole, wherever they sit.
    const Arguments split = splitCommandLine(built);
    // Index 3 follows the program, "-y" and "-i", and the output is the last argument. Quoting and
    // splitting must agree for both paths to come back whole.
    QCOMPARE(split.at(3), source);
    QCOMPARE(split.last(), output);
}

void StreamMapTest::probeProgramFollowsTheEncoderLink()
{
    // With no probe program beside the new link, probeProgram follows the link and finds ffprobe
    // beside its target in /usr/bin.
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("bin")));
    QVERIFY(QFile::link("/usr/bin/ffmpeg", dir.filePath("bin/ffmpeg")));
    const QByteArray encoder = QFile::encodeName(dir.filePath("bin/ffmpeg"));
    QCOMPARE(FFmpegCommand::probeProgram(encoder), QByteArray("/usr/bin/ffprobe"));
    // A probe program beside the encoder's link comes first.
    QVERIFY(QFile::link("/usr/bin/ffprobe", dir.filePath("bin/ffprobe")));
    // Once the link's own folder has ffprobe, that path is returned, not the resolved target.
    QCOMPARE(FFmpegCommand::probeProgram(encoder), QFile::encodeName(dir.filePath("bin/ffprobe")));
    // An encoder path that does not exist gives an empty result.
    QCOMPARE(FFmpegCommand::probeProgram(QFile::encodeName(dir.filePath("nothing/ffmpeg"))), QByteArray());
}

void StreamMapTest::probeReadsAPathThatIsNotText()
{
    // A Matroska file with sine audio and a SubRip track is made under a plain name first, because
    // source() takes QString names.
    const QString made = source("bytes.mkv", {"-f", "lavfi", "-i", "sine=duration=1", "-i", "{srt}", "-c:a", "aac",
                                              "-c:s", "srt"});
    QVERIFY(!made.isEmpty());
    // The bytes \xe9 and \xff are not valid UTF-8, so the name exists only as raw bytes. That is
    // why ::rename and ::remove are used here rather than QFile.
    const QByteArray path = QFile::encodeName(m_dir.path()) + "/caf\xe9 \xff.mkv";
    QCOMPARE(::rename(QFile::encodeName(made).constData(), path.constData()), 0);
    const OptionalStreams streams = probed("/usr/bin/ffprobe", path);
    // The temporary folder cannot remove a name that is not text.
    ::remove(path.constData());
    // ffmpeg's default sine is mono at 44100 Hz, encoded here as AAC. The subtitle gets
    // presentationTimes true like every stream of a Matroska file.
    Stream text = subtitle("subrip");
    text.presentationTimes = true;
    QCOMPARE(streams, OptionalStreams(StreamList{probedAudio("aac", 44100, 1), text}));
    // A path that does not exist yields an empty verdict, not an empty list.
    QCOMPARE(probed("/usr/bin/ffprobe", path + ".missing"), OptionalStreams());
}

void StreamMapTest::preparedDecisionServesOnlyTheUnchangedFile()
{
    // A font attachment: only the probe finds it, and the note names it.
    const QString font = source("prepared font.mkv", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-attach",
                                                      "{font}", "-metadata:s:t", "mimetype=application/x-truetype-font"});
    // A plain audio M4A, with nothing the probe alone would find. It serves as another path and
    // later as the file that takes the font file's place.
    const QString plain = source("prepared plain.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    QVERIFY(!font.isEmpty() && !plain.isEmpty());
    const QByteArray path = QFile::encodeName(font);
    const QByteArray probe = "/usr/bin/ffprobe";
    // Decided without a probe program, a file with an attachment gets no note.
    const QByteArray noProbe = "/nonexistent/ffprobe";
    const QString fontNote = QStringLiteral("1 attachment (such as a font) not kept: MP4 cannot hold it");
    // Switching the probe program after prepare shows where a decision came from. Only a probe
    // that ran on prepare can put the font into the note; any decision made after the switch has
    // no working probe.
    PreparedStreams prepared;
    prepared.setProbeProgram(noProbe);
    QCOMPARE(decided(prepared, path).note, QString());

    // Used as prepared, once (also when asked for while still being read).
    prepared.setProbeProgram(probe);
    // prepare starts reading with the real probe. The program is switched straight after, while
    // that read may still be running, and the decision below is expected to use its result.
    prepared.prepare(path);
    prepared.setProbeProgram(noProbe);
    QCOMPARE(decided(prepared, path).note, fontNote);
    // The prepared result is used up by the first decision. Asking again decides anew without a
    // probe and loses the font note.
    QCOMPARE(decided(prepared, path).note, QString());
    // Not for another path, and dropped by it.
    prepared.setProbeProgram(probe);
    prepared.prepare(path);
    prepared.setProbeProgram(noProbe);
    // A decision for another path neither uses the prepared result nor keeps it: the next decision
    // for the prepared path also lacks the note.
    QCOMPARE(decided(prepared, QFile::encodeName(plain)).note, QString());
    QCOMPARE(decided(prepared, path).note, QString());
    // Not once another file has taken the path's place.
    prepared.setProbeProgram(probe);
    prepared.prepare(path);
    const QString kept = font + QStringLiteral(".kept");
    // The font file is renamed away and the M4A copied under its name. The path stays the same but
    // the file does not, and the decision must describe the audio-only file.
    QVERIFY(QFile::rename(font, kept));
    QVERIFY(QFile::copy(plain, font));
    const StreamMap::Decision replaced = decided(prepared, path);
    QCOMPARE(replaced.note, QString());
    // The arguments equal those decided for one AAC stream, which is what the copied M4A holds.
    QCOMPARE(replaced.arguments, StreamMap::decide(StreamList{audio()}).arguments);
}

void StreamMapTest::probeRunsOnlyWhereTheLibraryLeavesACopyOpen()
{
    // The stand-in probe notes each file it is asked about.
    const QString probe = m_dir.filePath("noting/ffprobe");
    const QString asked = m_dir.filePath("noting/asked");
    // The script loops over its arguments to reach the last one, the file. It appends that path to
    // "asked" beside itself, then hands every argument to /usr/bin/ffprobe, so decisions still get
    // real answers.
    QVERIFY(TestSupport::writeScript(probe, "#!/bin/sh\n"
                                            "for last; do :; done\n"
                                            "printf '%s\\n' \"$last\" >> \"$(dirname \"$0\")/asked\"\n"
                                            "exec /usr/bin/ffprobe \"$@\"\n"));
    // MPEG-4 Part 2 and MP3 in AVI: the library names formats that are neither H.264 nor AAC, so
    // the copy question is settled without the probe.
    const QString plain = source("noting plain.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:duration=1", "-f", "lavfi",
                                                      "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "libmp3lame"});
    const QString fitting = source("noting fitting.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:duration=1", "-f",
                                                          "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-pix_fmt",
                                                          "yuv420p", "-c:a", "aac"});
    QVERIFY(!plain.isEmpty() && !fitting.isEmpty());
    const Arguments fragments = choices("-c:v libx264 -preset medium -pix_fmt yuv420p", "-c:a aac");
    PreparedStreams prepared;
    prepared.setProbeProgram(QFile::encodeName(probe));
    // Counts are null when the library had none, and then only the fragments can answer. For the
    // AVI below the answer is false, and the decision keeps the list made from the counts.
    prepared.setCodecsWanted([&fragments](const Counts *counts) {
        return counts ? StreamMap::mayCopy(fragments, false, *counts) : StreamMap::mayCopy(fragments, false);
    });

    // Neither stream of the AVI can be copied as H.264 or AAC: its counts settle it.
    const StreamMap::Decision plainDecision = decided(prepared, QFile::encodeName(plain));
    // Streams made from the library's counts have empty codecs, and the probe script wrote
    // nothing.
    QCOMPARE(plainDecision.streams, OptionalStreams(StreamList{video({}), audio({})}));
    QVERIFY(!QFile::exists(asked));
    // The MP4's may be copied: the probe reads their codecs.
    const StreamMap::Decision fittingDecision = decided(prepared, QFile::encodeName(fitting));
    QVERIFY(fittingDecision.streams);
    // Only the probe names the codec, so "h264" here shows it ran.
    QCOMPARE(fittingDecision.streams->value(0).codec, QByteArray("h264"));
    QFile notes(asked);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    // Exactly one line, the MP4's path: the probe ran once, and not for the AVI.
    QCOMPARE(notes.readAll(), QFile::encodeName(fitting) + '\n');
    // With the codecs read, the plan finds something to copy and writes a note.
    QVERIFY(!StreamMap::plan(fittingDecision, fragments, false).note.isEmpty());
}

QString StreamMapTest::source(const QString &name, QStringList arguments)
{
    // Every placeholder is replaced in every argument, so one argument may hold several. arguments
    // is taken by value because it is edited here.
    for (QString &argument : arguments) {
        argument.replace("{srt}", m_dir.filePath("sub.srt"));
        argument.replace("{chapters}", m_dir.filePath("chapters.txt"));
        argument.replace("{cover}", m_dir.filePath("cover.png"));
        argument.replace("{font}", m_dir.filePath("font.ttf"));
    }
    const QString path = m_dir.filePath(name);
    // An empty string means making the clip failed; each caller checks for that with QVERIFY.
    return TestSupport::makeClip(path, arguments) ? path : QString();
}

QString StreamMapTest::convert(const QString &sourcePath, QString *note)
{
    const QByteArray encoder = "/usr/bin/ffmpeg";
    const QByteArray source = QFile::encodeName(sourcePath);
    // The output sits beside the source with ".out.mp4" added. convertPlanned uses ".planned.mp4",
    // so both can convert the same source.
    const QString output = sourcePath + QStringLiteral(".out.mp4");
    PreparedStreams prepared;
    // Decisions use whatever probe probeProgram finds for the fixed encoder path.
    prepared.setProbeProgram(FFmpegCommand::probeProgram(encoder));
    const StreamMap::Decision streams = decided(prepared, source);
    if (note)
        *note = streams.note;
    // The fragments are fixed (x264 ultrafast and AAC, nothing else), so only the decision's map
    // and subtitle arguments vary between rows.
    const Arguments fragments{"-c:v libx264 -preset ultrafast -pix_fmt yuv420p", "", "", "", "", "-c:a aac", "", "",
                              ""};
    return runEncoder(FFmpegCommand::commandLine(encoder, source, streams.arguments, fragments,
                                                 QFile::encodeName(output)))
        ? output
        : QString();
}

QString StreamMapTest::convertPlanned(const QString &sourcePath, const Arguments &fragments, bool reencodeFitting,
                                      QString *note)
{
    const QByteArray encoder = "/usr/bin/ffmpeg";
    const QByteArray source = QFile::encodeName(sourcePath);
    const QString output = sourcePath + QStringLiteral(".planned.mp4");
    PreparedStreams prepared;
    prepared.setProbeProgram(FFmpegCommand::probeProgram(encoder));
    // The decision comes from the real probe and is then planned, so what is copied depends on
    // what ffprobe reports for the generated source. The next line writes *note without checking
    // it, so callers must pass a note, unlike convert.
    const StreamMap::Plan plan = StreamMap::plan(decided(prepared, source), fragments, reencodeFitting);
    *note = plan.note;
    return runEncoder(FFmpegCommand::commandLine(encoder, source, plan.arguments, plan.fragments,
                                                 QFile::encodeName(output)))
        ? output
        : QString();
}

void StreamMapTest::conversionKeepsStreams_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("note");

    const QStringList videoIn{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
    const QStringList audioIn{"-f", "lavfi", "-i", "sine=duration=2"};
    const QStringList audio2In{"-f", "lavfi", "-i", "sine=frequency=880:duration=2"};
    const QStringList encode{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};

    // Two languages and a SubRip track in Matroska. The output must keep both audio languages and
    // the subtitle as mov_text with its language tag.
    QTest::newRow("two languages and a SubRip track")
        << "languages.mkv"
        << (videoIn + audioIn + audio2In
            + QStringList{"-i", "{srt}", "-map", "0", "-map", "1", "-map", "2", "-map", "3"} + encode + QStringList{"-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
                                   "language=ger", "-metadata:s:s:0", "language=fre"})
        << QStringList{"video h264 160x120", "audio aac eng", "audio aac ger", "subtitle mov_text fre", "chapters 0"}
        << QString();
    // The chapters come from input 2, the metadata file, through -map_chapters. The audio had no
    // language and reads back as "und".
    QTest::newRow("chapters")
        << "chapters.mkv"
        << (videoIn + audioIn + QStringList{"-i", "{chapters}", "-map", "0", "-map", "1", "-map_chapters", "2"}
            + encode)
        << QStringList{"video h264 160x120", "audio aac und", "chapters 2"} << QString();
    // The probe reads this one (it has a subtitle); the track that carries
    // the chapter titles is not named as left out.
    QTest::newRow("chapters and a subtitle in MP4")
        << "chapters.mp4"
        << (videoIn + audioIn + QStringList{"-i", "{srt}", "-i", "{chapters}", "-map", "0", "-map", "1", "-map", "2",
                                            "-map_chapters", "3"}
            + encode + QStringList{"-c:s", "mov_text"})
        << QStringList{"video h264 160x120", "audio aac und", "subtitle mov_text und", "chapters 2"} << QString();
    // The cover reads as a second video stream: only the main video is kept.
    QTest::newRow("attached cover picture")
        << "cover.mp4"
        << (videoIn + audioIn + QStringList{"-i", "{cover}", "-map", "0", "-map", "1", "-map", "2"} + encode
            + QStringList{"-c:v:1", "png", "-disposition:v:1", "attached_pic"})
        << QStringList{"video h264 160x120", "audio aac und", "chapters 0"}
        << QStringLiteral("1 cover picture not kept");
    // Only the probe finds the attachment, and the note must name it while the output keeps video
    // and audio.
    QTest::newRow("font attachment")
        << "font.mkv"
        << (videoIn + audioIn + encode
            + QStringList{"-attach", "{font}", "-metadata:s:t", "mimetype=application/x-truetype-font"})
        << QStringList{"video h264 160x120", "audio aac und", "chapters 0"}
        << QStringLiteral("1 attachment (such as a font) not kept: MP4 cannot hold it");
    // The optional maps must still give a file when one kind of stream is missing, as in this row
    // and the next.
    QTest::newRow("video only") << "video.mp4" << (videoIn + QStringList{"-c:v", "libx264", "-preset", "ultrafast"})
                                << QStringList{"video h264 160x120", "chapters 0"} << QString();
    QTest::newRow("audio only") << "audio.m4a" << (audioIn + QStringList{"-c:a", "aac"})
                                << QStringList{"audio aac und", "chapters 0"} << QString();
}

void StreamMapTest::conversionKeepsStreams()
{
    QFETCH(QString, name);
    QFETCH(QStringList, make);
    QFETCH(QStringList, expected);
    QFETCH(QString, note);
    // The source is made from the row's arguments and converted with the fixed fragments. Both the
    // output's streams and the decision's note are compared.
    const QString path = source(name, make);
    QVERIFY(!path.isEmpty());
    QString told;
    const QString output = convert(path, &told);
    QVERIFY(!output.isEmpty());
    QCOMPARE(outputStreams(output), expected);
    QCOMPARE(told, note);
}

void StreamMapTest::tracksKeepTheirTitles()
{
    // Two audio titles and one subtitle title are set in Matroska. One title holds a non-ASCII
    // character, which must survive the conversion intact.
    const QString path = source("titles.mkv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                                               "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                               "sine=frequency=880:duration=1", "-i", "{srt}", "-map", "0", "-map",
                                               "1", "-map", "2", "-map", "3", "-c:v", "libx264", "-c:a", "aac",
                                               "-c:s", "srt", "-metadata:s:a:0", "title=Main mix", "-metadata:s:a:1",
                                               "title=Commentary \u00e9", "-metadata:s:s:0", "title=Signs"});
    QVERIFY(!path.isEmpty());
    const QString output = convert(path);
    QVERIFY(!output.isEmpty());
    // mediainfo reads the titles back from the MP4 in track order.
    QCOMPARE(titles(output, "Audio"), (QStringList{"Main mix", QString::fromUtf8("Commentary \u00e9")}));
    QCOMPARE(titles(output, "Text"), QStringList{"Signs"});
}

void StreamMapTest::probeReadsWhatCopyingNeeds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<StreamList>("streams");

    const QStringList videoIn{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
    const QStringList audioIn{"-f", "lavfi", "-i", "sine=duration=1"};
    // Each row makes a file in a different container and compares the whole probed list, including
    // presentationTimes and, for AVI, the audio bitrate.
    QTest::newRow("H.264 4:2:0 and stereo AAC in Matroska")
        << "details.mkv"
        << (videoIn + audioIn
            + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "48000", "-ac", "2"})
        << StreamList{probedVideo("h264", "yuv420p"), probedAudio("aac", 48000, 2)};
    // MPEG-TS counts as having presentation times, like Matroska.
    QTest::newRow("full-range H.264 in MPEG-TS")
        << "details.ts" << (videoIn + QStringList{"-c:v", "libx264", "-pix_fmt", "yuvj420p"})
        << StreamList{probedVideo("h264", "yuvj420p")};
    // AVI tells the audio's bitrate; Matroska does not.
    Stream mp3 = probedAudio("mp3", 22050, 1, false);
    // The "32k" asked for reads back as exactly 32000 from the AVI.
    mp3.bitRate = 32000;
    QTest::newRow("10-bit 4:2:2 H.264 and mono MP3 in AVI")
        << "details.avi"
        << (videoIn + audioIn
            + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-c:a", "libmp3lame", "-ar", "22050", "-ac",
                          "1", "-b:a", "32k"})
        << StreamList{probedVideo("h264", "yuv422p10le", false), mp3};
}

void StreamMapTest::probeReadsWhatCopyingNeeds()
{
    QFETCH(QString, name);
    QFETCH(QStringList, make);
    QFETCH(StreamList, streams);
    const QString path = source(name, make);
    QVERIFY(!path.isEmpty());
    QCOMPARE(probed("/usr/bin/ffprobe", QFile::encodeName(path)), OptionalStreams(streams));
}

void StreamMapTest::copiedStreamsKeepTheirPackets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<Arguments>("fragments");
    QTest::addColumn<bool>("reencodeFitting");
    QTest::addColumn<QString>("note");
    // The streams whose packets the output carries unchanged; the source's
    // other streams come out encoded anew.
    QTest::addColumn<QStringList>("copied");
    QTest::addColumn<QStringList>("output");

    // A 320x240 test pattern is the video source. The stereo tone is forced to 48000 Hz, while the
    // second tone keeps ffmpeg's defaults and is the mono track of the two-track row.
    const QStringList videoIn{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"};
    const QStringList stereoIn{"-f", "lavfi", "-i", "sine=duration=2,aformat=sample_rates=48000:channel_layouts=stereo"};
    const QStringList monoIn{"-f", "lavfi", "-i", "sine=frequency=880:duration=2"};
    const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    // The selectors' fragments as the catalogue offers them.
    const QByteArray x264 = "-c:v libx264 -preset medium -pix_fmt yuv420p";
    const QByteArray x265 = "-c:v libx265 -preset medium -pix_fmt yuv420p -tag:v hvc1";

    // Matroska does not tell the AAC bitrate, so "-b:a 128k" cannot be confirmed. The audio is
    // encoded, and only v:0 must keep its packets.
    QTest::newRow("H.264 with the shipped choices: the video is copied, the audio takes its bitrate")
        << "shipped.mkv" << (videoIn + stereoIn + h264 + QStringList{"-c:a", "aac"})
        << Arguments{x264, "", "", "", "", "-c:a aac", "-b:a 128k", "-ac 2", ""} << false
        << QStringLiteral("Video copied: already H.264") << QStringList{"v:0"}
        << QStringList{"h264,avc1", "aac,mp4a,2"};
    // The same streams in MP4, with the AAC encoded at 128k, let the bitrate be read and matched,
    // so both streams are copied.
    QTest::newRow("an MP4's AAC at the chosen bitrate is copied with the video")
        << "bitrate.mp4" << (videoIn + stereoIn + h264 + QStringList{"-c:a", "aac", "-b:a", "128k"})
        << Arguments{x264, "", "", "", "", "-c:a aac", "-b:a 128k", "-ac 2", ""} << false
        << QStringLiteral("Video copied: already H.264\nAudio copied: already AAC") << QStringList{"v:0", "a:0"}
        << QStringList{"h264,avc1", "aac,mp4a,2"};
    QTest::newRow("H.264 and AAC that fit are both copied")
        << "fits.mkv" << (videoIn + stereoIn + h264 + QStringList{"-c:a", "aac"})
        << Arguments{x264, "", "", "", "", "-c:a aac", "", "-ac 2", ""} << false
        << QStringLiteral("Video copied: already H.264\nAudio copied: already AAC") << QStringList{"v:0", "a:0"}
        << QStringList{"h264,avc1", "aac,mp4a,2"};
    // This row reuses fits.mkv from the previous row. With nothing copied every digest must
    // differ, since streams encoded anew do not reproduce the source's packets.
    QTest::newRow("asked to re-encode, nothing is copied")
        << "fits.mkv" << (videoIn + stereoIn + h264 + QStringList{"-c:a", "aac"})
        << Arguments{x264, "", "", "", "", "-c:a aac", "", "-ac 2", ""} << true << QString() << QStringList()
        << QStringList{"h264,avc1", "aac,mp4a,2"};
    // An HEVC-only source, so the "-c:a aac" fragment finds no audio. The output must carry the
    // hvc1 tag.
    QTest::newRow("HEVC with H.265 chosen is copied and tagged hvc1")
        << "hevc.mkv" << (videoIn + QStringList{"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"})
        << Arguments{x265, "", "", "", "", "-c:a aac", "", "", ""} << false
        << QStringLiteral("Video copied: already H.265") << QStringList{"v:0"} << QStringList{"hevc,hvc1"};
    // The mono track fails "-ac 2" and is encoded to stereo, while the stereo one is copied. Two
    // stereo AAC tracks come out, and only a:0 keeps its packets.
    QTest::newRow("of two AAC tracks only the stereo one fits stereo")
        << "two tracks.mkv"
        << (videoIn + stereoIn + monoIn + QStringList{"-map", "0", "-map", "1", "-map", "2"} + h264
            + QStringList{"-c:a", "aac"})
        << Arguments{x264, "", "", "", "", "-c:a aac", "", "-ac 2", ""} << false
        << QStringLiteral("Video copied: already H.264\nAudio track 1 copied: already AAC")
        << QStringList{"v:0", "a:0"} << QStringList{"h264,avc1", "aac,mp4a,2", "aac,mp4a,2"};
    // Nine empty fragments keep the source's codecs. MP3 and Opus are copied into the MP4, where
    // ffprobe reports the tags mp4a and Opus.
    QTest::newRow("the source's MP3 and Opus are kept as they are")
        << "kept.mkv"
        << (videoIn + stereoIn + monoIn + QStringList{"-map", "0", "-map", "1", "-map", "2"} + h264
            + QStringList{"-c:a:0", "libmp3lame", "-c:a:1", "libopus"})
        << Arguments{"", "", "", "", "", "", "", "", ""} << false
        << QStringLiteral("Video copied: already H.264\nAudio copied: already MP3, Opus")
        << QStringList{"v:0", "a:0", "a:1"} << QStringList{"h264,avc1", "mp3,mp4a,2", "opus,Opus,1"};
}

void StreamMapTest::copiedStreamsKeepTheirPackets()
{
    QFETCH(QString, name);
    QFETCH(QStringList, make);
    QFETCH(Arguments, fragments);
    QFETCH(bool, reencodeFitting);
    QFETCH(QString, note);
    QFETCH(QStringList, copied);
    QFETCH(QStringList, output);
    // A source already made by an earlier row with the same name is reused as it is, and this
    // row's make arguments are then ignored.
    const QString path = QFile::exists(m_dir.filePath(name)) ? m_dir.filePath(name) : source(name, make);
    QVERIFY(!path.isEmpty());
    QString told;
    const QString converted = convertPlanned(path, fragments, reencodeFitting, &told);
    QVERIFY(!converted.isEmpty());
    QCOMPARE(told, note);
    // The output's codec, tag and channel lines are checked before the packets.
    QCOMPARE(codecsAndTags(converted), output);
    // Each source here has one video and its audio tracks.
    QStringList streams{QStringLiteral("v:0")};
    // The loop bound reruns ffprobe on the source on each pass. The count is the source's streams
    // minus the one video, so "two tracks.mkv", with three streams, gives v:0, a:0 and a:1.
    for (qsizetype track = 0; track < codecsAndTags(path).size() - 1; ++track)
        streams << QStringLiteral("a:%1").arg(track);
    for (const QString &stream : streams) {
        const QByteArray before = packetDigest(path, stream);
        const QByteArray after = packetDigest(converted, stream);
        // Both digests must exist before they are compared, so a failed ffmpeg run cannot pass as
        // "different".
        QVERIFY2(before.startsWith("MD5=") && after.startsWith("MD5="), before + " / " + after);
        // Streams listed as copied must keep identical packets. Every other stream must differ,
        // which shows it was encoded anew rather than copied without the plan saying so.
        if (copied.contains(stream))
            QVERIFY2(before == after, qPrintable(stream));
        else
            QVERIFY2(before != after, qPrintable(stream));
    }
}

// Builds main around a QCoreApplication with no GUI. Its event loop is what the waits for
// decisions and probe answers process.
QTEST_GUILESS_MAIN(StreamMapTest)
#include "tst_streammap.moc"
