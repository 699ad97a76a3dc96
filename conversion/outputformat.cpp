/*
 * Reads the selectors' ffmpeg option fragments to find the container and the encoders they name,
 * maps encoders to codecs and codecs to names in words, and judges which codecs each container
 * holds. of() scans the fragments for "-f", and refusal() joins it with the encoder lookups at the
 * fixed video and audio fragment positions, codecOf() and holdsVideo()/holdsAudio() to build a
 * message. Only WebM is ever refused here. No state is kept beyond the static lookup tables.
 */
#include "conversion/outputformat.h"

#include <QHash>
#include <QSet>

namespace OutputFormat {

namespace {

// The fragments' positions: the video codec first, the audio codec after
// the five video selectors.
constexpr qsizetype VideoCodecFragment = 0;
constexpr qsizetype AudioCodecFragment = 5;

// The value after the last option in the fragment that `named` takes, as
// ffmpeg reads it; empty when none is there.
template <typename Named>
QByteArray valueOf(const QByteArray &fragment, Named named)
{
    // simplified() collapses whitespace, so a split on one space gives the words. The loop stops
    // one short of the end, so an option with no value after it is ignored. A later match
    // overwrites an earlier one: "-c:v libx264 -c:v copy" gives "copy". An empty fragment yields
    // one empty word and an empty value.
    const QList<QByteArray> words = fragment.simplified().split(' ');
    QByteArray value;
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (named(words[i]))
            value = words[i + 1];
    }
    return value;
}

} // namespace

bool isVideoCodecOption(const QByteArray &option)
{
    return option == "-c:v" || option == "-vcodec" || option == "-codec:v";
}

bool isAudioCodecOption(const QByteArray &option)
{
    return option == "-c:a" || option == "-acodec" || option == "-codec:a";
}

QByteArray videoEncoderIn(const QByteArray &fragment)
{
    return valueOf(fragment, isVideoCodecOption);
}

QByteArray audioEncoderIn(const QByteArray &fragment)
{
    return valueOf(fragment, isAudioCodecOption);
}

Container of(const QList<QByteArray> &fragments)
{
    for (const QByteArray &fragment : fragments) {
        // The first fragment asking for matroska or webm decides. A fragment with "-f mp4", or
        // with no "-f", lets the scan go on, and MP4 is the fallback.
        const QByteArray format = valueOf(fragment, [](const QByteArray &option) { return option == "-f"; });
        if (format == "matroska")
            return Container::Matroska;
        if (format == "webm")
            return Container::WebM;
    }
    return Container::Mp4;
}

QByteArray extension(Container container)
{
    // An enum value outside the cases falls through to "mp4" after the switch, as MP4 itself does.
    switch (container) {
    case Container::Matroska:
        return "mkv";
    case Container::WebM:
        return "webm";
    case Container::Mp4:
        break;
    }
    return "mp4";
}

QString name(Container container)
{
    switch (container) {
    case Container::Matroska:
        return QStringLiteral("Matroska");
    case Container::WebM:
        return QStringLiteral("WebM");
    case Container::Mp4:
        break;
    }
    return QStringLiteral("MP4");
}

QByteArray codecOf(const QByteArray &encoder)
{
    // Encoders absent from the table, including "copy", give an empty codec, which refusal() then
    // skips.
    static const QHash<QByteArray, QByteArray> codecs{
        {"libx264", "h264"},  {"h264_vaapi", "h264"}, {"h264_nvenc", "h264"}, {"h264_qsv", "h264"},
        {"libx265", "hevc"},  {"hevc_vaapi", "hevc"}, {"hevc_nvenc", "hevc"}, {"hevc_qsv", "hevc"},
        {"mpeg4", "mpeg4"},   {"libxvid", "mpeg4"},
        {"libsvtav1", "av1"}, {"libaom-av1", "av1"},  {"librav1e", "av1"},
        {"libvpx-vp9", "vp9"}, {"vp9_vaapi", "vp9"},  {"libvpx", "vp8"},
        {"aac", "aac"},       {"libfdk_aac", "aac"},  {"libmp3lame", "mp3"},  {"ac3", "ac3"},
        {"libopus", "opus"},  {"opus", "opus"},       {"libvorbis", "vorbis"}, {"vorbis", "vorbis"},
        {"flac", "flac"}};
    return codecs.value(encoder);
}

QString videoCodecName(const QByteArray &codec)
{
    static const QHash<QByteArray, QString> names{{"h264", QStringLiteral("H.264")},
                                                  {"hevc", QStringLiteral("H.265")},
                                                  {"mpeg4", QStringLiteral("MPEG-4 Part 2")},
                                                  {"av1", QStringLiteral("AV1")},
                                                  {"vp9", QStringLiteral("VP9")},
                                                  {"vp8", QStringLiteral("VP8")}};
    return names.value(codec);
}

QString audioCodecName(const QByteArray &codec)
{
    static const QHash<QByteArray, QString> names{{"aac", QStringLiteral("AAC")},   {"mp3", QStringLiteral("MP3")},
                                                  {"ac3", QStringLiteral("AC-3")},  {"opus", QStringLiteral("Opus")},
                                                  {"vorbis", QStringLiteral("Vorbis")}, {"flac", QStringLiteral("FLAC")}};
    return names.value(codec);
}

bool holdsVideo(Container container, const QByteArray &codec)
{
    switch (container) {
    case Container::Mp4:
        // MP4 takes every video codec that has a name in words except VP8.
        return codec != "vp8" && !videoCodecName(codec).isEmpty();
    case Container::Matroska:
        return !videoCodecName(codec).isEmpty();
    case Container::WebM:
        // WebM's list stands on its own: H.264, H.265 and MPEG-4 Part 2 are refused even though
        // they have names.
        return codec == "vp9" || codec == "av1" || codec == "vp8";
    }
    return false;
}

bool holdsAudio(Container container, const QByteArray &codec)
{
    switch (container) {
    case Container::Mp4:
        // MP4 refuses FLAC and Vorbis although both have names in words.
        return codec == "aac" || codec == "mp3" || codec == "ac3" || codec == "opus";
    case Container::Matroska:
        return !audioCodecName(codec).isEmpty();
    case Container::WebM:
        return codec == "opus" || codec == "vorbis";
    }
    return false;
}

QString refusal(const QList<QByteArray> &fragments)
{
    const Container container = of(fragments);
    if (container != Container::WebM)
        return QString();
    // value() gives an empty fragment for a missing index, so a shorter list is judged as naming
    // no encoder.
    const QByteArray video = codecOf(videoEncoderIn(fragments.value(VideoCodecFragment)));
    const QByteArray audio = codecOf(audioEncoderIn(fragments.value(AudioCodecFragment)));
    QStringList refused;
    if (!video.isEmpty() && !holdsVideo(container, video))
        refused << QStringLiteral("%1 video").arg(videoCodecName(video));
    if (!audio.isEmpty() && !holdsAudio(container, audio))
        refused << QStringLiteral("%1 audio").arg(audioCodecName(audio));
    if (refused.isEmpty())
        return QString();
    // For WebM with libx264 and aac this reads "The output format WebM cannot hold H.264 video or
    // AAC audio. …"
    return QStringLiteral("The output format %1 cannot hold %2. %1 holds VP9 or AV1 video with Opus or Vorbis audio "
                          "and WebVTT subtitles: choose those codecs, or the output format MKV or MP4.")
        .arg(name(container), refused.join(QStringLiteral(" or ")));
}

} // namespace OutputFormat
