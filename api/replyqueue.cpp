#include "replyqueue.h"

#include "replytime.h"

#include <QJsonDocument>
#include <QPointer>

ReplyQueue::ReplyQueue(qint64 maxWaitingBytes, QObject* parent)
    : QObject(parent)
    , m_maxWaitingBytes(maxWaitingBytes)
{
    m_workers.setMaxThreadCount(WorkerThreads);
    m_workers.setObjectName(QStringLiteral("ReplyWriters"));
}

ReplyQueue::~ReplyQueue()
{
    // A job still writing posts its reply back to this object.
    m_workers.waitForDone();
}

void ReplyQueue::open(quint64 connection, Sink sink)
{
    Connection c;
    c.sink = std::make_shared<const Sink>(std::move(sink));
    m_connections.insert(connection, std::move(c));
}

void ReplyQueue::close(quint64 connection)
{
    m_connections.remove(connection);
}

quint64 ReplyQueue::reserve(quint64 connection)
{
    Connection& c = m_connections[connection];
    Slot slot;
    slot.ticket = m_nextTicket++;
    c.replies.push_back(std::move(slot));
    ++c.building;
    return c.replies.back().ticket;
}

void ReplyQueue::send(quint64 connection, Outgoing&& reply)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    // The usual case: nothing of this connection waits here and its socket
    // has room, so the reply goes now, exactly as a flush would hand it over.
    if (it->replies.empty() && !it->flushing) {
        const std::shared_ptr<const Sink> sink = it->sink;
        // Asking may flush, and so signal: the connection may be gone after.
        if (sink->inFlight() <= InFlightMark) {
            if (!m_connections.contains(connection))
                return;
            const bool closing = reply.closeAfter;
            sink->write(std::move(reply));
            if (closing)
                m_connections.remove(connection);
            return;
        }
    }
    fill(connection, reserve(connection), std::move(reply));
}

void ReplyQueue::answer(quint64 connection, QJsonObject result, ReplyDraft&& draft, Wrap wrap, bool indented)
{
    if (!m_connections.contains(connection))
        return;
    const QJsonDocument::JsonFormat format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (draft.isComplete()) {
        send(connection, wrap(QJsonDocument(result).toJson(format)));
        return;
    }
    if (!draft.isAnswerDeferred() && !draft.needsWorker()) {
        send(connection, wrap(JsonText::object(result, draft.members(), indented)));
        return;
    }
    const quint64 ticket = reserve(connection);
    if (!draft.isAnswerDeferred()) {
        build(connection, ticket, std::move(result), draft.members(), std::move(wrap), indented);
        return;
    }
    const QPointer<ReplyQueue> self(this);
    draft.whenAnswered([self, connection, ticket, result, members = draft.members(), wrap, indented, format,
                        offThread = draft.needsWorker()](bool ok, const QJsonObject& keys) mutable {
        if (!self)
            return;
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            result.insert(it.key(), it.value());
        result.insert(QStringLiteral("result"), ok);
        result.insert(QStringLiteral("time"), replyTime());
        if (members.isEmpty())
            self->fill(connection, ticket, wrap(QJsonDocument(result).toJson(format)));
        else if (!offThread)
            self->fill(connection, ticket, wrap(JsonText::object(result, members, indented)));
        else
            self->build(connection, ticket, std::move(result), std::move(members), std::move(wrap), indented);
    });
}

void ReplyQueue::build(quint64 connection, quint64 ticket, QJsonObject result, QList<JsonText::RawMember> members,
                       Wrap wrap, bool indented)
{
    m_workers.start([this, connection, ticket, result = std::move(result), members = std::move(members),
                     wrap = std::move(wrap), indented]() mutable {
        Written written{connection, ticket, wrap(JsonText::object(result, members, indented))};
        // What the writers read goes now, not when the last copy of this job does.
        members.clear();
        result = QJsonObject();
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(m_writtenLock);
            wake = m_written.empty();
            m_written.push_back(std::move(written));
        }
        if (wake)
            QMetaObject::invokeMethod(this, &ReplyQueue::takeWritten, Qt::QueuedConnection);
    });
}

void ReplyQueue::takeWritten()
{
    std::vector<Written> written;
    {
        const std::lock_guard<std::mutex> lock(m_writtenLock);
        written.swap(m_written);
    }
    for (Written& w : written)
        fill(w.connection, w.ticket, std::move(w.reply));
}

void ReplyQueue::fill(quint64 connection, quint64 ticket, Outgoing&& reply)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    Connection& c = *it;
    // Only what already waits counts, not the reply joining it: one large
    // reply to a connection that reads goes out whole.
    if (c.waitingBytes > m_maxWaitingBytes) {
        const std::shared_ptr<const Sink> sink = c.sink;
        m_connections.erase(it);
        sink->overLimit();
        return;
    }
    for (Slot& slot : c.replies) {
        if (slot.ticket != ticket)
            continue;
        c.waitingBytes += reply.size();
        slot.reply = std::move(reply);
        slot.ready = true;
        --c.building;
        break;
    }
    flush(connection);
}

void ReplyQueue::flush(quint64 connection)
{
    auto it = m_connections.find(connection);
    // A sink may write, and so signal, while it is asked: the call that runs
    // already looks again after each step.
    if (it == m_connections.end() || it->flushing)
        return;
    it->flushing = true;
    while (!it->replies.empty() && it->replies.front().ready) {
        const std::shared_ptr<const Sink> sink = it->sink;
        const bool roomy = sink->inFlight() <= InFlightMark;
        it = m_connections.find(connection);
        if (!roomy || it == m_connections.end() || it->replies.empty() || !it->replies.front().ready)
            break;
        Outgoing reply = std::move(it->replies.front().reply);
        it->replies.pop_front();
        it->waitingBytes -= reply.size();
        const bool closing = reply.closeAfter;
        sink->write(std::move(reply));
        it = m_connections.find(connection);
        if (it == m_connections.end())
            return;
        if (closing) {
            m_connections.erase(it);
            return;
        }
    }
    if (it != m_connections.end())
        it->flushing = false;
}

bool ReplyQueue::isAwaiting(quint64 connection) const
{
    const auto it = m_connections.constFind(connection);
    return it != m_connections.cend() && it->building > 0;
}

qint64 ReplyQueue::unsentBytes(quint64 connection) const
{
    const auto it = m_connections.constFind(connection);
    return it == m_connections.cend() ? 0 : it->waitingBytes + it->sink->inFlight();
}

qint64 ReplyQueue::flushAndCount(quint64 connection)
{
    const auto it = m_connections.constFind(connection);
    if (it == m_connections.cend())
        return 0;
    // Nothing waits here (the usual case): only the socket holds anything.
    if (it->replies.empty())
        return it->sink->inFlight();
    flush(connection);
    return unsentBytes(connection);
}
