#include "batch/hardwaredetection.h"

#include "process/commandline.h"
#include "process/tjvcreateprocess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <csignal>

using HardwareEncoders::Encoder;
using HardwareEncoders::Family;
using HardwareEncoders::Passed;

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096).trimmed() : QByteArray();
}

QByteArray fileStamp(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return "-";
    return QFile::encodeName(info.canonicalFilePath()) + ' ' + QByteArray::number(info.size()) + ' '
         + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

// The folders libva loads its drivers from: a driver updated or added
// changes them.
QStringList vaDriverFolders()
{
    const QString set = qEnvironmentVariable("LIBVA_DRIVERS_PATH");
    if (!set.isEmpty())
        return set.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QStringLiteral("/usr/lib/x86_64-linux-gnu/dri"), QStringLiteral("/usr/lib/aarch64-linux-gnu/dri"),
            QStringLiteral("/usr/lib64/dri"), QStringLiteral("/usr/lib/dri")};
}

// "Intel Corporation" → "Intel", as a caption wants it.
QString shortVendor(const QString &vendor)
{
    static const QList<std::pair<const char *, const char *>> known{
        {"Intel", "Intel"}, {"Advanced Micro Devices", "AMD"}, {"NVIDIA", "NVIDIA"}};
    for (const auto &[start, name] : known) {
        if (vendor.startsWith(QLatin1String(start)))
            return QLatin1String(name);
    }
    return vendor.section(QLatin1Char(' '), 0, 0);
}

// The model of a PCI device by its vendor and device numbers ("0x8086",
// "0x3e92") from the system's PCI id list, where one is installed: the
// marketing name in brackets when the list gives one ("Intel UHD Graphics
// 630"). Empty when not found.
QString pciName(const QByteArray &vendorId, const QByteArray &deviceId)
{
    const QByteArray vendor = vendorId.mid(2).toLower();
    const QByteArray device = deviceId.mid(2).toLower();
    if (vendor.size() != 4 || device.size() != 4)
        return QString();
    for (const char *path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        QFile file{QString::fromLatin1(path)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString vendorName;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (vendorName.isEmpty()) {
                if (line.startsWith(vendor + "  "))
                    vendorName = shortVendor(QString::fromUtf8(line.mid(6).trimmed()));
                continue;
            }
            // The vendor's devices are indented by one tab; the next vendor ends them.
            if (!line.startsWith('\t') && !line.startsWith('#') && !line.trimmed().isEmpty())
                return QString();
            if (line.startsWith('\t' + device + "  ")) {
                QString model = QString::fromUtf8(line.mid(7).trimmed());
                const qsizetype open = model.lastIndexOf(QLatin1Char('['));
                if (open >= 0 && model.endsWith(QLatin1Char(']')))
                    model = model.mid(open + 1).chopped(1);
                return model.startsWith(vendorName) ? model : vendorName + QLatin1Char(' ') + model;
            }
        }
        return QString();
    }
    return QString();
}

} // namespace

HardwareDetection::HardwareDetection(QObject *parent) : QObject(parent) {}

HardwareDetection::~HardwareDetection()
{
    stopChildren();
}

QString HardwareDetection::cacheFileFor(const QString &settingsFile)
{
    return settingsFile + QStringLiteral(".encoders");
}

void HardwareDetection::setDeviceFolders(const QString &devices, const QString &drmClass)
{
    m_devices = devices;
    m_drmClass = drmClass;
}

QList<QByteArray> HardwareDetection::renderNodes() const
{
    QList<QByteArray> nodes;
    const QStringList names = QDir(m_devices).entryList({QStringLiteral("renderD*")},
                                                        QDir::Files | QDir::System, QDir::Name);
    for (const QString &name : names)
        nodes << QFile::encodeName(m_devices + QLatin1Char('/') + name);
    return nodes;
}

QByteArray HardwareDetection::machineKey(const QByteArray &ffmpeg) const
{
    QString program = QFile::decodeName(ffmpeg);
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    QByteArray key = "ffmpeg " + (program.isEmpty() ? QByteArray("-") : fileStamp(program));
    for (const QByteArray &node : renderNodes()) {
        const QString device = m_drmClass + QLatin1Char('/') + QFileInfo(QFile::decodeName(node)).fileName()
                             + QStringLiteral("/device/");
        key += "\nnode " + node + ' ' + QFile::encodeName(QFileInfo(device + QStringLiteral("driver")).symLinkTarget())
             + ' ' + readSmallFile(device + QStringLiteral("vendor")) + ' ' + readSmallFile(device + QStringLiteral("device"));
    }
    key += "\nkernel " + QSysInfo::kernelVersion().toLatin1();
    key += "\nnvidia " + readSmallFile(QStringLiteral("/proc/driver/nvidia/version")).split('\n').value(0);
    for (const QString &folder : vaDriverFolders()) {
        if (QFileInfo::exists(folder))
            key += "\nva " + fileStamp(folder);
    }
    return key;
}

void HardwareDetection::start(const QByteArray &ffmpeg, const QString &cacheFile)
{
    stopChildren();
    m_ffmpeg = ffmpeg;
    m_cacheFile = cacheFile;
    m_started = true;
    m_finished = false;
    m_fromCache = false;
    m_passed.clear();
    m_trials.clear();
    m_timedOut = false;
    m_key = machineKey(ffmpeg);

    QFile cache(cacheFile);
    if (cache.open(QIODevice::ReadOnly)) {
        if (const std::optional<QList<Passed>> kept = HardwareEncoders::fromCacheText(cache.read(1 << 20), m_key)) {
            m_passed = *kept;
            m_fromCache = true;
            m_finished = true;
            emit finished();
            return;
        }
    }
    run(Child{}, {m_ffmpeg, "-hide_banner", "-nostdin", "-encoders"}, ListingLimitMs);
}

