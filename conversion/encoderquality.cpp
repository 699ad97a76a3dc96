#include "conversion/encoderquality.h"

#include "conversion/outputformat.h"

#include <algorithm>
#include <cmath>

namespace EncoderQuality {

namespace {

// The selectors' order begins with the video codec and its bitrate.
constexpr qsizetype CodecFragment = 0;
constexpr qsizetype BitrateFragment = 1;

} // namespace

QList<QByteArray> apply(QList<QByteArray> fragments)
{
    if (fragments.size() <= BitrateFragment)
        return fragments;
    const QList<QByteArray> quality = fragments[BitrateFragment].simplified().split(' ');
    bool ok = false;
    const int crf = quality.size() == 2 && quality[0] == "-crf" ? quality[1].toInt(&ok) : 0;
    if (!ok)
        return fragments;
    QByteArray encoder = OutputFormat::videoEncoderIn(fragments[CodecFragment]);
    // With the source's codec kept, a video that is encoded gets the
    // container's own encoder: libx264 for MP4 and Matroska, VP9's for WebM.
    if (encoder.isEmpty() && OutputFormat::of(fragments) == OutputFormat::Container::WebM)
        encoder = "libvpx-vp9";
    const QByteArray onAv1Scale = QByteArray::number(std::clamp(int(std::lround(crf * 1.5)), 0, 63));
    if (encoder == "libsvtav1")
        fragments[BitrateFragment] = "-crf " + onAv1Scale;
    else if (encoder == "libvpx-vp9")
        fragments[BitrateFragment] = "-crf " + onAv1Scale + " -b:v 0";
    else if (encoder.endsWith("_vaapi"))
        fragments[BitrateFragment] = "-rc_mode CQP -qp " + QByteArray::number(crf);
    else if (encoder.endsWith("_nvenc"))
        fragments[BitrateFragment] = "-rc constqp -qp " + QByteArray::number(crf);
    else if (encoder.endsWith("_qsv"))
        fragments[BitrateFragment] = "-global_quality " + QByteArray::number(crf);
    else if (encoder == "mpeg4")
        fragments[BitrateFragment] = "-q:v " + QByteArray::number(std::clamp((crf - 13) / 2, 1, 31));
    // libx264 and libx265 take "-crf N" as it is; other encoders are left
    // as they are.
    return fragments;
}

} // namespace EncoderQuality
