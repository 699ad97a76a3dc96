#pragma once

// A writer thread for tests that need a source delivering data through a
// FIFO. Header only, Qt Core and POSIX only.

#include <QAtomicInt>
#include <QByteArray>
#include <QFile>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace TestSupport {

// Feeds bytes into a FIFO once a reader has opened it; with `hold`, then
// keeps the FIFO open without writing more, as a share or disk that stopped
// answering, until finish(). A reader that only looks (the media library
// opens the source and closes it) is outlived: the writing goes on with the
// next reader, the bytes still in the FIFO kept.
class FifoWriter : public QThread {
public:
    FifoWriter(const QString &fifo, QByteArray bytes, bool hold)
        : m_fifo(QFile::encodeName(fifo)), m_bytes(std::move(bytes)), m_hold(hold)
    {
    }
    ~FifoWriter() override { finish(); }

    // Lets go of the FIFO; a writer still waiting for its reader is let through.
    void finish()
    {
        m_done.release();
        while (!wait(100)) {
            const int fd = ::open(m_fifo.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    qsizetype written() const { return m_written.loadAcquire(); }

protected:
    void run() override
    {
        // A reader that went away makes the write fail, not the test end.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = ::open(m_fifo.constData(), O_WRONLY);
        if (fd < 0)
            return;
        qsizetype done = 0;
        while (done < m_bytes.size() && m_done.available() == 0) {
            const ssize_t n = ::write(fd, m_bytes.constData() + done, size_t(m_bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EPIPE) {
                // The reader went: wait for the next one, holding the FIFO meanwhile.
                const int next = ::open(m_fifo.constData(), O_WRONLY);
                ::close(fd);
                fd = next;
                if (fd < 0)
                    return;
                continue;
            }
            if (n <= 0)
                break;
            done += n;
            m_written.storeRelease(int(done));
        }
        if (m_hold)
            m_done.acquire();
        ::close(fd);
    }

private:
    QByteArray m_fifo;
    QByteArray m_bytes;
    bool m_hold;
    QSemaphore m_done;
    QAtomicInt m_written;
};

} // namespace TestSupport
