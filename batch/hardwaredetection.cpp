/*
 * Finds which hardware video encoders work on this machine, either from a cache file whose stored
 * key matches the machine now or by trying them. A trial run starts a worker thread on which
 * HardwareTrials runs ffmpeg's encoder listing and then, in parallel, one trial per listed
 * hardware encoder (per render node for VAAPI), each killed at a time limit. When the last child
 * has ended, it writes the cache (unless a child hit its limit) and posts a TrialsEnded event back
 * to HardwareDetection on the GUI thread. Each start() stops the earlier thread and raises a
 * generation number, so results of an earlier detection are dropped.
 */
#include "batch/hardwaredetection.h"

#include "process/commandline.h"
#include "process/tjvcreateprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <vector>

using HardwareEncoders::Encoder;
using HardwareEncoders::Family;
using HardwareEncoders::Passed;

namespace {

// Reads at most 4096 bytes, trimmed; empty when the file cannot be opened, so a missing sysfs
// attribute just adds nothing to a key or a lookup.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096).trimmed() : QByteArray();
}

// A text that changes when the file is replaced, resized or touched: canonical path (links
// resolved), size and modification time in milliseconds; "-" when it does not exist.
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
    // A set LIBVA_DRIVERS_PATH replaces the default folders entirely; empty parts, as in "a::b",
    // are skipped.
    const QString set = qEnvironmentVariable("LIBVA_DRIVERS_PATH");
    if (!set.isEmpty())
        return set.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return {QStringLiteral("/usr/lib/x86_64-linux-gnu/dri"), QStringLiteral("/usr/lib/aarch64-linux-gnu/dri"),
            QStringLiteral("/usr/lib64/dri"), QStringLiteral("/usr/lib/dri")};
}

// The model of a PCI device from the system's PCI id list, where one is installed.
QString pciName(const QByteArray &vendorId, const QByteArray &deviceId)
{
    // Only the first list that opens is searched; when it lacks the device, the second is not
    // tried.
    for (const char *path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        QFile file{QString::fromLatin1(path)};
        if (file.open(QIODevice::ReadOnly))
            return HardwareEncoders::pciModel(file.readAll(), vendorId, deviceId);
    }
    return QString();
}

// Runs the listing and the trials, on the detection's thread, and keeps
// what passed in the cache file. Everything it holds is its own copy.
class HardwareTrials : public QObject {
public:
    using Done = std::function<void(QList<Passed> passed)>;

    HardwareTrials(QByteArray ffmpeg, QList<QByteArray> nodes, QString drmClass, QString cacheFile, QByteArray key,
                   Done done)
        : m_ffmpeg(std::move(ffmpeg)), m_nodes(std::move(nodes)), m_drmClass(std::move(drmClass)),
          m_cacheFile(std::move(cacheFile)), m_key(std::move(key)), m_done(std::move(done))
    {
    }

    // Kills the children still running.
    ~HardwareTrials() override
    {
        // Only children still running are in m_children: childEnded erases each one as it ends.
        for (Child &child : m_children) {
            child.process->Signal(SIGKILL);
            child.process->StopWatching();
        }
    }

    // The listing is the Child without an encoder, which is how childEnded tells it from a trial.
    void begin() { run(Child{}, {m_ffmpeg, "-hide_banner", "-nostdin", "-encoders"}, HardwareDetection::ListingLimitMs); }

private:
    struct Child {
        TJvCreateProcess *process = nullptr;
        const Encoder *encoder = nullptr; // none for the listing
        QByteArray device;
        QByteArray output;
    };
    struct Trial {
        QByteArray encoder;
        QByteArray device;
        bool passed = false;
    };

