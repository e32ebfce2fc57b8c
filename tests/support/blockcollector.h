#pragma once

#include "threadhandover.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <mutex>

// Keeps every block a producer emits, in order, and the place in them where
// a recording started. A queued delivery to another thread would hand over a
// shared copy of a block the producer refills in place once the copy is
// released, through reference counts and locks inside Qt that
// ThreadSanitizer cannot follow; the collector copies each block on the
// producer's thread instead, under a lock the checker sees. Read from any
// thread; outlives the producer's emissions.
class BlockCollector : public QObject
{
public:
    // blocks carries one block (a list of channels), started marks the start
    // of a recording. Connected on the producer's thread, which runs the
    // calls: Qt hands a connection made elsewhere to the emitting thread under
    // a lock of its own.
    template <typename Producer, typename BlockSignal, typename StartSignal>
    void attach(Producer* producer, BlockSignal blocks, StartSignal started)
    {
        const auto connectBoth = [&] {
            connect(producer, blocks, this, [this](const QList<QList<float>>& block) { add(block); },
                    Qt::DirectConnection);
            connect(producer, started, this, [this] { markRecordStart(); }, Qt::DirectConnection);
        };
        if (producer->thread() == QThread::currentThread())
            connectBoth();
        else
            ThreadHandOver::run(producer, connectBoth);
    }

    // The samples of each channel so far, the collector's own copy.
    QList<QList<float>> perChannel() const;
    // How many samples per channel came before the recording started; -1 before a start.
    qsizetype recordStartIndex() const;

private:
    void add(const QList<QList<float>>& block);
    void markRecordStart();

    mutable std::mutex lock;
    QList<QList<float>> channels;
    qsizetype recordStart = -1;
};