void HardwareDetection::run(Child child, const QList<QByteArray> &arguments, int limitMs)
{
    auto *process = new TJvCreateProcess(this);
    process->ConsoleOptions = unsigned(TJvConsoleOption::coOwnerData) | unsigned(TJvConsoleOption::coRedirect);
    process->CommandLine = joinCommandLine(arguments);
    process->OnRead = [this](TJvCreateProcess *sender, const QByteArray &line, bool) {
        for (Child &one : m_children) {
            if (one.process == sender)
                one.output += line + '\n';
        }
    };
    process->OnTerminate = [this](TJvCreateProcess *sender, std::uint32_t exitCode) { childEnded(sender, exitCode); };
    try {
        process->Run();
    } catch (const std::exception &error) {
        // Not there, or not allowed to run: nothing works with it.
        qWarning("Halvora: could not run %s to find hardware encoders: %s", m_ffmpeg.constData(), error.what());
        delete process;
        if (!child.encoder)
            finish();
        return;
    }
    child.process = process;
    child.limit = new QTimer(process);
    child.limit->setSingleShot(true);
    connect(child.limit, &QTimer::timeout, process, [this, process] {
        m_timedOut = true;
        process->Signal(SIGKILL);
    });
    child.limit->start(limitMs);
    m_children.push_back(std::move(child));
}

void HardwareDetection::childEnded(TJvCreateProcess *process, std::uint32_t exitCode)
{
    const auto found = std::find_if(m_children.begin(), m_children.end(),
                                    [process](const Child &child) { return child.process == process; });
    if (found == m_children.end())
        return;
    Child child = std::move(*found);
    m_children.erase(found);
    child.limit->stop();
    process->deleteLater();
    const bool ok = exitCode == 0 && process->TerminationSignal() == 0;
    if (!child.encoder) {
        if (ok)
            listingEnded(child);
        else
            finish();
        return;
    }
    for (Trial &trial : m_trials) {
        if (trial.encoder == child.encoder->name && trial.device == child.device)
            trial.passed = ok;
    }
    if (m_children.empty())
        finish();
}

void HardwareDetection::listingEnded(const Child &listing)
{
    const QSet<QByteArray> listed = HardwareEncoders::listedEncoders(listing.output);
    const QList<QByteArray> nodes = renderNodes();
    for (const Encoder &encoder : HardwareEncoders::All) {
        if (!listed.contains(encoder.name))
            continue;
        const QList<QByteArray> devices = encoder.family == Family::Vaapi ? nodes : QList<QByteArray>{QByteArray()};
        for (const QByteArray &device : devices) {
            Child trial;
            trial.encoder = &encoder;
            trial.device = device;
            m_trials << Trial{encoder.name, device};
            run(std::move(trial), QList<QByteArray>{m_ffmpeg} + HardwareEncoders::trialArguments(encoder, device),
                TrialLimitMs);
        }
    }
    if (m_children.empty())
        finish();
}

QString HardwareDetection::deviceName(const Passed &passed) const
{
    if (!passed.device.isEmpty()) {
        const QString device = m_drmClass + QLatin1Char('/') + QFileInfo(QFile::decodeName(passed.device)).fileName()
                             + QStringLiteral("/device/");
        const QString model = pciName(readSmallFile(device + QStringLiteral("vendor")),
                                      readSmallFile(device + QStringLiteral("device")));
        return model.isEmpty() ? QFileInfo(QFile::decodeName(passed.device)).fileName() : model;
    }
    if (HardwareEncoders::byName(passed.encoder)->family == Family::Nvenc) {
        // "Model: 		 NVIDIA GeForce GTX 1650"
        const QStringList gpus = QDir(QStringLiteral("/proc/driver/nvidia/gpus")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &gpu : gpus) {
            for (const QByteArray &line :
                 readSmallFile(QStringLiteral("/proc/driver/nvidia/gpus/%1/information").arg(gpu)).split('\n')) {
                if (line.startsWith("Model:"))
                    return QString::fromUtf8(line.mid(6).trimmed());
            }
        }
    }
    return QString();
}

void HardwareDetection::finish()
{
    // Kept in the order tried; each VAAPI encoder once per node it passed on.
    for (const Trial &trial : std::as_const(m_trials)) {
        if (trial.passed) {
            Passed passed{trial.encoder, trial.device, QString()};
            passed.deviceName = deviceName(passed);
            m_passed << passed;
        }
    }
    m_trials.clear();
    m_finished = true;
    QSaveFile cache(m_cacheFile);
    if (!m_timedOut && !m_cacheFile.isEmpty() && cache.open(QIODevice::WriteOnly)) {
        cache.write(HardwareEncoders::cacheText(m_key, m_passed));
        if (!cache.commit())
            qWarning("Halvora: could not keep the hardware encoders found in %s", qUtf8Printable(m_cacheFile));
    }
    emit finished();
}

void HardwareDetection::stopChildren()
{
    for (Child &child : m_children) {
        child.limit->stop();
        child.process->Signal(SIGKILL);
        child.process->StopWatching();
        child.process->deleteLater();
    }
    m_children.clear();
    m_trials.clear();
}