    // When a process cannot be started, a failed listing ends the detection at once, while a
    // failed trial is never added as a child and its Trial keeps passed = false.
    void run(Child child, const QList<QByteArray> &arguments, int limitMs)
    {
        auto *process = new TJvCreateProcess(this);
        process->ConsoleOptions = unsigned(TJvConsoleOption::coOwnerData) | unsigned(TJvConsoleOption::coRedirect);
        process->CommandLine = joinCommandLine(arguments);
        // One handler serves every child, so the line goes to the child whose process sent it,
        // each line ended by a newline.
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
        // Recorded only after Run succeeded; the limit timer is a child of the process, so it is
        // freed with it.
        child.process = process;
        auto *limit = new QTimer(process);
        limit->setSingleShot(true);
        // A coarse timer may fire up to 5 % early: the limit is the limit.
        limit->setTimerType(Qt::PreciseTimer);
        // Any child hitting its limit, the listing included, sets m_timedOut, which keeps this
        // detection's results out of the cache.
        connect(limit, &QTimer::timeout, process, [this, process] {
            m_timedOut = true;
            process->Signal(SIGKILL);
        });
        limit->start(limitMs);
        m_children.push_back(std::move(child));
    }

    void childEnded(TJvCreateProcess *process, std::uint32_t exitCode)
    {
        const auto found = std::find_if(m_children.begin(), m_children.end(),
                                        [process](const Child &child) { return child.process == process; });
        // A process not among the children (already handled) is ignored.
        if (found == m_children.end())
            return;
        // Moved out before the erase, which would otherwise invalidate it.
        const Child child = std::move(*found);
        m_children.erase(found);
        // Freed once its end event has returned; its limit goes with it.
        process->deleteLater();
        // A child killed at its limit ends by a signal, so it counts as failed.
        const bool ok = exitCode == 0 && process->TerminationSignal() == 0;
        // A failed listing starts no trials: finish reports an empty list, and caches it unless
        // the listing timed out.
        if (!child.encoder) {
            if (ok)
                listingEnded(child.output);
            else
                finish();
            return;
        }
        // Matched by name and device, so a VAAPI encoder tried on two nodes gets one result per
        // node.
        for (Trial &trial : m_trials) {
            if (trial.encoder == child.encoder->name && trial.device == child.device)
                trial.passed = ok;
        }
        if (m_children.empty())
            finish();
    }

    void listingEnded(const QByteArray &listing)
    {
        // Only encoders both known in HardwareEncoders::All and named by ffmpeg are tried, VAAPI
        // ones once per render node, others once with an empty device: two nodes, one VAAPI and
        // one NVENC encoder make three trials, all started at once.
        const QSet<QByteArray> listed = HardwareEncoders::listedEncoders(listing);
        for (const Encoder &encoder : HardwareEncoders::All) {
            if (!listed.contains(encoder.name))
                continue;
            const QList<QByteArray> devices = encoder.family == Family::Vaapi ? m_nodes : QList<QByteArray>{QByteArray()};
            for (const QByteArray &device : devices) {
                m_trials << Trial{encoder.name, device};
                Child trial;
                trial.encoder = &encoder;
                trial.device = device;
                run(std::move(trial), QList<QByteArray>{m_ffmpeg} + HardwareEncoders::trialArguments(encoder, device),
                    HardwareDetection::TrialLimitMs);
            }
        }
        // No trial is running (none listed, or none could start), so no childEnded will come to
        // finish.
        if (m_children.empty())
            finish();
    }

    // For a VAAPI pass, the node's PCI vendor and device from sysfs named through the PCI id list,
    // falling back to the node name such as renderD128; for NVENC, the first "Model:" line of the
    // NVIDIA driver's GPU information; empty otherwise.
    QString deviceName(const Passed &passed) const
    {
        if (!passed.device.isEmpty()) {
            const QString node = QFileInfo(QFile::decodeName(passed.device)).fileName();
            const QString device = m_drmClass + QLatin1Char('/') + node + QStringLiteral("/device/");
            const QString model = pciName(readSmallFile(device + QStringLiteral("vendor")),
                                          readSmallFile(device + QStringLiteral("device")));
            return model.isEmpty() ? node : model;
        }
        if (HardwareEncoders::byName(passed.encoder)->family == Family::Nvenc) {
            // "Model: 		 NVIDIA GeForce GTX 1650"
            const QString gpus = QStringLiteral("/proc/driver/nvidia/gpus");
            for (const QString &gpu : QDir(gpus).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                for (const QByteArray &line : readSmallFile(gpus + QLatin1Char('/') + gpu + QStringLiteral("/information")).split('\n')) {
                    if (line.startsWith("Model:"))
                        return QString::fromUtf8(line.mid(6).trimmed());
                }
            }
        }
        return QString();
    }

