#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The containers Halvora writes, picked by the "Output Format" selector, and
// the codecs each holds.
namespace OutputFormat {

enum class Container { Mp4, Matroska, WebM };

// The container the selectors' fragments ask for: "-f matroska" or "-f webm"
// in one of them; MP4 otherwise.
Container of(const QList<QByteArray> &fragments);

// The output file's extension, without its dot: "mp4", "mkv", "webm".
QByteArray extension(Container container);
// The container's name in words: "MP4", "Matroska", "WebM".
QString name(Container container);

// Whether the option names the video ("-c:v", "-vcodec", "-codec:v") or the
// audio ("-c:a", "-acodec", "-codec:a") encoder.
bool isVideoCodecOption(const QByteArray &option);
bool isAudioCodecOption(const QByteArray &option);
// The video or audio encoder a fragment names (the last one, as for ffmpeg);
// empty when it names none.
QByteArray videoEncoderIn(const QByteArray &fragment);
QByteArray audioEncoderIn(const QByteArray &fragment);

// The codec (as the probe names it: "h264", "opus"...) an encoder writes;
// empty for an encoder not known here.
QByteArray codecOf(const QByteArray &encoder);
// The codec's name in words ("H.264", "AAC"); empty for a codec not known here.
QString videoCodecName(const QByteArray &codec);
QString audioCodecName(const QByteArray &codec);

// Whether the container holds a stream of that codec as it is, so that it
// may be copied. Only codecs with a name in words count.
bool holdsVideo(Container container, const QByteArray &codec);
bool holdsAudio(Container container, const QByteArray &codec);

// Why the codecs the fragments choose cannot go into the container they
// choose, naming both and what it holds; empty when they can. Codecs kept
// from the source, copies and encoders not known here are the encoder's to
// judge for each file.
QString refusal(const QList<QByteArray> &fragments);

} // namespace OutputFormat
