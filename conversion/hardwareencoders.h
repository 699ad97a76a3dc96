#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

// The hardware video encoders Halvora knows: how each is tried, how it is
// named in the codec list, what it needs on the command line at run time,
// and which software encoder of the same codec stands in when it fails.
// Plain functions; nothing here runs a program or reads the system.
namespace HardwareEncoders {

enum class Family { Vaapi, Nvenc, QuickSync };

struct Encoder {
    const char *name;         // ffmpeg's encoder name
    Family family;
    int softwareRow;          // the video codec catalogue row of the same codec in software
    const char *softwareName; // that row's encoder
};

inline constexpr std::array<Encoder, 5> All{{
    {"h264_vaapi", Family::Vaapi, 1, "libx264"},
    {"hevc_vaapi", Family::Vaapi, 2, "libx265"},
    {"h264_nvenc", Family::Nvenc, 1, "libx264"},
    {"hevc_nvenc", Family::Nvenc, 2, "libx265"},
    {"h264_qsv", Family::QuickSync, 1, "libx264"},
}};

// The encoder of that name; none for a software or unknown one.
const Encoder *byName(const QByteArray &name);

// One encoder that passed its trial here: for VAAPI, on which render node.
struct Passed {
    QByteArray encoder;
    QByteArray device;     // "/dev/dri/renderD128"; empty for NVENC and Quick Sync
    QString deviceName;    // "Intel UHD Graphics 630"; empty when not known
    bool operator==(const Passed &other) const = default;
};

// The folder VAAPI's render nodes are in.
inline constexpr char RenderNodeFolder[] = "/dev/dri";

// Whether `device` names a render node of the folder: the folder, then
// "/renderD" and digits, and nothing else.
bool isRenderNode(const QByteArray &device, const QByteArray &folder = RenderNodeFolder);

// The encoders ffmpeg's "-hide_banner -encoders" listing names.
QSet<QByteArray> listedEncoders(const QByteArray &listing);

// The arguments (after the program) of a trial encode: 0.2 s of a
// 256x144 test picture through the encoder to the null muxer, errors only.
QList<QByteArray> trialArguments(const Encoder &encoder, const QByteArray &device);

// The codec list's caption of a passed encoder: the catalogue's name with
// the device's name inside its parentheses ("H.264 (VAAPI)" becomes
// "H.264 (VAAPI, Intel UHD Graphics 630)"); the name as it is without one.
QString caption(const QString &catalogueName, const QString &deviceName);

// A graphics card's model for a caption, from the text of a PCI id list
// (pci.ids) and the card's vendor and device numbers as sysfs gives them
// ("0x8086", "0x3e92"): the vendor's short name and the marketing name in
// brackets where the list has one ("Intel UHD Graphics 630"). Empty when
// the list does not have the card.
QString pciModel(const QByteArray &ids, const QByteArray &vendorId, const QByteArray &deviceId);

// The nine fragments as the encoder runs them: a VAAPI encoder gets its
// device, and the frames are uploaded to it (a frame size chosen is scaled
// to before the upload, as the encoder cannot scale). The device is quoted
// as the command line needs it, so it stays one argument whatever it holds.
// Fragments whose video is not encoded by a VAAPI encoder come back unchanged.
QList<QByteArray> withDevice(QList<QByteArray> fragments, const QByteArray &device);

// The device a VAAPI encoder runs on when it was chosen from this list:
// the first render node it passed on; empty for other encoders, and none
// when the encoder did not pass.
std::optional<QByteArray> deviceFor(const QList<Passed> &passed, const QByteArray &encoder);

// The results kept between starts, as the text of the cache file, and read
// back: none when the text is not such a file or was made under another key.
// An encoder read back whose device is not what its kind runs on (a VAAPI
// encoder: a render node of `nodeFolder`; the others: none) is left out.
QByteArray cacheText(const QByteArray &key, const QList<Passed> &passed);
std::optional<QList<Passed>> fromCacheText(const QByteArray &text, const QByteArray &key,
                                           const QByteArray &nodeFolder = RenderNodeFolder);

} // namespace HardwareEncoders
