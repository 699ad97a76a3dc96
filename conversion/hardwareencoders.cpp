/*
 * Matches hardware video encoders to devices and to ffmpeg command lines. byName looks an encoder
 * up in All, listedEncoders reads the names out of an encoder listing, and trialArguments builds a
 * short test encode of a generated picture for one encoder (with a device for VAAPI). caption and
 * pciModel build a name for the user from a catalogue entry and the PCI ID database text.
 * withDevice rewrites the selector fragments so that a VAAPI encoder gets its device and upload
 * filter. cacheText and fromCacheText save and reload the encoders that passed, and drop any entry
 * that no longer fits.
 */
#include "conversion/hardwareencoders.h"

#include "conversion/outputformat.h"
#include "process/commandline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace HardwareEncoders {

namespace {

// The selectors' order: video codec, video bitrate, video size, ...
constexpr qsizetype CodecFragment = 0;
// withDevice takes any "-s WxH" out of this fragment and moves it into the VAAPI filter chain.
constexpr qsizetype SizeFragment = 2;

// Written into every cache text; fromCacheText rejects text whose format differs, so a change to
// the cache layout needs a new number here.
constexpr int CacheFormat = 1;

} // namespace

// A linear search of All that returns a pointer to the matching entry, or nullptr for a name it
// does not list.
const Encoder *byName(const QByteArray &name)
{
    for (const Encoder &encoder : All) {
        if (name == encoder.name)
            return &encoder;
    }
    return nullptr;
}

bool isRenderNode(const QByteArray &device, const QByteArray &folder)
{
    const QByteArray prefix = folder + "/renderD";
    // With folder "/d", "/d/renderD128" passes, while "/d/renderD" (no digits) and "/d/renderDx"
    // fail.
    if (!device.startsWith(prefix) || device.size() == prefix.size())
        return false;
    return std::all_of(device.begin() + prefix.size(), device.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QSet<QByteArray> listedEncoders(const QByteArray &listing)
{
    // " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)": the
    // flags, then the name. The legend above the list has "=" in place of a name.
    QSet<QByteArray> names;
    for (const QByteArray &line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // A listing line is a six-character flags word, then the name. Lines with fewer words are
        // skipped, and so are legend lines, whose second word is "=".
        if (words.size() >= 2 && words[0].size() == 6 && words[1] != "=")
            names.insert(words[1]);
    }
    return names;
}

QList<QByteArray> trialArguments(const Encoder &encoder, const QByteArray &device)
{
    QList<QByteArray> arguments{"-hide_banner", "-nostdin", "-v", "error"};
    // The device is named before the input, so it is set up before the filter below uploads frames
    // to it.
    if (encoder.family == Family::Vaapi)
        arguments << "-vaapi_device" << device;
    arguments << "-f" << "lavfi" << "-i" << "testsrc2=s=256x144:d=0.2";
    // VAAPI frames are uploaded as nv12 and Quick Sync is fed nv12; the others get yuv420p. The
    // null muxer to "-" writes no file.
    if (encoder.family == Family::Vaapi)
        arguments << "-vf" << "format=nv12,hwupload";
    else
        arguments << "-pix_fmt" << (encoder.family == Family::QuickSync ? "nv12" : "yuv420p");
    arguments << "-c:v" << encoder.name << "-f" << "null" << "-";
    return arguments;
}

QString caption(const QString &catalogueName, const QString &deviceName)
{
    // "X (VAAPI)" with device "Intel UHD" becomes "X (VAAPI, Intel UHD)". With no device, or no
    // closing parenthesis to open up, the name stays as it is.
    if (deviceName.isEmpty() || !catalogueName.endsWith(QLatin1Char(')')))
        return catalogueName;
    return catalogueName.chopped(1) + QStringLiteral(", ") + deviceName + QLatin1Char(')');
}

namespace {

// "Intel Corporation" → "Intel", as a caption wants it.
QString shortVendor(const QString &vendor)
{
    static const QList<std::pair<const char *, const char *>> known{
        {"Intel", "Intel"}, {"Advanced Micro Devices", "AMD"}, {"NVIDIA", "NVIDIA"}};
    for (const auto &[start, name] : known) {
        if (vendor.startsWith(QLatin1String(start)))
            return QLatin1String(name);
    }
    // For a vendor not in the table, the first word of its name is used.
    return vendor.section(QLatin1Char(' '), 0, 0);
}

} // namespace

QString pciModel(const QByteArray &ids, const QByteArray &vendorId, const QByteArray &deviceId)
{
    // mid(2) drops the "0x" of a sysfs-style id, so "0x8086\n" becomes "8086"; anything other than
    // four characters after that gives no model.
    const QByteArray vendor = vendorId.trimmed().toLower().mid(2);
    const QByteArray device = deviceId.trimmed().toLower().mid(2);
    if (vendor.size() != 4 || device.size() != 4)
        return QString();
    // "8086  Intel Corporation", then its devices indented by one tab
    // ("\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]"), their subsystems by two.
    QString vendorName;
    for (const QByteArray &line : ids.split('\n')) {
        if (vendorName.isEmpty()) {
            // Vendor lines are the id and two blanks; mid(6) skips both to reach the name.
            if (line.startsWith(vendor + "  "))
                vendorName = shortVendor(QString::fromUtf8(line.mid(6).trimmed()));
            continue;
        }
        // Comments, blank lines and two-tab subsystem lines do not end the vendor's block.
        if (line.startsWith('#') || line.trimmed().isEmpty() || line.startsWith("\t\t"))
            continue;
        if (!line.startsWith('\t'))
            return QString(); // the next vendor
        if (line.startsWith('\t' + device + "  ")) {
            // mid(7) skips the tab, the id and two blanks. A trailing bracketed name is preferred:
            // "CoffeeLake-S GT2 [UHD Graphics 630]" gives "Intel UHD Graphics 630".
            QString model = QString::fromUtf8(line.mid(7).trimmed());
            const qsizetype open = model.lastIndexOf(QLatin1Char('['));
            if (open >= 0 && model.endsWith(QLatin1Char(']')))
                model = model.mid(open + 1).chopped(1);
            return model.startsWith(vendorName) ? model : vendorName + QLatin1Char(' ') + model;
        }
    }
    return QString();
}

QList<QByteArray> withDevice(QList<QByteArray> fragments, const QByteArray &device)
{
    // value() gives an empty fragment when there is none, which matches no encoder, so the
    // fragments come back unchanged.
    const Encoder *encoder = byName(OutputFormat::videoEncoderIn(fragments.value(CodecFragment)));
    if (!encoder || encoder->family != Family::Vaapi || device.isEmpty())
        return fragments;
    // The encoder takes frames in the device's memory only, so any scaling
    // the size selector asks for happens before the upload.
    QByteArray filter = "format=nv12,hwupload";
    if (fragments.size() > SizeFragment) {
        QList<QByteArray> words = fragments[SizeFragment].simplified().split(' ');
        QList<QByteArray> kept;
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i] == "-s" && i + 1 < words.size()) {
                // "-s 1280x720" becomes "scale=1280:720,format=nv12,hwupload", and the "-s" pair
                // is left out of the kept words.
                filter = "scale=" + words[i + 1].replace('x', ':') + ',' + filter;
                ++i;
            } else if (!words[i].isEmpty()) {
                kept << words[i];
            }
        }
        fragments[SizeFragment] = kept.join(' ');
    }
    // The device path is quoted because the fragment ends up in one command line text.
    fragments[CodecFragment] = "-vaapi_device " + quoteArgument(device) + " -vf " + filter + ' ' + fragments[CodecFragment];
    return fragments;
}

