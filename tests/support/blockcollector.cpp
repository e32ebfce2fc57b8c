#include "blockcollector.h"

namespace {

// Element by element: a list that shared its buffer with the other side would
// be changed in place there once this side let go of it.
QList<float> ownCopy(const QList<float>& values)
{
    return QList<float>(values.constBegin(), values.constEnd());
}

} // namespace

QList<QList<float>> BlockCollector::perChannel() const
{
    const std::lock_guard<std::mutex> locked(lock);
    QList<QList<float>> copy;
    copy.reserve(channels.size());
    for (const QList<float>& channel : channels)
        copy.append(ownCopy(channel));
    return copy;
}

qsizetype BlockCollector::recordStartIndex() const
{
    const std::lock_guard<std::mutex> locked(lock);
    return recordStart;
}

void BlockCollector::add(const QList<QList<float>>& block)
{
    const std::lock_guard<std::mutex> locked(lock);
    if (channels.size() < block.size())
        channels.resize(block.size());
    for (qsizetype c = 0; c < block.size(); ++c)
        channels[c].append(block[c].constBegin(), block[c].constEnd());
}

void BlockCollector::markRecordStart()
{
    const std::lock_guard<std::mutex> locked(lock);
    recordStart = channels.isEmpty() ? 0 : channels.first().size();
}