    void finish()
    {
        // In the order tried; a VAAPI encoder once per node it passed on.
        QList<Passed> passed;
        // Kept in m_trials' order, which is the order the trials were started.
        for (const Trial &trial : std::as_const(m_trials)) {
            if (trial.passed) {
                Passed one{trial.encoder, trial.device, QString()};
                one.deviceName = deviceName(one);
                passed << one;
            }
        }
        // A child killed at its limit may only have met a busy machine: such
        // results are not kept for the next start.
        QSaveFile cache(m_cacheFile);
        // QSaveFile replaces the cache only on commit, so a failed write leaves the earlier file
        // whole; an empty cache path keeps nothing.
        if (!m_timedOut && !m_cacheFile.isEmpty() && cache.open(QIODevice::WriteOnly)) {
            cache.write(HardwareEncoders::cacheText(m_key, passed));
            if (!cache.commit())
                qWarning("Halvora: could not keep the hardware encoders found in %s", qUtf8Printable(m_cacheFile));
        }
        // Called on the trials' thread; the callback given in start() posts the results to the GUI
        // thread.
        m_done(std::move(passed));
    }

    const QByteArray m_ffmpeg;
    const QList<QByteArray> m_nodes;
    const QString m_drmClass;
    const QString m_cacheFile;
    const QByteArray m_key;
    const Done m_done;
    std::vector<Child> m_children;
    QList<Trial> m_trials; // in the order started
    bool m_timedOut = false;
};

} // namespace

// Qt's event queue hands the results over under its own lock, which
// ThreadSanitizer cannot see into (Qt is not instrumented): the hand-over is
// told to it here.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVORA_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define HALVORA_TSAN 1
#endif
#ifdef HALVORA_TSAN
// Declared by hand: the sanitizer's runtime provides them when it is built in.
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#define HANDED_OVER(address) __tsan_release(address)
#define TAKEN_OVER(address) __tsan_acquire(address)
#else
#define HANDED_OVER(address) static_cast<void>(address)
#define TAKEN_OVER(address) static_cast<void>(address)
#endif