std::optional<QByteArray> deviceFor(const QList<Passed> &passed, const QByteArray &encoder)
{
    for (const Passed &one : passed) {
        if (one.encoder == encoder)
            return one.device;
    }
    return std::nullopt;
}

QByteArray cacheText(const QByteArray &key, const QList<Passed> &passed)
{
    QJsonArray list;
    for (const Passed &one : passed) {
        list.append(QJsonObject{{QStringLiteral("encoder"), QString::fromLatin1(one.encoder)},
                                {QStringLiteral("device"), QString::fromLocal8Bit(one.device)},
                                {QStringLiteral("name"), one.deviceName}});
    }
    const QJsonObject root{{QStringLiteral("format"), CacheFormat},
                           {QStringLiteral("key"), QString::fromLocal8Bit(key)},
                           {QStringLiteral("passed"), list}};
    return QJsonDocument(root).toJson();
}

std::optional<QList<Passed>> fromCacheText(const QByteArray &text, const QByteArray &key, const QByteArray &nodeFolder)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // A text from another format or another key gives no list at all, not an empty one.
    if (root.value(QStringLiteral("format")).toInt() != CacheFormat
        || root.value(QStringLiteral("key")).toString() != QString::fromLocal8Bit(key))
        return std::nullopt;
    QList<Passed> passed;
    for (const QJsonValue &value : root.value(QStringLiteral("passed")).toArray()) {
        const QJsonObject one = value.toObject();
        const QByteArray encoder = one.value(QStringLiteral("encoder")).toString().toLatin1();
        const QByteArray device = one.value(QStringLiteral("device")).toString().toLocal8Bit();
        // An encoder this version does not know is not offered, nor one whose
        // device text is anything but what its kind runs on: that text
        // becomes part of the encoder's command line.
        const Encoder *known = byName(encoder);
        // A VAAPI entry must name a render node under nodeFolder, and any other kind must name no
        // device.
        if (!known || (known->family == Family::Vaapi ? !isRenderNode(device, nodeFolder) : !device.isEmpty()))
            continue;
        passed << Passed{encoder, device, one.value(QStringLiteral("name")).toString()};
    }
    return passed;
}

} // namespace HardwareEncoders
