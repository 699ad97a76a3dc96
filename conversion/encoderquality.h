#pragma once

#include <QByteArray>
#include <QList>

// Constant quality, chosen as one number on the x264 scale ("-crf 23" in the
// video bitrate selector), in each video encoder's own terms.
namespace EncoderQuality {

// The selector fragments with a "-crf N" bitrate fragment put as the chosen
// video encoder takes it (with the source's codec kept, the output format's
// own encoder: libx264, or VP9's for WebM):
//  - libx264 and libx265: "-crf N" as it is;
//  - libsvtav1: "-crf M", M = N × 1.5 on AV1's 0–63 scale (23 gives 35);
//  - libvpx-vp9: "-crf M -b:v 0", the same M (without "-b:v 0" VP9 caps
//    the quality at its default bitrate);
//  - the VAAPI encoders: "-rc_mode CQP -qp N", NVENC: "-rc constqp -qp N"
//    (constant quantisers on the same 0–51 scale), Quick Sync:
//    "-global_quality N" (its intelligent constant quality);
//  - mpeg4, which has no constant rate factor: "-q:v Q", Q = (N - 13) / 2
//    (18 gives 2, 28 gives 7).
// Anything else (no quality chosen, a copied video, an encoder not known
// here) comes back unchanged.
QList<QByteArray> apply(QList<QByteArray> fragments);

} // namespace EncoderQuality