namespace {

// The trials' results, posted from their thread to the detection.
class TrialsEnded : public QEvent {
public:
    TrialsEnded(quint64 generation, QList<Passed> passed)
        : QEvent(eventType()), generation(generation), passed(std::move(passed))
    {
    }
    static QEvent::Type eventType()
    {
        // Registered once, on first use; a function-local static is initialised once even when
        // threads race.
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    const quint64 generation;
    const QList<Passed> passed;
};

} // namespace

HardwareDetection::HardwareDetection(QObject *parent) : QObject(parent) {}

// Pairs with HANDED_OVER in the callback start() gives the trials, so the sanitizer sees the list
// cross threads.
void HardwareDetection::customEvent(QEvent *event)
{
    // (Told for every event: one that was not handed over is not affected.)
    TAKEN_OVER(event);
    if (event->type() == TrialsEnded::eventType()) {
        const auto *ended = static_cast<TrialsEnded *>(event);
        trialsEnded(ended->generation, ended->passed);
    }
}

HardwareDetection::~HardwareDetection()
{
    stopThread();
}

QString HardwareDetection::cacheFileFor(const QString &settingsFile)
{
    // A "settings.conf" keeps its encoders in "settings.conf.encoders".
    return settingsFile + QStringLiteral(".encoders");
}

// Read by machineKey and start() for render nodes and their sysfs entries, so they must be set
// before start().
void HardwareDetection::setDeviceFolders(const QString &devices, const QString &drmClass)
{
    m_devices = devices;
    m_drmClass = drmClass;
}

namespace {

QList<QByteArray> renderNodes(const QString &folder)
{
    QList<QByteArray> nodes;
    // QDir::System is needed because device nodes are not regular files; sorted by name, so keys
    // and trials keep a fixed order.
    const QStringList names = QDir(folder).entryList({QStringLiteral("renderD*")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // Only "renderD" and digits: the node's path reaches ffmpeg's command line.
        const QByteArray node = QFile::encodeName(folder + QLatin1Char('/') + name);
        if (HardwareEncoders::isRenderNode(node, QFile::encodeName(folder)))
            nodes << node;
    }
    return nodes;
}

} // namespace

QByteArray HardwareDetection::machineKey(const QByteArray &ffmpeg) const
{
    // A bare program name is looked up on PATH; one not found there stamps as "-".
    QString program = QFile::decodeName(ffmpeg);
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    QByteArray key = "ffmpeg " + (program.isEmpty() ? QByteArray("-") : fileStamp(program));
    for (const QByteArray &node : renderNodes(m_devices)) {
        const QString device = m_drmClass + QLatin1Char('/') + QFileInfo(QFile::decodeName(node)).fileName()
                             + QStringLiteral("/device/");
        key += "\nnode " + node + ' ' + QFile::encodeName(QFileInfo(device + QStringLiteral("driver")).symLinkTarget())
             + ' ' + readSmallFile(device + QStringLiteral("vendor")) + ' ' + readSmallFile(device + QStringLiteral("device"));
    }
    key += "\nkernel " + QSysInfo::kernelVersion().toLatin1();
    // Only the version file's first line; empty without the NVIDIA driver.
    key += "\nnvidia " + readSmallFile(QStringLiteral("/proc/driver/nvidia/version")).split('\n').value(0);
    for (const QString &folder : vaDriverFolders()) {
        if (QFileInfo::exists(folder))
            key += "\nva " + fileStamp(folder);
    }
    return key;
}

void HardwareDetection::start(const QByteArray &ffmpeg, const QString &cacheFile)
{
    // The earlier thread is ended first; the new generation then drops any of its results already
    // posted.
    stopThread();
    const quint64 generation = ++m_generation;
    m_finished = false;
    m_fromCache = false;
    m_passed.clear();
    const QByteArray key = machineKey(ffmpeg);

    QFile cache(cacheFile);
    if (cache.open(QIODevice::ReadOnly)) {
        // At most 1 MiB is read; a key or device folder that differs, or an unreadable text, falls
        // through to new trials, while a hit emits finished() before start() returns.
        if (const std::optional<QList<Passed>> kept =
                HardwareEncoders::fromCacheText(cache.read(1 << 20), key, QFile::encodeName(m_devices))) {
            m_passed = *kept;
            m_fromCache = true;
            m_finished = true;
            emit finished();
            return;
        }
    }
    m_thread = new QThread(this);
    auto *trials = new HardwareTrials(ffmpeg, renderNodes(m_devices), m_drmClass, cacheFile, key,
                                      [this, generation](QList<Passed> passed) {
                                          // An event the GUI thread owns and deletes: the trials' thread keeps
                                          // nothing of it. Dropped with the detection if that is gone meanwhile.
                                          auto *ended = new TrialsEnded(generation, std::move(passed));
                                          HANDED_OVER(ended);
                                          QCoreApplication::postEvent(this, ended);
                                      });
    // Moved so that begin, the children's callbacks and the final delete (on the thread's
    // finished) all run on the worker thread.
    trials->moveToThread(m_thread);
    connect(m_thread, &QThread::started, trials, &HardwareTrials::begin);
    connect(m_thread, &QThread::finished, trials, &QObject::deleteLater);
    m_thread->start();
}

void HardwareDetection::trialsEnded(quint64 generation, const QList<Passed> &passed)
{
    // Results of an earlier start() arrive late and are dropped.
    if (generation != m_generation)
        return;
    m_passed = passed;
    m_finished = true;
    // The thread has nothing more to do; it ends without being waited for.
    m_thread->quit();
    emit finished();
}

void HardwareDetection::stopThread()
{
    if (!m_thread)
        return;
    // The trials end with their thread, killing the children still running.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}
