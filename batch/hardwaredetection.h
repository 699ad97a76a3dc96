#pragma once

#include "conversion/hardwareencoders.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QThread;

// Finds the hardware encoders that work on this machine with a given
// ffmpeg: the ones ffmpeg lists are each tried with a tiny encode (VAAPI on
// every render node), side by side, in child processes with a time limit.
// The results are kept in a cache file under a key made of the program (its
// path, size and time), the render nodes and their drivers, and the kernel
// and driver versions; a start whose key matches the cache answers at once
// and runs nothing. Otherwise the children run from a thread of the
// detection's own, so the GUI thread only reads the key and the cache.
// Lives on the GUI thread; finished() comes there.
class HardwareDetection : public QObject {
    Q_OBJECT
public:
    // A child that has not ended by its limit is killed, and its encoder
    // counts as failed.
    static constexpr int ListingLimitMs = 4000;
    static constexpr int TrialLimitMs = 4000;
    // The longest a detection takes from start() to finished().
    static constexpr int LimitMs = ListingLimitMs + TrialLimitMs;

    explicit HardwareDetection(QObject *parent = nullptr);
    // Kills the children still running and ends the thread.
    ~HardwareDetection() override;

    // The cache file kept beside the settings file.
    static QString cacheFileFor(const QString &settingsFile);
    // Where render nodes ("renderD128") and their sysfs entries are looked
    // for; tests point these at folders of their own.
    void setDeviceFolders(const QString &devices, const QString &drmClass);

    // Finds the encoders that work with `ffmpeg` (searched in PATH when it
    // has no '/'), through the cache when its key still holds. A detection
    // still running is abandoned.
    void start(const QByteArray &ffmpeg, const QString &cacheFile);
    bool isFinished() const { return m_finished; }
    bool isRunning() const { return m_thread && !m_finished; }
    // Whether the results came from the cache.
    bool fromCache() const { return m_fromCache; }
    // The encoders that passed, in the order of HardwareEncoders::All; empty
    // until finished.
    QList<HardwareEncoders::Passed> passed() const { return m_passed; }

    // The key the results are kept under, as it reads the system now.
    QByteArray machineKey(const QByteArray &ffmpeg) const;

signals:
    // The results are known (also when they came from the cache).
    void finished();

protected:
    void customEvent(QEvent *event) override;

private:
    void trialsEnded(quint64 generation, const QList<HardwareEncoders::Passed> &passed);
    void stopThread();

    QString m_devices = QStringLiteral("/dev/dri");
    QString m_drmClass = QStringLiteral("/sys/class/drm");
    quint64 m_generation = 0;
    QThread *m_thread = nullptr;
    bool m_finished = false;
    bool m_fromCache = false;
    QList<HardwareEncoders::Passed> m_passed;
};
