#pragma once

#include "conversion/streammap.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QTimer;
class TJvCreateProcess;

// What an entry's encoder is given when it starts: read then, so that a
// change during a batch applies from the next entry on.
struct EntryOptions {
    QByteArray folder;            // the output folder
    QList<QByteArray> fragments;  // the selectors' ffmpeg options, in order
    // Streams that already are what the options would make of them are
    // re-encoded all the same instead of copied.
    bool reencodeFitting = false;
    // When the video codec fragment names a hardware encoder: the render
    // node it passed its trial on (VAAPI; empty for the others), and the
    // same codec's software fragment, which converts a file the hardware
    // encoder fails on. Empty otherwise.
    QByteArray hardwareDevice{};
    QByteArray softwareVideo{};
    // Said in the entry's notes: the video encoder chosen was replaced
    // before the start (a saved hardware choice that does not work here).
    QString videoNote{};
};

// How far Stop has gone with an encoder.
enum class StopStep {
    Running,   // not stopped
    Asked,     // asked to quit ("q")
    Terminated, // sent SIGTERM
    Killed,    // sent SIGKILL
};

// One encoder the batch runs, from its start to its end, also after Stop:
// its output lines and end belong to its entry only, whatever the list does
// meanwhile.
struct EncoderRun {
    quint64 entry = 0;           // the entry's id; gone once the entry is removed
    TJvCreateProcess *process = nullptr; // owned by the batch, freed after its end
    QByteArray temporary;        // the file ffmpeg writes
    QByteArray folder;
    QByteArray baseName;
    QList<QByteArray> output;    // ffmpeg's lines other than progress lines
    bool lastLineKept = false;   // the last line reported went to `output`
    int sourceSeconds = 0;       // the source's playing time as ffmpeg reports it; 0 until then
    // The streams the output is to have, as the stream map decided them; -1
    // when the source's streams were not known.
    int promisedVideo = -1;
    int promisedAudio = -1;
    // How far Stop went, when the encoder last showed it still works (while
    // converting: a report that moved on, any other line, its file grew, or
    // it used the processor; after Stop: any line, or its file grew), the
    // file's size and processor time then, and where its last report stood.
    StopStep stopStep = StopStep::Running;
    QElapsedTimer lastSignOfLife;
    qint64 lastSize = -1;
    qint64 lastCpuTicks = -1;
    QByteArray lastPosition;
    QElapsedTimer stepStarted;
    QTimer *stopTimer = nullptr;  // owned by the process
    QTimer *stallTimer = nullptr; // owned by the process
    // Ended for showing no progress for this many seconds (the stall limit
    // then); 0 when it was not.
    int stalledSeconds = 0;
    // After Stop: it showed no sign of life and had to be ended by a signal.
    bool unanswered = false;
    // After its end, what the read-back of the partial file a stopped
    // encoder left found: how far it plays (-1: nothing read) and whether
    // ffmpeg could read it at all.
    TJvCreateProcess *readBack = nullptr; // owned by the batch, freed after its end
    double playsSeconds = -1;
    enum class Partial { NotRead, Plays, Unplayable, TooShort };
    Partial partial = Partial::NotRead;
    // A hardware encoder runs: what converts the file in software should it
    // fail, and the entry's notes before this run added its own.
    std::optional<EntryOptions> software;
    StreamMap::Decision streams;
    QString notesBefore;
    // This run converts in software after the hardware encoder failed: why
    // (ffmpeg's last error line), and the software encoder.
    QString hardwareFailure;
    QString softwareEncoder;

    bool stopped() const { return stopStep != StopStep::Running; }
};
